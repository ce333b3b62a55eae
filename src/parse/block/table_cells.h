// One pipe-table cell: its head (header mark, alignment marker, attribute block or span
// marker), its text, and the continuation text that later "+" lines add to it.
//
// Continuation text is joined to the cell's own text with one space per piece, and each such
// joining space is recorded as a wrap in `CELL_WRAPS` (module `table_cell`) for the single
// inline parse of the joined text, so that the inline parser can emit `CellWrap` nodes, or
// record wraps inside code spans, exactly where an author broke the cell.
//
// Invariants:
// - `CELL_WRAPS` holds this cell's wraps only during its inline parse; the previous list is
//   put back on every way out.
// - Wrap offsets are byte offsets into the joined text; `VerbatimCellWrap` offsets are code
//   point offsets into a verbatim inline's content. The two never mix.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/ast.h"
#include "model/options.h"
#include "parse/block/line_cursor.h"

namespace tovel::parse {

// The text that one continuation line contributes to one cell.
struct CellFragment {
  std::string text;              // the line's cell text, spaces trimmed; never empty
  std::uint64_t line = 0;        // 1-based index of the continuation line within its row
  std::uint64_t row_offset = 0;  // of the cell the text was written in, from its owner
  std::uint64_t col_offset = 0;
  std::optional<ast::Pos> wrap_pos;  // the "+" that begins the continuation line
  std::optional<ast::Pos> pipe_pos;  // the pipe that opens the fragment's cell on that line
  std::optional<LineAnchor> anchor;  // source line and column of the text's first character
  friend bool operator==(const CellFragment&, const CellFragment&) = default;
};

// What one cell of a row was built from, kept so that the cell can be rebuilt after span
// markers have handed it their continuation text.
struct CellInput {
  std::optional<LineAnchor> anchor;  // of the raw text's first character (positions on)
  std::string text;                  // the raw cell text as split
  std::vector<CellFragment> fragments;
};

// The cell read from its raw text and continuation fragments.
ast::TableCell parse_table_cell(std::string_view raw, const Options& options,
                                const CellInput& input, std::span<const CellFragment> fragments);

// The inlines of a cell's content with its continuation fragments joined in.
ast::InlineList parse_cell_content(std::string_view content, const Options& options,
                                   std::optional<LineAnchor> anchor,
                                   std::span<const CellFragment> fragments);

}  // namespace tovel::parse
