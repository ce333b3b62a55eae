// Per-thread state that the parser driver holds for the length of one parse and that the
// block parser reads.
//
// Invariants:
// - Whoever changes a cell keeps the previous value and puts it back on every way out, a
//   panic included (`SlotGuard`), so nested parses leave the outer parse's values intact.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "source_positions.h"

namespace tovel::parse {

// During a parse whose normalised text does not end with a line feed: the number of that
// text's lines (the 1-based number of its last line); absent otherwise. A set value keeps
// source anchors on in the block parser. Re-parses of text that is not the document (probes,
// collected bodies) clear it for their length.
extern thread_local std::optional<std::uint64_t> UNTERMINATED_SOURCE_LINE;

// The two private-use characters that mark, after "%%", the lines where the definition
// prepasses cut a definition out of the text; chosen per parse so that author text cannot
// collide with them. A thread where no parse has installed a pair reads U+E005 and U+E006.
extern thread_local std::array<char32_t, 2> PLACEHOLDERS;

// Absent unless the linter installed a collector; then every attribute block that attached
// to nothing adds its position.
extern thread_local std::optional<std::vector<ast::Pos>> UNATTACHED_BLOCK_ATTRS;

// Records the position of an attribute block that attached to nothing, when a collector is
// installed; otherwise does nothing.
void note_unattached_block_attrs(const ast::Pos& pos);

}  // namespace tovel::parse
