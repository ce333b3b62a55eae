// Tables: the layout worked out when a table is entered, then its caption, column group, row
// groups, rows and cells as the walk reaches them.
#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "base/chars.h"
#include "model/table_source_metadata.h"
#include "model/table_width.h"
#include "common/escape.h"
#include "render/html/attrs.h"
#include "render/html/table_layout.h"
#include "render/html/writer.h"

namespace tovel::render::html {
namespace {

std::uint64_t saturating_row_sum(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// A row count from the groups, as a row index of a table of `rows` rows.
std::size_t clamp_to_rows(std::uint64_t count, std::size_t rows) {
  return count < rows ? static_cast<std::size_t>(count) : rows;
}

bool any_group_attrs(const ast::TableRowGroups& groups) {
  return groups.head_attrs || groups.foot_attrs ||
         std::any_of(groups.bodies.begin(), groups.bodies.end(),
                     [](const ast::TableBodyGroup& body) { return body.attrs.has_value(); });
}

// The rows where a group other than the head starts, within the table: the head count, then
// the end of each body (the last is where the foot starts). Spans may not reach across them
// when the groups carry attributes of their own.
std::vector<std::size_t> group_starts(const ast::TableRowGroups& groups, std::size_t rows) {
  std::vector<std::size_t> starts;
  std::uint64_t start = groups.head_rows;
  if (start < rows) starts.push_back(static_cast<std::size_t>(start));
  for (const ast::TableBodyGroup& body : groups.bodies) {
    start = saturating_row_sum(start, saturating_row_sum(body.head_rows, body.body_rows));
    if (start < rows) starts.push_back(static_cast<std::size_t>(start));
  }
  // Running sums never decrease: the list is sorted already.
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  return starts;
}

// Leading rows of a table without row groups that form its head: each has a cell, a cell not
// covered by a span, and no data cell that is not covered.
std::size_t detected_head_rows(const ast::Table& table, const table_spans::TableSpanPlan& plan) {
  std::size_t head = 0;
  for (; head < table.rows.size(); ++head) {
    const std::vector<ast::TableCell>& cells = table.rows[head].cells;
    if (cells.empty()) break;
    bool uncovered = false;
    bool data_cell_shown = false;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const table_spans::SpanEntry& entry = plan.at(head, c);
      if (!entry.covered) uncovered = true;
      if (!cells[c].header && !entry.covered) data_cell_shown = true;
    }
    if (!uncovered || data_cell_shown) break;
  }
  return head;
}

ColumnAlignments column_alignments(const ast::Table& table, std::size_t head_rows,
                                   std::span<const ast::TableColumn> columns) {
  std::size_t width = columns.size();
  for (const ast::TableRow& row : table.rows) width = std::max(width, row.cells.size());
  ColumnAlignments alignments(width);
  for (std::size_t r = 0; r < head_rows; ++r) {
    const std::vector<ast::TableCell>& cells = table.rows[r].cells;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (cells[c].align) alignments[c].align = cells[c].align;
      if (cells[c].valign) alignments[c].valign = cells[c].valign;
    }
  }
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (!alignments[c].align) alignments[c].align = columns[c].align;
    if (!alignments[c].valign) alignments[c].valign = columns[c].valign;
  }
  return alignments;
}

// The groups in writing order, each clamped to the rows that exist and to the rows after the
// group before it.
std::vector<TableGroup> table_groups(const ast::Table& table, std::size_t head,
                                     std::size_t foot_start) {
  const std::size_t rows = table.rows.size();
  std::vector<TableGroup> groups;
  if (const ast::TableRowGroups* row_groups = table.row_groups.get()) {
    if (row_groups->head_rows != 0 || row_groups->head_attrs) {
      groups.push_back({.section = TableSection::Head,
                        .attrs = &row_groups->head_attrs,
                        .first = 0,
                        .end = head});
    }
    std::uint64_t start = row_groups->head_rows;
    for (const ast::TableBodyGroup& body : row_groups->bodies) {
      const std::uint64_t end =
          saturating_row_sum(start, saturating_row_sum(body.head_rows, body.body_rows));
      groups.push_back({.section = TableSection::Body,
                        .attrs = &body.attrs,
                        .first = clamp_to_rows(start, rows),
                        .end = clamp_to_rows(end, rows),
                        .origin = start,
                        .head_rows = body.head_rows,
                        .row_head_columns = body.row_head_columns.value_or(0)});
      start = end;
    }
    if (foot_start < rows || row_groups->foot_attrs) {
      groups.push_back({.section = TableSection::Foot,
                        .attrs = &row_groups->foot_attrs,
                        .first = foot_start,
                        .end = rows});
    }
  } else {
    if (head != 0) groups.push_back({.section = TableSection::Head, .first = 0, .end = head});
    if (head < foot_start) {
      groups.push_back(
          {.section = TableSection::Body, .first = head, .end = foot_start, .origin = head});
    }
  }
  // A row is written once, by the first group that claims it.
  std::size_t written = 0;
  for (TableGroup& group : groups) {
    group.first = std::max(group.first, written);
    group.end = std::max(group.first, group.end);
    written = group.end;
  }
  return groups;
}

