// The HTML renderer.
//
// So far this module holds the plain-text flattening of inline lists that heading ids, titles,
// tables of contents, include expansion, the linter and the HTML importer share. It lives with
// the renderer because it obeys the renderer's depth ceiling and reports through the same
// per-thread REACHED slot (see render_depth.h).
//
// Invariants:
// - Flattening never fails: an inline list nested past the ceiling (433 levels or more below
//   the caller's starting depth 0) contributes nothing and records "html" in REACHED unless
//   the slot already names a renderer; the render entry turns that into a `RenderDepthError`.
// - One tree walk (model/walk.h) with the ceiling: it never recurses, so its native stack use
//   is bounded whatever the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "model/ast.h"
#include "model/option_modes.h"

namespace tovel::common {

// The text a reader sees of `inlines`, without markup, smart punctuation spelled as
// `typography` asks (ids and titles take `Typography::Glyphs`). Callers start at `depth` 0.
std::string plain_inlines_typography_at(std::span<const ast::InlineNode> inlines,
                                        Typography typography, std::size_t depth);

}  // namespace tovel::common
