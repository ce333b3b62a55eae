// The ANSI writer's tables: a grid of box-drawing characters.
#include <algorithm>
#include <limits>
#include <variant>

#include "render/cell_flatten.h"
#include "render/text/ansi_writer.h"

namespace tovel::render_ansi {
namespace {

constexpr std::string_view kBoxCode = "\x1b[2m";
constexpr std::string_view kHeaderCode = "\x1b[1m";

// A cell on one line. Its blocks become one run of inlines; its own inlines lose a leading
// line wrap. Either way every line break is a space: a line feed inside a cell would break the
// grid.
std::string ansi_cell_text(AnsiContext& context, const ast::TableCell& cell) {
  ast::InlineList flat;
  if (cell.blocks) {
    flat = render_plain::flatten_cell_block_inlines_with(*cell.blocks,
                                                         render_plain::HardBreaks::Flatten);
  } else {
    std::span<const ast::InlineNode> inlines = cell.children;
    if (!inlines.empty() && std::holds_alternative<ast::CellWrap>(inlines.front())) {
      inlines = inlines.subspan(1);
    }
    flat = render_plain::flatten_cell_inlines(inlines, render_plain::HardBreaks::Flatten);
  }
  return std::string(render_text::trim_line_space(render_inlines(context, flat, 0)));
}

// The cells of a row as they are, for a grid too large to pad.
std::vector<std::string> unpadded_row(std::span<const RenderedCell> row, bool header) {
  std::vector<std::string> cells;
  cells.reserve(row.size());
  for (const RenderedCell& cell : row) {
    cells.push_back(" " + (header ? style(kHeaderCode, cell.text) : cell.text) + " ");
  }
  return cells;
}

// Characters of the padded grid: each row line holds every column's width, two spaces and a
// bar per column, and one more bar. Saturates instead of wrapping.
std::size_t padded_grid_size(std::span<const std::size_t> widths, std::size_t rows) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  std::size_t line = 1;
  for (const std::size_t w : widths) {
    if (line >= kMax - 3 || w > kMax - 3 - line) return kMax;
    line += w + 3;
  }
  return rows != 0 && line > kMax / rows ? kMax : line * rows;
}

}  // namespace

std::string table_border(std::span<const std::size_t> widths, BorderPosition position) {
  std::string_view left = "└";
  std::string_view junction = "┴";
  std::string_view right = "┘";
  if (position == BorderPosition::Top) {
    left = "┌";
    junction = "┬";
    right = "┐";
  } else if (position == BorderPosition::Middle) {
    left = "├";
    junction = "┼";
    right = "┤";
  }
  std::string line(left);
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) line += junction;
    for (std::size_t j = 0; j < widths[i] + 2; ++j) line += "─";
  }
  line += right;
  std::string out = style(kBoxCode, line);
  out += '\n';
  return out;
}

std::vector<std::string> table_row(std::span<const std::size_t> widths,
                                   std::span<const RenderedCell> row, bool header) {
  std::vector<std::string> cells;
  cells.reserve(widths.size());
  for (std::size_t i = 0; i < widths.size(); ++i) {
    std::string padded = i < row.size() ? row[i].text : std::string();
    const std::size_t used = width(padded);
    if (used < widths[i]) padded.append(widths[i] - used, ' ');
    if (header) padded = style(kHeaderCode, padded);
    std::string cell = " ";
    cell += padded;
    cell += ' ';
    cells.push_back(std::move(cell));
  }
  return cells;
}

std::string render_table(AnsiContext& context, const ast::Table& table) {
  // Rows in the order of the table's list; groups, spans, columns and alignments play no part.
  std::vector<std::vector<RenderedCell>> rows;
  rows.reserve(table.rows.size());
  std::vector<std::size_t> widths;
  for (const ast::TableRow& row : table.rows) {
    const bool header = std::all_of(row.cells.begin(), row.cells.end(),
                                    [](const ast::TableCell& cell) { return cell.header; });
    std::vector<RenderedCell>& rendered = rows.emplace_back();
    rendered.reserve(row.cells.size());
    for (const ast::TableCell& cell : row.cells) {
      std::string text = ansi_cell_text(context, cell);
      std::string plain = strip_ansi(text);
      rendered.push_back({std::move(text), std::move(plain), header});
    }
    if (widths.size() < rendered.size()) widths.resize(rendered.size(), 0);
    for (std::size_t i = 0; i < rendered.size(); ++i) {
      widths[i] = std::max(widths[i], width(rendered[i].plain));
    }
  }

  std::string out;
  if (!rows.empty()) {
    const bool padded = padded_grid_size(widths, rows.size()) <= context.table_grid_limit;
    out += table_border(widths, BorderPosition::Top);
    const std::string separator = style(kBoxCode, "│");
    bool header_ruled = false;
    for (const std::vector<RenderedCell>& row : rows) {
      const bool header = !row.empty() && row.front().header;
      const std::vector<std::string> cells =
          padded ? table_row(widths, row, header) : unpadded_row(row, header);
      out += separator;
      for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out += separator;
        out += cells[i];
      }
      out += separator;
      out += '\n';
      // Only the first header row is ruled off.
      if (header && !header_ruled) {
        out += table_border(widths, BorderPosition::Middle);
        header_ruled = true;
      }
    }
    out += table_border(widths, BorderPosition::Bottom);
  }
  if (table.caption) out += render_caption(context, *table.caption);
  out += '\n';
  return out;
}

}  // namespace tovel::render_ansi