std::string_view section_element(TableSection section) {
  switch (section) {
    case TableSection::Head:
      return "thead";
    case TableSection::Body:
      return "tbody";
    case TableSection::Foot:
      return "tfoot";
  }
  return "tbody";
}

// The keys that describe a table's columns and row groups: written as its columns and groups,
// not as attributes. When the keys describe no groups although a body key is present,
// everything but the column keys stays, so the author sees what did not apply.
bool is_table_metadata_key(std::string_view key, bool groups_from_keys, bool body_keys) {
  namespace keys = table_source_metadata;
  if (key == "aligns" || key == "valigns" || key == "widths") return true;
  if (key == keys::kBodyRowsKey || key == keys::kBodyHeaderRowsKey ||
      key == keys::kBodyHeaderColsKey) {
    return groups_from_keys;
  }
  if (key == keys::kHeaderRowsKey || key == keys::kFooterRowsKey) {
    return groups_from_keys || !body_keys;
  }
  return false;
}

// The table's attributes without those keys, and without an authored column-width carrier
// when the writer wrote its own.
void write_table_attrs(std::string& out, const ast::Table& table, bool col_widths_written) {
  if (!table.attrs) return;
  const ast::Attrs& attrs = *table.attrs;
  namespace keys = table_source_metadata;
  const bool groups_from_keys = keys::row_groups(attrs, table.rows.size()).has_value();
  const bool body_keys = attrs.key_values.contains(std::string(keys::kBodyRowsKey)) ||
                         attrs.key_values.contains(std::string(keys::kBodyHeaderRowsKey)) ||
                         attrs.key_values.contains(std::string(keys::kBodyHeaderColsKey));
  const auto removed = [&](std::string_view key) {
    return is_table_metadata_key(key, groups_from_keys, body_keys) ||
           (col_widths_written && parse::ascii_lowered_equals(key, "data-tovel-col-widths"));
  };
  const bool any_removed = std::any_of(attrs.key_values.begin(), attrs.key_values.end(),
                                       [&](const auto& entry) { return removed(entry.first); });
  if (!any_removed) {
    write_attrs(out, attrs);
    return;
  }
  ast::Attrs copy = attrs;
  std::erase_if(copy.key_values, [&](const auto& entry) { return removed(entry.first); });
  std::erase_if(copy.order, [&](const ast::AttrSlot& slot) {
    const std::string* name = slot.key_name();
    return name != nullptr && removed(*name);
  });
  write_attrs(out, copy);
}

// ` data-tovel-col-widths="3,5,2"` when every source separator width is within 1 to 1000.
bool write_col_widths_carrier(std::string& out, const ast::Table& table) {
  const std::vector<std::uint64_t>* widths = table.separator_widths.get();
  if (widths == nullptr) return false;
  if (!std::all_of(widths->begin(), widths->end(),
                   [](std::uint64_t w) { return w >= 1 && w <= 1000; })) {
    return false;
  }
  std::string joined;
  for (std::size_t i = 0; i < widths->size(); ++i) {
    if (i > 0) joined += ',';
    joined += std::to_string((*widths)[i]);
  }
  write_carrier(out, "data-tovel-col-widths", joined);
  return true;
}

