// Text made from refused nodes, and the removal of what filtering left empty.
//
// In the fallback mode of a profile a refused node is not simply deleted: the profile filter
// (profile/profile_filter.h) replaces it with plain text made from the node and everything
// inside it, so that the reader still sees the content without the refused construct. This
// module turns any node into that text (`extract_block_text`, `extract_inline_text`), turns
// text back into inline nodes (`text_with_breaks`), and removes the containers and inlines
// that ended up empty (`cleanup_blocks`, `cleanup_inlines`).
//
// Invariants:
// - The text keeps a little of the construct where the reader needs it: "#" marks before a
//   heading, backticks around code, "- " and numbers before list items, "> " before quoted
//   blocks, " | " between table cells, "[img: alt]" for images, "[^label]" for footnote
//   references, ":name:" for symbols.
// - Only the typography mode (0 glyphs, 1 as typed, 2 the four quote kinds as typed) changes
//   the text; nothing else is read and nothing is kept.
// - The walks recurse once per nesting level, which the parser's nesting cap bounds.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/ast.h"
#include "model/option_modes.h"

namespace tovel::profile {

// The plain text of a node and everything inside it.
std::string extract_block_text(const ast::BlockNode& block, Typography typography);
std::string extract_inline_text(const ast::InlineNode& node, Typography typography);

// The concatenated texts of the inlines.
std::string extract_inlines_text(std::span<const ast::InlineNode> inlines, Typography typography);

// The non-empty texts of the blocks, joined with single spaces.
std::string block_children_join(std::span<const ast::BlockNode> blocks, Typography typography);

// One text per cell: the concatenated text of the cell's inline content (cell blocks are not
// read).
std::vector<std::string> row_text(const ast::TableRow& row, Typography typography);

// "[img: {alt}]", or "[img]" without an alternative text.
std::string image_text(const ast::Image& image);

// The text as inlines: each non-empty piece between line feeds a `Text`, a `HardBreak` for
// each line feed. Empty text gives an empty list.
ast::InlineList text_with_breaks(std::string_view text);

// Removes the emptied blocks (and, inside them, the emptied inlines) of a list. Sections,
// figures' targets, definition terms and block extensions are not entered.
void cleanup_blocks(ast::BlockList& blocks);
void cleanup_inlines(ast::InlineList& inlines);

// Whether an inline carries nothing: empty text or content, or only empty children. Nodes
// that stand for something by themselves (breaks, images, references, symbols) never are.
bool is_empty_inline(const ast::InlineNode& node);

}  // namespace tovel::profile
