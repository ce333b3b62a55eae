// The driver's checks that read the source text itself: braced comments that are really
// template tags ("braced-comment-in-a-template-source"), table attribute lines that disagree
// with the table row under them ("table-column-arity", "table-width-total",
// "table-column-overlap"), and alignment runs in table rows that lack their terminating space
// ("table-alignment-run-padding").
//
// Invariants:
// - Every position comes from the source itself, so nothing here fails.
// - Each check is one pass over the source; the template-tag scan runs only when the document
//   holds a delimited comment.
#pragma once

#include <string_view>

#include "lint/warning.h"
#include "model/ast.h"

namespace tovel::lint {

void collect_braced_comment_warnings(const ast::Document& document, const LintContext& context,
                                     Warnings& warnings);

void collect_table_line_warnings(std::string_view source, Warnings& warnings);

}  // namespace tovel::lint
