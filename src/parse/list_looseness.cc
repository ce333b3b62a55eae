/*
 * Sets a list item's end from the child block that ends last, reading positions across all block
 * kinds through one visitor.
 */
#include "parse/list_looseness.h"

#include <variant>

namespace tovel::parse {

namespace {

// A block's own position, whatever its kind; null when it has none.
const ast::Pos* block_pos(const ast::BlockNode& block) {
  return std::visit(
      [](const auto& node) -> const ast::Pos* {
        // Checked at compile time for each block kind, so kinds without a `pos` member still
        // compile and yield null.
        if constexpr (requires { node.pos; }) {
          return node.pos.get();
        } else {
          return nullptr;
        }
      },
      block.as_variant());
}

}  // namespace

void widen_item_over_children(ast::ListItem& item) {
  if (!item.pos) return;
  const ast::Pos* widest = nullptr;
  for (const ast::BlockNode& child : item.children) {
    const ast::Pos* pos = block_pos(child);
    if (pos == nullptr) continue;
    if (widest == nullptr || pos->end_line > widest->end_line ||
        (pos->end_line == widest->end_line && pos->end_column > widest->end_column)) {
      widest = pos;
    }
  }
  if (widest == nullptr) return;
  // All three values come from the same child, which keeps line, column and offset consistent with
  // each other.
  item.pos->end_line = widest->end_line;
  item.pos->end_column = widest->end_column;
  item.pos->end_offset = widest->end_offset;
}

}  // namespace tovel::parse
