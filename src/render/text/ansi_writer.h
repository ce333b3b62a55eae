// The ANSI writer: a parsed document as text for a terminal.
//
// Plain characters coloured and styled with SGR escape sequences: headings in colour, levels 1
// and 2 underlined with a rule; lists with "•", task boxes or decimal numbers; block quotes
// behind a bar; code blocks indented under a language line; tables drawn with box characters
// (a bold header row, a rule under it, the caption below); footnote definitions listed at the
// end behind their markers. Inline content and the style functions are in ansi_inlines.h.
//
// The text ends in exactly one line feed, never holds more than two line feeds in a row, and
// holds no escape sequence but the writer's own SGR sequences: every text taken from the
// document is stripped of controls first (ansi_inlines.h). Raw content of any format is shown
// as dim text, never passed through.
//
// Invariants:
// - Everything a render reads of its document lives in one `AnsiContext` built for that
//   render; the only per-thread state touched is the abbreviation budget (installed for the
//   render and put back after it) and, in the two public entries, the REACHED slot (emptied
//   for the render and put back after it).
// - Block depth (0 for top-level blocks and every footnote body's blocks; the blocks of a list
//   item, of a definition and inside a figure lie two below their owner) and inline depth are
//   counted apart; past 432 a block or run writes nothing and records "ansi" in REACHED, which
//   the entries turn into a `RenderDepthError`. Nothing recurses: the writer is one state
//   struct and one switch over the events of the tree walk (model/walk.h), writing into one
//   text sink (common/text_sink.h), and walks the lists it writes from elsewhere than where the
//   walk stands (a flattened cell, a title written after the children) on its walk stack
//   (walk_stack.h); the run loop, the event switch and the frame handling it shares with the
//   plain-text writer are in frame_walker.h.
// - The writer only reads the document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/ast.h"
#include "model/options.h"
#include "common/render_depth.h"
#include "render/text/ansi_inlines.h"

namespace tovel::render_ansi {

// The document as terminal text with the default options, after refusing a tree deeper than
// the ceiling.
std::expected<std::string, common::render_depth::RenderDepthError> render_ansi(
    const ast::Document& document);

// The same with the typography mode, `lowercase_heading_ids` and heading id mode of `options`;
// nothing else of them is read.
std::expected<std::string, common::render_depth::RenderDepthError> render_ansi_with_options(
    const ast::Document& document, const Options& options);

// The writer proper, without the depth refusal; never fails. A ceiling met while writing is
// only recorded in REACHED.
std::string render_ansi_inner(const ast::Document& document, Typography typography,
                              HeadingIdSettings heading_ids);

// One block with everything below it, at block depth `depth`, as the document writes it
// (before the whole text is finished).
std::string render_block(AnsiContext& context, const ast::BlockNode& block, std::size_t depth);

// One table: the grid (only when it has rows), then the caption, then a line feed. Every cell
// is padded to its column's width and short rows are completed with empty cells, unless the
// padded grid would hold more characters than the context's `table_grid_limit`: then each row
// shows only its own cells, unpadded, so that one wide cell over many short rows cannot make
// the output grow with the product of the two.
std::string render_table(AnsiContext& context, const ast::Table& table);

// One cell of a table prepared for drawing: its styled text on one line, that text without
// escape sequences, and whether the row it belongs to is a header row.
struct RenderedCell {
  std::string text;
  std::string plain;
  bool header = false;
};

// The grid of a table's rows as `render_table` draws it (nothing for a table without rows).
std::string table_grid(const AnsiContext& context, std::span<const std::vector<RenderedCell>> rows);

}  // namespace tovel::render_ansi
