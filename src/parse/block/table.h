// Pipe tables: rows of flush lines between pipes, continuation lines that begin with "+", an
// optional delimiter row that makes the first row the header, span-marker cells, and a
// caption.
//
// The builder reads rows until the first line that is no flush table start. Each row line and
// its continuation lines become one `TableRow`; each cell keeps the `CellInput` it was built
// from, so that continuation text written under a span marker can be handed to the cell that
// absorbs the marker and that cell parsed again with it.
//
// Invariants:
// - Rows keep their own cell counts; nothing pads or cuts a ragged table.
// - A row's `CellInput` list has one entry per cell of the row, in the same order.
// - No continuation text is lost: text in a cell index that the row line lacks is a wrap of
//   the row's last cell, and text under an absorbed span marker moves to its owner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/ast.h"
#include "model/options.h"
#include "parse/block/line_cursor.h"

namespace tovel::parse {

// The table that starts at the cursor's line (a table start); the cursor ends after its last
// row, continuation or caption line.
ast::BlockNode parse_table(LineCursor& cursor, const Options& options);

// Per delimiter cell: the number of "-" after trimming spaces.
std::vector<std::uint64_t> parse_delim_widths(const std::vector<std::string>& cells);

// Per delimiter cell: ":-:" Center, ":--" Left, "--:" Right, otherwise none.
std::vector<std::optional<ast::TableAlign>> parse_delim_aligns(
    const std::vector<std::string>& cells);

}  // namespace tovel::parse
