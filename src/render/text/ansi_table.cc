// The ANSI writer's tables: a grid of box-drawing characters.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <variant>

#include "render/text/ansi_writer.h"

namespace tovel::render_ansi {
namespace {

constexpr std::string_view kBoxCode = "\x1b[2m";
constexpr std::string_view kHeaderCode = "\x1b[1m";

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

// Which rule of a table a border line draws.
enum class BorderPosition : std::uint8_t { Top, Middle, Bottom };

// One dim rule line across columns of the given widths.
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

// The padded cell texts of one grid line, a column of empty cells where the row is short;
// header cells bold, padding included.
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

}  // namespace

std::string table_grid(const AnsiContext& context,
                       std::span<const std::vector<RenderedCell>> rows) {
  // Rows in the order of the table's list; groups, spans, columns and alignments play no part.
  if (rows.empty()) return {};
  std::vector<std::size_t> widths;
  for (const std::vector<RenderedCell>& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], width(row[i].plain));
    }
  }
  std::string out;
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
  return out;
}

}  // namespace tovel::render_ansi
