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
// text and build the cross-reference index. The mode changes a few of these steps:
//
//   mode     caller                      differences
//   kPlain   every other caller          the whole order
//   kHtml    the engine's plain HTML     no link definition blocks, no coalescing or heading
//            road                        reference hrefs; caption titles may join the heading
//                                        index, which is what it returns (rebuilt after the
//                                        extensions when there are any)
//   kWriter  the canonical writer        block images promoted early; no abbreviations,
//                                        caption numbers, heading ids or late image promotion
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

// Parse modes; see the table at the top of this file.
enum class ParseMode : std::uint8_t {
  kPlain = 0,   // every other caller: the whole order
  kHtml = 1,    // the engine's plain HTML road
  kWriter = 2,  // the canonical writer
};

// The document of a source and the index of its referable ids.
struct ParsedDocument {
  ast::Document document;
  passes::CrossrefIndex index;
  // For the HTML modes without extensions: the id registry that seeding the returned tree
  // would build, from the parse's own heading-id walk. Absent when the parse did not walk
  // (a source without "#") or changed the tree's ids after the walk.
  std::optional<passes::DocumentIdRegistry> id_registry;
};

// The single entry: every road that reads Tovel source comes through here.
ParsedDocument parse_with_options_mode_and_index(std::string_view source, const Options& options,
                                                 ParseMode mode);

// A mode-0 parse for the HTML writer, which reads the index for cross references alone: the
// index is handed back when the source can hold one ("</#", or an extension that could add
// one) and is left empty otherwise, sparing a walk of the whole tree. The notes are left
// unnumbered: the writer numbers them when it collects them.
ParsedDocument parse_for_html_writer(std::string_view source, const Options& options);

// Mode-0 parses that drop the index (and skip building it when nothing in the parse reads it).
ast::Document parse_with_options(std::string_view source, const Options& options);
ast::Document parse(std::string_view source);

}  // namespace tovel::parse
