// The render pass: top-level blocks, heading sections, the abbreviation carrier template and
// the endnotes section with its placement; the two-pass driver and the render entries.
#include "render/html/pass.h"

#include <fmt/format.h>

#include <utility>

#include "base/panic.h"
#include "model/extension.h"
#include "passes/image_promotion.h"
#include "render/budgets.h"
#include "render/escape.h"
#include "render/html/attrs.h"
#include "render/html/document_ids.h"
#include "render/html/render_state.h"
#include "render/html/roundtrip.h"
#include "render/html/writer.h"
#include "passes/slug.h"
#include "render/plain_flatten.h"
#include "render/render_loss.h"

namespace tovel::render::html {
namespace {

// The text of the first placement marker.
constexpr std::string_view kFirstMarker = "\xEE\x80\x88";  // U+E008

bool skipped_at_top_level(const ast::BlockNode& block) {
  return std::holds_alternative<ast::AbbreviationDef>(block) ||
         std::holds_alternative<ast::LinkReferenceDefinition>(block) ||
         std::holds_alternative<ast::CitationDefinition>(block) ||
         std::holds_alternative<ast::Comment>(block);
}

std::size_t count_occurrences(std::string_view text, std::string_view marker) {
  std::size_t count = 0;
  for (std::size_t at = text.find(marker); at != std::string_view::npos;
       at = text.find(marker, at + marker.size())) {
    ++count;
  }
  return count;
}

std::string label_or_default(const Options& options, std::string_view key) {
  if (auto found = options.labels.find(key); found != options.labels.end()) return found->second;
  return std::string(extension::label_default(key));
}

// A raw block of a format other than "html": rendered into a scratch string that is thrown
// away (the writer records the drop), so it takes no place at all among its siblings.
bool render_dropped_raw_block(HtmlWriter& writer, const ast::BlockNode& block,
                              std::size_t level) {
  const auto* raw = std::get_if<ast::RawBlock>(&block);
  if (raw == nullptr || raw->format == "html") return false;
  std::string scratch;
  HtmlWriter scratch_writer(scratch, writer.options, writer.state);
  scratch_writer.write_block(block, level);
  return true;
}

std::string next_heading_id(const ast::Heading& heading, RenderState& state) {
  if (heading.attrs && heading.attrs->id) {
    return passes::allocate_heading_id(*heading.attrs->id, true, state.heading_ids, is_explicit_id);
  }
  const std::string title = plain_inlines_typography_at(heading.children, 0, 0);
  return passes::allocate_heading_id(passes::slugify_parse(title, state.lowercase_ids, state.slug_mode),
                             false, state.heading_ids, is_explicit_id);
}

// The heading at `index` and the blocks of its section, nested sections included; the index
// of the first sibling it does not take.
std::size_t render_section(HtmlWriter& writer, std::span<const ast::BlockNode> siblings,
                           std::size_t index, std::size_t level) {
  const auto* heading = std::get_if<ast::Heading>(&siblings[index]);
  if (heading == nullptr) return index + 1;
  std::string& out = writer.out;
  const std::string id = next_heading_id(*heading, writer.state);
  out.append(2 * level, ' ');
  out += "<section id=\"";
  write_escaped_attr(out, id);
  out += '"';
  out += ">\n";
  out.append(2 * (level + 1), ' ');
  const std::string element = fmt::format("h{}", heading->level);
  out += '<';
  out += element;
  out += render_attrs_without_id_for(heading->attrs, element);
  out += '>';
  writer.write_inlines(heading->children);
  out += "</";
  out += element;
  out += '>';
  std::size_t next = index + 1;
  while (next < siblings.size()) {
    const ast::BlockNode& block = siblings[next];
    if (skipped_at_top_level(block)) {
      ++next;
      continue;
    }
    if (const auto* deeper = std::get_if<ast::Heading>(&block)) {
      if (deeper->level <= heading->level) break;
      out += '\n';
      next = render_section(writer, siblings, next, level + 1);
      continue;
    }
    ++next;
    if (render_dropped_raw_block(writer, block, level + 1)) continue;
    out += '\n';
    writer.state.top_level = true;
    writer.write_block(block, level + 1);
  }
  out += '\n';
  out.append(2 * level, ' ');
  out += "</section>";
  return next;
}

}  // namespace

HtmlPass render_html_pass(const ast::Document& document,
                          const std::vector<render::FootnoteEntry>& entries,
                          const Options& options, passes::CrossrefIndex index, bool needs_ids,
                          std::string_view marker) {
  // Per-thread state, installed in this order and restored in reverse.
  const std::size_t budget = abbr_budget::amount_for(document);
  abbr_budget::AbbrBudgetGuard abbreviation_budget(budget);
  index_budget::IndexBudgetGuard index_term_budget(budget);
  std::optional<DocumentIdsGuard> ids;
  if (needs_ids) ids.emplace(document, options.lowercase_heading_ids, options.heading_id_mode);
  const FootnotesPlacementGuard placement = FootnotesPlacementGuard::install(marker);
  const DropsReservedNameGuard drops(options.carriers);

  RenderState state;
  state.crossref = &index;
  state.lowercase_ids = options.lowercase_heading_ids;
  state.slug_mode = options.heading_id_mode;
  state.has_footnotes = !entries.empty();

  std::string body;
  body.reserve(document.src_byte_length + document.src_byte_length / 2);
  HtmlWriter writer(body, options, state);
  const std::span<const ast::BlockNode> blocks = document.children;
  bool handed = false;
  for (std::size_t i = 0; i < blocks.size();) {
    const ast::BlockNode& block = blocks[i];
    if (skipped_at_top_level(block) || render_dropped_raw_block(writer, block, 0)) {
      ++i;
      continue;
    }
    if (handed) body += '\n';
    handed = true;
    if (options.sections && std::holds_alternative<ast::Heading>(block)) {
      i = render_section(writer, blocks, i, 0);
      continue;
    }
    state.top_level = true;
    writer.write_block(block, 0);
    ++i;
  }

  HtmlPass pass;
  pass.placements_seen = count_occurrences(body, marker);
  pass.placements_emitted = PLACEMENTS_EMITTED;
  if (pass.placements_seen != pass.placements_emitted) {
    pass.occupied_code_points = occupied_private_use(body);
    if (pass.occupied_code_points->size() == kPrivateUseCount) {
      pass.marker_nonce_cores.emplace();
      collect_marker_nonce_cores(body, *pass.marker_nonce_cores);
    }
  }
  pass.html = std::move(body);
  pass.crossref_index = std::move(index);
  return pass;
}

std::string render_prepared_html(const ast::Document& document,
                                 const std::vector<render::FootnoteEntry>& entries,
                                 const Options& options, passes::CrossrefIndex index,
                                 bool needs_ids) {
  HtmlPass first = render_html_pass(document, entries, options, std::move(index), needs_ids,
                                    kFirstMarker);
  return std::move(first.html);
}

std::string render_html_inner(ast::Document document, const Options& options,
                              std::optional<passes::CrossrefIndex> index, bool needs_ids,
                              bool collect) {
  if (options.carriers) report_reserved_attributes(document);
  passes::collapse_lone_image_paragraphs(document);
  if (!index) {
    index = passes::crossref_index_for_document(document, options.lowercase_heading_ids,
                                                options.heading_id_mode);
  }
  std::vector<render::FootnoteEntry> entries;
  if (collect) entries = render::collect_footnotes(document, true);
  return render_prepared_html(document, entries, options, std::move(*index), needs_ids);
}

std::expected<std::string, render_depth::RenderDepthError> render_html_owned_with_options(
    ast::Document document, const Options& options) {
  if (auto refused = render_depth::refuse_if_too_deep(document, "html"); !refused) {
    return std::unexpected(refused.error());
  }
  return render_depth::render_within_ceiling(
      [&] { return render_html_inner(std::move(document), options, std::nullopt, true, true); });
}

std::expected<std::string, render_depth::RenderDepthError> render_html_with_options(
    const ast::Document& document, const Options& options) {
  auto needed = render_depth::html_preparation_needed(document);
  if (!needed) return std::unexpected(needed.error());
  if (*needed) {
    return render_depth::render_within_ceiling(
        [&] { return render_html_inner(document, options, std::nullopt, true, true); });
  }
  return render_depth::render_within_ceiling([&] {
    passes::CrossrefIndex index = passes::crossref_index_for_document(
        document, options.lowercase_heading_ids, options.heading_id_mode);
    return render_prepared_html(document, {}, options, std::move(index), true);
  });
}

}  // namespace tovel::render::html
