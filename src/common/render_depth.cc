/*
 * Enforces one nesting limit at two moments. Before a render, a tree walk measures the document
 * and stops with an error at the first nonempty list past the ceiling. During a render, a guard
 * for each descent holds the writer back and notes its name in a per-thread slot. `ReachedScope`
 * empties that slot for one render and turns a name found there into the same error, so it must be
 * asked before it ends.
 */
#include "common/render_depth.h"

#include <fmt/format.h>

#include <optional>
#include <variant>

#include "model/walk.h"

namespace tovel::common::render_depth {
namespace {

using namespace ast;

// REACHED: the first renderer on this thread that met the ceiling in the current render.
thread_local std::optional<std::string_view> reached_slot;

// The measuring walk. `note_inline` sees every inline node that lies within the ceiling.
template <typename NoteInline>
std::expected<void, RenderDepthError> measure(const Document& document,
                                              std::string_view renderer,
                                              NoteInline&& note_inline) {
  walk::TreeWalk tree(document, walk::FootnoteBodies::Included, {.ceiling = kCeiling});
  while (const walk::WalkEvent* event = tree.next()) {
    switch (event->step) {
      case walk::Step::PastCeiling:
        // A list past the ceiling is refused only when it holds a node: an empty one puts
        // nothing at the refused level.
        if (event->list_size() != 0) return std::unexpected(RenderDepthError{renderer, kCeiling});
        break;
      case walk::Step::Enter:
      case walk::Step::Leaf:
        // Block nodes give no inline node here, so the callback is skipped for them.
        if (const InlineNode* node = event->inline_node()) note_inline(*node);
        break;
      case walk::Step::Exit:
      case walk::Step::EnterList:
      case walk::Step::ExitList:
        break;
    }
  }
  return {};
}

}  // namespace

std::string RenderDepthError::message() const {
  return fmt::format("the {} renderer refused: the tree is deeper than its ceiling of {} levels",
                     renderer, limit);
}

std::string RenderDepthError::debug() const {
  return fmt::format("RenderDepthError {{ renderer: \"{}\", limit: {} }}", renderer, limit);
}

std::expected<void, RenderDepthError> refuse_if_too_deep(const Document& document,
                                                         std::string_view renderer) {
  return measure(document, renderer, [](const InlineNode&) {});
}

std::expected<bool, RenderDepthError> html_preparation_needed(const Document& document) {
  // The walk can only raise this to true. It runs even when footnotes have already settled the
  // answer, because the depth still has to be measured.
  bool needed = !document.footnotes.empty();
  auto measured = measure(document, "html", [&needed](const InlineNode& node) {
    if (std::holds_alternative<Footnote>(node) || std::holds_alternative<Image>(node)) {
      needed = true;
    }
  });
  // A refusal wins over the answer: whatever `needed` held by then is dropped.
  if (!measured) return std::unexpected(measured.error());
  return needed;
}

void record_reached(std::string_view renderer) {
  if (!reached_slot) reached_slot = renderer;
}

// The guard member takes the slot's current value and leaves it empty, so a name recorded by an
// outer render is not mistaken for one from this render.
ReachedScope::ReachedScope() : slot_(reached_slot, std::nullopt) {}

std::optional<std::string_view> ReachedScope::reached() const { return reached_slot; }

std::optional<RenderDepthError> ReachedScope::error() const {
  if (!reached_slot) return std::nullopt;
  return RenderDepthError{*reached_slot, kCeiling};
}

// `entered_` is decided from the counter before it rises. At 432 the guard enters and the counter
// becomes 433; a further guard then sees 433, leaves it alone and records the renderer. The
// destructor lowers the counter only for a guard that entered, which keeps rises and falls paired.
NestingDepthGuard::NestingDepthGuard(std::size_t& depth, std::string_view renderer)
    : depth_(depth), entered_(depth <= kCeiling) {
  if (entered_) {
    ++depth_;
  } else {
    record_reached(renderer);
  }
}

}  // namespace tovel::common::render_depth
