// The line tests of pipe tables and the splitter that cuts one row into raw cells.
//
// A pipe table is a run of flush lines between pipes. These tests only look at the text of
// one line; the rule that a table line starts at column 0 belongs to their callers. Block
// dispatch, paragraph interruption, the table builder, the lint helpers and the list and
// nested-body code all ask the same questions here, so that they agree on what a row is.
//
// Invariants:
// - Every function is pure; nothing is kept between calls.
// - A split never yields an empty cell list, and each cell's text is the bytes between the two
//   pipes that bound it, exactly as written: the separating pipes are the only bytes dropped.
// - `CellSlice::start` and `end` count code points of the split text, not bytes; code that
//   needs bytes converts them (the lint helpers keep an offsets table for that).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::parse {

// A character of a cell's marker run (alignment and span marks): "<", ">", "?", "^", "v" or
// "~".
constexpr bool is_cell_marker_char(char c) noexcept {
  return c == '<' || c == '>' || c == '?' || c == '^' || c == 'v' || c == '~';
}

// One raw cell of a row.
struct CellSlice {
  std::string text;          // between the bounding pipes, untrimmed, escapes kept
  std::size_t start_cp = 0;  // code point index of the cell's first character
  std::size_t end_cp = 0;    // code point index of the pipe that ends it, or the text length
  friend bool operator==(const CellSlice&, const CellSlice&) = default;
};

struct CellSplit {
  std::vector<CellSlice> cells;  // never empty
  bool in_code = false;          // a code span is still open at the end of the text
  std::size_t open_run = 0;      // the backtick run that opened it (when `in_code`)
  std::size_t last_cell = 0;     // cells.size() - 1
};

// True when the (trimmed) line can open or continue a pipe table as an ordinary row: it
// starts with "|" and ends with "|", or with "|" directly followed by an attribute block.
bool is_table_start(std::string_view line);

// True when the trimmed line is a continuation row: at least 3 bytes, "+" first, "|" last.
bool is_table_continuation(std::string_view line);

// True when the line is a delimiter (alignment) row: every cell is an optional ":", one or
// more "-" and an optional ":", spaces around allowed.
bool is_delim_row(std::string_view line);

// Cuts a row's inner text (outer pipes removed) into cells. A code span keeps its pipes; the
// seed lets a code span left open by the previous line of the same row run on in cell
// `seed_cell` (every caller but the table builder passes no seed: false, 0, 0).
CellSplit split_table_cells_seeded(std::string_view text, bool seed_in_code, std::size_t seed_run,
                                   std::size_t seed_cell);

// The texts of the cells of an unseeded split, in order.
std::vector<std::string> split_table_cells(std::string_view text);

// Spaces (U+0020 only) removed at both ends.
std::string_view trim_spaces(std::string_view s) noexcept;

// The text with one final "|" removed, unless an odd number of backslashes stands directly
// before it (an escaped pipe stays in the last cell).
std::string_view strip_unescaped_final_pipe(std::string_view text) noexcept;

}  // namespace tovel::parse
