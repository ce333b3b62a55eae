// The AST JSON writer: a `Document` as compact AST JSON text, the form that `parse_json`
// returns and `parse` hands to Python's JSON loader.
//
// The text is one object: "type" "document", "children" (the front matter object first when
// there is one, then the top-level blocks and the "footnote" definition objects in reading
// order) and "srcByteLength". Node objects begin with "type" and end with "attrs" and "pos".
//
// Invariants:
// - Documents the format cannot represent are refused before a single byte is written: a
//   section level outside 1 to 6, or a table cell with both inline children and blocks.
// - The writer streams: it builds no intermediate tree and never recurses per node, so trees
//   of any depth need only constant native stack. A node more than 607 levels deep makes the
//   whole call fail with `DepthLimit` (the partial text is discarded).
// - The document is only borrowed and never changed.
#pragma once

#include <expected>
#include <string>

#include "model/ast.h"
#include "ast_json/error.h"

namespace tovel::ast_json {

// The JSON text, or the refusal (`InvalidAst` for the two structural rules, `DepthLimit` for a
// tree too deep to write).
std::expected<std::string, AstJsonError> try_to_json(const ast::Document& document);

// The same for callers that only pass freshly parsed documents, where a refusal is a defect:
// it stops the engine with "AST JSON encoding failed: " and the error's debug form.
std::string to_json(const ast::Document& document);

}  // namespace tovel::ast_json
