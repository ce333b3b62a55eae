// The table mapping; see tables.h. `Importer::table` runs its stages in a fixed order over one
// `TableBuild`: captions and column groups, the row walk, the cells, inherited alignment, the
// span grid, the scope clean-up, the row groups, the clean-up for source writing, the caption
// and the assembly (a `Table`, or the list-table form).
#include "import/html/tables.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/chars.h"
#include "import/html/attributes.h"
#include "import/html/carriers.h"
#include "import/html/run_passes.h"
#include "import/html/style_mapping.h"
#include "model/table_source_metadata.h"

namespace tovel::html_import {

// Gives 1 for a missing or empty value, for a character that is not a digit (so "+3" and "2.5"
// too), for a number of 2^53 or more, and for one below `smallest`. A smaller number above
// `largest` is cut to it: "5000" with a largest of 1000 gives 1000. "0" gives 0 only where
// `smallest` is 0, as for rowspan.
std::uint64_t span_count(const Node* cell, std::string_view name, std::uint64_t largest,
                         std::uint64_t smallest) {
  std::optional<std::string_view> value = attribute(cell, name);
  if (!value) return 1;
  std::string_view digits = parse::trim_unicode_white_space(*value);
  if (digits.empty()) return 1;
  for (char c : digits) {
    if (c < '0' || c > '9') return 1;
  }
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return 1;
  if (number >= (std::uint64_t{1} << 53)) return 1;
  if (number < smallest) return 1;
  return std::min(number, largest);
}

namespace {

using Code = HtmlImportDiagnosticCode;

// A section met by the row walk. Rows and body groups refer to it by its index in
// `TableBuild::sections`, so that list must not be reordered once the walk is done.
struct Section {
  std::string_view name;  // "thead", "tbody" or "tfoot"
  const Node* element = nullptr;
  std::string path;
  ast::OptAttrs attributes;  // taken out when a row group keeps them
};

// A `tr` with the index of the nearest section around it; the index is absent when the row stands
// outside all sections.
struct SourceRow {
  Node* tr = nullptr;
  std::optional<std::size_t> section;
  bool all_headers = false;  // at least one `td`/`th` child, and every one a `th`
};

struct BuiltCell {
  ast::TableCell cell;
  std::uint64_t colspan = 1;
  // At least 1, and already cut to the rows left in the cell's group and to the header rows, so
  // the layout can use it as it is.
  std::uint64_t rowspan = 1;  // effective
};

// Cell is the place a source cell starts at, ColSpan a further column of that cell, RowSpan a
// column covered from a row above, and Blank a hole in front of a span that reaches into a row too
// short for it.
enum class Position : std::uint8_t { Cell, RowSpan, ColSpan, Blank };

// The placement of cells on a column grid, row after row: the spans pending from the rows
// above occupy their columns, a cell takes the next free column and its column span the free
// columns after it, and a row that stops short of a pending span is filled up to it. Pending
// spans are held as runs of adjacent columns covered down to the same row, so a cell spanning
// many columns and rows costs one entry, not one per column.
class SpanLayout {
 public:
  // Calls `emit(position, cell index, column)` for every position of row `r` in order, and
  // stops at the first call that returns false (the answer then is false).
  template <class Emit>
  bool row(std::size_t r, const std::vector<BuiltCell>& cells, Emit&& emit) {
    // `until` is the last row covered, so a run is dropped once it lies above `r`. One layout has
    // to serve the whole table with its rows in ascending order, because `pending_` carries over
    // from row to row.
    for (auto it = pending_.begin(); it != pending_.end();) {
      it = it->second.until < r ? pending_.erase(it) : std::next(it);
    }
    // This row's spans gather in `noted_` and join `pending_` after the last cell. They occupy
    // columns from the next row on; added at once, they would make a cell's own columns look
    // taken.
    noted_.clear();
    std::uint64_t column = 0;
    // The index handed to `emit` here is that of the cell waiting for a place, not of the cell
    // whose span covers the column.
    auto skip_occupied = [&](std::size_t i) {
      while (occupied(column)) {
        if (!emit(Position::RowSpan, i, column)) return false;
        ++column;
      }
      return true;
    };
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const BuiltCell& cell = cells[i];
      if (!skip_occupied(i)) return false;
      if (!emit(Position::Cell, i, column)) return false;
      // A cell in row 2 with a rowspan of 3 covers rows 2 to 4, so its `until` is 2 + 3 - 1 = 4.
      if (cell.rowspan > 1) note(column, r + cell.rowspan - 1);
      ++column;
      // A column span steps over covered columns. A cell with colspan 2 that starts at column 0
      // while column 1 is covered yields Cell at 0, RowSpan at 1 and ColSpan at 2.
      for (std::uint64_t k = 1; k < cell.colspan; ++k) {
        if (!skip_occupied(i)) return false;
        if (!emit(Position::ColSpan, i, column)) return false;
        if (cell.rowspan > 1) note(column, r + cell.rowspan - 1);
        ++column;
      }
    }
    if (!pending_.empty()) {
      // Runs are disjoint and sorted by first column, so the last one reaches furthest. If it
      // covers column 1 and the row has no cells, column 0 becomes Blank and column 1 RowSpan. The
      // index passed is `cells.size()`, so `emit` must not look up a cell for these positions.
      const std::uint64_t last = pending_.rbegin()->second.end - 1;
      for (; column <= last; ++column) {
        Position filler = occupied(column) ? Position::RowSpan : Position::Blank;
        if (!emit(filler, cells.size(), column)) return false;
      }
    }
    // The columns noted in this row were free, so no run overlaps a pending one.
    for (const auto& [first, run] : noted_) pending_.emplace(first, run);
    return true;
  }

 private:
  struct Run {
    std::uint64_t end;    // one past the last column
    std::uint64_t until;  // the last row the span covers
  };

  // The run starting at or before the column is the one candidate, because runs do not overlap.
  // With runs over columns 0 to 2 and 5, column 4 finds the first run, whose `end` is 3, and is
  // free.
  bool occupied(std::uint64_t column) const {
    auto after = pending_.upper_bound(column);
    return after != pending_.begin() && column < std::prev(after)->second.end;
  }

