// The list-table extension: a table written as a nested list.
//
// An author writes a colon container named "list-table" holding one list: each item of that
// list is a row, and the items of the lists inside a row item are its cells. A cell holds any
// blocks, may continue the cell above it ("^") or to its left ("<"), and may carry the cell
// settings "header-row", "header", "align" and "valign"; the container's attributes carry the
// counts "header-rows", "header-cols" and "footer-rows", the column lists "aligns", "valigns"
// and "widths", and the attributes of the `table` element. Before an HTML render each such
// container that passes the checks (`is_renderable`) becomes an `ExtensionContainer` with the
// generator name "tovel-list-table", which `render_table` writes as one HTML table; any other
// container stays the admonition it is, and other targets see every container as written.
//
// The model a render builds: rows and cells, the row groups (head, body groups, foot), the
// span grid (the table model's `resolve_span_grid_absorbing` over the cells' markers) and the
// placement of every cell in a column, which follows the HTML table model: each cell takes the
// first column at or after the previous cell's end that no row span from above occupies.
//
// Invariants:
// - The extension keeps no state between calls; every grid, placement and reservation tree
//   lives for one `render_table` call.
// - Placement never reaches a column at or past its capacity: the widest row plus the column
//   spans of every cell that spans rows bounds every column a cell can start in or cover,
//   since a cell's start lies past only this row's earlier cells and columns reserved from
//   above. A column outside the reservation tree is a defect that stops the engine.
// - `render_table` relies on nothing that `is_renderable` checked: a carrier built elsewhere
//   gives a table too, with unknown alignments read as none.
// - Each attribute is written once per element: the writer's alignment and the author's style
//   share one `style` attribute, and a cell whose author gave a "scope" keeps that scope alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ast.h"
#include "model/extension.h"

namespace tovel::extension {

class ListTable final : public TovelExtension {
 public:
  std::string_view name() const override { return "list-table"; }
  // For an HTML target, turns every renderable list-table container of the body and of the
  // footnote bodies into a "tovel-list-table" carrier; any other target is left as it is.
  ast::Document before_render(ast::Document document,
                              const BeforeRenderContext& context) const override;
  // The table of a "tovel-list-table" carrier; no answer for any other carrier.
  std::optional<std::string> render_extension_carrier(const ast::ExtensionContainer& carrier,
                                                      const RenderContext& context) const override;
};

// The registry's constructor: a new extension object (it has no options).
std::unique_ptr<TovelExtension> new_list_table();

namespace list_table {

inline constexpr std::string_view kGenerator = "tovel-list-table";
inline constexpr std::size_t kMaxRows = 10000;
inline constexpr std::size_t kMaxCells = 100000;
// Short rows are padded with empty cells to the table's width, so the written cells grow with
// rows times width: a ragged table within the cell limit (one wide row over many short ones)
// would otherwise write gigabytes from a few hundred kilobytes of source.
inline constexpr std::uint64_t kMaxPaddedCells = 10 * kMaxCells;

// The count of a table option ("header-rows", "header-cols", "footer-rows"): 0 without the
// key; an empty value (after trimming white space) counts 1; otherwise a signed 64-bit decimal
// number, negative values, overflow and any other text giving 0.
std::uint64_t attr_count(const ast::OptAttrs& attrs, std::string_view key);

// The cells of a row item: the items of every list among its children, in order.
std::vector<const ast::ListItem*> row_cells(const ast::ListItem& row);

// True when the admonition is a list table the extension writes: one child, a list of at most
// `kMaxRows` rows with at least one cell each and at most `kMaxCells` cells in all, and cell
// settings whose values it understands, and at most `kMaxPaddedCells` cells once its rows are
// padded to the table's width.
bool is_renderable(const ast::Admonition& admonition);

// One column of the column specification.
struct ColumnSpec {
  std::optional<ast::TableAlign> align;
  std::optional<ast::TableVerticalAlign> valign;
  // The width in percent, in (0, 100].
  std::optional<double> width;
};

// One entry per column up to the longest of "aligns", "valigns" and "widths", each split at
// every "," with no trimming; a piece that is not exactly a known word or a plain number in
// (0, 100] gives none.
std::vector<ColumnSpec> list_table_columns(const ast::OptAttrs& attrs);

// One cell of the span grid.
struct GridEntry {
  const ast::ListItem* item = nullptr;
  std::uint64_t rowspan = 1;
  std::uint64_t colspan = 1;
  std::optional<char> marker;  // '^' or '<' for a marker cell
  bool covered = false;        // absorbed into a spanning cell; not written
};
using GridRows = std::vector<std::vector<GridEntry>>;

// The span grid of the rows' cells.
GridRows resolve_spans(const std::vector<std::vector<const ast::ListItem*>>& rows);

struct Placement {
  bool placed = false;
  std::uint64_t column = 0;
};

struct PlacementResult {
  std::vector<std::vector<Placement>> rows;  // one entry per grid entry
  std::vector<std::uint64_t> row_widths;
  std::uint64_t table_width = 0;
  // The bound of every column the placement may reach.
  std::uint64_t capacity = 1;
};

// Places every uncovered cell in its column, row by row.
PlacementResult place_cells(const GridRows& grid);

// The HTML of a "tovel-list-table" carrier (the renderer indents its first line).
std::string render_table(const ast::ExtensionContainer& carrier, const RenderContext& context);

}  // namespace list_table
}  // namespace tovel::extension
