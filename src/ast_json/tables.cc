/*
 * Writes tables as JSON text in steps queued on the encoder, without recursing into the rows,
 * cells and inlines. A step opens an array, pushes a deferred function for the rest of the object
 * and then schedules the contents, so the deferred function runs after them. A table's tail goes
 * from table_after_rows through the captions to table_end, which closes the object; where a
 * caption is absent, the next function is called directly. Tasks carry pointers to the nodes, so
 * the tree must stay alive and unmoved until encoding ends.
 */
#include "ast_json/tables.h"

#include <charconv>

#include "ast_json/table_columns.h"
#include "base/panic.h"

namespace tovel::ast_json {
namespace {

// Indexed by the numeric value of the enumerator, so the order must match the declaration of
// ast::TableAlign. The words must also stay the ones the reader accepts.
constexpr const char* kAligns[] = {"left", "right", "center"};
constexpr const char* kVerticalAligns[] = {"top", "middle", "bottom"};

const char* align_word(ast::TableAlign align) { return kAligns[static_cast<size_t>(align)]; }
const char* valign_word(ast::TableVerticalAlign valign) {
  return kVerticalAligns[static_cast<size_t>(valign)];
}

void table_end(std::string& out, const ast::Table& table) {
  Writer writer(out);
  if (table.row_groups) write_row_groups(writer.key("rowGroups"), *table.row_groups);
  write_attrs_pos_close(out, &table.attrs, &table.pos);
}

void table_after_short_caption_step(Encoder& encoder, const EncodeTask& task) {
  table_end(encoder.out, task.as<ast::Table>());
}

// Runs either as a deferred step after the caption or by a direct call when there is none. Both
// ways the task's node is the table.
void table_after_caption(Encoder& encoder, const EncodeTask& task) {
  const auto& table = task.as<ast::Table>();
  if (table.short_caption) {
    Writer(encoder.out).key("shortCaption") += '[';
    // Pushed before the inlines are scheduled so that it runs after them; the other order would
    // write the tail inside the open array.
    encoder.push_deferred(table_after_short_caption_step, &table, task.depth);
    encoder.schedule_inlines(*table.short_caption, task.depth);
    // The inlines are only scheduled at this point, so anything written now would land ahead of
    // them in the array.
    return;
  }
  table_end(encoder.out, table);
}

void table_after_rows(Encoder& encoder, const EncodeTask& task) {
  const auto& table = task.as<ast::Table>();
  std::string& out = encoder.out;
  Writer writer(out);
  // A table without columns of its own publishes the ones its attributes describe.
  std::vector<ast::TableColumn> derived;
  // Points at either the table's own list or derived, which is declared outside the branch so that
  // it outlives it.
  const std::vector<ast::TableColumn>* columns = &table.columns;
  if (columns->empty()) {
    derived = columns_from_table_attrs(table.attrs);
    columns = &derived;
  }
  if (!columns->empty()) {
    writer.key("columns") += '[';
    bool first = true;
    for (const ast::TableColumn& column : *columns) {
      if (!first) out.push_back(',');
      first = false;
      write_table_column(out, column);
    }
    out.push_back(']');
  }
  write_separator_widths(writer, table);
  if (table.caption) {
    writer.key("caption") += '[';
    encoder.push_deferred(table_after_caption, &table, task.depth);
    encoder.schedule_inlines(*table.caption, task.depth);
    return;
  }
  // A short caption can be set without a caption, so the next function still has to run.
  table_after_caption(encoder, task);
}

void row_tail(Encoder& encoder, const EncodeTask& task) {
  const auto& row = task.as<ast::TableRow>();
  Writer(encoder.out).optional_usize("continuationLines", row.continuation_lines);
  write_attrs_pos_close(encoder.out, &row.attrs, &row.pos);
}

void cell_tail(Encoder& encoder, const EncodeTask& task) {
  const auto& cell = task.as<ast::TableCell>();
  Writer writer(encoder.out);
  if (cell.span) writer.string("span", *cell.span == ast::CellSpan::Row ? "rowspan" : "colspan");
  writer.optional_usize("colspan", cell.colspan);
  writer.optional_usize("rowspan", cell.rowspan);
  if (cell.align) writer.string("align", align_word(*cell.align));
  if (cell.valign) writer.string("valign", valign_word(*cell.valign));
  write_attrs_pos_close(encoder.out, &cell.attrs, &cell.pos);
}

}  // namespace

void encode_table_task(Encoder& encoder, const ast::Table& table, uint32_t depth) {
  encoder.out += "{\"type\":\"table\",\"rows\":[";
  encoder.push_deferred(table_after_rows, &table, depth);
  encoder.schedule(table.rows, EncodeTask::Kind::TableRow, depth);
}

void encode_table_row_task(Encoder& encoder, const ast::TableRow& row, uint32_t depth) {
  encoder.out += "{\"type\":\"table_row\",\"cells\":[";
  encoder.push_deferred(row_tail, &row, depth);
  encoder.schedule(row.cells, EncodeTask::Kind::TableCell, depth);
}

void encode_table_cell_task(Encoder& encoder, const ast::TableCell& cell, uint32_t depth) {
  std::string& out = encoder.out;
  out += "{\"type\":\"table_cell\",\"header\":";
  write_bool(out, cell.header);
  // Queued ahead of either kind of content, so one tail serves both branches.
  encoder.push_deferred(cell_tail, &cell, depth);
  // Exactly one of the two keys is written, as the reader demands. A cell without blocks gets
  // "children" even when that list is empty.
  if (cell.blocks) {
    out += ",\"blocks\":[";
    encoder.schedule_blocks(*cell.blocks, depth);
  } else {
    out += ",\"children\":[";
    encoder.schedule_inlines(cell.children, depth);
  }
}

void write_table_column(std::string& out, const ast::TableColumn& column) {
  out.push_back('{');
  // The flag marks an object that has no member yet, so the first key gets no leading comma. The
  // other writers here continue after a member already written.
  Writer writer(out, true);
  if (column.align) writer.string("align", align_word(*column.align));
  if (column.valign) writer.string("valign", valign_word(*column.valign));
  if (column.width) write_width(writer.key("width"), *column.width);
  out.push_back('}');
}

void write_separator_widths(Writer& writer, const ast::Table& table) {
  if (!table.separator_widths) return;
  std::string& out = writer.key("separatorWidths");
  out.push_back('[');
  bool first = true;
  for (const uint64_t width : *table.separator_widths) {
    if (!first) out.push_back(',');
    first = false;
    write_usize(out, width);
  }
  out.push_back(']');
}

// The three row counts and the bodies array are written even when zero or empty, because the
// reader requires them. Attributes appear only when set.
void write_row_groups(std::string& out, const ast::TableRowGroups& groups) {
  out += "{\"headRows\":";
  write_usize(out, groups.head_rows);
  out += ",\"bodies\":[";
  bool first = true;
  for (const ast::TableBodyGroup& body : groups.bodies) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"headRows\":";
    write_usize(out, body.head_rows);
    out += ",\"bodyRows\":";
    write_usize(out, body.body_rows);
    // Each body is an object of its own, so it gets its own writer, which continues after
    // bodyRows.
    Writer writer(out);
    writer.optional_usize("rowHeadColumns", body.row_head_columns);
    write_attrs_field(writer, body.attrs);
    out.push_back('}');
  }
  out += "],\"footRows\":";
  write_usize(out, groups.foot_rows);
  Writer writer(out);
  if (groups.head_attrs) write_attrs(writer.key("headAttrs"), *groups.head_attrs);
  if (groups.foot_attrs) write_attrs(writer.key("footAttrs"), *groups.foot_attrs);
  out.push_back('}');
}

void write_width(std::string& out, double width) {
  // Positional notation of any finite double is at most 17 significant digits plus up to 308
  // integer or 324 fraction zeros.
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, width, std::chars_format::fixed);
  if (result.ec != std::errc()) panic("a column width does not fit its conversion buffer");
  // std::to_chars adds no terminating zero, so result.ptr is what marks the end of the digits.
  out.append(buffer, result.ptr);
}

}  // namespace tovel::ast_json
