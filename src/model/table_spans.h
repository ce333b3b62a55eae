// Table span grid: from span-marker cells to row and column spans.
//
// A table cell may carry, instead of content, a span marker that merges it into a neighbour:
// a row-span marker continues the cell above it, a column-span marker the cell to its left.
// Writers need the resulting geometry: for every position of every row, how many rows and
// columns the cell starting there spans, and whether the position is covered by another cell
// (and so is not written). One algorithm serves the document model's `Table`, the pipe-table
// parser (which also wants to hear about each absorbed position) and the list-table extension
// (whose markers are the characters "^" and "<").
//
// Invariants:
// - The grid has one row per table row and one entry per cell of that row; rows keep their
//   own lengths (nothing pads a ragged table).
// - Every entry has `row_span` >= 1 and `col_span` >= 1; a covered entry keeps (1, 1).
// - Positions are visited top to bottom, left to right; each is covered at most once, and an
//   absorption report is made for exactly the positions that become covered, in that order.
// - A covered position's owner always lies in its own row (column span) or in the row above
//   (row span, through the owner of the position above), so spans chain but never cross.
// - Work is linear in the number of cells: a row-span marker looks across its owner's width
//   only when it stands under that owner's first column.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "base/panic.h"

namespace tovel::table_spans {

// One grid position. A fresh entry is (1, 1, not covered).
struct SpanEntry {
  uint64_t row_span = 1;
  uint64_t col_span = 1;
  bool covered = false;  // absorbed by another cell's span; not written
  friend bool operator==(const SpanEntry&, const SpanEntry&) = default;
};

using SpanGrid = std::vector<std::vector<SpanEntry>>;

// A cell's span marker: `Row` continues the cell above, `Col` the cell to its left; absent for
// an ordinary cell.
using SpanMarker = std::optional<ast::CellSpan>;

// One absorbed position and the cell that took it, reported as it is absorbed.
struct SpanAbsorption {
  std::size_t owner_row = 0;
  std::size_t owner_column = 0;
  std::size_t absorbed_row = 0;
  std::size_t absorbed_column = 0;
  friend bool operator==(const SpanAbsorption&, const SpanAbsorption&) = default;
};

// The marker that a list-table cell's character stands for: '^' a row span, '<' a column span,
// anything else none.
constexpr SpanMarker span_marker_of(char32_t c) noexcept {
  if (c == U'^') return ast::CellSpan::Row;
  if (c == U'<') return ast::CellSpan::Col;
  return std::nullopt;
}

// The span grid of a document table, reading each cell's `span` marker.
//
// A writer must build the plan from exactly the table it writes (after any copy that changes
// rows or markers) and look cells up only through `find` or `at`: row groups that come from
// extensions or from a JSON text need not agree with the rows, so no row index derived from
// them may reach the grid unchecked.
struct TableSpanPlan {
  SpanGrid rows;

  TableSpanPlan() = default;
  // The constructor `new`.
  explicit TableSpanPlan(const ast::Table& table);

  // The entry of the cell at `position` of `row`, or null when the plan has none.
  const SpanEntry* find(std::size_t row, std::size_t position) const noexcept {
    if (row >= rows.size() || position >= rows[row].size()) return nullptr;
    return &rows[row][position];
  }
  // The entry of a cell of the table the plan was built from; a missing entry is a defect.
  const SpanEntry& at(std::size_t row, std::size_t position) const;

