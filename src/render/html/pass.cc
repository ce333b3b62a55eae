// The render pass: top-level blocks, heading sections, the abbreviation carrier template and
// the endnotes section with its placement; the two-pass driver and the render entries.
#include "render/html/pass.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/panic.h"
#include "base/slot_guard.h"
#include "base/unicode.h"
#include "model/extension.h"
#include "passes/image_promotion.h"
#include "common/budgets.h"
#include "common/escape.h"
#include "render/html/attrs.h"
#include "render/html/document_ids.h"
#include "render/html/nested.h"
#include "render/html/render_state.h"
#include "render/html/roundtrip.h"
#include "render/html/writer.h"
#include "common/render_loss.h"

namespace tovel::render::html {
namespace {

// The text of the first placement marker.
constexpr std::string_view kFirstMarker = "\xEE\x80\x88";  // U+E008
// What a placement marker left over becomes.
constexpr std::string_view kEmptyFootnotesDiv = "<div class=\"footnotes\"></div>";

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
bool render_dropped_raw_block(HtmlWriter& writer, const ast::BlockNode& block, std::size_t level) {
  const auto* raw = std::get_if<ast::RawBlock>(&block);
  if (raw == nullptr || raw->format == "html") return false;
  std::string scratch;
  HtmlWriter scratch_writer(scratch, writer.options, writer.state);
  scratch_writer.write_block(block, level);
  return true;
}

// With carriers, a section tells whether its heading's id was the author's, and where among
// the heading's attributes the author wrote it.
void write_section_id_carriers(std::string& out, const ast::OptAttrs& attrs) {
  const bool explicit_id = attrs && attrs->id &&
                           std::any_of(attrs->order.begin(), attrs->order.end(),
                                       [](const ast::AttrSlot& slot) { return slot.is_id(); });
  if (!explicit_id) {
    out += " data-tovel-generated-id=\"1\"";
    return;
  }
  out += " data-tovel-explicit-id=\"1\"";
  // Slots that are written back as attributes of the heading and stand before the id; the
  // reserved names are never written back, so they do not count.
  std::size_t before_id = 0;
  for (const ast::AttrSlot& slot : attrs->order) {
    if (slot.is_id()) break;
    if (slot.is_class()) {
      ++before_id;
    } else if (const std::string* name = slot.key_name(); name != nullptr && !canonical(*name)) {
      ++before_id;
    }
  }
  if (before_id > 0)
    fmt::format_to(std::back_inserter(out), " data-tovel-id-slot=\"{}\"", before_id);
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
  common::write_escaped_attr(out, id);
  out += '"';
  if (writer.options.carriers) write_section_id_carriers(out, heading->attrs);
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

// With carriers, the document's abbreviation definitions travel in a template after the body.
void append_abbreviation_template(std::string& body, const ast::Document& document) {
  std::string lines;
  bool any = false;
  for (const ast::BlockNode& block : document.children) {
    const auto* definition = std::get_if<ast::AbbreviationDef>(&block);
    if (definition == nullptr) continue;
    if (any) lines += '\n';
    any = true;
    fmt::format_to(std::back_inserter(lines), "*[{}]: {}", definition->abbr, definition->expansion);
  }
  if (!any) return;
  if (!body.empty()) body += '\n';
  body += "<template data-tovel-abbreviations>";
  common::write_escaped_text(body, lines);
  body += "</template>";
}

// The source line of a footnote definition: that of its first block that carries one.
const std::string* definition_source_line(const ast::BlockList& body) {
  for (const ast::BlockNode& block : body) {
    if (std::holds_alternative<ast::AbbreviationDef>(block) ||
        std::holds_alternative<ast::RawBlock>(block) ||
        std::holds_alternative<ast::Comment>(block)) {
      continue;
    }
    const ast::OptAttrs* attrs = ast::block_attrs(block);
    if (attrs == nullptr || !*attrs) continue;
    if (auto found = (*attrs)->key_values.find("data-source-line");
        found != (*attrs)->key_values.end()) {
      return &found->second;
    }
  }
  return nullptr;
}

std::string endnote_backlinks(const common::FootnoteEntry& entry, const Options& options,
                              const RenderState& state) {
  std::vector<std::string> ids;
  ids.reserve(entry.backrefs.size());
  for (std::size_t k = 0; k < entry.backrefs.size(); ++k) {
    ids.emplace_back(state.footnote_backref_id(entry, k));
  }
  return common::render_backlinks(ids, options);
}

// One endnote: its item, content and backlinks.
void write_endnote(HtmlWriter& writer, const ast::Document& document,
                   const common::FootnoteEntry& entry, std::uint64_t number) {
  std::string& out = writer.out;
  const Options& options = writer.options;
  out += "\n    <li id=\"";
  common::write_escaped_attr(out, writer.state.footnote_note_id(number));
  out += '"';
  if (options.carriers) {
    if (entry.label) {
      write_carrier(out, "data-tovel-footnote-label", *entry.label);
    } else if (entry.inline_) {
      write_carrier(out, "data-tovel-inline-footnote", "1");
    }
  }
  const ast::BlockList* body = nullptr;
  if (entry.label) {
    if (auto found = document.footnotes.find(*entry.label); found != document.footnotes.end()) {
      body = &found->second;
    }
  }
  if (options.source_lines && body != nullptr) {
    if (const std::string* line = definition_source_line(*body)) {
      out += " data-source-line=\"";
      common::write_escaped_attr(out, *line);
      out += '"';
    }
  }
  out += '>';
  const std::string backlinks = endnote_backlinks(entry, options, writer.state);
  if (entry.inline_) {
    out += "\n      <p>";
    writer.write_inlines(*entry.inline_);
    out += backlinks;
    out += "</p>";
  } else if (entry.label) {
    // Each block of the definition on its own line; those that write nothing are dropped.
    std::size_t last_start = std::string::npos;
    bool last_is_paragraph = false;
    if (body != nullptr) {
      for (const ast::BlockNode& block : *body) {
        const std::size_t mark = out.size();
        out += '\n';
        writer.write_block(block, 3);
        if (out.size() == mark + 1) {
          out.resize(mark);
        } else {
          last_start = mark + 1;
          last_is_paragraph = std::holds_alternative<ast::Paragraph>(block);
        }
      }
    }
    if (last_start != std::string::npos && last_is_paragraph) {
      // The backlinks end the note's last paragraph.
      const std::size_t close = out.rfind("</p>");
      if (close == std::string::npos || close < last_start) {
        out += backlinks;
      } else {
        out.insert(close, backlinks);
      }
    } else {
      out += "\n      <p>";
      out += backlinks;
      out += "</p>";
    }
  }
  out += "\n    </li>";
}

// The endnotes section: its heading (from the placement directive, when there is one), then
// one item per note in number order.
std::string render_endnotes(const ast::Document& document,
                            const std::vector<common::FootnoteEntry>& entries,
                            const Options& options, RenderState& state) {
  const SlotGuard<bool> in_endnotes(state.in_endnotes, true);
  std::string section;
  HtmlWriter writer(section, options, state);
  const std::string endnotes_label = label_or_default(options, "endnotes");
  section += "<section role=\"doc-endnotes\"";
  const FootnotesHeading* heading = state.footnotes_heading ? &*state.footnotes_heading : nullptr;
  if (heading != nullptr && heading->id) {
    section += " aria-labelledby=\"";
    common::write_escaped_attr(section, *heading->id);
  } else {
    section += " aria-label=\"";
    common::write_escaped_attr(section, endnotes_label);
  }
  section += "\">";
  if (heading != nullptr && heading->title) {
    section += "\n  <p class=\"admonition-title\"";
    if (heading->id) {
      section += " id=\"";
      common::write_escaped_attr(section, *heading->id);
      section += '"';
    }
    section += '>';
    writer.write_inlines(*heading->title);
    section += "</p>";
  }
  if (heading != nullptr && heading->label) {
    section += "\n  <p class=\"div-label\">";
    section += render_container_label(*heading->label, options);
    section += "</p>";
  }
  section += "\n  <hr>\n  <ol>";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    write_endnote(writer, document, entries[i], i + 1);
  }
  section += "\n  </ol>\n</section>";
  return section;
}

// `text` with every occurrence of the marker replaced by an empty footnotes division.
void append_replacing_markers(std::string& out, std::string_view text, std::string_view marker) {
  std::size_t from = 0;
  for (std::size_t at = text.find(marker); at != std::string_view::npos;
       at = text.find(marker, from)) {
    out.append(text, from, at - from);
    out += kEmptyFootnotesDiv;
    from = at + marker.size();
  }
  out.append(text, from);
}

// The endnotes go where the first marker stands, or after the body; every other marker
// becomes an empty footnotes division.
// A body without a marker is handed on as it is, not copied: it is most of the output.
std::string place_endnotes(std::string body, const std::optional<std::string>& section,
                           std::string_view marker) {
  const std::size_t first = body.find(marker);
  if (first == std::string::npos) {
    if (section) {
      body.reserve(body.size() + 1 + section->size());
      body += '\n';
      append_replacing_markers(body, *section, marker);
    }
    return body;
  }
  std::string html;
  html.reserve(body.size() + (section ? section->size() + 1 : 0));
  if (!section) {
    append_replacing_markers(html, body, marker);
  } else {
    append_replacing_markers(html, std::string_view(body).substr(0, first), marker);
    append_replacing_markers(html, *section, marker);
    append_replacing_markers(html, std::string_view(body).substr(first + marker.size()), marker);
  }
  return html;
}

// The marker of a second pass: a private-use character the first pass's output lacks, U+E008
// first; when it holds all of them, a numbered marker whose number it lacks.
std::string second_marker(const HtmlPass& first) {
  if (!first.occupied_code_points) panic("collected when seen differs from emitted");
  const OccupiedSet& occupied = *first.occupied_code_points;
  char32_t candidate = 0xE008;
  if (occupied.contains(candidate)) {
    for (char32_t c = kPrivateUseFirst; c <= kPrivateUseLast; ++c) {
      if (!occupied.contains(c)) {
        candidate = c;
        break;
      }
    }
  }
  if (!occupied.contains(candidate)) {
    std::string marker;
    unicode::append_utf8(marker, candidate);
    return marker;
  }
  if (!first.marker_nonce_cores) panic("collected before the splice");
  std::uint64_t n = 0;
  for (std::uint64_t used : *first.marker_nonce_cores) {
    if (used != n) break;
    ++n;
  }
  return fmt::format("\xEE\x80\x89m{}:html\xEE\x80\x8A", n);  // U+E009 ... U+E00A
}

}  // namespace

HtmlPass render_html_pass(const ast::Document& document,
                          const std::vector<common::FootnoteEntry>& entries, const Options& options,
                          passes::CrossrefIndex index, IdRegistryUse ids_use,
                          std::string_view marker,
                          std::optional<passes::DocumentIdRegistry> seeded_ids) {
  // Per-thread state, installed in this order and restored in reverse.
  const std::size_t budget = common::abbr_budget::amount_for(document);
  common::abbr_budget::AbbrBudgetGuard abbreviation_budget(budget);
  common::index_budget::IndexBudgetGuard index_term_budget(budget);
  std::optional<DocumentIdsGuard> ids;
  const bool needs_ids = ids_use == IdRegistryUse::kRegistry;
  if (needs_ids && seeded_ids) {
    ids.emplace(std::move(*seeded_ids));
  } else if (needs_ids) {
    ids.emplace(document, options.heading_id_settings());
  }
  const FootnotesPlacementGuard placement = FootnotesPlacementGuard::install(marker);
  const DropsReservedNameGuard drops(options.carriers);

  RenderState state;
  state.crossref = &index;
  state.slug_settings = options.heading_id_settings();
  state.has_footnotes = !entries.empty();
  // The footnote ids are drawn before anything is written, so that every pass of a document
  // draws the same ones.
  std::optional<FootnoteIdPlan> footnote_ids;
  if (ids && !entries.empty()) {
    footnote_ids = FootnoteIdPlan::plan(entries);
    state.footnote_ids = &*footnote_ids;
  }

  // HTML usually runs to one and a half times its source, sometimes a little more. The
  // reservation leaves room past that: a buffer that has to double near the end holds the
  // old copy and the new one at once, while pages reserved and never written cost nothing.
  std::string body;
  body.reserve(2 * document.src_byte_length + 4096);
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
  if (options.carriers) append_abbreviation_template(body, document);

  HtmlPass pass;
  pass.placements_seen = count_occurrences(body, marker);
  std::optional<std::string> section;
  if (!entries.empty()) {
    section = render_endnotes(document, entries, options, state);
    pass.placements_seen += count_occurrences(*section, marker);
  }
  pass.placements_emitted = PLACEMENTS_EMITTED;
  if (pass.placements_seen != pass.placements_emitted) {
    pass.occupied_code_points = occupied_private_use(body);
    if (section) pass.occupied_code_points->merge(occupied_private_use(*section));
    if (pass.occupied_code_points->size() == kPrivateUseCount) {
      pass.marker_nonce_cores.emplace();
      collect_marker_nonce_cores(body, *pass.marker_nonce_cores);
      if (section) collect_marker_nonce_cores(*section, *pass.marker_nonce_cores);
    }
  }
  pass.html = place_endnotes(std::move(body), section, marker);
  pass.crossref_index = std::move(index);
  return pass;
}

std::string render_prepared_html(const ast::Document& document,
                                 const std::vector<common::FootnoteEntry>& entries,
                                 const Options& options, passes::CrossrefIndex index,
                                 IdRegistryUse ids,
                                 std::optional<passes::DocumentIdRegistry> seeded_ids) {
  common::render_loss::LossCheckpoint checkpoint = common::render_loss::checkpoint();
  HtmlPass first = render_html_pass(document, entries, options, std::move(index), ids,
                                    kFirstMarker, std::move(seeded_ids));
  if (first.placements_seen == first.placements_emitted) return std::move(first.html);
  // The document's own text holds the marker: everything is written again with one it lacks,
  // and what the first pass reported is forgotten.
  const std::string marker = second_marker(first);
  std::move(checkpoint).restore();
  HtmlPass second = render_html_pass(document, entries, options, std::move(first.crossref_index),
                                     ids, marker);
  return std::move(second.html);
}

std::string render_html_inner(ast::Document document, const Options& options,
                              HtmlPreparation preparation) {
  if (options.carriers) report_reserved_attributes(document);
  std::optional<passes::DocumentIdRegistry>& seeded_ids = preparation.seeded_ids;
  const bool promoted = preparation.images == LoneImages::kPromote &&
                        passes::collapse_lone_image_paragraphs(document);
  if (promoted || preparation.ids == IdRegistryUse::kNone) seeded_ids.reset();
  std::optional<passes::CrossrefIndex>& index = preparation.index;
  if (!index) {
    index = passes::crossref_index_for_document(document, options.heading_id_settings());
  }
  std::vector<common::FootnoteEntry> entries;
  if (preparation.notes == NoteCollection::kCollect) {
    entries = common::collect_footnotes(document, common::NoteRefIds::Store);
  }
  return render_prepared_html(document, entries, options, std::move(*index), preparation.ids,
                              std::move(seeded_ids));
}

std::expected<std::string, common::render_depth::RenderDepthError> render_html_owned_with_options(
    ast::Document document, const Options& options) {
  if (auto refused = common::render_depth::refuse_if_too_deep(document, "html"); !refused) {
    return std::unexpected(refused.error());
  }
  return common::render_depth::render_within_ceiling(
      [&] { return render_html_inner(std::move(document), options); });
}

std::expected<std::string, common::render_depth::RenderDepthError> render_html_with_options(
    const ast::Document& document, const Options& options) {
  auto needed = common::render_depth::html_preparation_needed(document);
  if (!needed) return std::unexpected(needed.error());
  if (*needed) {
    return common::render_depth::render_within_ceiling(
        [&] { return render_html_inner(document, options); });
  }
  return common::render_depth::render_within_ceiling([&] {
    passes::CrossrefIndex index =
        passes::crossref_index_for_document(document, options.heading_id_settings());
    return render_prepared_html(document, {}, options, std::move(index),
                                IdRegistryUse::kRegistry);
  });
}

}  // namespace tovel::render::html
