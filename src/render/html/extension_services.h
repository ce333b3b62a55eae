// What the extensions write through: the one header of the HTML writer that an extension
// includes.
//
// An extension that writes a carrier or an inline extension node spells attributes, renders
// the blocks and inlines it holds, and draws element ids exactly as the writer does for its own
// elements, so that a tab panel, a glossary or a citation reads like the rest of the page.
// These are the services it gets, and the only ones:
// - attribute spelling (`write_attrs`, `render_attrs*`, `sanitized_classes`, the key filter,
//   `rewrite_text_align`), from render/html/attrs.h;
// - nested content (`render_inlines_at_link_depth`, `render_container_label`, the block entries
//   and `render_blocks_in_context` below), from render/html/nested.h;
// - ids unique in the page (`unique_id`, `cite_id`, `ref_id`), from render/html/document_ids.h.
// Everything else of the writer (its state, its walk, its element writers) stays behind it.
//
// Example: a carrier hook writing a wrapper around the carrier's blocks.
//
//     std::string html = "<div" + render::html::render_attrs(carrier.attrs) + ">\n";
//     html += render::html::render_blocks_in_context(carrier.children, context, level);
//     html += "</div>";
//
// Invariants:
// - `render_blocks_in_context` renders on the pass's state when the context carries one (ids
//   and counters continue the document's; the state is borrowed for the call only), and on a
//   fresh state otherwise.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "model/ast.h"
#include "model/extension.h"
#include "render/html/attrs.h"
#include "render/html/document_ids.h"
#include "render/html/nested.h"

namespace tovel::render::html {

// The blocks at indentation `level`, on the render's state when the context has one.
std::string render_blocks_in_context(std::span<const ast::BlockNode> blocks,
                                     const extension::RenderContext& context, std::uint64_t level);

}  // namespace tovel::render::html
