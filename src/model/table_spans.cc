/*
 * Turns a table's span markers into a grid that mirrors its rows, then uses that grid in two ways.
 * A plan keeps it for cell lookups and for testing row spans against group boundaries, while the
 * resolving pass writes it back into the cells and discards it.
 */
#include "model/table_spans.h"

namespace tovel::table_spans {
namespace {

SpanGrid grid_of(const ast::Table& table) {
  std::vector<std::size_t> widths;
  widths.reserve(table.rows.size());
  for (const ast::TableRow& row : table.rows) widths.push_back(row.cells.size());
  return resolve_span_grid(widths, [&table](std::size_t r, std::size_t c) -> SpanMarker {
    const std::vector<ast::TableCell>& cells = table.rows[r].cells;
    if (c >= cells.size()) panic("table span marker looked up outside its row");
    return cells[c].span;
  });
}

}  // namespace

TableSpanPlan::TableSpanPlan(const ast::Table& table) : rows(grid_of(table)) {}

const SpanEntry& TableSpanPlan::at(std::size_t row, std::size_t position) const {
  const SpanEntry* entry = find(row, position);
  if (entry == nullptr) panic("table span plan has no entry for a cell");
  return *entry;
}

bool spans_cross_boundaries(const TableSpanPlan& plan, std::span<const std::size_t> boundaries) {
  std::vector<std::size_t> sorted(boundaries.begin(), boundaries.end());
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t r = 0; r < plan.rows.size(); ++r) {
    // Crossing any boundary after r means crossing the first one, the nearest.
    const auto next = std::upper_bound(sorted.begin(), sorted.end(), r);
    // Rows only increase, so once no boundary lies after this row, none lies after later ones.
    if (next == sorted.end()) break;
    const std::size_t rows_to_boundary = *next - r;  // > 0
    for (const SpanEntry& entry : plan.rows[r]) {
      // With a boundary at 2 and r = 0 the distance is 2: a row span of 2 ends at row 1 and fits,
      // a span of 3 crosses.
      if (!entry.covered && entry.row_span > 1 && entry.row_span > rows_to_boundary) return true;
    }
  }
  return false;
}

void resolve_table_spans(ast::Table& table) {
  const SpanGrid grid = grid_of(table);
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    std::vector<ast::TableCell>& cells = table.rows[r].cells;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      // Unchecked indexing holds because the grid was sized from these same rows and the loop adds
      // or removes no cells.
      const SpanEntry& entry = grid[r][c];
      ast::TableCell& cell = cells[c];
      // A span the author or an importer gave explicitly wins over the markers.
      if (entry.row_span > 1 && !cell.rowspan) cell.rowspan = entry.row_span;
      if (entry.col_span > 1 && !cell.colspan) cell.colspan = entry.col_span;
    }
  }
}

}  // namespace tovel::table_spans
