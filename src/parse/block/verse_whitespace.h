// Whitespace of verse lines.
//
// A line block keeps the author's spacing: a run of blanks that is not a single space between
// words becomes that many NUL characters (one per column the run covers, tabs stopping at
// multiples of 4), which the inline parser turns into no-break spaces. A single space between
// words stays a space, and a single trailing space goes.
//
// The optional column map ties every character of the result to the character of the line
// it stands for, so that inline positions can be traced back through the rewriting.
//
// Invariants:
// - With a map, exactly one entry is appended per character of the result, plus one final
//   entry (exact, the line's character count).
// - An entry is exact unless it stands for (part of) a run that holds a tab.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovel::parse {

// Per character of an expanded line: (exact, index of the source character in the line).
using VerseColumnMap = std::vector<std::pair<bool, std::size_t>>;

// The verse line with its blank runs rewritten; entries are appended to `map` when given.
std::string expand_line_block_ws(std::string_view text, VerseColumnMap* map);

}  // namespace tovel::parse
