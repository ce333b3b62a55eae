#include "render/html/extension_services.h"

#include "render/html/render_state.h"

namespace tovel::render::html {

std::string render_blocks_in_context(std::span<const ast::BlockNode> blocks,
                                     const extension::RenderContext& context, std::uint64_t level) {
  if (context.state != nullptr) {
    // Held for these blocks only; a second borrow of the state is a defect.
    const extension::RenderStateCell::Borrow borrow = context.state->borrow();
    if (RenderState* state = borrow.state()) {
      return render_blocks_at_with_state(blocks, context.options, level, *state);
    }
  }
  return render_blocks_at_with_options(blocks, context.options, level);
}

}  // namespace tovel::render::html
