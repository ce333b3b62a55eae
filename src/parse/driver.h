// The parser's entry: one source text to a `Document` (and its cross-reference index) by a
// fixed order of passes, with the per-thread slots (parse/scan/slots.h) installed for the
// length of one parse.
//
// The order is: normalise, note an unterminated last line, pick placeholder characters, split
// front matter, cut footnote definitions (nested ones too), cut link reference definitions
// under a work budget, rebuild the line map, parse the footnote bodies and then the body with
// the link definitions installed, fill positions, build the heading index, resolve references,
// append the link definition blocks, apply abbreviations, number captions, stamp heading ids
// and footnote numbers, promote block images, run the extensions' `after_parse`, coalesce
// text and build the cross-reference index. The caller's `ParseSteps` leave some of these out
// or keep a by-product: each names a step, not the caller's output, so the parser never knows
// what its document is written as; the writers that need less than the whole order keep their
// presets (for example the HTML writer's, render/html/pass.h).
//
// Invariants:
// - Whoever changes a cell keeps the previous value and puts it back on every way out, a
//   panic included (`SlotGuard`), so nested parses leave the outer parse's values intact.
// - Every input yields a document; the parse never reports an error.
// - Optional passes are gated by substring tests on the normalised text ("[^", "*[", "^",
//   "![", "</#"), so a document without the construct never pays for its pass.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "model/options.h"
#include "model/source_positions.h"
#include "parse/scan/slots.h"
#include "passes/crossref.h"
#include "passes/heading_ids.h"

namespace tovel::parse {

// The passes that derive numbers and ids from the text: all of them, or only those that keep
// the tree as written (block images promoted early, captions only; no abbreviations, caption
// numbers, heading ids, note numbers or late image promotion), for a writer that spells the
// source back.
enum class DerivedPasses : std::uint8_t { kAll, kAsWritten };

// The link definitions: one `LinkReferenceDefinition` block each after the body, or no block
// (for a reader that skips them anyway).
enum class DefinitionBlocks : std::uint8_t { kAppend, kOmit };

// The notes' numbers: stamped by the parse, or left to a caller that numbers the notes itself
// when it collects them (or writes no number). They are stamped even then when the index built
// after the numbering (`IndexUse::kReferableIds`, `kCrossrefHrefs`) copies heading titles,
// which may hold notes.
enum class NoteNumbers : std::uint8_t { kStamp, kLeaveToCollector };

// The id registry of the heading-id walk: dropped, or handed back (without extensions, and only
// for a source holding the markup that draws ids from it: notes, citations, admonitions) so that
// a caller seeding the same tree can take it instead of walking again.
enum class IdRegistry : std::uint8_t { kDrop, kHandBack };

// What follows the extensions, and so what the handed-back index holds:
// - kReferableIds: coalescing, the index of every referable id, cross-reference hrefs filled;
// - kCrossrefHrefs: coalescing, and the index and the hrefs only when a cross reference is
//   possible ("</#" or an extension); the index is empty otherwise;
// - kCrossrefTitles: no coalescing and no hrefs; the index holds the titles cross references
//   look up (headings, then caption titles), built before the late passes, only for a source
//   holding "</#" (rebuilt whole after the extensions when there are any);
// - kNone: coalescing alone; no index (the one handed back is empty) and no hrefs, for a caller
//   whose reader builds its own index from the tree it is finally given and looks titles up
//   there, never in a cross reference's href.
enum class IndexUse : std::uint8_t { kReferableIds, kCrossrefHrefs, kCrossrefTitles, kNone };

// The steps of one parse; the defaults are the whole order with the full index handed back.
struct ParseSteps {
  DerivedPasses derived = DerivedPasses::kAll;
  DefinitionBlocks definitions = DefinitionBlocks::kAppend;
  NoteNumbers notes = NoteNumbers::kStamp;
  IdRegistry registry = IdRegistry::kDrop;
  IndexUse index = IndexUse::kReferableIds;
};

// The steps of a writer that spells the source back: the tree as written.
inline constexpr ParseSteps kAsWritten{.derived = DerivedPasses::kAsWritten};

// What the normalised text holds of the markup that decides a writer's optional walks, from
// the substring tests the parse runs anyway: a text without the markup has none of the
// constructs, whatever the steps (extensions aside, which may add any).
struct MarkupSeen {
  bool notes = false;       // "[^" or "^[": notes
  // Notes, "[@" or ":::": what draws ids from the id registry. Only looked for with
  // `IdRegistry::kHandBack`, whose callers alone read it; false otherwise.
  bool id_drawers = false;
  bool images = false;      // "![": images
  bool crossrefs = false;   // "</#": cross references
};

// The document of a source and the index of its referable ids.
struct ParsedDocument {
  ast::Document document;
  passes::CrossrefIndex index;
  // With `IdRegistry::kHandBack`: the id registry that seeding the returned tree would build,
  // from the parse's own heading-id walk. Absent when the parse did not walk (a source without
  // "#"), was not asked, or changed the tree's ids after the walk.
  std::optional<passes::DocumentIdRegistry> id_registry;
  MarkupSeen markup;
};

// The single entry: every road that reads Tovel source comes through here.
ParsedDocument parse_with_steps(std::string_view source, const Options& options,
                                ParseSteps steps = {});

// Parses of the whole order that drop the index (and skip building it when nothing in the
// parse reads it).
ast::Document parse_with_options(std::string_view source, const Options& options);
ast::Document parse(std::string_view source);

}  // namespace tovel::parse