  // Relies on being called with rising columns. A cell at column 1 of row 0 with colspan 3 and
  // rowspan 2 makes one run from 1 to `end` 4 with `until` 1. A neighbouring cell whose span ends
  // in the same row extends that run too.
  void note(std::uint64_t column, std::uint64_t until) {
    if (!noted_.empty() && noted_.back().second.end == column &&
        noted_.back().second.until == until) {
      ++noted_.back().second.end;
      return;
    }
    noted_.emplace_back(column, Run{column + 1, until});
  }

  std::map<std::uint64_t, Run> pending_;              // first column -> run
  std::vector<std::pair<std::uint64_t, Run>> noted_;  // this row's spans, in column order
};

bool is_cell(const Node* node) {
  std::string_view name = local_name(node);
  return node->is_element() && (name == "td" || name == "th");
}

std::vector<Node*> children_of(const Node* node) {
  return std::vector<Node*>(node->children().begin(), node->children().end());
}

std::vector<Node*> cells_of(const Node* tr) {
  std::vector<Node*> out;
  for (Node* child : tr->children()) {
    if (is_cell(child)) out.push_back(child);
  }
  return out;
}

// Compares the partitions by their counts. Attributes of `expected` are ignored, while `read` may
// carry none on its head or foot; body attributes are cleared on both sides before the comparison.
bool same_groups_without_attrs(ast::TableRowGroups expected, const ast::TableRowGroups& read) {
  expected.head_attrs = ast::OptAttrs();
  expected.foot_attrs = ast::OptAttrs();
  for (ast::TableBodyGroup& body : expected.bodies) body.attrs = ast::OptAttrs();
  if (read.head_attrs || read.foot_attrs) return false;
  ast::TableRowGroups stripped = read;
  for (ast::TableBodyGroup& body : stripped.bodies) body.attrs = ast::OptAttrs();
  return expected == stripped;
}

// The key leaves both the map and the written order, which have to agree. A set left with nothing
// becomes absent, so later tests for "has attributes" do not meet an empty one.
void remove_key(ast::OptAttrs& attributes, const std::string& key) {
  if (!attributes) return;
  attributes->key_values.erase(key);
  std::erase_if(attributes->order, [&](const ast::AttrSlot& slot) {
    const std::string* name = slot.key_name();
    return name != nullptr && *name == key;
  });
  if (attributes->empty()) attributes = ast::OptAttrs();
}

// Appends a key slot for `key` after the order the set implies (filled in first when the set
// has none), so that an added key lands after everything the author wrote.
void push_order(ast::Attrs& attributes, const std::string& key) {
  // Callers store the value before they come here, so `key` is already among `key_values` and is
  // left out of the implied order. With an id, a key "a" and a new "align", the order becomes id,
  // "a", "align".
  if (attributes.order.empty()) {
    if (attributes.id) attributes.order.push_back(ast::AttrSlot::id());
    if (!attributes.classes.empty()) attributes.order.push_back(ast::AttrSlot::class_());
    for (const auto& [name, value] : attributes.key_values) {
      if (name != key) attributes.order.push_back(ast::AttrSlot::key(name));
    }
  }
  // An older slot of the same key is taken out first, so that the key has one slot, at the end.
  std::erase_if(attributes.order, [&](const ast::AttrSlot& slot) {
    const std::string* name = slot.key_name();
    return name != nullptr && *name == key;
  });
  attributes.order.push_back(ast::AttrSlot::key(key));
}

// The state of one table, filled stage by stage by `run`, each stage reading what earlier ones
// left. `rows`, `rows_remaining`, `built`, `alignments` and `row_attributes` are indexed by source
// row. `table_rows` starts out with the same indexes and loses them when `drop_blank_rows` closes
// gaps; from then on `table_row_sources` leads back to the source row.
struct TableBuild {
  Importer& importer;
  Node* element;
  const std::string& path;
  std::size_t depth;
  ast::OptAttrs attributes;

  Node* caption = nullptr;
  std::string caption_path;
  std::vector<SourceRow> rows;
  std::vector<Section> sections;
  // Counts the rows from the top whose cells are all `th`, whether or not they stand in a `thead`;
  // a row without cells ends the count.
  std::size_t header_rows = 0;              // H
  std::size_t first_cell_row = 0;           // the first source row with a `td` or `th`
  std::vector<std::size_t> rows_remaining;  // per source row, in its group
  bool block_content = false;
  std::vector<std::vector<BuiltCell>> built;
  // Per source row, with block content: the (align, valign) of each real cell as read.
  std::vector<std::vector<
      std::pair<std::optional<ast::TableAlign>, std::optional<ast::TableVerticalAlign>>>>
      alignments;
  std::vector<ast::OptAttrs> row_attributes;
  std::vector<ast::TableRow> table_rows;
  std::vector<std::size_t> table_row_sources;  // source row of each table row
  std::optional<ast::TableRowGroups> groups;
  // The length of the importer's deferred reports before `row_groups` adds to them. Cutting the
  // list back to it removes what this table queued since, and leaves alone what was queued while
  // its cells were built.
  std::size_t mark = 0;

  std::string row_path(std::size_t r) const { return fmt::format("{}/tr[{}]", path, r + 1); }

  // What the canonical writer spends on the grid apart from the text in its cells, charged to
  // the import's grid budget: a position is written as " x |" at least (a placeholder exactly
  // so), a row adds its opening "|" and its line feed, and a first row of header cells is
  // followed by a separator row with one "---|" per position. The rows before the first row
  // with cells are empty, and no span reaches into that row. Every position is charged, the
  // owning cells as well, so the written grid as a whole stays within the budget.
  static constexpr std::size_t kPositionBytes = 4;
  static constexpr std::size_t kRowBytes = 2;
  std::size_t position_bytes(std::size_t r) const {
    // In a first row of three header cells each position costs 8 bytes, 4 for itself and 4 for its
    // part of the separator row, so the positions come to 24; as ordinary cells they would cost
    // 12.
    return r == first_cell_row && rows[r].all_headers ? 2 * kPositionBytes : kPositionBytes;
  }

  void report(Code code, std::string message, std::string_view at, const Node* node,
              MigrationSeverity severity = MigrationSeverity::kWarning) {
    importer.diag(code, std::move(message), severity, at, node);
  }

  // Unlike `report`, this does not reach the diagnostics at once. The message waits in the
  // importer's list, where `row_groups` may turn it into a warning and `run` may discard it for a
  // table without rows.
  void queue(std::string message, std::string at) {
    importer.deferred_reports.push_back(
        DeferredReport{element, std::move(at), std::move(message), Code::StructureUnspellable});
  }

