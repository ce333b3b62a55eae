#include "parse/driver.h"

#include <algorithm>
#include <map>
#include <span>
#include <string>

#include "model/extension.h"
#include "parse/block/block_entry.h"
#include "parse/block/list_marker.h"
#include "parse/frontmatter.h"
#include "parse/inline/links.h"
#include "parse/normalize.h"
#include "parse/prepass/footnote_prepass.h"
#include "parse/prepass/link_ref_prepass.h"
#include "parse/scan/lines.h"
#include "parse/scan/slots.h"
#include "parse/scan/source_map.h"
#include "passes/abbreviations.h"
#include "passes/caption_numbers.h"
#include "passes/coalesce.h"
#include "passes/heading_ids.h"
#include "passes/image_promotion.h"
#include "passes/offsets.h"
#include "passes/reference_resolution.h"
#include "passes/slug.h"
#include "common/footnotes.h"

namespace tovel::parse {

namespace {

using passes::reference_resolution::LinkDef;
using passes::reference_resolution::LinkDefMap;

bool contains(std::string_view text, std::string_view literal) {
  return text.find(literal) != std::string_view::npos;
}

std::uint64_t minus_one(std::uint64_t value) { return value == 0 ? 0 : value - 1; }

// The 0-based source line of a definition found at a 0-based line of the body's text.
std::optional<std::uint64_t> source_line_of(std::optional<std::uint64_t> line,
                                            const MappedSource& body) {
  if (!line) return line;
  if (*line < body.line_origins.size() && body.line_origins[*line]) {
    return minus_one(*body.line_origins[*line]);
  }
  return line;
}

// The body's and footnote bodies' blocks, parsed with the link definitions installed.
struct ParsedBodies {
  ast::BlockList body;
  std::map<std::string, ast::BlockList> footnotes;
};

// One `LinkReferenceDefinition` block per definition, in source-line order after the body.
// With positions, a definition on the first line starts at `first_line_column` (2 after a byte
// order mark, which the normalised text lacks), one on any other line at column 1.
void append_link_reference_definitions(ast::BlockList& body, const LinkDefMap& defs,
                                       std::string_view normalized, bool positions,
                                       std::uint64_t first_line_column,
                                       const ast::CodepointLineStarts& starts) {
  std::vector<std::pair<std::optional<std::uint64_t>, ast::LinkReferenceDefinition>> blocks;
  blocks.reserve(defs.size());
  // The normalised text has no CR, so these are its lines split at line feeds; a line past
  // the end counts as empty.
  const std::vector<std::string_view> lines =
      positions ? split_lines(normalized) : std::vector<std::string_view>{};
  for (const auto& [key, def] : defs) {
    ast::LinkReferenceDefinition block{
        .label = def.label ? *def.label : key,
        .href = def.destination,
        .title = def.title,
        .attrs = def.attrs,
    };
    if (positions && def.line) {
      const std::uint64_t l = *def.line;
      const std::uint64_t start_column = l == 0 ? first_line_column : 1;
      const std::uint64_t chars = l < lines.size() ? char_count(lines[l]) : 0;
      const std::uint64_t start_offset = l < starts.size() ? starts[l] : 0;
      block.pos = ast::Pos{
          .start_line = l + 1,
          .end_line = l + 1,
          .start_column = start_column,
          .end_column = start_column + chars,
          .start_offset = start_offset,
          .end_offset = start_offset + chars,
      };
    }
    blocks.emplace_back(def.line, std::move(block));
  }
  // Positions are sorted rather than the blocks, and the body grows once.
  std::vector<std::uint32_t> order(blocks.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), [&blocks](std::uint32_t a, std::uint32_t b) {
    return blocks[a].first.value_or(UINT64_MAX) < blocks[b].first.value_or(UINT64_MAX);
  });
  body.reserve(body.size() + blocks.size());
  for (const std::uint32_t i : order) body.push_back(std::move(blocks[i].second));
}

void for_each_body(ast::Document& document, auto&& pass) {
  pass(document.children);
  for (auto& [label, blocks] : document.footnotes) pass(blocks);
}

// Fills the offsets of the body's and the notes' positions from the source's line starts,
// narrows each block to its last placed child, and ends each note definition where its last
// placed block ends; the line starts, for the definitions appended later.
ast::CodepointLineStarts place_positions(std::string_view source, ParsedBodies& parsed,
                                         std::map<std::string, ast::Pos>& definition_positions) {
  ast::CodepointLineStarts starts = ast::CodepointLineStarts::original(source);
  passes::fill_offsets(parsed.body, starts);
  for (auto& [label, blocks] : parsed.footnotes) passes::fill_offsets(blocks, starts);
  for (auto& [label, pos] : definition_positions) passes::fill_pos_offsets(pos, starts);
  const std::vector<std::string_view> lines = split_source_lines(source);
  passes::narrow_to_last_placed_child(parsed.body, lines, is_list_marker);
  for (auto& [label, blocks] : parsed.footnotes) {
    passes::narrow_to_last_placed_child(blocks, lines, is_list_marker);
  }
  for (auto& [label, pos] : definition_positions) {
    const auto it = parsed.footnotes.find(label);
    if (it == parsed.footnotes.end()) continue;
    for (auto block = it->second.rbegin(); block != it->second.rend(); ++block) {
      if (const ast::Pos* last = ast::block_pos(*block).get()) {
        pos.end_line = last->end_line;
        pos.end_column = last->end_column;
        pos.end_offset = last->end_offset;
        break;
      }
    }
  }
  return starts;
}

// The passes that derive from the tree as written, in their order: abbreviations, caption
// numbers (whose titles join the heading index where the caller keeps only titles), heading
// ids (with the registry of their walk where the caller takes it back), note numbers and block
// image promotion. `n` is the normalised text, whose substrings tell which passes can find
// anything; `ids_scanned` whether the attribute scanner gave an inline node an id.
void run_derived_passes(ast::Document& document, std::string_view n, const Options& options,
                        ParseSteps steps, const MarkupSeen& markup, bool ids_scanned,
                        passes::CrossrefIndex& headings,
                        std::optional<passes::DocumentIdRegistry>& id_registry) {
  const bool title_lookups = markup.crossrefs;
  const bool crossrefs_possible = title_lookups || !options.extensions.empty();
  const bool titles_only = steps.index == IndexUse::kCrossrefTitles;
  if (contains(n, "*[")) {
    const passes::AbbreviationMap abbreviations =
        passes::gather_abbreviation_defs(document.children);
    if (!abbreviations.empty()) {
      const passes::AbbreviationTrie trie = passes::build_abbreviation_trie(abbreviations);
      for (ast::BlockNode& block : document.children)
        passes::apply_abbreviations_block(block, trie);
    }
  }
  passes::TitleMap caption_titles;
  if (contains(n, "^")) caption_titles = passes::number_crossref_captions(document);
  if (titles_only && options.extensions.empty() && title_lookups) {
    for (auto& [id, title] : caption_titles) headings.titles.try_emplace(id, std::move(title));
  }
  // Only the attribute scanner gives an inline node an id, and only an extension labels
  // citations: without either, the seeding has nothing to find in inline lists.
  const passes::InlineIds inline_ids = ids_scanned || !options.extensions.empty()
                                           ? passes::InlineIds::kPossible
                                           : passes::InlineIds::kNone;
  // Every heading opens with "#" on its line, and every line of every body is cut from the
  // source: a source without one has no heading, and the walk would find no id to assign.
  // A caller may take the registry of this walk instead of seeding the stamped tree again.
  // Extensions may change the tree after it, so their parses leave it out. Ids are only
  // drawn from it for notes, citations and containers: without their markup the registry
  // would be carried for nothing (a caller handed none seeds its own when it needs one).
  const bool hands_registry = options.extensions.empty() &&
                              steps.registry == IdRegistry::kHandBack && markup.id_drawers;
  std::vector<std::string> ids;
  if (contains(n, "#") && hands_registry) {
    passes::SeededHeadingIds seeded = passes::seed_heading_ids(
        document, options.heading_id_settings(), passes::parser_heading_slug(), inline_ids);
    ids = std::move(seeded.ids);
    id_registry = std::move(seeded.registry);
  } else if (contains(n, "#")) {
    ids = passes::assigned_heading_ids(document, options.heading_id_settings(),
                                       passes::parser_heading_slug(), inline_ids);
  }
  if (!ids.empty()) {
    std::span<std::string> rest(ids);
    for_each_body(document,
                  [&](ast::BlockList& blocks) { passes::stamp_heading_ids_in(blocks, rest); });
  }
  // The parse numbers the notes as the HTML pass will; the endnotes are not kept. Notes are
  // only ever parsed from "[^" and "^[", so a text without either has none to number. A
  // caller that numbers them itself when it collects them sets every note again, so they are
  // left to it, unless the cross-reference index built below will copy heading titles that
  // hold notes.
  const bool notes_possible = markup.notes || !options.extensions.empty();
  const bool index_copies_notes =
      (steps.index == IndexUse::kReferableIds || steps.index == IndexUse::kCrossrefHrefs) &&
      crossrefs_possible;
  if (notes_possible && (steps.notes == NoteNumbers::kStamp || index_copies_notes)) {
    common::collect_footnotes(document, common::NoteRefIds::Skip);
  }
  if (markup.images) {
    std::size_t promoted = 0;
    for_each_body(document, [&](ast::BlockList& blocks) {
      promoted += passes::promote_block_images(blocks, {.unindented_only = true});
    });
    // A promoted paragraph's id can give way to its image's: the registry no longer
    // matches the tree.
    if (promoted != 0) id_registry.reset();
  }

}

}  // namespace