bool has_scope_key(const ast::OptAttrs& attrs) {
  if (!attrs) return false;
  return std::any_of(attrs->key_values.begin(), attrs->key_values.end(), [](const auto& entry) {
    return parse::ascii_lowered_equals(entry.first, "scope");
  });
}

std::string_view text_align_declaration(ast::TableAlign align) {
  switch (align) {
    case ast::TableAlign::Left:
      return "text-align: left;";
    case ast::TableAlign::Right:
      return "text-align: right;";
    case ast::TableAlign::Center:
      return "text-align: center;";
  }
  return "";
}

std::string_view vertical_align_declaration(ast::TableVerticalAlign valign) {
  switch (valign) {
    case ast::TableVerticalAlign::Top:
      return "vertical-align: top;";
    case ast::TableVerticalAlign::Middle:
      return "vertical-align: middle;";
    case ast::TableVerticalAlign::Bottom:
      return "vertical-align: bottom;";
  }
  return "";
}

// Cell flags kept in the cell's frame.
constexpr std::uint32_t kCellHeader = 1;

}  // namespace

bool TableLayout::row_is_cut(std::size_t r) const {
  return std::binary_search(cut_rows.begin(), cut_rows.end(), r);
}

TableLayout lay_out_table(const ast::Table& table) {
  TableLayout layout;
  layout.table = &table;
  const std::size_t rows = table.rows.size();

  // Columns described by the attributes stand in for a table without columns.
  if (table.columns.empty() && table.attrs && !table.attrs->key_values.empty()) {
    layout.attr_columns = columns_from_attrs(*table.attrs);
    layout.own_columns = !layout.attr_columns.empty();
  }

  // With group attributes, a row-span continuation at a group start is written as an empty
  // cell of its own, so no span reaches across the start. The plan is built with the cut, from
  // the rows as they are written.
  const ast::TableRowGroups* row_groups = table.row_groups.get();
  if (row_groups != nullptr && any_group_attrs(*row_groups)) {
    layout.cut_rows = group_starts(*row_groups, rows);
  }
  std::vector<std::size_t> widths;
  widths.reserve(rows);
  for (const ast::TableRow& row : table.rows) widths.push_back(row.cells.size());
  layout.plan.rows = table_spans::resolve_span_grid(
      widths, [&](std::size_t r, std::size_t c) -> table_spans::SpanMarker {
        const std::optional<ast::CellSpan> span = table.rows[r].cells[c].span;
        if (span == ast::CellSpan::Row && layout.row_is_cut(r)) return std::nullopt;
        return span;
      });

  // Head and foot, clamped to the rows that exist.
  std::size_t head = 0;
  std::size_t foot = 0;
  if (row_groups != nullptr) {
    head = clamp_to_rows(row_groups->head_rows, rows);
    foot = clamp_to_rows(row_groups->foot_rows, rows);
  } else {
    head = detected_head_rows(table, layout.plan);
  }
  const std::size_t foot_start = rows - foot;

  // Spans that reach across a group boundary keep every row in one body.
  std::vector<std::size_t> boundaries = {head, foot_start};
  if (row_groups != nullptr) {
    std::uint64_t start = row_groups->head_rows;
    for (const ast::TableBodyGroup& body : row_groups->bodies) {
      start = saturating_row_sum(start, saturating_row_sum(body.head_rows, body.body_rows));
      boundaries.push_back(clamp_to_rows(start, rows));
    }
  }
  layout.crossing = table_spans::spans_cross_boundaries(layout.plan, boundaries);

  layout.alignments = column_alignments(table, head, layout.columns());
  layout.groups = table_groups(table, head, foot_start);
  return layout;
}

RowPlacement place_row(const TableLayout& layout, std::size_t row, std::size_t from) {
  RowPlacement placement;
  std::size_t g = from;
  while (g < layout.groups.size() && layout.groups[g].end <= row) ++g;
  placement.group = g;
  if (g == layout.groups.size() || layout.groups[g].first > row) {
    // No group writes the row; with crossing spans every row is a body row.
    placement.kind = layout.crossing ? RowKind::Body : RowKind::Omitted;
    return placement;
  }
  const TableGroup& group = layout.groups[g];
  switch (group.section) {
    case TableSection::Head:
      placement.kind = RowKind::Header;
      break;
    case TableSection::Body:
      if (row - group.origin < group.head_rows) {
        placement.kind = RowKind::Header;
      } else {
        placement.kind = RowKind::Body;
        placement.row_head_columns = group.row_head_columns;
      }
      break;
    case TableSection::Foot:
      placement.kind = RowKind::Body;
      break;
  }
  return placement;
}

