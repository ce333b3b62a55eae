// The layout of an HTML table, worked out whole before any of its rows is written.
//
// A table's rows are written as the tree walk reaches them, one at a time, so everything a
// row needs from the rest of the table is decided when the table is entered: the columns
// (the table's own, or those its "aligns", "valigns" and "widths" attributes describe), the
// span plan, the rows whose row-span continuations are cut at a group start, the column
// alignment table, and the row groups (head, bodies, foot) with the rows each writes.
//
// Invariants:
// - The span plan is built from exactly the rows that are written, with the cut applied, so
//   every cell the writer meets has an entry; it is read only through `find`/`at`.
// - Row groups may come from extensions and need not add up to the table's rows: every count
//   is clamped to the rows that exist, with saturating arithmetic, and no row index derived
//   from a group reaches the plan or the rows unchecked.
// - `groups` are in writing order and their row ranges are disjoint and increasing, so the
//   walk, which meets each row once and in order, writes each row at most once: a row that
//   two groups claim (a body reaching into the foot) is written in the first one, and a row
//   that no group claims is not written (unless the spans cross groups: then one body holds
//   every row).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/ast.h"
#include "model/table_spans.h"

namespace tovel::render::html {

// The alignment pair of one cell position, none by default.
struct CellAlignment {
  std::optional<ast::TableAlign> align;
  std::optional<ast::TableVerticalAlign> valign;
};
// One pair per cell position: the head cells' alignments, else the columns'.
using ColumnAlignments = std::vector<CellAlignment>;

enum class TableSection : std::uint8_t { Head, Body, Foot };

// One row group as written: `<thead>`, `<tbody>` or `<tfoot>` and the rows [first, end) it
// writes.
struct TableGroup {
  TableSection section = TableSection::Body;
  const ast::OptAttrs* attrs = nullptr;  // written on the element when present
  std::size_t first = 0;
  std::size_t end = 0;
  // Body groups: where the group starts before clamping, how many of its leading rows are
  // header rows and how many leading cells of its other rows are row headers.
  std::uint64_t origin = 0;
  std::uint64_t head_rows = 0;
  std::uint64_t row_head_columns = 0;
};

// How one row is written.
enum class RowKind : std::uint8_t { Header, Body, Omitted };

struct TableLayout {
  const ast::Table* table = nullptr;
  std::size_t level = 0;
  // Columns made from the attributes, used in place of the table's when `own_columns`.
  std::vector<ast::TableColumn> attr_columns;
  bool own_columns = false;
  table_spans::TableSpanPlan plan;
  // Rows at a group start whose row-span continuations are written as empty cells (sorted).
  std::vector<std::size_t> cut_rows;
  ColumnAlignments alignments;
  std::vector<TableGroup> groups;
  // Some row span reaches across a group boundary: one body holds every row and no group
  // attributes are written.
  bool crossing = false;

  // Walk state: the group reached, whether its element is open, the row being written, its
  // kind and row-head columns, and the position of the next cell.
  std::size_t group = 0;
  bool group_open = false;
  std::size_t next_row = 0;
  std::size_t row = 0;
  RowKind row_kind = RowKind::Body;
  std::uint64_t row_head_columns = 0;
  std::size_t next_cell = 0;

  std::span<const ast::TableColumn> columns() const {
    return own_columns ? std::span<const ast::TableColumn>(attr_columns)
                       : std::span<const ast::TableColumn>(table->columns);
  }
  bool row_is_cut(std::size_t row) const;
};

// The layout of a table (its walk state at the start).
TableLayout lay_out_table(const ast::Table& table);

// The kind and row-head columns of row `row`, and the index of the group that writes it
// (`groups.size()` when none does). `from` is a group index at or before it.
struct RowPlacement {
  RowKind kind = RowKind::Body;
  std::uint64_t row_head_columns = 0;
  std::size_t group = 0;
};
RowPlacement place_row(const TableLayout& layout, std::size_t row, std::size_t from);

// ` scope="col"` (`column`) or ` scope="row"` for a header cell without an authored "scope"
// key (ASCII case ignored); nothing otherwise.
void write_cell_scope_attr(std::string& out, const ast::TableCell& cell, bool header, bool column);

// The horizontal alignment is the cell's, else `fallback`, else the alignment table's at
// `position`; the vertical one the cell's, else the table's. Nothing when neither is set, else
// ` style="text-align: ...; vertical-align: ...;"` with what is set.
struct CellStyle {
  std::optional<ast::TableAlign> align;
  std::optional<ast::TableVerticalAlign> valign;
  bool empty() const { return !align && !valign; }
};
CellStyle table_cell_style(std::optional<ast::TableAlign> align,
                           std::optional<ast::TableVerticalAlign> valign, std::size_t position,
                           std::optional<ast::TableAlign> fallback,
                           const ColumnAlignments& alignments);
void write_cell_style(std::string& out, const CellStyle& style);

}  // namespace tovel::render::html
