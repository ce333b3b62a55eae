/*
 * Reads the position through the variant, so every inline kind must have a `pos`.
 */
#include "model/include_walk.h"

namespace tovel::include_walk {

ast::Pos* inline_pos_mut(ast::InlineNode& node) noexcept {
  return std::visit([](auto& kind) -> ast::Pos* { return kind.pos.get(); }, node.as_variant());
}

}  // namespace tovel::include_walk
