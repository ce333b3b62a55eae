/*
 * Turns marked terms into numbered anchors and writes the list that links back to them. Preparing
 * a document replaces its marks, counts them per slug, and then turns index directives into
 * carriers if there was a mark. Rendering later writes one span per marker and one list per
 * carrier, reading the counts and display contents stored in the object by the preparation. So
 * `before_render` must come first on the same object, and preparing another document replaces what
 * the lists are written from. Anchors and back-links agree only because both build the same id
 * from slug and number.
 */
#include "extension/index_terms.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "extension/term_text.h"
#include "model/walk.h"
#include "passes/coalesce.h"
#include "passes/crossref.h"
#include "passes/inline_nesting.h"
#include "passes/slug.h"
#include "common/budgets.h"
#include "common/escape.h"
#include "render/html/extension_services.h"

namespace tovel::extension {
namespace {

constexpr std::string_view kIndexListGenerator = "tovel-index-list";
constexpr std::string_view kIndexMarkerName = "tovel-index-marker";

// Gathers one document's marks. Both maps are keyed by slug and gain a new slug in the same call,
// so each counted slug has a display.
struct IndexCollector {
  std::map<std::string, std::uint64_t, std::less<>> occurrences;
  std::map<std::string, ast::InlineList, std::less<>> displays;

  // The marker that stands for one mark in the running text.
  ast::InlineExtension marker(const ast::InlineExtension& mark) {
    std::string slug = passes::slugify_parse(term_text(mark.content, TermTextKind::Term),
                                             {.lowercase_heading_ids = true});
    // A new slug starts at zero in the map, so its first mark gets 1. "Heap" followed by "heap"
    // gives one slug with the numbers 1 and 2, displayed as "Heap".
    const std::uint64_t n = ++occurrences[slug];
    if (!displays.contains(slug)) {
      // The passes below work on a copy, because the mark still belongs to the document at this
      // point.
      ast::InlineList display = mark.content;
      passes::strip_non_authored(display);
      passes::flatten_nested_crossrefs(display);
      displays.emplace(slug, passes::enforce_no_nesting_inline(std::move(display), false));
    }
    ast::InlineExtension out{.name = std::string(kIndexMarkerName)};
    ast::Attrs& attrs = out.attrs.emplace();
    attrs.key_values.emplace("idx-slug", std::move(slug));
    attrs.key_values.emplace("idx-n", fmt::format("{}", n));
    return out;
  }

  // Every mark in the body, in document order (a term's occurrences are numbered along it),
  // becomes its marker; the content of a mark is not searched for more.
  void collect(ast::Document& document) {
    walk::MutableTreeWalk walk(document, walk::FootnoteBodies::Excluded, kWalkOptions);
    while (const walk::MutableWalkEvent* event = walk.next()) {
      if (event->step != walk::Step::Enter) continue;
      const ast::InlineExtension* extension = event->inline_as<ast::InlineExtension>();
      if (extension == nullptr || extension->name != "index") continue;
      // The node is about to be overwritten, so the walk must not go on into its old children. The
      // marker is built in full before the assignment destroys the mark it is read from.
      walk.skip_children();
      *event->inline_node() = marker(*extension);
    }
  }

  // Marks are looked for in every inline list but those of citation definitions, line blocks,
  // extension fallbacks, extension containers' titles, notes, citations and table captions,
  // and a figure's short caption; a figure's caption comes before its target.
  static constexpr walk::WalkFilter kFilter =
      walk::WalkFilter{}
          .leave_out<ast::CitationDefinition>()
          .leave_out<ast::LineBlock>()
          .leave_out<ast::BlockExtension>()
          .leave_out<ast::ExtensionContainer>({walk::ListTag::Title})
          .leave_out<ast::Table>({walk::ListTag::Caption, walk::ListTag::ShortCaption})
          .leave_out<ast::Figure>({walk::ListTag::ShortCaption})
          .leave_out<ast::FigureTarget>({walk::ListTag::Caption, walk::ListTag::ShortCaption})
          .leave_out<ast::Footnote>()
          .leave_out<ast::CitationGroup>();
  // The order fixes the numbering: a mark in a figure's caption gets a lower number than one of
  // the same slug in its target. The options keep a pointer to the filter, which is therefore
  // static.
  static constexpr walk::WalkOptions kWalkOptions{
      .figure_order = walk::FigureOrder::CaptionsThenTarget, .filter = &kFilter};
};

// Index directives, in the blocks of lists, table cells, definitions and containers, become
// the carriers of the index list; what they hold is rewritten first.
constexpr walk::WalkFilter kIndexDirectivePlaces = walk::WalkFilter{}
                                                       .leave_out_inlines()
                                                       .leave_out<ast::Figure>()
                                                       .leave_out<ast::FigureGroup>()
                                                       .leave_out<ast::LineBlock>()
                                                       .leave_out<ast::BlockExtension>();

void rewrite_index_containers(ast::Document& document) {
  // Footnote bodies are included here although their marks are not collected, so an index
  // directive inside a footnote still becomes a list of the body's terms.
  walk::MutableTreeWalk walk(document, walk::FootnoteBodies::Included,
                             {.filter = &kIndexDirectivePlaces});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    // Acting on exit means that the children moved below are already final, including index
    // directives nested in this one.
    if (event->step != walk::Step::Exit) continue;
    ast::Directive* directive = event->block_as<ast::Directive>();
    if (directive == nullptr || directive->kind != "index") continue;
    // The directive lives inside the block being replaced, so its parts are moved out before the
    // assignment ends its life.
    ast::ExtensionContainer carrier;
    carrier.kind = std::string(kIndexListGenerator);
    carrier.children = std::move(directive->children);
    carrier.attrs = std::move(directive->attrs);
    carrier.title = std::move(directive->title);
    carrier.label = std::move(directive->label);
    *event->block() = std::move(carrier);
  }
}

// Gives an empty view when the attributes or the key are absent. Otherwise the view points into
// the node and is valid only as long as the node is unchanged.
std::string_view index_marker_value(const ast::InlineExtension& node, const std::string& key) {
  if (!node.attrs) return {};
  const auto found = node.attrs->key_values.find(key);
  return found == node.attrs->key_values.end() ? std::string_view() : found->second;
}

}  // namespace

