// Text services the plain-text, ANSI and Markdown writers share.
//
// - `strip_high_controls` and `strip_terminal_controls` remove the characters that must never
//   reach a text or terminal output: carriage returns, the C1 controls and the bidirectional
//   embedding and isolate controls (and, for a terminal, every C0 control but tab and line
//   feed, escape included).
// - `blocks_with_link_definitions_in_source_order` puts link reference definitions back among
//   the top-level blocks where the author wrote them: the parser collects definitions
//   separately, so their place in the block list need not be their place in the source.
// - `consumed_abbreviation_definitions` finds the abbreviation definitions the text applies,
//   so that a writer that prints expansions inline can leave those definitions out.
//
// Invariants:
// - Everything here only reads the tree and keeps no state.
// - The collectors recurse once per nesting level, which the parser's nesting cap bounds.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ast.h"

namespace tovel::common {

// Removes U+000D, U+007F to U+009F, U+202A to U+202E and U+2066 to U+2069; keeps every other
// character, the other C0 controls included.
std::string strip_high_controls(std::string_view text);

// Keeps tab and line feed; removes every other character below U+0020, U+007F to U+009F,
// U+202A to U+202E and U+2066 to U+2069.
std::string strip_terminal_controls(std::string_view text);

// The blocks in writing order: every link reference definition that has a position goes just
// before the first kept block (any other block) written after it, when its neighbours'
// positions place it unambiguously; definitions sharing a gap are ordered by source offset.
// A definition whose place cannot be told (no positioned neighbours, a position from another
// file, neighbours out of order) stays where the list holds it. Blocks are borrowed.
std::vector<const ast::BlockNode*> blocks_with_link_definitions_in_source_order(
    std::span<const ast::BlockNode> blocks);

// (abbreviation, expansion), compared exactly.
using AbbreviationPairs = std::set<std::pair<std::string, std::string>>;

// The pairs of every `Abbreviation` inline the text applies: in the body and then every
// footnote body, except inside a span that carries an "abbr" attribute (which gives its own
// expansion) and inside the text of an unresolved reference link.
AbbreviationPairs consumed_abbreviation_definitions(const ast::Document& document);

// What the walkers gather: the pairs, and the uses already met. Every use of one definition
// shares the definition's expansion text, so a use met before is known by that text's identity
// and the abbreviation alone: comparing the expansions would cost the expansion's length at
// every use, which a long expansion used many times turns quadratic.
struct ConsumedAbbreviations {
  AbbreviationPairs pairs;
  std::set<std::pair<const void*, std::string_view>> met;  // (expansion identity, abbreviation)
  void add(const ast::Abbreviation& node);
};

// The walkers behind `consumed_abbreviation_definitions`; `suppressed` is true inside a span
// with an "abbr" attribute.
void collect_blocks(std::span<const ast::BlockNode> blocks, ConsumedAbbreviations& pairs);
void collect_inlines(std::span<const ast::InlineNode> inlines, bool suppressed,
                     ConsumedAbbreviations& pairs);

}  // namespace tovel::common
