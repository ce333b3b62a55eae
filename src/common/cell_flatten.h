// Table cells on one line: the flattening of a cell's blocks into one run of inlines.
//
// The plain-text, ANSI, Markdown and canonical writers write every table cell on one line, so
// a cell that holds blocks (paragraphs, lists, code, quotes, nested tables) first becomes a
// single run of inlines: the inline content of each block in document order, code as one
// text, images as themselves, one space between two pieces; list markers, captions of figure
// groups, raw content and definitions give nothing. Line breaks inside the run then become
// spaces (hard breaks stay for the Markdown writer, which can spell them inside a cell).
//
// Invariants:
// - Both walks use explicit work stacks, so a cell nested to any depth is flattened in
//   constant native stack.
// - The blocks are only read; the result is a new list whose nodes are copies (the spaces
//   between pieces and in place of breaks are new text nodes without a position).
#pragma once

#include <cstdint>
#include <span>

#include "model/ast.h"

namespace tovel::common {

// Whether hard breaks survive the flattening: only a writer that can spell a break inside a
// cell keeps them; soft breaks always become spaces.
enum class HardBreaks : std::uint8_t { Flatten, Keep };

// The blocks as one run of inlines, breaks replaced as `hard_breaks` says.
ast::InlineList flatten_cell_block_inlines_with(std::span<const ast::BlockNode> blocks,
                                                HardBreaks hard_breaks);

// Replaces every soft break (and, unless kept, every hard break) in the inlines and all their
// nested inline lists by a text node holding one space, in place.
void flatten_cell_inline_breaks(std::span<ast::InlineNode> inlines, HardBreaks hard_breaks);

// A copy of the inlines with `flatten_cell_inline_breaks` applied.
ast::InlineList flatten_cell_inlines(std::span<const ast::InlineNode> inlines,
                                     HardBreaks hard_breaks);

}  // namespace tovel::common