ParsedDocument parse_with_steps(std::string_view source, const Options& options,
                                ParseSteps steps) {
  const bool positions = options.positions;
  const IdsScannedScope ids_scanned;

  // Normalise; note an unterminated last line; pick the placeholders.
  const NormalizedSource normalized = normalize_source(source);
  const std::string_view n = normalized.view();
  std::optional<std::uint64_t> unterminated;
  if (!n.empty() && n.back() != '\n') {
    unterminated = static_cast<std::uint64_t>(std::count(n.begin(), n.end(), '\n')) + 1;
  }
  const SlotGuard<std::optional<std::uint64_t>> unterminated_guard(UNTERMINATED_SOURCE_LINE,
                                                                   unterminated);
  const SlotGuard<std::array<char32_t, 2>> placeholders_guard(PLACEHOLDERS, choose_placeholders(n));

  // Front matter.
  FrontmatterSplit split = split_frontmatter(n, positions);
  const std::string_view body_text = split.body;
  const std::size_t body_at = static_cast<std::size_t>(body_text.data() - n.data());
  const std::uint64_t first_line =
      1 + static_cast<std::uint64_t>(std::count(n.begin(), n.begin() + body_at, '\n'));

  // Footnote definitions, nested ones included.
  FootnoteExtraction footnotes =
      extract_document_footnote_defs(body_text, first_line, positions, options);

  // Link reference definitions, their probe work bounded by a budget in proportion to the
  // text.
  std::uint64_t budget = prepass_work_budget(footnotes.remaining.text.size());
  LinkExtraction links = extract_link_defs_with_guard(footnotes.remaining.text, options, &budget);
  LinkDefMap link_defs = std::move(links.definitions);
  for (auto& [key, def] : link_defs) def.line = source_line_of(def.line, footnotes.remaining);
  // A definition in the body wins over one of the same key inside a footnote body.
  for (auto& [key, def] : footnotes.note_link_definitions) {
    link_defs.try_emplace(key, std::move(def));
  }

  // The line map of what is left, and the block parse with the definitions installed.
  const MappedSource body = remap_source(std::move(links.text), footnotes.remaining);
  // The text before link extraction and its line map are not read again; on a large source
  // they would otherwise stay beside the whole block parse. Moved out rather than assigned
  // over: a string assigned an empty one keeps its buffer.
  { const MappedSource released = std::move(footnotes.remaining); }
  auto parsed = passes::reference_resolution::with_active_link_defs(std::move(link_defs), [&] {
    ParsedBodies out;
    for (const auto& [label, note] : footnotes.note_bodies) {
      ast::BlockList& blocks = out.footnotes[label];
      if (!is_empty_marker(note.text)) blocks = parse_mapped_source_at_level(note, options, false);
    }
    out.body = parse_mapped_source_at_level(body, options, true);
    return out;
  });
  const LinkDefMap& defs = parsed.defs;
  const bool reference_seen = parsed.reference_seen;

  // Positions.
  ast::CodepointLineStarts starts;
  if (positions) {
    starts = place_positions(source, parsed.result, footnotes.definition_positions);
  }

  ast::Document document;
  if (split.frontmatter) document.frontmatter = std::move(*split.frontmatter);
  document.frontmatter_values = std::move(split.values);
  document.children = std::move(parsed.result.body);
  document.footnotes = std::move(parsed.result.footnotes);
  document.footnote_positions = std::move(footnotes.definition_positions);
  document.src_byte_length = source.size();
  document.json_byte_length = 0;

  const bool notes_seen = contains(n, "[^") || contains(n, "^[");
  const MarkupSeen markup{
      .notes = notes_seen,
      .id_drawers = notes_seen || (steps.registry == IdRegistry::kHandBack &&
                                   (contains(n, "[@") || contains(n, ":::"))),
      .images = contains(n, "!["),
      .crossrefs = contains(n, "</#"),
  };

  // Heading index and reference resolution.
  const bool title_lookups = markup.crossrefs;
  // Cross references are only parsed from "</#"; an extension could add one.
  const bool crossrefs_possible = title_lookups || !options.extensions.empty();
  // Unless the caller keeps only the titles of cross references, this index only answers the
  // reference links; the one handed back is built afresh at the end. The titles of cross
  // references are only looked up from "</#", so without one it is left empty.
  const bool titles_only = steps.index == IndexUse::kCrossrefTitles;
  passes::CrossrefIndex headings;
  if ((titles_only && title_lookups) || reference_seen) {
    headings = passes::heading_index(
        document.children, document.footnotes, options.heading_id_settings(),
        {.text_lookups = reference_seen, .title_inlines = title_lookups});
  }
  if (reference_seen) {
    passes::reference_resolution::resolve_reference_links(document, defs, headings,
                                                          is_collapsed_reference);
  }
  if (steps.definitions == DefinitionBlocks::kAppend && !defs.empty()) {
    const std::uint64_t first_line_column = source.starts_with("\xEF\xBB\xBF") ? 2 : 1;
    append_link_reference_definitions(document.children, defs, n, positions, first_line_column,
                                      starts);
  }

  // The id registry of the heading-id walk, while it still matches the tree.
  std::optional<passes::DocumentIdRegistry> id_registry;
  if (steps.derived == DerivedPasses::kAsWritten) {
    if (markup.images) {
      for_each_body(document, [](ast::BlockList& blocks) {
        passes::promote_block_images(blocks, {.captions_only = true, .unindented_only = true});
      });
    }
  } else {
    run_derived_passes(document, n, options, steps, markup, ids_scanned.scanned(),
                       headings, id_registry);
  }

  for (const extension::TovelExtension* extension : options.extensions) {
    document = extension->after_parse(std::move(document));
  }

  if (titles_only) {
    if (!options.extensions.empty()) {
      headings = passes::crossref_index_for_document(document, options.heading_id_settings());
    }
    return {std::move(document), std::move(headings), std::move(id_registry), markup};
  }

  for_each_body(document, [](ast::BlockList& blocks) {
    for (ast::BlockNode& block : blocks) passes::coalesce_block(block);
  });
  // Without a possible cross reference the href walk would find nothing to fill, and a caller
  // that drops the index has no other use for it; a caller that leaves the index to its reader
  // reads neither.
  passes::CrossrefIndex index;
  if (steps.index == IndexUse::kNone) {
    return {std::move(document), std::move(index), std::move(id_registry), markup};
  }
  if (crossrefs_possible || steps.index == IndexUse::kReferableIds) {
    index = passes::crossref_index_for_document(document, options.heading_id_settings());
  }
  if (crossrefs_possible) {
    for_each_body(document,
                  [&](ast::BlockList& blocks) { passes::fill_crossref_hrefs(blocks, index); });
  }
  return {std::move(document), std::move(index), std::move(id_registry), markup};
}

ast::Document parse_with_options(std::string_view source, const Options& options) {
  return parse_with_steps(source, options, {.index = IndexUse::kCrossrefHrefs}).document;
}

ast::Document parse(std::string_view source) { return parse_with_options(source, Options()); }

}  // namespace tovel::parse
