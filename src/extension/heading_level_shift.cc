#include "extension/heading_level_shift.h"

#include <algorithm>

#include "model/walk.h"

namespace tovel::extension {
namespace {

// The blocks whose headings move: all but those of line blocks, extension containers and block
// extensions, which have always kept their levels.
constexpr walk::WalkFilter kShiftedBlocks =
    walk::WalkFilter{}
        .leave_out_inlines()
        .leave_out<ast::LineBlock>()
        .leave_out<ast::ExtensionContainer>()
        .leave_out<ast::BlockExtension>();

void shift_heading_list(ast::BlockList& blocks, std::uint8_t shift) {
  walk::MutableTreeWalk walk(blocks, {.filter = &kShiftedBlocks});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    if (event->step != walk::Step::Enter) continue;
    if (auto* heading = event->block_as<ast::Heading>()) {
      heading->level = static_cast<std::uint8_t>(std::min(heading->level + shift, 6));
    }
  }
}

}  // namespace

ast::Document HeadingLevelShift::before_render(ast::Document document,
                                               const BeforeRenderContext& /*context*/) const {
  if (shift_ != 0) shift_heading_list(document.children, shift_);
  return document;
}

}  // namespace tovel::extension
