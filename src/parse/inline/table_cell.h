// The line wraps of a multi-line table cell, as the inline parser sees them.
//
// A pipe-table cell whose text continues on "+" lines is joined into one inline text; each
// place where a continuation was joined is a space in that text and is recorded in
// `CELL_WRAPS` for the one inline parse of the joined text. The inline parser asks
// `cell_wrap_at` at each space and turns a recorded wrap into a `CellWrap` node; for code
// spans and math it asks `verbatim_cell_wraps`, because their content keeps the space.
//
// Invariants:
// - `CELL_WRAPS` is sorted by strictly increasing offset and is empty outside the inline
//   parse of a joined cell; whoever fills it puts the previous list back afterwards.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ast.h"

namespace tovel::parse {

// (byte offset in the joined cell text, wrap) of the cell being inline-parsed.
extern thread_local std::vector<std::pair<std::size_t, ast::CellWrap>> CELL_WRAPS;

// A copy of the wrap recorded at exactly `offset`, or none.
std::optional<ast::CellWrap> cell_wrap_at(std::size_t offset);

// The wraps that fall inside the content of a code span whose backtick run starts at byte
// `start` of `text` (a text lying at offset `base` of the joined cell text), each at its code
// point index in `content`; none when there are none or the content is not found there.
std::optional<std::vector<ast::VerbatimCellWrap>> verbatim_cell_wraps(std::string_view text,
                                                                      std::size_t base,
                                                                      std::size_t start,
                                                                      std::string_view content);

}  // namespace tovel::parse