  // Captions and column groups: the first caption is kept, later ones and every `colgroup`
  // are reported and ignored.
  void captions_and_column_groups() {
    // Counts all children, text nodes included, so a caption behind one text node gets the path
    // "caption[2]".
    std::size_t position = 0;
    for (Node* child : element->children()) {
      ++position;
      std::string_view name = local_name(child);
      if (!child->is_element()) continue;
      if (name == "caption") {
        std::string at = fmt::format("{}/caption[{}]", path, position);
        if (caption == nullptr) {
          caption = child;
          caption_path = std::move(at);
        } else {
          report(Code::TableDegraded,
                 "Dropped a second <caption>: a table has one caption, and the first one wins", at,
                 child);
        }
      } else if (name == "colgroup") {
        report(Code::ElementDropped,
               "Dropped <colgroup>: Tovel has no column model, and a table's columns are only "
               "the cells its rows carry",
               fmt::format("{}/colgroup[{}]", path, position), child);
      }
    }
  }

  // Every `tr` below the table that is not inside another `tr`, a `caption` or a nested
  // `table`, with the section it stands in.
  void row_walk() {
    // The walk keeps its own stack, so deeply nested markup does not deepen the call stack.
    // Siblings share one parent path instead of each holding a copy.
    struct Item {
      Node* node;
      std::shared_ptr<const std::string> parent_path;
      std::size_t index;
      std::optional<std::size_t> section;
    };
    auto table_path = std::make_shared<const std::string>(path);
    std::vector<Item> stack;
    auto push_children = [&](const Node* node, const std::shared_ptr<const std::string>& own,
                             std::optional<std::size_t> section) {
      std::vector<Node*> children = children_of(node);
      // Pushed last to first, so that the stack gives the children back in document order; the
      // order of `rows` and `sections` depends on it.
      for (std::size_t i = children.size(); i-- > 0;) {
        stack.push_back(Item{children[i], own, i, section});
      }
    };
    push_children(element, table_path, std::nullopt);
    while (!stack.empty()) {
      Item item = std::move(stack.back());
      stack.pop_back();
      Node* node = item.node;
      std::string_view name = local_name(node);
      // Nothing below these is visited, so rows of a nested table do not become rows of this one.
      // A `tr` is not entered either, which keeps a row inside a row out of the list.
      if (node->is_element() && (name == "caption" || name == "table")) continue;
      if (node->is_element() && name == "tr") {
        rows.push_back(SourceRow{node, item.section, false});
        continue;
      }
      if (!node->is_element()) continue;
      auto own = std::make_shared<const std::string>(
          fmt::format("{}/{}[{}]", *item.parent_path, name, item.index + 1));
      std::optional<std::size_t> section = item.section;
      if (name == "thead" || name == "tbody" || name == "tfoot") {
        // The index replaces the one inherited from above, so a row belongs to the innermost
        // section around it. Sections without rows are recorded as well, because `derive_groups`
        // keeps empty bodies.
        sections.push_back(Section{name, node, *own, {}});
        section = sections.size() - 1;
      }
      push_children(node, own, section);
    }
  }

  // Needs the list that `row_walk` made. `derive_groups` later moves these sets into the groups it
  // builds, and `row_groups` reports the ones still here.
  void section_attributes() {
    for (Section& section : sections) {
      section.attributes = importer.attrs(section.element, section.path);
    }
  }

  void count_rows() {
    for (SourceRow& row : rows) {
      std::vector<Node*> cells = cells_of(row.tr);
      // The test for no cells is needed because `all_of` over an empty list is true, and an empty
      // row would otherwise count as a header row.
      row.all_headers = !cells.empty() && std::all_of(cells.begin(), cells.end(), [](Node* cell) {
        return local_name(cell) == "th";
      });
    }
    while (header_rows < rows.size() && rows[header_rows].all_headers) ++header_rows;
    // When no row has a cell this ends at `rows.size()`, and no row is then charged for a
    // separator.
    while (first_cell_row < rows.size() && cells_of(rows[first_cell_row].tr).empty()) {
      ++first_cell_row;
    }
    // Rows outside every section share one key: the section count.
    rows_remaining.assign(rows.size(), 0);
    std::vector<std::size_t> seen(sections.size() + 1, 0);
    // Going upwards, each row gets the number of rows of its section from itself to the last.
    // Three rows of one `tbody` get 3, 2 and 1. Two rows outside all sections with a `tbody` row
    // between them get 2 and 1, as they share a key.
    for (std::size_t r = rows.size(); r-- > 0;) {
      std::size_t key = rows[r].section.value_or(sections.size());
      rows_remaining[r] = ++seen[key];
    }
  }

  void find_block_content() {
    // Without this option `block_content` stays false, and the table is built from inline cells
    // whatever they hold.
    if (!importer.options.table_flag) return;
    for (const SourceRow& row : rows) {
      for (const Node* cell : cells_of(row.tr)) {
        std::size_t paragraphs = 0;
        std::vector<const Node*> stack;
        for (const Node* child : cell->children()) stack.push_back(child);
        while (!stack.empty()) {
          const Node* node = stack.back();
          stack.pop_back();
          if (!node->is_element()) continue;
          std::string_view name = local_name(node);
          // One paragraph still fits an inline cell; the second in the same cell, at whatever
          // depth, does not. The count starts anew for each cell. A single hit switches the whole
          // table to block cells, so the search ends there.
          if ((name == "p" && ++paragraphs >= 2) || name == "ul" || name == "ol" || name == "dl" ||
              name == "pre" || name == "table" || name == "blockquote") {
            block_content = true;
            return;
          }
          for (const Node* child : node->children()) stack.push_back(child);
        }
      }
    }
  }

