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
//   the entries turn into a `RenderDepthError`. The writer recurses once per level, which that
//   ceiling bounds.
// - The writer only reads the document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "model/ast.h"
#include "model/options.h"
#include "render/render_depth.h"
#include "render/text/ansi_inlines.h"
#include "render/text/text_output.h"

namespace tovel::render_ansi {

// The document as terminal text with the default options, after refusing a tree deeper than
// the ceiling.
std::expected<std::string, render_depth::RenderDepthError> render_ansi(
    const ast::Document& document);

// The same with the typography mode, `lowercase_heading_ids` and heading id mode of `options`;
// nothing else of them is read.
std::expected<std::string, render_depth::RenderDepthError> render_ansi_with_options(
    const ast::Document& document, const Options& options);

// The writer proper, without the depth refusal; never fails. A ceiling met while writing is
// only recorded in REACHED.
std::string render_ansi_inner(const ast::Document& document, std::uint8_t typography,
                              bool lowercase_heading_ids, std::uint8_t heading_id_mode);

// The blocks one after the other, each at block depth `depth`.
std::string render_blocks(AnsiContext& context, std::span<const ast::BlockNode> blocks,
                          std::size_t depth);
// One block with everything below it.
std::string render_block(AnsiContext& context, const ast::BlockNode& block, std::size_t depth);

// A bold label line and a blank line in front of a block's text; the text unchanged when the
// label is absent or empty.
std::string prepend_label(std::string body, const std::string* label);

// A title without strong emphasis (the title is shown bold as a whole).
std::string render_title_inlines(AnsiContext& context, std::span<const ast::InlineNode> title);

// A caption in dim italics, followed by a blank line.
std::string render_caption(AnsiContext& context, std::span<const ast::InlineNode> caption);

// The object a figure shows; `depth` is the figure's depth + 1.
std::string render_figure_target(AnsiContext& context, const ast::Figure& figure,
                                 std::size_t depth);

// Every non-empty line of the text behind the prefix; empty lines stay empty.
std::string prefix_lines(std::string_view text, std::string_view prefix);

// Spaces and line feeds removed at both ends.
std::string_view trim_block_output(std::string_view text) noexcept;

// The final pass: line-feed runs cut to two, spaces and line feeds trimmed at both ends, one
// line feed appended, and every non-breaking-space placeholder made a space.
std::string normalize(std::string_view text);

// Tables, drawn with box characters.

// Which rule of a table a border line draws.
enum class BorderPosition : std::uint8_t { Top, Middle, Bottom };

// One table: the grid (only when it has rows), then the caption, then a line feed. Every cell
// is padded to its column's width and short rows are completed with empty cells, unless the
// padded grid would hold more characters than the context's `table_grid_limit`: then each row
// shows only its own cells, unpadded, so that one wide cell over many short rows cannot make
// the output grow with the product of the two.
std::string render_table(AnsiContext& context, const ast::Table& table);

// One dim rule line across columns of the given widths.
std::string table_border(std::span<const std::size_t> widths, BorderPosition position);

// One cell of a table prepared for drawing: its styled text on one line, that text without
// escape sequences, and whether the row it belongs to is a header row.
struct RenderedCell {
  std::string text;
  std::string plain;
  bool header = false;
};

// The padded cell texts of one grid line, a column of empty cells where the row is short;
// header cells bold, padding included.
std::vector<std::string> table_row(std::span<const std::size_t> widths,
                                   std::span<const RenderedCell> row, bool header);

}  // namespace tovel::render_ansi
