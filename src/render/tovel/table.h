// The table writer: one `Table` block as a canonical pipe table, one line per row with its
// continuation lines under it, an optional separator row under the first row and an optional
// caption line last; and the caption line that other captioned blocks share.
//
// Invariants:
// - Cell text is one line: line breaks inside a cell are written as spaces, and cell wraps
//   travel as markers (the session's opener, row,line,col, U+0003) that only this writer
//   resolves into continuation lines. A cell whose own text holds the opener is never read
//   as markers: without markers its text is kept as it is, beside them the write starts
//   again with an opener free in the document.
// - Every continuation grid is bounded by the row's cells and its own count, which is checked
//   against the work the row really needs before any grid is built.
// - What cannot be spelled is recorded as a refusal; only the refusals that make the whole
//   table meaningless stop it early with the empty text.
#pragma once

#include <optional>
#include <string>

#include "model/ast.h"

namespace tovel::render_tovel {

class RenderSession;
struct TovelContext;

// The table block: its column and row-group keys prepared, its attribute block above it.
std::string render_table_block(RenderSession& session, const ast::Table& table,
                               TovelContext& context);

// The table's lines joined by "\n"; empty for a table without rows or caption.
std::string render_table(RenderSession& session, const ast::Table& table, TovelContext& context);

// "^ " and the written caption, or nothing for a caption that writes as blanks only.
std::optional<std::string> caption_row(RenderSession& session, const ast::InlineList& caption,
                                       TovelContext& context);

}  // namespace tovel::render_tovel