void write_cell_scope_attr(std::string& out, const ast::TableCell& cell, bool header, bool column) {
  if (!header || has_scope_key(cell.attrs)) return;
  out += column ? " scope=\"col\"" : " scope=\"row\"";
}

CellStyle table_cell_style(std::optional<ast::TableAlign> align,
                           std::optional<ast::TableVerticalAlign> valign, std::size_t position,
                           std::optional<ast::TableAlign> fallback,
                           const ColumnAlignments& alignments) {
  CellStyle style{align ? align : fallback, valign};
  if (position < alignments.size()) {
    if (!style.align) style.align = alignments[position].align;
    if (!style.valign) style.valign = alignments[position].valign;
  }
  return style;
}

void write_cell_style(std::string& out, const CellStyle& style) {
  if (style.empty()) return;
  out += " style=\"";
  if (style.align) out += text_align_declaration(*style.align);
  if (style.align && style.valign) out += ' ';
  if (style.valign) out += vertical_align_declaration(*style.valign);
  out += '"';
}

// ---- The writer's handlers.

void HtmlWriter::open_table(const ast::Table& table, std::size_t level) {
  tables_.push_back(lay_out_table(table));
  TableLayout& layout = tables_.back();
  layout.level = level;
  indent(level);
  out += "<table";
  const bool col_widths = options.carriers && write_col_widths_carrier(out, table);
  write_table_attrs(out, table, col_widths);
  out += '>';
  // The column group follows the caption when there is one.
  if (!table.caption) write_colgroup(layout);
}

void HtmlWriter::write_colgroup(const TableLayout& layout) {
  const std::span<const ast::TableColumn> columns = layout.columns();
  if (std::none_of(columns.begin(), columns.end(),
                   [](const ast::TableColumn& column) { return column.width.has_value(); })) {
    return;
  }
  out += '\n';
  indent(layout.level + 1);
  out += "<colgroup>";
  for (const ast::TableColumn& column : columns) {
    out += '\n';
    indent(layout.level + 2);
    out += "<col";
    if (column.width) {
      out += " style=\"width: ";
      out += table_width::percentage(*column.width);
      out += "%;\"";
    }
    out += '>';
  }
  out += '\n';
  indent(layout.level + 1);
  out += "</colgroup>";
}

void HtmlWriter::table_list_edge(const walk::WalkEvent& event, ListEdge edge,
                                 const ast::Table& table) {
  switch (event.tag) {
    case walk::ListTag::Caption:
      if (edge == ListEdge::Enter) {
        out += '\n';
        indent(tables_.back().level + 1);
        out += "<caption>";
      } else {
        out += "</caption>";
        write_colgroup(tables_.back());
      }
      break;
    case walk::ListTag::ShortCaption:
      // A short caption is for lists of tables, not for the table itself.
      if (edge == ListEdge::Enter) skip_children();
      break;
    default:
      break;
  }
}

bool HtmlWriter::advance_table_groups(TableLayout& layout, std::size_t row) {
  const RowPlacement placement = place_row(layout, row, layout.group);
  const auto open_group = [&](const TableGroup& group) {
    out += '\n';
    indent(layout.level + 1);
    out += '<';
    out += section_element(group.section);
    if (group.attrs != nullptr) write_attrs(out, *group.attrs);
    out += '>';
  };
  const auto close_group = [&](const TableGroup& group) {
    out += '\n';
    indent(layout.level + 1);
    out += "</";
    out += section_element(group.section);
    out += '>';
  };
  if (layout.crossing) {
    layout.group = placement.group;
    if (!layout.group_open) {
      out += '\n';
      indent(layout.level + 1);
      out += "<tbody>";
      layout.group_open = true;
    }
  } else {
    // Groups that end before the row, empty ones included, are written out first.
    for (; layout.group < placement.group; ++layout.group) {
      if (!layout.group_open) open_group(layout.groups[layout.group]);
      close_group(layout.groups[layout.group]);
      layout.group_open = false;
    }
    if (placement.kind != RowKind::Omitted && !layout.group_open) {
      open_group(layout.groups[layout.group]);
      layout.group_open = true;
    }
  }
  layout.row = row;
  layout.row_kind = placement.kind;
  layout.row_head_columns = placement.row_head_columns;
  layout.next_cell = 0;
  return placement.kind != RowKind::Omitted;
}

