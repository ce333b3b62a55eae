// The render-depth ceiling shared by every writer of the engine.
//
// The writers (HTML, plain text, ANSI, Markdown, the canonical writer) are recursive, so a tree
// nested deeply enough would exhaust the native stack. Each writer entry therefore first
// measures the tree with `refuse_if_too_deep` (the HTML entry with `html_preparation_needed`),
// which walks it with the tree walk and never recurses, and refuses it with a
// `RenderDepthError` when a node lies past the ceiling. Inside a render, each writer still keeps
// its own live nesting counter; when the counter would pass the ceiling the writer leaves the
// deeper content out and records its name in the per-thread slot REACHED, and the entry turns
// a filled slot into the same error (the `ReachedScope` protocol).
//
// Invariants:
// - The ceiling is 432 levels: a node at level 432 is written, one at level 433 is refused.
//   The parser nests at most 200 levels, so a parsed tree never meets it.
// - Two levels are counted separately. Block level: top-level blocks and the blocks of every
//   footnote body are at 0, child blocks one deeper; list items, table rows and cells,
//   definition items and definitions and a figure's target are records, not levels. Inline
//   level: every inline list a block holds directly starts at 0, whatever the block's level;
//   inline children are one deeper.
// - REACHED holds the first renderer name that met the ceiling; later writers never overwrite
//   it. It is emptied by a `ReachedScope` for one render and its previous value is put back
//   on every exit path, so a render nested in another leaves the outer value as it was.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "base/slot_guard.h"

namespace tovel::common::render_depth {

// The deepest level that still renders, for blocks and for inlines alike.
inline constexpr std::size_t kCeiling = 432;

// A writer's refusal of a tree nested past the ceiling.
struct RenderDepthError {
  // The refusing renderer: "html", "plain", "ansi", "markdown" or "tovel" (the canonical
  // writer, and the Markdown importer, which measures before it writes canonical source).
  // Always a static text.
  std::string_view renderer;
  std::size_t limit = kCeiling;

  // "the {renderer} renderer refused: the tree is deeper than its ceiling of {limit} levels"
  std::string message() const;
  // The type and its two fields, for defect messages:
  // RenderDepthError { renderer: "html", limit: 432 }
  std::string debug() const;

  friend bool operator==(const RenderDepthError&, const RenderDepthError&) = default;
};

// Succeeds when no block and no inline of the document lies past the ceiling; otherwise the
// error with the given renderer name (a static text). One tree walk (model/walk.h) with the
// ceiling: reads the document only, never recurses, and allocates nothing but its stack.
std::expected<void, RenderDepthError> refuse_if_too_deep(const ast::Document& document,
                                                         std::string_view renderer);

// The same measurement under the name "html", answering at the same time whether the HTML
// entry must clone and prepare the document: true when it has a footnote definition or when
// an inline `Footnote` (note or reference) or an inline `Image` occurs anywhere in it.
std::expected<bool, RenderDepthError> html_preparation_needed(const ast::Document& document);

// Records in REACHED that `renderer` (a static text) met the ceiling mid-render, unless the
// slot already names a renderer.
void record_reached(std::string_view renderer);

// The REACHED protocol of one render entry: saves the slot and empties it for the render,
// answers after the render whether a writer met the ceiling, and puts the saved value back
// when the scope ends, by any exit path.
class [[nodiscard]] ReachedScope {
 public:
  ReachedScope();

  // The renderer that met the ceiling since the scope began, if any.
  std::optional<std::string_view> reached() const;
  // The error a filled slot turns the render into, if any.
  std::optional<RenderDepthError> error() const;

 private:
  SlotGuard<std::optional<std::string_view>> slot_;
};

// Runs `render` under a `ReachedScope`: its result, or the error of the renderer that met the
// ceiling during it (the partial result is dropped).
template <typename Render>
auto render_within_ceiling(Render&& render)
    -> std::expected<std::invoke_result_t<Render&>, RenderDepthError> {
  ReachedScope scope;
  auto result = std::forward<Render>(render)();
  if (auto error = scope.error()) return std::unexpected(*error);
  return result;
}

// The nesting-depth guard of a recursive writer: one descent below its live counter. When the
// counter is at most the ceiling it rises by one for the guard's life and the guard tests
// true; otherwise the counter stays, the renderer is recorded in REACHED and the guard tests
// false, and the writer leaves the deeper content out.
//
//   if (NestingDepthGuard guard(state.nesting_depth, "html")) { ...write the list... }
class [[nodiscard]] NestingDepthGuard {
 public:
  NestingDepthGuard(std::size_t& depth, std::string_view renderer);
  ~NestingDepthGuard() {
    if (entered_) --depth_;
  }
  NestingDepthGuard(const NestingDepthGuard&) = delete;
  NestingDepthGuard& operator=(const NestingDepthGuard&) = delete;

  explicit operator bool() const { return entered_; }

 private:
  std::size_t& depth_;
  bool entered_;
};

}  // namespace tovel::common::render_depth
