// The table decoders of the AST JSON reader: tables with their rows, cells, columns,
// separator widths and row groups.
#include <fmt/format.h>

#include <limits>

#include "ast_json/reader_fields.h"
#include "base/quoted.h"

namespace tovel::ast_json::reader {
namespace {

// Matches the word exactly, so "Left" or an empty string is refused and quoted in the message.
// Cells and columns both decode their align word here.
Read<ast::TableAlign> decode_table_align(const std::string& word) {
  if (word == "left") return ast::TableAlign::Left;
  if (word == "right") return ast::TableAlign::Right;
  if (word == "center") return ast::TableAlign::Center;
  return refuse(fmt::format("table_cell.align has invalid value {}", quoted_form(word)));
}

Read<ast::TableVerticalAlign> decode_table_valign(const std::string& word) {
  if (word == "top") return ast::TableVerticalAlign::Top;
  if (word == "middle") return ast::TableVerticalAlign::Middle;
  if (word == "bottom") return ast::TableVerticalAlign::Bottom;
  return refuse(fmt::format("table_cell.valign has invalid value {}", quoted_form(word)));
}

// The decoded value only names the kind of span. The counts under "colspan" and "rowspan" are
// separate members that the cell decoder reads on its own, and neither is checked against this
// word.
Read<ast::CellSpan> decode_cell_span(const std::string& word) {
  if (word == "rowspan") return ast::CellSpan::Row;
  if (word == "colspan") return ast::CellSpan::Col;
  return refuse(fmt::format("table_cell.span has invalid value {}", quoted_form(word)));
}

// Fills the cell member by member and gives up at the first one that does not read, so a partly
// filled cell is never returned.
Read<ast::TableCell> decode_table_cell(const JsonValue& value) {
  if (!value.is_object()) return refuse("table_cell must be an object");
  TOVEL_CHECK(expect_type(value, "table_cell"));
  const JsonValue* blocks = value.find("blocks");
  // Both sides test presence, so they are equal when the cell has both keys or neither. With only
  // children the test is true == false, and the cell passes.
  if ((value.find("children") != nullptr) == (blocks != nullptr))
    return refuse("table_cell requires exactly one of children or blocks");
  ast::TableCell cell;
  // Pairs each key with the field it fills, so both counts share one check. The first entry spells
  // out std::pair because the element type is deduced from it. A missing key leaves its field
  // untouched.
  for (const auto& [key, slot] :
       {std::pair{"colspan", &cell.colspan}, {"rowspan", &cell.rowspan}}) {
    if (const JsonValue* span = value.find(key)) {
      // The kind must be tested before unsigned_value is read. Zero is accepted here, unlike in
      // separatorWidths.
      if (!is_usize(*span)) return refuse(fmt::format("{} must be a non-negative integer", key));
      *slot = span->unsigned_value;
    }
  }
  TOVEL_READ(cell.header, required_bool(value, "table_cell", "header"));
  // The same variable serves span, align and valign. Each read replaces what the previous one
  // left, so every test of word must directly follow its own read.
  std::optional<std::string> word;
  TOVEL_READ(word, optional_string(value, "span"));
  if (word) {
    ast::CellSpan span;
    TOVEL_READ(span, decode_cell_span(*word));
    cell.span = span;
  }
  TOVEL_READ(word, optional_string(value, "align"));
  if (word) {
    ast::TableAlign align;
    TOVEL_READ(align, decode_table_align(*word));
    cell.align = align;
  }
  TOVEL_READ(word, optional_string(value, "valign"));
  if (word) {
    ast::TableVerticalAlign valign;
    TOVEL_READ(valign, decode_table_valign(*word));
    cell.valign = valign;
  }
  TOVEL_READ(cell.attrs, optional_named_attrs(value, "attrs"));
  // Read through a temporary because cell.children is a plain list. When the cell has blocks
  // instead, that list stays empty.
  ast::HeapOptional<ast::InlineList> children;
  TOVEL_READ(children, optional_inlines(value, "children"));
  if (children) cell.children = std::move(*children);
  if (blocks) {
    if (!blocks->is_array()) return refuse("table_cell.blocks must be an array");
    TOVEL_READ(cell.blocks, decode_blocks(blocks->items));
  }
  TOVEL_READ(cell.pos, optional_pos(value, "table_cell"));
  return cell;
}

Read<ast::TableRow> decode_table_row(const JsonValue& value) {
  if (!value.is_object()) return refuse("table_row must be an object");
  TOVEL_CHECK(expect_type(value, "table_row"));
  ast::TableRow row;
  // Points at the parsed array instead of copying it, so the JSON value has to stay alive while
  // the cells are decoded.
  const std::vector<JsonValue>* cells = nullptr;
  TOVEL_READ(cells, required_array(value, "table_row", "cells"));
  row.cells.reserve(cells->size());
  for (const JsonValue& cell : *cells) {
    ast::TableCell decoded;
    TOVEL_READ(decoded, decode_table_cell(cell));
    row.cells.push_back(std::move(decoded));
  }
  TOVEL_READ(row.attrs, optional_named_attrs(value, "attrs"));
  TOVEL_READ(row.continuation_lines, optional_usize(value, "continuationLines"));
  // The value just read goes through a second check before it is used below as a number of lines.
  TOVEL_READ(row.continuation_lines,
             positive_usize(row.continuation_lines, "table_row.continuationLines"));
  // Runs after the cells are decoded because the charge depends on how many there are. A row
  // without cells counts as one wide, which also keeps the division below from dividing by zero.
  if (row.continuation_lines) {
    // Writers lay out one entry per cell on every continuation line.
    const uint64_t width = row.cells.empty() ? 1 : row.cells.size();
    const uint64_t lines = *row.continuation_lines;
    // The division comes first so that lines * width cannot wrap to a small number and slip under
    // the budget. With three cells and four lines the charge is 12; a product above the u64
    // maximum is refused without charging anything.
    if (lines > std::numeric_limits<uint64_t>::max() / width || !charge_size_budget(lines * width))
      return refuse("table_row.continuationLines exceeds the reader's size budget");
  }
  TOVEL_READ(row.pos, optional_pos(value, "table_row"));
  return row;
}

// Every member is optional, so "{}" decodes to a column with nothing set. Unlike rows and cells, a
// column has no "type" to check.
Read<ast::TableColumn> decode_table_column(const JsonValue& value) {
  if (!value.is_object()) return refuse("table.columns[] must be an object");
  ast::TableColumn column;
  if (const JsonValue* width = value.find("width")) {
    const double fraction = width->as_double();
    // The range is written as a negated conjunction so that a NaN, for which both comparisons are
    // false, is refused too. 0 is refused, while 0.25 and 1 pass.
    if (!width->is_number() || !(fraction > 0 && fraction <= 1))
      return refuse("table.columns[].width must be in (0, 1]");
    column.width = fraction;
  }
  if (const JsonValue* align = value.find("align")) {
    if (!align->is_string()) return refuse("align must be a string");
    ast::TableAlign decoded;
    TOVEL_READ(decoded, decode_table_align(align->text));
    column.align = decoded;
  }
  if (const JsonValue* valign = value.find("valign")) {
    if (!valign->is_string()) return refuse("valign must be a string");
    ast::TableVerticalAlign decoded;
    TOVEL_READ(decoded, decode_table_valign(valign->text));
    column.valign = decoded;
  }
  return column;
}

// Needs row_count to be the number of rows already decoded, since the counts are accepted only if
// they add up to it.
Read<ast::HeapOptional<ast::TableRowGroups>> decode_row_groups(const JsonValue& value,
                                                               size_t row_count) {
  if (!value.is_object()) return refuse("table.rowGroups must be an object");
  ast::TableRowGroups groups;
  TOVEL_READ(groups.head_rows, required_usize(value, "table.rowGroups", "headRows"));
  TOVEL_READ(groups.foot_rows, required_usize(value, "table.rowGroups", "footRows"));
  const std::vector<JsonValue>* bodies = nullptr;
  TOVEL_READ(bodies, required_array(value, "table.rowGroups", "bodies"));
  groups.bodies.reserve(bodies->size());
  for (const JsonValue& body : *bodies) {
    if (!body.is_object()) return refuse("table.rowGroups.bodies[] must be an object");
    ast::TableBodyGroup group;
    TOVEL_READ(group.head_rows, required_usize(body, "table.rowGroups.bodies[]", "headRows"));
    TOVEL_READ(group.body_rows, required_usize(body, "table.rowGroups.bodies[]", "bodyRows"));
    // Takes no part in the sum of rows below and is not compared with the number of cells in a
    // row.
    TOVEL_READ(group.row_head_columns, optional_usize(body, "rowHeadColumns"));
    TOVEL_READ(group.attrs, optional_named_attrs(body, "attrs"));
    groups.bodies.push_back(std::move(group));
  }
  // The head, every body and the foot must account for every row exactly once.
  uint64_t total = groups.head_rows;
  // Once this is set, total no longer holds the full sum, so the remaining additions are skipped
  // and total must not be reported.
  bool overflow = false;
  auto add = [&](uint64_t count) {
    // Compares with the room left instead of adding first, because a wrapped sum could happen to
    // equal row_count. If total is one below the maximum, a count of 1 still fits and a count of 2
    // sets overflow.
    if (count > std::numeric_limits<uint64_t>::max() - total)
      overflow = true;
    else
      total += count;
  };
  for (const ast::TableBodyGroup& group : groups.bodies) {
    if (!overflow) add(group.head_rows);
    if (!overflow) add(group.body_rows);
  }
  if (!overflow) add(groups.foot_rows);
  if (overflow) {
    return refuse(
        "table.rowGroups does not partition the table's rows: its counts do not add up to a "
        "number of rows (PART 12 §15)");
  }
  // A head of 1, one body of 0 + 3 and a foot of 1 make 5, which fits a table of five rows and is
  // refused for one of four. An empty list of bodies is fine if head and foot cover the rows.
  if (total != row_count) {
    return refuse(fmt::format(
        "table.rowGroups does not partition the table's rows: the head, bodies and foot account "
        "for {} row{} of {} (PART 12 §15)",
        total, total == 1 ? "" : "s", row_count));
  }
  // Read after the partition check, so wrong counts are reported before a bad attribute object.
  TOVEL_READ(groups.head_attrs, optional_named_attrs(value, "headAttrs"));
  TOVEL_READ(groups.foot_attrs, optional_named_attrs(value, "footAttrs"));
  return ast::HeapOptional<ast::TableRowGroups>(std::move(groups));
}

}  // namespace

// Takes the whole table object and looks up the key itself. A missing key gives an empty optional,
// not an error, whereas a present but empty array is refused.
Read<ast::HeapOptional<std::vector<uint64_t>>> decode_separator_widths(const JsonValue& object) {
  const JsonValue* value = object.find("separatorWidths");
  if (!value) return ast::HeapOptional<std::vector<uint64_t>>();
  if (!value->is_array() || value->items.empty())
    return refuse("table.separatorWidths must be a nonempty array");
  std::vector<uint64_t> widths;
  widths.reserve(value->items.size());
  for (const JsonValue& item : value->items) {
    // The zero test relies on the kind test before it, since unsigned_value is read only once the
    // item is known to fit.
    if (!is_usize(item) || item.unsigned_value == 0)
      return refuse("table.separatorWidths[] must be a positive integer representable as u64");
    widths.push_back(item.unsigned_value);
  }
  // A writer spells each width as that many dashes.
  for (const uint64_t width : widths) {
    // Charging in a second loop means the budget is touched only after every entry has proved
    // valid. Widths are charged one by one, so [3, 5] charges 3 and then 5, and no sum has to be
    // guarded against overflow.
    if (!charge_size_budget(width))
      return refuse("table.separatorWidths exceeds the reader's size budget");
  }
  return ast::HeapOptional<std::vector<uint64_t>>(std::move(widths));
}

// Does not itself test the value's kind or "type" as the row and cell decoders do, so it relies on
// being handed a table object.
Read<ast::Table> decode_table(const JsonValue& object) {
  ast::Table table;
  const std::vector<JsonValue>* rows = nullptr;
  TOVEL_READ(rows, required_array(object, "table", "rows"));
  table.rows.reserve(rows->size());
  for (const JsonValue& row : *rows) {
    ast::TableRow decoded;
    TOVEL_READ(decoded, decode_table_row(row));
    table.rows.push_back(std::move(decoded));
  }
  // Must come after the loop over the rows, because table.rows.size() is the count that the groups
  // have to partition.
  if (const JsonValue* groups = object.find("rowGroups"))
    TOVEL_READ(table.row_groups, decode_row_groups(*groups, table.rows.size()));
  TOVEL_READ(table.attrs, optional_named_attrs(object, "attrs"));
  if (const JsonValue* caption = object.find("caption")) {
    if (!caption->is_array()) return refuse("caption must be an array");
    TOVEL_READ(table.caption, decode_inlines(caption->items));
  }
  if (const JsonValue* caption = object.find("shortCaption")) {
    if (!caption->is_array()) return refuse("shortCaption must be an array");
    TOVEL_READ(table.short_caption, decode_inlines(caption->items));
  }
  // The number of columns is not compared with the cells in a row or with the separator widths, so
  // the three may differ.
  if (const JsonValue* columns = object.find("columns")) {
    if (!columns->is_array()) return refuse("table.columns must be an array");
    table.columns.reserve(columns->items.size());
    for (const JsonValue& column : columns->items) {
      ast::TableColumn decoded;
      TOVEL_READ(decoded, decode_table_column(column));
      table.columns.push_back(decoded);
    }
  }
  TOVEL_READ(table.separator_widths, decode_separator_widths(object));
  TOVEL_READ(table.pos, optional_pos(object, "table"));
  return table;
}

}  // namespace tovel::ast_json::reader