void HtmlWriter::close_table() {
  TableLayout& layout = tables_.back();
  const std::size_t rows = layout.table->rows.size();
  if (layout.crossing) {
    if (layout.group_open) {
      out += '\n';
      indent(layout.level + 1);
      out += "</tbody>";
    }
  } else {
    // Past the last row: every group not written yet is closed.
    advance_table_groups(layout, rows);
  }
  out += '\n';
  indent(layout.level);
  out += "</table>";
  tables_.pop_back();
}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::Table& node) {
  open_table_panel(event);  // a panel of a figure group stands in a panel figure
  open_table(node, top().level);
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Table& node) {
  close_table();
  close_table_panel(event);
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Table& owner) {
  table_list_edge(event, edge, owner);
}

// A row: a header row (`render_table_row`) writes every cell as a column header; a body row
// (`render_table_body_row`) writes its row-head cells and header cells as row headers and the
// others as data cells. Cells follow one another on the row's line.
void HtmlWriter::open(const walk::WalkEvent& event, const ast::TableRow& node) {
  TableLayout& layout = tables_.back();
  const std::size_t row = layout.next_row++;
  if (!advance_table_groups(layout, row)) {
    skip_children();
    top().left_out = true;
    return;
  }
  out += '\n';
  indent(layout.level + 2);
  out += "<tr";
  write_attrs(out, node.attrs);
  out += '>';
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::TableRow& node) { out += "</tr>"; }
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::TableRow& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::TableCell& node) {
  TableLayout& layout = tables_.back();
  const std::size_t position = layout.next_cell++;
  const table_spans::SpanEntry& entry = layout.plan.at(layout.row, position);
  if (entry.covered) {
    skip_children();
    top().left_out = true;
    return;
  }
  const bool header_row = layout.row_kind == RowKind::Header;
  const bool header = header_row || position < layout.row_head_columns || node.header;
  const CellStyle style = table_cell_style(
      node.align, node.valign, position, header_row ? node.align : std::nullopt, layout.alignments);
  // The names the writer writes itself replace the author's.
  std::array<std::string_view, 3> reserved;
  std::size_t reserved_count = 0;
  if (entry.row_span >= 2) reserved[reserved_count++] = "rowspan";
  if (entry.col_span >= 2) reserved[reserved_count++] = "colspan";
  if (!style.empty()) reserved[reserved_count++] = "style";

  out += header ? "<th" : "<td";
  write_cell_scope_attr(out, node, header, header_row);
  out += render_cell_author_attrs(node.attrs, std::span(reserved.data(), reserved_count));
  if (entry.row_span >= 2) {
    out += " rowspan=\"";
    out += std::to_string(entry.row_span);
    out += '"';
  }
  if (entry.col_span >= 2) {
    out += " colspan=\"";
    out += std::to_string(entry.col_span);
    out += '"';
  }
  write_cell_style(out, style);
  out += '>';
  top().flags = header ? kCellHeader : 0;

  if (node.span == ast::CellSpan::Row && layout.row_is_cut(layout.row)) {
    // A continuation cut at a group start is an empty cell of its own.
    out += header ? "</th>" : "</td>";
    skip_children();
    top().left_out = true;
    return;
  }
  // A cell's blocks stand at level 0, joined by line feeds, with none around them.
  top().child_level = 0;
  top().child_join = BlockJoin::LineFeedBetween;
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::TableCell& node) {
  out += (top().flags & kCellHeader) != 0 ? "</th>" : "</td>";
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::TableCell& owner) {
  if (edge != ListEdge::Enter || event.tag != walk::ListTag::Children) return;
  if (owner.blocks) {
    // A cell with blocks shows its blocks only.
    skip_children();
  } else if (!owner.children.empty() &&
             std::holds_alternative<ast::CellWrap>(owner.children.front())) {
    skipped_cell_wrap_ = &owner.children.front();
  }
}

}  // namespace tovel::render::html
