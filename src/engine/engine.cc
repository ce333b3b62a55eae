#include "engine/engine.h"

#include <fmt/format.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <optional>
#include <utility>

#include "ast_json/writer.h"
#include "base/panic.h"
#include "model/extension.h"
#include "parse/driver.h"
#include "render/html/layout.h"
#include "passes/image_promotion.h"
#include "profile/profile_filter.h"
#include "render/html/pass.h"
#include "render/markdown/document.h"
#include "common/render_depth.h"
#include "render/text/ansi_writer.h"
#include "render/text/plain_writer.h"

namespace tovel::engine {
namespace {

// A tree parsed in this call came past the render ceiling: the parse cap should have made
// that impossible.
[[noreturn]] void refuse_parsed_tree(const common::render_depth::RenderDepthError& error) {
  panic("the parse cap sits below the render ceiling, so a parsed tree never reaches it: " +
        error.debug());
}

// The walks an HTML render of a freshly parsed, untouched tree needs, from what the parse saw
// in the text: notes come only from "[^" and "^["; the id registry is drawn from only by notes,
// citations ("[@") and admonitions (":::"); images come only from "![". Notes always switch
// the registry on: without it a note's id could repeat a heading's ("# fn1") and its reference
// would lead to the heading.
render::html::HtmlPreparation preparation_for(const parse::MarkupSeen& markup,
                                              std::optional<passes::CrossrefIndex> index,
                                              std::optional<passes::DocumentIdRegistry> ids) {
  using namespace render::html;
  return {
      .index = std::move(index),
      .ids = markup.id_drawers ? IdRegistryUse::kRegistry : IdRegistryUse::kNone,
      .notes = markup.notes ? NoteCollection::kCollect : NoteCollection::kSkip,
      .images = markup.images ? LoneImages::kPromote : LoneImages::kPromoted,
      .seeded_ids = std::move(ids),
  };
}

// Sources from this size on give the heap back to the system between the parse and the render
// of an HTML render.
constexpr std::size_t kReleaseHeapFrom = std::size_t{1} << 20;

// Hands the free pages of the heap back to the system. The parse frees many small temporaries
// in between the nodes it keeps, and the allocator keeps such pages resident: without this the
// output would come on top of memory nothing uses. The walk over the heap costs about a
// millisecond per ten megabytes, so only large sources pay it. After the render it is not done:
// the next call would fault the pages back in, a cost every caller of a loop would pay.
void release_free_heap(std::string_view source) {
#if defined(__GLIBC__)
  if (source.size() >= kReleaseHeapFrom) malloc_trim(0);
#else
  (void)source;
#endif
}

// The parse of a road whose writer starts from the document itself: the HTML render of a tree
// the extensions or the profile filter may have changed, and the plain, ANSI and Markdown
// writers. Each writer builds the cross-reference index of the tree it is given and looks every
// title up there, and none reads a cross reference's href: the parse's closing index and href
// walk would be read by nothing. Note numbers are read by no extension, by no step of the
// profile filter and by no text writer (they write a note's label or content); the HTML render
// numbers every note it writes a number for again, and writes a number only for a note its own
// collection gave a reference id. So the parse leaves the numbering out too. (With carriers
// the Markdown writer picks its marker against the document's JSON, which holds both; neither
// can change the pick: a number stands outside any JSON string, where no marker can reach, and
// an href only repeats the target written beside it.)
//
// What the parse still does that a writer does again, and why:
// - The heading-id walk: the extensions (a table of contents, permalinks, heading numbers and
//   references) and the profile filter's cell text read the stamped ids, so the parse keeps
//   stamping them; the HTML render seeds its id registry from the tree as it reaches the
//   render, which the extensions' `after_parse` and `before_render` and the filter may have
//   changed (ids added with new nodes, nodes and their ids removed), so it seeds again.
// - The lone-image promotion: the extensions see unindented lone images as block images, as
//   the parse has always given them; the HTML render promotes again, since an extension or the
//   filter can leave a paragraph holding a lone image, and indented ones are its alone.
constexpr parse::ParseSteps kWriterBuildsIndexSteps{
    .notes = parse::NoteNumbers::kLeaveToCollector,
    .index = parse::IndexUse::kNone,
};

// The plain entries of the text targets (plain, ANSI, Markdown): the default options with
// positions on.
ast::Document parse_for_text_target(std::string_view source) {
  Options options;
  options.positions = true;
  return parse::parse_with_steps(source, options, kWriterBuildsIndexSteps).document;
}

// `prepare_doc` with the parse that leaves the index and the note numbers to the writer.
std::expected<ast::Document, profile::ProfileViolationError> prepare_for_writer(
    std::string_view source, const Options& options, PrepareTarget target) {
  if (auto gate = check_max_length(source, options); !gate) {
    return std::unexpected(std::move(gate.error()));
  }
  return finish_prepare(parse::parse_with_steps(source, options, kWriterBuildsIndexSteps).document,
                        options, target);
}

// A text writer's inner render of a prepared document: the depth refusal, then the writer
// under an emptied REACHED slot. Either refusal is a defect, reported once the caller's
// REACHED value is back.
template <class Inner>
std::string render_prepared_text(const ast::Document& document, std::string_view renderer,
                                 Inner inner) {
  if (auto refused = common::render_depth::refuse_if_too_deep(document, renderer); !refused) {
    refuse_parsed_tree(refused.error());
  }
  auto text = common::render_depth::render_within_ceiling([&] { return inner(document); });
  if (!text) refuse_parsed_tree(text.error());
  return std::move(*text);
}

}  // namespace

std::expected<void, profile::ProfileViolationError> check_max_length(std::string_view source,
                                                                     const Options& options) {
  if (!options.profile) return {};
  return profile::check_max_length(*options.profile, source);
}

std::expected<ast::Document, profile::ProfileViolationError> prepare_doc(std::string_view source,
                                                                         const Options& options,
                                                                         PrepareTarget target) {
  if (auto gate = check_max_length(source, options); !gate) {
    return std::unexpected(std::move(gate.error()));
  }
  return finish_prepare(parse::parse_with_options(source, options), options, target);
}

std::expected<ast::Document, profile::ProfileViolationError> finish_prepare(ast::Document document,
                                                                            const Options& options,
                                                                            PrepareTarget target) {
  const extension::BeforeRenderContext context{options, target.static_mode, target.html};
  for (const extension::TovelExtension* extension : options.extensions) {
    document = extension->before_render(std::move(document), context);
  }
  if (!options.profile) return document;
  std::optional<std::string_view> base_host;
  if (options.profile_base_host) base_host = *options.profile_base_host;
  auto filtered =
      profile::apply_profile_with_typography(std::move(document), *options.profile, base_host,
                                             options.typography, options.heading_id_settings());
  if (!filtered) return std::unexpected(std::move(filtered.error()));
  return std::move(filtered->document);
}

std::string to_html(std::string_view source) { return to_html(source, RawHtml::kPass); }

std::string to_html(std::string_view source, RawHtml raw_html) {
  Options options;
  options.raw_html = raw_html == RawHtml::kPass;
  if (std::optional<std::string> html = render::html::layout::try_layout_html(source, options)) {
    return std::move(*html);
  }
  if (raw_html == RawHtml::kPass) return to_html_by_parse(source);
  // Without a profile nothing refuses the document.
  auto html = try_to_html_with_options(source, options);
  if (!html) panic("a render without a profile refused its document");
  return std::move(*html);
}

std::optional<std::string> try_direct_html(std::string_view source) {
  return render::html::layout::try_layout_html(source, Options{});
}

std::string to_html_by_parse(std::string_view source) {
  const Options options;
  auto parsed = parse::parse_with_steps(source, options, render::html::kOwnParseSteps);
  release_free_heap(source);
  // The id registry, footnote numbering and image promotion cost a walk each; a source without
  // the markup that needs them skips them.
  const parse::MarkupSeen markup = parsed.markup;
  std::optional<common::render_depth::RenderDepthError> reached;
  std::string html;
  {
    common::render_depth::ReachedScope scope;
    html = render::html::render_html_inner(
        std::move(parsed.document), options,
        preparation_for(markup, std::move(parsed.index), std::move(parsed.id_registry)));
    reached = scope.error();
  }
  // The scope has put the caller's REACHED value back before the engine stops.
  if (reached) refuse_parsed_tree(*reached);
  return html;
}

std::expected<std::string, profile::ProfileViolationError> try_to_html_with_options(
    std::string_view source, const Options& options) {
  std::expected<std::string, common::render_depth::RenderDepthError> html;
  if (options.extensions.empty() && !options.profile) {
    // No extension and no profile: the render gets the parser's own tree, untouched. The parse
    // cap keeps it below the render ceiling, so it is not measured before writing (REACHED
    // would still report a defect). A source without notes, citations or admonitions skips
    // the footnote walk and the seeding walk. The writer reads the cross-reference index for
    // cross references alone, which are only parsed from "</#": a source without one gets an
    // empty index from the parse and keeps it. Otherwise, when the image promotion changes
    // nothing (always without "![": only indented lone images are left to promote), the index
    // the parse built is the one the render would build. The promotion runs here, once, and
    // the render is told so.
    auto parsed = parse::parse_with_steps(source, options, render::html::kOptionParseSteps);
    release_free_heap(source);
    const parse::MarkupSeen markup = parsed.markup;
    std::optional<passes::CrossrefIndex> index = std::move(parsed.index);
    if (markup.images && passes::collapse_lone_image_paragraphs(parsed.document)) {
      // The promotion changed the tree: the parse's index and id registry no longer match.
      if (markup.crossrefs) index.reset();
      parsed.id_registry.reset();
    }
    render::html::HtmlPreparation preparation =
        preparation_for(markup, std::move(index), std::move(parsed.id_registry));
    preparation.images = render::html::LoneImages::kPromoted;
    html = common::render_depth::render_within_ceiling([&] {
      return render::html::render_html_inner(std::move(parsed.document), options,
                                             std::move(preparation));
    });
  } else {
    auto document =
        prepare_for_writer(source, options, {.static_mode = options.static_mode, .html = true});
    if (!document) return std::unexpected(std::move(document.error()));
    release_free_heap(source);
    html = render::html::render_html_owned_with_options(std::move(*document), options);
  }
  if (!html) refuse_parsed_tree(html.error());
  return std::move(*html);
}

std::string to_plain_text(std::string_view source) {
  const ast::Document document = parse_for_text_target(source);
  auto text = render_plain::render_plain_text(document);
  if (!text) refuse_parsed_tree(text.error());
  return std::move(*text);
}

std::expected<std::string, profile::ProfileViolationError> try_to_plain_text_with_options(
    std::string_view source, const Options& options) {
  auto document = prepare_for_writer(source, options, {.static_mode = false, .html = false});
  if (!document) return std::unexpected(std::move(document.error()));
  return render_prepared_text(*document, "plain", [&](const ast::Document& doc) {
    return render_plain::render_plain_text_inner(doc, options.typography,
                                                 options.heading_id_settings());
  });
}

std::string to_ansi(std::string_view source) {
  const ast::Document document = parse_for_text_target(source);
  auto text = render_ansi::render_ansi(document);
  if (!text) refuse_parsed_tree(text.error());
  return std::move(*text);
}

std::expected<std::string, profile::ProfileViolationError> try_to_ansi_with_options(
    std::string_view source, const Options& options) {
  auto document = prepare_for_writer(source, options, {.static_mode = false, .html = false});
  if (!document) return std::unexpected(std::move(document.error()));
  return render_prepared_text(*document, "ansi", [&](const ast::Document& doc) {
    return render_ansi::render_ansi_inner(doc, options.typography, options.heading_id_settings());
  });
}

std::string to_markdown(std::string_view source) {
  const ast::Document document = parse_for_text_target(source);
  auto markdown = render_markdown::render_markdown(document);
  if (!markdown) refuse_parsed_tree(markdown.error());
  return std::move(*markdown);
}

std::expected<std::string, profile::ProfileViolationError> try_to_markdown_with_options(
    std::string_view source, const Options& options) {
  auto document = prepare_for_writer(source, options, {.static_mode = false, .html = false});
  if (!document) return std::unexpected(std::move(document.error()));
  // With carriers on the writer picks its inline carrier marker against the document's JSON
  // text, which holds every text of the document.
  std::string document_json;
  if (options.carriers) {
    auto json = ast_json::try_to_json(*document);
    if (!json) panic("AST JSON encoding failed");
    document_json = std::move(*json);
  }
  auto markdown = render_markdown::render_markdown_with_options(*document, options, document_json);
  if (!markdown) refuse_parsed_tree(markdown.error());
  return std::move(*markdown);
}

}  // namespace tovel::engine
