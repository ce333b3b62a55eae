// Table helpers for the linter: the byte ranges of a row's cells, cut exactly as the table
// builder cuts them, so that warnings land on the cells the parser actually read.
//
// Both functions take one row line as the linter passes it (not trimmed: a leading "|" counts
// only as the line's first byte) and return byte offsets into that line. They build nothing
// and keep no state.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace tovel::parse {

// For every cell of the row, the byte range [start, end) of its raw text in the line.
std::vector<std::pair<std::size_t, std::size_t>> lint_table_cell_ranges(std::string_view line);

// For every cell whose raw text begins with an attribute block directly followed by an
// alignment-marker character (a head the cell parser refuses): the cell's start offset and
// the length of the attribute block plus the marker character. Empty for a line that is no
// table start.
std::vector<std::pair<std::size_t, std::size_t>> lint_reversed_cell_markers(std::string_view line);

}  // namespace tovel::parse
