// The line-based rule family: the source cut into lines, compared with what the parsed tree
// says those lines hold.
//
// The parser never fails: text that an author meant as a construct but that does not parse as
// one becomes paragraph text, is cut off from its list item, or opens another container than
// meant. `collect` learns from one walk of the tree which lines hold code, headings,
// paragraphs, list items, quotes, tables and colon-fenced containers and which bytes were read
// as plain text, then runs the rules over the raw lines: the spellings of other markup
// languages and the per-line rules, list item indentation, colon fences and the declared
// language version.
//
// Conventions: line numbers count from 1; byte offsets are offsets into the UTF-8 source; a
// visual column counts every tab to the next multiple of 4 and every other code point as 1; a
// warning's column counts code points from 1.
//
// Invariants:
// - `collect` appends warnings and changes none already in the list; it reads the
//   "definition-term-block-folded" warnings already there (their lines are left alone).
// - Positions outside the text are tolerated: missing lines contribute nothing, columns and
//   offsets past a line's end are capped at its end, and `emit` drops a warning on a line that
//   does not exist. Slices always fall on code point boundaries.
// - The tree and inline walks use explicit stacks; line and span lookups are binary searches;
//   every rule is one pass over the lines (see the rule files for what each keeps to stay
//   linear on hostile input).
// - The patterns are compiled once per process and only read afterwards.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "lint/warning.h"
#include "model/ast.h"

namespace tovel::lint::source_rules {

// One source line: its text without the break, where it starts in the source, and for a line
// that is not pure ASCII the byte offset of each of its code points.
struct Line {
  std::string_view text;
  std::size_t start = 0;
  std::optional<std::vector<std::size_t>> char_offsets;

  static Line make(std::string_view text, std::size_t start);

  // The number of code points before byte `offset` (at most the line's length).
  std::size_t code_points_before(std::size_t offset) const;
};

// The source cut at every LF, CR LF and lone CR; the text after the last break is a line too.
std::vector<Line> cut_lines(std::string_view source);

// Appends a warning on line `line_number` from byte `offset` of the line (capped at its end)
// for `length` bytes (capped at its end); nothing when the line does not exist.
void emit(Warnings& warnings, std::span<const Line> lines, std::size_t line_number,
          std::size_t offset, std::size_t length, std::string_view rule, std::string_view message);

// The line after at most `depth` quote markers (blanks, then ">" ending the line or followed
// by a space) and the blanks after them, with the byte length of what was stepped over.
std::pair<std::string_view, std::size_t> quoted_view(std::string_view line, std::size_t depth);

// The text after every leading container prefix: quote markers, list markers (with an
// attribute block and a task box), description markers and footnote labels. Blanks after the
// last prefix stay.
std::string_view container_view(std::string_view text);

// The visual width of `text`: a tab moves to the next multiple of 4, any other code point
// adds 1.
std::size_t visual_width(std::string_view text);

// The family's entry; `warnings` is the driver's list.
void collect(std::string_view source, const ast::Document& document, const LintContext& context,
             Warnings& warnings);

}  // namespace tovel::lint::source_rules
