// Looseness of lists and the positions of list items.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "model/ast.h"
#include "parse/block/line_cursor.h"

namespace tovel::parse {

// Stretches an item's end (line, column, offset) to the greatest end among its positioned
// children; with equal ends the earlier child wins. The end can move backwards: it becomes the
// children's greatest end even when the item's own end was later.
void widen_item_over_children(ast::ListItem& item);

// Whether the source of an item body or continuation chunk holds, at its own level, a blank
// line followed by paragraph text (fenced blocks and closed comment fences are stepped over).
bool continuation_source_loosens(std::string_view text);

// Whether a chunk that opens with a nested list marker is followed, after a blank line, by
// paragraph text that no longer belongs to the nested item.
bool sublist_source_loosens_outer_item(std::string_view text);

// The position of an item's first paragraph: from where `content` begins on line `start` to
// the end of line `end`.
std::optional<ast::Pos> item_paragraph_span(const LineCursor& cursor, std::size_t start,
                                            std::size_t end, std::string_view content,
                                            bool positions);

}  // namespace tovel::parse
