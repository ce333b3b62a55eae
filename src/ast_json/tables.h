// Table objects of the AST JSON writer: the table (a block, and also a figure's target), its
// rows and cells as encoder steps, and the small records (columns, separator widths, row
// groups) that the table's tail writes directly.
#pragma once

#include <cstdint>
#include <string>

#include "model/ast.h"
#include "ast_json/encoder.h"
#include "ast_json/values.h"

namespace tovel::ast_json {

// Writes {"type":"table","rows":[ and schedules the rows, "]" and the table's tail.
void encode_table_task(Encoder& encoder, const ast::Table& table, uint32_t depth);
void encode_table_row_task(Encoder& encoder, const ast::TableRow& row, uint32_t depth);
void encode_table_cell_task(Encoder& encoder, const ast::TableCell& cell, uint32_t depth);

// A column object: "align", "valign" and "width" as far as set; possibly "{}".
void write_table_column(std::string& out, const ast::TableColumn& column);
// The "separatorWidths" member, when set.
void write_separator_widths(Writer& writer, const ast::Table& table);
// The row groups object.
void write_row_groups(std::string& out, const ast::TableRowGroups& groups);

// Appends a column width: the shortest decimal digits that read back as the same double, in
// positional notation without an exponent (1 is "1", a half "0.5").
void write_width(std::string& out, double width);

}  // namespace tovel::ast_json
