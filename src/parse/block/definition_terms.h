// Definition terms that run over several lines.
//
// A term line may be followed by lines that continue it the way lazy lines continue a
// paragraph. `fold_term` gathers them, keeps indented "%%" comment lines apart from the text,
// and turns the whole term into its inline children.
//
// Invariants:
// - The first part of a term is always the text of the term line itself; every later part is
//   a folded text run or a comment taken from an indented comment line.
// - Each text run is inline-parsed on its own, so no inline construct spans a comment line.
// - Consecutive parts are separated by one `SoftBreak`, positioned only when both of its
//   neighbours are.
// - The cursor is left on the first line that ends the term; nothing fails.
#pragma once

#include <optional>
#include <string>

#include "model/ast.h"
#include "model/options.h"
#include "parse/block/line_cursor.h"

namespace tovel::parse {

// Appends to `out` the inline children of the term whose text (the term line after its
// marker, trimmed) is `term_text`, folding the lines that continue it; `anchor` is where that
// text begins in the source, when positions are on.
void fold_term(ast::InlineList& out, LineCursor& cursor, const Options& options,
               std::string term_text, std::optional<LineAnchor> anchor);

}  // namespace tovel::parse