  friend bool operator==(const TableSpanPlan&, const TableSpanPlan&) = default;
};

// True when a row span reaches across a group boundary: some uncovered entry of a row r has a
// row span above 1 that reaches past the first boundary b after r (r < b < r + row span).
// Boundaries are row indices in any order; those at or past the end of the table, or at 0,
// can never be crossed and do no harm. Only the plan's own rows are read, and the arithmetic
// cannot overflow, so boundaries and spans of any size are safe.
bool spans_cross_boundaries(const TableSpanPlan& plan, std::span<const std::size_t> boundaries);

// Resolves the grid of rows whose cell counts are `row_widths`. `marker_at(row, column)` gives
// the span marker of a cell and is only asked about positions inside their row;
// `record(const SpanAbsorption&)` hears about each absorbed position in the order of
// absorption.
template <class MarkerAt, class Record>
  requires std::is_invocable_r_v<SpanMarker, MarkerAt&, std::size_t, std::size_t> &&
           std::is_invocable_v<Record&, const SpanAbsorption&>
SpanGrid resolve_span_grid_absorbing(std::span<const std::size_t> row_widths,
                                     MarkerAt&& marker_at, Record&& record);

// `resolve_span_grid_absorbing` without absorption reports.
template <class MarkerAt>
  requires std::is_invocable_r_v<SpanMarker, MarkerAt&, std::size_t, std::size_t>
SpanGrid resolve_span_grid(std::span<const std::size_t> row_widths, MarkerAt&& marker_at) {
  return resolve_span_grid_absorbing(row_widths, marker_at, [](const SpanAbsorption&) {});
}

// Gives each owning cell of `table` its spans from the grid: `rowspan` when its row span is
// above 1 and `colspan` when its column span is above 1, each only when the cell has no value
// yet. Covered cells keep their markers and get no span.
void resolve_table_spans(ast::Table& table);

// ---------------------------------------------------------------------------------------------
// Implementation.

namespace detail {

// Owner of a position: the (row, column) where its cell starts.
struct Owner {
  std::size_t row = 0;
  std::size_t column = 0;
};

inline SpanEntry& entry_at(SpanGrid& grid, std::size_t row, std::size_t column) {
  if (row >= grid.size() || column >= grid[row].size()) {
    panic("table span grid position outside its row");
  }
  return grid[row][column];
}

}  // namespace detail

template <class MarkerAt, class Record>
  requires std::is_invocable_r_v<SpanMarker, MarkerAt&, std::size_t, std::size_t> &&
           std::is_invocable_v<Record&, const SpanAbsorption&>
SpanGrid resolve_span_grid_absorbing(std::span<const std::size_t> row_widths,
                                     MarkerAt&& marker_at, Record&& record) {
  using detail::entry_at;
  using detail::Owner;

  SpanGrid grid;
  grid.reserve(row_widths.size());
  for (std::size_t width : row_widths) grid.emplace_back(width);

  // Every position of a processed row has an owner: positions are either uncovered (and own
  // themselves or join the cell to their left) or covered together with their owner.
  std::vector<Owner> above;
  std::vector<Owner> owners;
  for (std::size_t r = 0; r < grid.size(); ++r) {
    const std::size_t width = grid[r].size();
    owners.assign(width, Owner{});
    for (std::size_t c = 0; c < width; ++c) {
      if (grid[r][c].covered) continue;
      const SpanMarker marker = marker_at(r, c);
      owners[c] = Owner{r, c};
      if (!marker) continue;

      if (*marker == ast::CellSpan::Row) {
        // Only the marker under an owner's first column continues it downward, and only when
        // markers fill the rest of that owner's width in this row (as far as the row goes).
        if (r == 0 || c >= above.size() || above[c].column != c) continue;
        const Owner owner = above[c];
        SpanEntry& owning = entry_at(grid, owner.row, owner.column);
        const std::size_t end = c + std::min<uint64_t>(owning.col_span, width - c);
        bool continues = true;
        for (std::size_t k = c + 1; k < end && continues; ++k) {
          continues = !grid[r][k].covered && marker_at(r, k).has_value();
        }
        if (!continues) continue;
        ++owning.row_span;
        for (std::size_t k = c; k < end; ++k) {
          grid[r][k].covered = true;
          owners[k] = owner;
          record(SpanAbsorption{owner.row, owner.column, r, k});
        }
      } else {
        // A column-span marker joins the cell to its left only within the same row.
        if (c == 0 || owners[c - 1].row != r) continue;
        const Owner owner = owners[c - 1];
        ++entry_at(grid, owner.row, owner.column).col_span;
        grid[r][c].covered = true;
        owners[c] = owner;
        record(SpanAbsorption{owner.row, owner.column, r, c});
      }
    }
    std::swap(above, owners);
  }
  return grid;
}

}  // namespace tovel::table_spans