  // Builds the cells of each row with their spans, alignment and content, but does not place them
  // on columns; that is left to `SpanLayout`. Content is read as blocks or as inlines for the
  // whole table alike, as `find_block_content` decided, and a failure in one cell ends the import
  // of the table.
  ImportStatus build_cells() {
    built.resize(rows.size());
    alignments.resize(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      std::size_t c = 0;
      for (Node* cell : cells_of(rows[r].tr)) {
        ++c;
        std::string_view name = local_name(cell);
        std::string cell_path = fmt::format("{}/tr[{}]/{}[{}]", path, r + 1, name, c);
        BuiltCell out;
        out.colspan = span_count(cell, "colspan", 1000, 1);
        std::uint64_t requested = span_count(cell, "rowspan", 65534, 0);
        std::uint64_t remaining = rows_remaining[r];
        // A rowspan of 0 means all rows left in the group; a larger number is cut to them. In the
        // second of three body rows "rowspan=5" becomes 2.
        std::uint64_t span = requested == 0 ? remaining : std::min(requested, remaining);
        // With two header rows, a cell in row 1 that spans 3 rows would reach past row 2, since 1
        // + 3 > 2, and is cut to 2 - 1 = 1.
        if (r < header_rows && r + span > header_rows) {
          report(Code::TableDegraded,
                 "Clipped a rowspan at the header rows: Tovel derives the head from the leading "
                 "header rows, and a span leaving them crosses a boundary browsers clip anyway",
                 cell_path, cell);
          span = header_rows - r;
        }
        out.rowspan = std::max<std::uint64_t>(span, 1);
        std::string style(attribute(cell, "style").value_or(""));
        // Declarations are applied in order, so of two that fill the same slot the later one
        // stays.
        for (const StyleDeclaration& declaration : style_declarations(style)) {
          auto slot =
              style_slot(importer.options.mode, name, declaration.property, declaration.value);
          if (!slot) continue;
          if (slot->kind == StyleSlot::Kind::Align) {
            out.cell.align = slot->align;
          } else {
            out.cell.valign = slot->valign;
          }
        }
        out.cell.attrs = importer.attrs(cell, cell_path);
        std::vector<Node*> children = children_of(cell);
        if (block_content) {
          auto blocks = importer.blocks_at(children, cell_path, depth + 1);
          if (!blocks) return std::unexpected(blocks.error());
          out.cell.blocks = std::move(*blocks);
          // Kept apart from the cell because `drop_inherited_cell_alignment` may clear the cell's
          // own copy, while `list_table` has no header cell to inherit from and writes the
          // alignment on the item.
          alignments[r].emplace_back(out.cell.align, out.cell.valign);
        } else {
          // Raised just around the inline import, and lowered before the result is examined, so
          // the count is balanced when the import fails as well.
          ++importer.open_table_cells;
          auto inlines = importer.inlines_at(children, {}, cell_path, depth + 1);
          --importer.open_table_cells;
          if (!inlines) return std::unexpected(inlines.error());
          out.cell.children = trim_formatting_edges(std::move(*inlines), true, true);
        }
        out.cell.header = name == "th";
        built[r].push_back(std::move(out));
      }
    }
    return {};
  }

  // Clears the alignment of a body cell that repeats what the header row above its first
  // column set. It lays the cells out as the grid will and fails as the grid would, so the
  // columns it tracks are bounded by the node budget and the grid budget as the grid's
  // placeholders are.
  ImportStatus drop_inherited_cell_alignment() {
    // Without header rows there is nothing to inherit, and the trial layout can be spared.
    if (header_rows == 0) return {};
    if (depth > importer.depth_limit()) return std::unexpected(HtmlImportError::DepthLimit);
    // The sizes are unsigned, so a plain subtraction would wrap round to a huge allowance once
    // `visited` had passed the limit.
    const std::size_t room = importer.options.max_nodes > importer.visited
                                 ? importer.options.max_nodes - importer.visited
                                 : 0;
    std::size_t fillers = 0;
    // The trial charges go to a copy, which leaves the importer's own budget for `span_grid` to
    // charge when it lays out the same cells.
    common::abbr_budget::ExpansionBudget bytes = importer.grid_bytes;
    std::vector<std::pair<std::optional<ast::TableAlign>, std::optional<ast::TableVerticalAlign>>>
        columns;
    SpanLayout layout;
    for (std::size_t r = 0; r < built.size(); ++r) {
      if (!bytes.charge(kRowBytes)) return std::unexpected(HtmlImportError::NodeLimit);
      bool within =
          layout.row(r, built[r], [&](Position position, std::size_t i, std::uint64_t at) {
            if (!bytes.charge(position_bytes(r))) return false;
            // Each placeholder will cost a node in `span_grid`, so they are counted here against
            // the nodes still free. Nothing is charged to the importer yet.
            if (position != Position::Cell) return ++fillers <= room;
            ast::TableCell& cell = built[r][i].cell;
            if (r < header_rows) {
              if (columns.size() <= at) columns.resize(at + 1);
              // Where several header rows set an alignment for a column, the lowest one that sets
              // it counts; a header cell without one leaves the earlier value standing.
              if (cell.align) columns[at].first = cell.align;
              if (cell.valign) columns[at].second = cell.valign;
            } else if (at < columns.size()) {
              // Under a header aligned to the center, a body cell that is centered too loses its
              // value and one aligned right keeps it. The comparison uses the column the cell
              // starts at, which depends on spans from above and can differ from its index in the
              // row.
              if (cell.align && columns[at].first == cell.align) cell.align.reset();
              if (cell.valign && columns[at].second == cell.valign) cell.valign.reset();
            }
            return true;
          });
      if (!within) return std::unexpected(HtmlImportError::NodeLimit);
    }
    return {};
  }

  void read_row_attributes() {
    row_attributes.resize(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      std::string at = row_path(r);
      ast::OptAttrs read = importer.attrs(rows[r].tr, at);
      // `list_table` builds its row items without attributes, so they are reported here and
      // cleared.
      if (block_content && read) {
        std::vector<std::string> names = attr_names(*read);
        report(Code::AttributeDropped,
               fmt::format("Dropped {} on <tr>: a list table row has no attribute slot",
                           fmt::join(names, ", ")),
               at, rows[r].tr, MigrationSeverity::kInfo);
        read = ast::OptAttrs();
      }
      row_attributes[r] = std::move(read);
    }
  }

