// Columns of a table derived from its attributes, for tables whose model has no column list
// of its own: the comma-separated "aligns", "valigns" and "widths" attribute values, one
// piece per column.
#pragma once

#include <vector>

#include "model/ast.h"

namespace tovel::ast_json {

// The derived columns in index order; empty without attributes or without any of the three
// keys. Pieces are not trimmed: "a,,b" gives three pieces and an empty value one empty piece.
// Alignment words are compared exactly; a width piece is a percentage read by
// `table_width::fraction`. A piece that does not read gives no value for that field.
std::vector<ast::TableColumn> columns_from_table_attrs(const ast::OptAttrs& attrs);

}  // namespace tovel::ast_json