ast::Document Index::before_render(ast::Document document,
                                   const BeforeRenderContext& /*context*/) const {
  IndexCollector collector;
  // Collecting has to precede the rewrite: the collecting walk skips titles of extension
  // containers, so a mark in an index directive's title would be missed once the directive is a
  // carrier.
  collector.collect(document);
  // Read before the map is moved from. The members are replaced even when there are no marks,
  // which clears the terms of the previous document.
  const bool marked = !collector.occurrences.empty();
  occurrences_ = std::move(collector.occurrences);
  displays_ = std::move(collector.displays);
  if (marked) {
    rewrite_index_containers(document);
  }
  return document;
}

std::optional<std::string> Index::render_inline_extension(const ast::InlineExtension& node,
                                                          const RenderContext& /*context*/) const {
  // A mark still under its own name was not collected, so it gets no id and no back-link points to
  // it.
  if (node.name == "index") return std::string("<span class=\"index-term\"></span>");
  if (node.name != kIndexMarkerName) return std::nullopt;
  return fmt::format("<span id=\"idx-{}-{}\" class=\"index-term\"></span>",
                     common::escape_attr(index_marker_value(node, "idx-slug")),
                     common::escape_attr(index_marker_value(node, "idx-n")));
}

std::optional<std::string> Index::render_extension_carrier(const ast::ExtensionContainer& carrier,
                                                           const RenderContext& context) const {
  if (carrier.kind != kIndexListGenerator) return std::nullopt;
  const std::uint64_t level = context.indent;
  const std::string outer_pad(2 * level, ' ');
  const std::string item_pad(2 * (level + 1), ' ');
  const std::string label = context.label("indexBackref");
  const Options& options = context.options;

  std::vector<std::string> entries;
  for (const auto& [slug, count] : occurrences_) {
    // Stops before rendering a display that could no longer be charged. Without a value in
    // `REMAINING` this test never ends the list.
    if (common::index_budget::REMAINING && *common::index_budget::REMAINING == 0) break;
    const auto display = displays_.find(slug);
    const bool shown = display != displays_.end();
    std::string entry = fmt::format(
        "{}<li>{} ", item_pad,
        shown ? render::html::render_inlines_at_link_depth(display->second, options, 0) : "");
    // The opening of the entry is charged before any back-link is built; if it does not fit, the
    // list ends with the entries already finished.
    if (!common::index_budget::charge(entry.size())) break;
    const std::string term =
        shown ? term_text(display->second, TermTextKind::Term, options.typography) : "";
    // The inner `break` leaves only the back-link loop, so this flag carries the failure outward
    // and the partly built entry is dropped.
    bool complete = true;
    for (std::uint64_t k = 1; k <= count; ++k) {
      // A term marked once gets no number in its name or link text; with three marks the links are
      // numbered 1 to 3, which keeps their names distinct.
      const std::string name =
          count == 1 ? fmt::format("{} {}", label, term) : fmt::format("{} {} {}", label, term, k);
      const std::string text =
          count == 1 ? "\xE2\x86\xA9" : fmt::format("\xE2\x86\xA9<sup>{}</sup>", k);
      const std::string backlink =
          fmt::format("<a href=\"#idx-{}-{}\" class=\"index-backref\" aria-label=\"{}\">{}</a>",
                      common::escape_attr(slug), k, common::escape_attr(name), text);
      // The extra byte pays for the space written before every back-link but the first.
      if (!common::index_budget::charge(backlink.size() + (k > 1 ? 1 : 0))) {
        complete = false;
        break;
      }
      if (k > 1) entry += ' ';
      entry += backlink;
    }
    if (!complete) break;
    entry += "</li>";
    entries.push_back(std::move(entry));
  }

  std::string list_attrs;
  render::html::write_attrs(list_attrs, with_base_class(carrier.attrs, "index"));
  std::string list = fmt::format("{}<ul{}>\n", outer_pad, list_attrs);
  // Line feeds go between entries only. With no entries the list is still written, with an empty
  // line between its tags.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) list += '\n';
    list += entries[i];
  }
  list += fmt::format("\n{}</ul>", outer_pad);

  std::vector<std::string> pieces = directive_tokens(carrier, context, level, std::nullopt);
  // The directive's own content comes before the list, and is left out entirely when empty so that
  // no blank line is joined in.
  if (!carrier.children.empty()) {
    pieces.push_back(render::html::render_blocks_in_context(carrier.children, context, level));
  }
  pieces.push_back(std::move(list));
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i != 0) out += '\n';
    out += pieces[i];
  }
  return unpad_first_line(std::move(out), outer_pad);
}

}  // namespace tovel::extension
