// Nested content written by the HTML writer for extensions and for labels.
//
// An extension that writes a carrier or an inline extension node renders the blocks and
// inlines it holds (tab panels, list-table cells, details bodies, labels) with the writer's
// own rules through these entries. They are also the writer's own road for container labels,
// whose inline markup is parsed when it is written.
//
// Invariants:
// - A fresh state (`fresh_render_state`) knows no heading, cross-reference target or endnote,
//   has no footnote entries and stands nowhere near the top level, so content written on it
//   never becomes the endnotes placement and never links to targets of the document.
// - The block entries put `PLACEMENTS_EMITTED` back as they found it: placement markers
//   written inside nested content are not counted by the enclosing pass.
// - The ceilings hold as everywhere: content past them is left out and "html" recorded in
//   REACHED, which the render entries turn into a `RenderDepthError`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "model/ast.h"
#include "model/options.h"
#include "render/html/render_state.h"

namespace tovel::render::html {

// A state for content rendered outside a pass: empty maps and index, counters at 0, the
// options' heading id choices.
RenderState fresh_render_state(const Options& options);

// The blocks at indentation `indent`, on the caller's state: one line feed before every
// block but the first, definitions and comments skipped, nothing trimmed.
std::string render_blocks_at_with_state(std::span<const ast::BlockNode> blocks,
                                        const Options& options, std::size_t indent,
                                        RenderState& state);
// The same on a fresh state, for callers that have none.
std::string render_blocks_at_with_options(std::span<const ast::BlockNode> blocks,
                                          const Options& options, std::size_t indent);

// An inline list on a fresh state whose link depth starts at `link_depth` (1 for content an
// extension places inside an anchor of its own, so that no anchor nests in it).
std::string render_inlines_at_link_depth(std::span<const ast::InlineNode> inlines,
                                         const Options& options, std::uint64_t link_depth);

// A container label: its inline markup parsed and written at link depth 0.
std::string render_container_label(std::string_view label, const Options& options);

}  // namespace tovel::render::html