  // Turns the built cells into rows of full width, with placeholders for covered columns. It must
  // run after `drop_inherited_cell_alignment`, because it moves the cells out of `built`.
  ImportStatus span_grid() {
    SpanLayout layout;
    ImportStatus failure;
    table_rows.reserve(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (!importer.grid_bytes.charge(kRowBytes)) {
        return std::unexpected(HtmlImportError::NodeLimit);
      }
      ast::TableRow row;
      bool filled = false;
      // The layout can only say that it was stopped, so the callback has to set `failure` before
      // it returns false. Left at its default value, it would be returned as success.
      bool within = layout.row(r, built[r], [&](Position position, std::size_t i, std::uint64_t) {
        if (position != Position::Cell) {
          // Placeholders are charged as nodes, since a few large spans in the source can call for
          // a great many of them. The byte charge below applies to source cells as well.
          if (auto charged = importer.charge(depth); !charged) {
            failure = charged;
            return false;
          }
        }
        if (!importer.grid_bytes.charge(position_bytes(r))) {
          failure = std::unexpected(HtmlImportError::NodeLimit);
          return false;
        }
        if (position == Position::Cell) {
          row.cells.push_back(std::move(built[r][i].cell));
          return true;
        }
        ast::TableCell placeholder;
        if (position == Position::RowSpan) {
          placeholder.span = ast::CellSpan::Row;
        } else if (position == Position::ColSpan) {
          placeholder.span = ast::CellSpan::Col;
          // The owning cell was moved into the row already; a move leaves its flag in place.
          placeholder.header = built[r][i].cell.header;
        } else {
          filled = true;
        }
        row.cells.push_back(std::move(placeholder));
        return true;
      });
      if (!within) return failure;
      // Reported once for the row, however many holes were filled.
      if (filled) {
        report(Code::TableDegraded,
               "Filled a row that is shorter than the spans reaching into it, with a cell the "
               "source did not have",
               row_path(r), rows[r].tr);
      }
      row.attrs = row_attributes[r];
      // A row without cells is added too, so at this point `table_rows[i]` stems from `rows[i]`.
      // `clean_scopes` and `derive_groups` index both lists with one number and have to run before
      // blank rows are dropped.
      table_rows.push_back(std::move(row));
      table_row_sources.push_back(r);
    }
    return {};
  }

  void clean_scopes() {
    for (std::size_t i = 0; i < table_rows.size(); ++i) {
      bool in_foot = rows[i].section && sections[*rows[i].section].name == "tfoot";
      for (ast::TableCell& cell : table_rows[i].cells) {
        if (!cell.header || !cell.attrs) continue;
        auto scope = cell.attrs->key_values.find("scope");
        if (scope == cell.attrs->key_values.end()) continue;
        // On header cells, "row" is removed below the leading header rows and in a foot, and "col"
        // in the leading header rows outside a foot. Other values, such as "colgroup", stay as
        // they are.
        bool remove = i >= header_rows ? scope->second == "row"
                      : in_foot        ? scope->second == "row"
                                       : scope->second == "col";
        if (remove) remove_key(cell.attrs, "scope");
      }
    }
  }

  // A row outside all sections counts as a body row.
  std::string_view section_name(std::size_t r) const {
    return rows[r].section ? sections[*rows[r].section].name : std::string_view("tbody");
  }

  // The head, body groups and foot that the sections describe, with what cannot be kept
  // reported or queued.
  void row_groups() {
    const std::size_t n = rows.size();
    std::size_t head = 0;
    while (head < n && section_name(head) == "thead") ++head;
    // The bound `n - head` keeps the two counts from overlapping. Rows in `thead`, `tbody`,
    // `tbody`, `tfoot` give a head of 1 and a foot of 1.
    std::size_t foot = 0;
    while (foot < n - head && section_name(n - 1 - foot) == "tfoot") ++foot;
    bool misplaced = false;
    // For a `tbody` row followed by a `thead` row the head is 0 and row 1 is found here, so
    // `groups` stays absent and the table is kept without a partition.
    for (std::size_t r = head; r < n - foot; ++r) {
      if (section_name(r) == "thead" || section_name(r) == "tfoot") misplaced = true;
    }
    if (misplaced) {
      report(Code::TableDegraded,
             "Dropped the row grouping of a table whose <thead> or <tfoot> is not at the edge of "
             "its rows: the head is a prefix of the rows and the foot a suffix",
             path, element);
    } else {
      groups = derive_groups(head, foot);
    }
    if (block_content && groups) {
      queue("ListTable cannot preserve this explicit row-group partition", path);
    }
    // Outside source conversion the waiting messages become warnings now, and the list is cut back
    // to `mark` so that they are not given twice.
    if (block_content && !importer.for_source) {
      for (std::size_t k = mark; k < importer.deferred_reports.size(); ++k) {
        DeferredReport& record = importer.deferred_reports[k];
        importer.diag(record.code, std::move(record.message), MigrationSeverity::kWarning,
                      record.path, record.node);
      }
      importer.deferred_reports.resize(mark);
    }
    // Attributes that `derive_groups` moved into a group are gone from their section by now, so
    // whatever is still set here has found no place.
    for (Section& section : sections) {
      if (!section.attributes) continue;
      std::string_view reason;
      if (section.name == "thead") {
        reason = "the head cannot be represented in the retained row partition";
      } else if (section.name == "tfoot") {
        reason = "the foot cannot be represented in the retained row partition";
      } else {
        std::size_t index = static_cast<std::size_t>(&section - sections.data());
        bool has_rows = std::any_of(rows.begin(), rows.end(),
                                    [&](const SourceRow& row) { return row.section == index; });
        reason =
            has_rows
                ? "the row grouping this body belongs to was not kept, and nothing else holds it"
                : "the empty body could not be retained in the row partition";
      }
      std::vector<std::string> names = attr_names(*section.attributes);
      report(Code::AttributeDropped,
             fmt::format("Dropped {} on <{}>: {}", fmt::join(names, ", "), section.name, reason),
             section.path, section.element);
    }
  }

  ast::TableRowGroups derive_groups(std::size_t head, std::size_t foot) {
    ast::TableRowGroups out;
    // Takes the attributes only when there is exactly one section of that name. With two `thead`
    // elements a single slot cannot hold both sets, so they remain on the sections and
    // `row_groups` reports them as dropped.
    auto take_edge = [&](std::string_view name, ast::OptAttrs& slot, std::string_view field) {
      Section* only = nullptr;
      std::size_t count = 0;
      for (Section& section : sections) {
        if (section.name == name) {
          ++count;
          only = &section;
        }
      }
      if (count != 1 || !only->attributes) return;
      slot = std::move(only->attributes);
      // Cleared explicitly, because a move alone need not leave the source absent, and
      // `row_groups` would then report attributes that were kept.
      only->attributes = ast::OptAttrs();
      queue(fmt::format("Dropped rowGroups.{} because Tovel source cannot spell section "
                        "attributes",
                        field),
            only->path);
    };
    take_edge("thead", out.head_attrs, "headAttrs");
    take_edge("tfoot", out.foot_attrs, "footAttrs");
    // Noted before the loops below empty the sections. The reports at the end need these paths,
    // but cannot be written until the final index of each body is known.
    std::vector<std::optional<std::string>> noted_paths(sections.size());
    for (std::size_t s = 0; s < sections.size(); ++s) {
      if (sections[s].attributes) noted_paths[s] = sections[s].path;
    }

    // The effective header flag of every position, carried down each column.
    std::vector<std::size_t> leading(table_rows.size(), 0);
    std::vector<bool> all_header(table_rows.size(), false);
    {
      // Holds the header flag last seen in each column, so that a position covered from above can
      // take the flag of its column. `leading` counts the flagged positions before the first
      // unflagged one: `th`, `th`, `td`, `th` gives 2.
      std::vector<bool> column_flags;
      for (std::size_t i = 0; i < table_rows.size(); ++i) {
        const auto& cells = table_rows[i].cells;
        if (column_flags.size() < cells.size()) column_flags.resize(cells.size(), false);
        bool run = true;
        std::size_t count = 0;
        for (std::size_t j = 0; j < cells.size(); ++j) {
          bool flag;
          if (!cells[j].span) {
            flag = cells[j].header;
            column_flags[j] = flag;
          } else if (cells[j].span == ast::CellSpan::Row) {
            flag = column_flags[j];
          } else {
            flag = cells[j].header;
          }
          if (run && flag) {
            ++count;
          } else {
            run = false;
          }
        }
        leading[i] = count;
        all_header[i] = !cells.empty() && count == cells.size();
      }
    }

    struct Keyed {
      std::optional<std::size_t> key;
      ast::TableBodyGroup group;
    };
    std::vector<Keyed> bodies;
    // Neighbouring rows with the same section index form one body, and a stretch of rows outside
    // all sections forms one without a key. If a section's rows come in several stretches, the
    // first body takes its attributes.
    for (std::size_t r = head; r < rows.size() - foot;) {
      std::size_t end = r;
      while (end < rows.size() - foot && rows[end].section == rows[r].section) ++end;
      ast::TableBodyGroup group;
      std::size_t heads = 0;
      while (r + heads < end && rows[r + heads].all_headers) ++heads;
      group.head_rows = heads;
      if (heads < end - r) {
        group.body_rows = end - r - heads;
        // The row-head columns are those that all body rows of the group share: leading counts of
        // 2 and 1 give 1. A row made up of header positions alone counts as 0, which leaves the
        // group without row-head columns.
        std::size_t smallest = SIZE_MAX;
        for (std::size_t k = r + heads; k < end; ++k) {
          smallest = std::min(smallest, all_header[k] ? 0 : leading[k]);
        }
        if (smallest > 0 && smallest != SIZE_MAX) group.row_head_columns = smallest;
      }
      if (rows[r].section) {
        Section& section = sections[*rows[r].section];
        group.attrs = std::move(section.attributes);
        section.attributes = ast::OptAttrs();
      }
      bodies.push_back(Keyed{rows[r].section, std::move(group)});
      r = end;
    }

    // Bodies without rows, merged in at their document place.
    std::vector<Keyed> empties;
    for (std::size_t s = 0; s < sections.size(); ++s) {
      if (sections[s].name != "tbody") continue;
      bool has_rows = std::any_of(rows.begin(), rows.end(),
                                  [&](const SourceRow& row) { return row.section == s; });
      if (has_rows) continue;
      ast::TableBodyGroup group;
      group.attrs = std::move(sections[s].attributes);
      sections[s].attributes = ast::OptAttrs();
      empties.push_back(Keyed{s, std::move(group)});
    }
    std::vector<Keyed> merged;
    std::size_t next_empty = 0;
    for (Keyed& body : bodies) {
      if (body.key) {
        // Section indexes follow document order, so comparing them puts an empty body in its
        // place: with sections 0 and 2 empty and 1 holding rows, the result is 0, 1, 2. Bodies
        // without a key are passed over, and empty ones after the last keyed body follow at the
        // end.
        while (next_empty < empties.size() && *empties[next_empty].key < *body.key) {
          merged.push_back(std::move(empties[next_empty++]));
        }
      }
      merged.push_back(std::move(body));
    }
    while (next_empty < empties.size()) merged.push_back(std::move(empties[next_empty++]));

    out.head_rows = head;
    out.foot_rows = foot;
    // Without head rows or head attributes, header rows that open the only body become the head. A
    // body with one header row and two data rows turns into a head of 1 and a body of 0 and 2.
    if (!out.head_attrs && out.head_rows == 0 && header_rows > 0 && merged.size() == 1 &&
        merged[0].group.head_rows > 0) {
      ast::TableBodyGroup& only = merged[0].group;
      std::uint64_t moved = std::min<std::uint64_t>(only.head_rows, header_rows);
      out.head_rows = moved;
      only.head_rows -= moved;
      // A body that held nothing but those header rows would now be empty, so it is removed unless
      // it has attributes to carry.
      if (only.head_rows == 0 && only.body_rows == 0 && !only.row_head_columns && !only.attrs) {
        merged.clear();
      }
    }
    // Comes last because the message names the body by its index, and merging or clearing above
    // can change that. A body without a noted path is reported at the table's own path.
    for (std::size_t i = 0; i < merged.size(); ++i) {
      if (!merged[i].group.attrs) continue;
      std::string at = path;
      if (merged[i].key && noted_paths[*merged[i].key]) at = *noted_paths[*merged[i].key];
      queue(fmt::format("Dropped rowGroups.bodies[{}].attrs because Tovel source cannot spell "
                        "section attributes",
                        i),
            at);
    }
    for (Keyed& body : merged) out.bodies.push_back(std::move(body.group));
    return out;
  }

  // The counts of the groups after rows without cells are taken out.
  void recount_groups() {
    // Returns under the conditions in which `drop_blank_rows` returns, since counts and rows have
    // to change together.
    if (!importer.for_source || block_content || !groups) return;
    std::size_t next = 0;
    // `next` runs on across the calls, so they have to follow the order of the rows: the head,
    // then the header and data rows of each body, then the foot. A count of 3 whose middle row has
    // no cells becomes 2.
    auto recount = [&](std::uint64_t& count) {
      std::uint64_t kept = 0;
      for (std::uint64_t k = 0; k < count && next < table_rows.size(); ++k, ++next) {
        if (!table_rows[next].cells.empty()) ++kept;
      }
      count = kept;
    };
    recount(groups->head_rows);
    for (ast::TableBodyGroup& body : groups->bodies) {
      recount(body.head_rows);
      recount(body.body_rows);
    }
    recount(groups->foot_rows);
  }

  // Removes the rows without cells; gives the source row of the last one removed.
  std::optional<std::size_t> drop_blank_rows() {
    if (!importer.for_source || block_content) return std::nullopt;
    std::optional<std::size_t> last;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < table_rows.size(); ++i) {
      if (table_rows[i].cells.empty()) {
        std::size_t r = table_row_sources[i];
        report(Code::StructureUnspellable,
               "Dropped a row with no cells: Tovel has no spelling for it", row_path(r),
               rows[r].tr);
        last = r;
        continue;
      }
      // Rows move forward over the gaps in place, and their source indexes move with them; the
      // check keeps a row from being moved onto itself.
      if (kept != i) {
        table_rows[kept] = std::move(table_rows[i]);
        table_row_sources[kept] = table_row_sources[i];
      }
      ++kept;
    }
    table_rows.resize(kept);
    table_row_sources.resize(kept);
    return last;
  }

  void check_round_trip() {
    // Writes the partition into a copy of the table's attributes, reads it back and compares the
    // two. It needs the recounted groups and the shortened row list, because the number of rows is
    // part of the reading. Section attributes are not judged here, as they were queued separately.
    if (!groups || block_content) return;
    ast::Attrs copy = attributes ? *attributes : ast::Attrs();
    table_source_metadata::add_row_groups(copy, *groups);
    auto read = table_source_metadata::row_groups(copy, table_rows.size());
    if (!read || !same_groups_without_attrs(*groups, *read)) {
      queue("The retained table attributes cannot preserve its explicit row-group partition", path);
    }
  }

  ast::BlockNode list_table(std::optional<ast::InlineList> title);

  ImportResult<ast::BlockNode> run() {
    captions_and_column_groups();
    row_walk();
    section_attributes();
    count_rows();
    find_block_content();
    if (auto cells = build_cells(); !cells) return std::unexpected(cells.error());
    if (auto dropped = drop_inherited_cell_alignment(); !dropped) {
      return std::unexpected(dropped.error());
    }
    read_row_attributes();
    if (auto grid = span_grid(); !grid) return std::unexpected(grid.error());
    clean_scopes();
    // Taken after the cells are built and before the first `queue` call of this table, so nothing
    // that their content queued is flushed or cut off later.
    mark = importer.deferred_reports.size();
    if (importer.for_source && rows.empty()) {
      report(Code::TableDegraded,
             "Dropped a rowless table, including its attributes and caption: Tovel source cannot "
             "spell a table without rows",
             path, element);
    }
    row_groups();
    // Has to come before the blank rows are dropped, since it finds them in `table_rows` to lower
    // the counts.
    recount_groups();
    std::optional<std::size_t> last_removed = drop_blank_rows();
    check_round_trip();

    std::optional<ast::InlineList> caption_content;
    if (caption != nullptr) {
      auto content = importer.caption_inlines(caption, caption_path, depth, "caption");
      if (!content) return std::unexpected(content.error());
      caption_content = std::move(*content);
      // `last_removed` is set only if rows were dropped just before, so a table that had no row to
      // begin with does not get this report; it was reported as a whole above.
      if (last_removed && table_rows.empty()) {
        caption_content.reset();
        report(Code::ElementDropped, "Dropped a caption whose table has no row left",
               row_path(*last_removed), rows[*last_removed].tr);
      }
    }
    if (importer.for_source) {
      if (rows.empty()) {
        // The table has been reported as dropped with all it holds, so the separate messages
        // queued since `mark` are discarded.
        importer.deferred_reports.resize(mark);
      } else if (table_rows.empty() && attributes) {
        std::vector<std::string> names = attr_names(*attributes);
        if (!names.empty()) {
          report(Code::AttributeDropped,
                 fmt::format("Dropped {} on <table>: no row survives source conversion",
                             fmt::join(names, ", ")),
                 path, element);
        }
      }
    }
    if (block_content) return list_table(std::move(caption_content));

    ast::Table table;
    table.rows = std::move(table_rows);
    if (caption_content) table.caption = std::move(*caption_content);
    if (groups) table.row_groups = std::move(*groups);
    if (auto widths = reads_separator_widths(element)) {
      // Canonical source writes widths on the separator below a leading header row; without
      // one they have no spelling.
      const bool header_first =
          !table.rows.empty() && !table.rows.front().cells.empty() &&
          std::all_of(table.rows.front().cells.begin(), table.rows.front().cells.end(),
                      [](const ast::TableCell& cell) { return cell.header; });
      // Outside source conversion the widths are kept whatever the first row is. For source
      // without a header row at the top they are dropped, with a report if a row is left.
      if (header_first || !importer.for_source) {
        table.separator_widths = std::move(*widths);
      } else if (!table.rows.empty()) {
        report(Code::AttributeDropped,
               "Dropped data-tovel-col-widths on <table>: column widths need a leading header row",
               path, element);
      }
    }
    table.attrs = std::move(attributes);
    return ast::BlockNode(std::move(table));
  }
};

// Sets `key` unless the value is absent or the key is there already.
void set_once(ast::Attrs& attributes, bool for_source, const std::string& key,
              std::optional<std::string_view> value) {
  // What the element states itself goes before what its style says: a cell with align="left" and a
  // style of "text-align:right" keeps "left".
  if (!value || attributes.key_values.contains(key)) return;
  attributes.key_values.emplace(key, std::string(*value));
  if (for_source) push_order(attributes, key);
}

std::string_view valign_value(ast::TableVerticalAlign valign) {
  switch (valign) {
    case ast::TableVerticalAlign::Top:
      return "top";
    case ast::TableVerticalAlign::Middle:
      return "middle";
    case ast::TableVerticalAlign::Bottom:
      return "bottom";
  }
  return "top";
}

// Makes the list item for a covered grid position, a paragraph whose one text is the mark.
// `list_table` escapes a source cell that would look the same.
ast::ListItem placeholder_item(std::string_view mark) {
  ast::Paragraph paragraph;
  paragraph.children.push_back(ast::Text{std::string(mark), {}});
  ast::ListItem item;
  item.children.push_back(std::move(paragraph));
  return item;
}

// Builds the list form: an outer list with one item per row, each holding an inner list with one
// item per cell, inside an admonition that carries the caption as its title and the header counts
// as attributes. It moves blocks out of `table_rows` and the title out of its argument, so it can
// run once per build.
ast::BlockNode TableBuild::list_table(std::optional<ast::InlineList> title) {
  // Rows without cells cannot be a list of cells.
  std::vector<std::size_t> kept;
  // `drop_blank_rows` leaves tables with block content alone, so rows without cells do arrive
  // here. `flags` and the counts below go by position in `kept`, not by index in `table_rows`.
  for (std::size_t i = 0; i < table_rows.size(); ++i) {
    if (!table_rows[i].cells.empty()) {
      kept.push_back(i);
      continue;
    }
    std::size_t r = table_row_sources[i];
    report(Code::StructureUnspellable,
           "Dropped a row with no cells: a list table row is the list of its cells", row_path(r),
           rows[r].tr);
  }
  // Header flags per position: a row span repeats the flag above, a column span the one left.
  std::vector<std::vector<bool>> flags(kept.size());
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const auto& cells = table_rows[kept[k]].cells;
    for (std::size_t j = 0; j < cells.size(); ++j) {
      bool flag = false;
      if (!cells[j].span) {
        flag = cells[j].header;
      } else if (cells[j].span == ast::CellSpan::Row) {
        // The row above in `kept` is also the one above in the grid, because a span reaching into
        // this row means that the row above had a position there and was kept.
        flag = k > 0 && j < flags[k - 1].size() && flags[k - 1][j];
      } else {
        flag = j > 0 && flags[k][j - 1];
      }
      flags[k].push_back(flag);
    }
  }
  auto leading = [&](std::size_t k) {
    std::size_t count = 0;
    while (count < flags[k].size() && flags[k][count]) ++count;
    return count;
  };
  std::size_t header_count = 0;
  while (header_count < kept.size() && leading(header_count) == flags[header_count].size()) {
    ++header_count;
  }
  std::size_t header_cols = 0;
  // Leading counts of 1 and 2 in the rows below the header rows give one header column. When all
  // rows are header rows the count stays 0 and "header-cols" is not written.
  if (header_count < kept.size()) {
    header_cols = SIZE_MAX;
    for (std::size_t k = header_count; k < kept.size(); ++k) {
      header_cols = std::min(header_cols, leading(k));
    }
  }

  ast::List outer;
  outer.tight = true;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    ast::TableRow& row = table_rows[kept[k]];
    const auto& row_alignments = alignments[table_row_sources[kept[k]]];
    // `alignments` has entries for source cells and none for placeholders, so it needs a counter
    // of its own. In a row of cell, column span, cell, the entries are 0 and 1 while `j` is 0 and
    // 2.
    std::size_t next_alignment = 0;
    ast::List inner;
    inner.tight = true;
    for (std::size_t j = 0; j < row.cells.size(); ++j) {
      ast::TableCell& cell = row.cells[j];
      if (cell.span) {
        inner.items.push_back(placeholder_item(cell.span == ast::CellSpan::Row ? "^" : "<"));
        continue;
      }
      ast::ListItem item;
      if (cell.blocks) item.children = std::move(*cell.blocks);
      // In source, a cell whose whole content is "^" or "<" would read as a span mark, so the text
      // is escaped. Content with more nodes or with paragraph attributes is left as it is.
      if (importer.for_source && item.children.size() == 1) {
        auto* paragraph = std::get_if<ast::Paragraph>(&item.children.front());
        if (paragraph != nullptr && !paragraph->attrs && paragraph->children.size() == 1) {
          auto* text = std::get_if<ast::Text>(&paragraph->children.front());
          if (text != nullptr && (text->value == "^" || text->value == "<")) {
            paragraph->children.front() = ast::EscapedText{text->value, {}};
          }
        }
      }
      ast::Attrs set = cell.attrs ? *cell.attrs : ast::Attrs();
      // The two counts already mark header cells in the header rows and header columns. A `th`
      // elsewhere has to say so itself: with counts of 1 and 1, one at row 2 and column 2 gets
      // "header".
      if (cell.header && j >= header_cols && k >= header_count) {
        set_once(set, importer.for_source, "header", "");
      }
      if (next_alignment < row_alignments.size()) {
        const auto& [align, valign] = row_alignments[next_alignment];
        set_once(set, importer.for_source, "align",
                 align ? std::optional(table_align_value(*align)) : std::nullopt);
        set_once(set, importer.for_source, "valign",
                 valign ? std::optional(valign_value(*valign)) : std::nullopt);
      }
      ++next_alignment;
      if (!set.empty()) item.attrs = std::move(set);
      // One cell with two or more blocks makes the whole list of its row loose.
      if (item.children.size() >= 2) inner.tight = false;
      inner.items.push_back(std::move(item));
    }
    ast::ListItem row_item;
    row_item.children.push_back(std::move(inner));
    outer.items.push_back(std::move(row_item));
  }

  ast::Attrs set = attributes ? *attributes : ast::Attrs();
  auto put_count = [&](const std::string& key, std::size_t count) {
    // A count of zero writes nothing and leaves an attribute of that name alone; any other count
    // replaces it, unlike `set_once`.
    if (count == 0) return;
    set.key_values[key] = std::to_string(count);
    if (importer.for_source) push_order(set, key);
  };
  put_count("header-rows", header_count);
  put_count("header-cols", header_cols);

  ast::Admonition admonition;
  admonition.kind = "list-table";
  if (title && !title->empty()) admonition.title = std::move(*title);
  admonition.children.push_back(std::move(outer));
  // A caption that a quoted title cannot spell leads the body instead: its text is kept, though
  // the block then no longer reads as a list table.
  importer.keep_title_spellable(admonition.title, admonition.children, caption_path, caption);
  if (!set.empty()) admonition.attrs = std::move(set);
  return ast::BlockNode(std::move(admonition));
}

}  // namespace

ImportResult<ast::BlockNode> Importer::table(Node* element, const std::string& path,
                                             std::size_t depth, ast::OptAttrs attributes) {
  // The build holds references to the importer and to `path`. It lives no longer than this call,
  // so both outlast it.
  TableBuild build{*this, element, path, depth, std::move(attributes)};
  return build.run();
}

}  // namespace tovel::html_import
