// Hash headings and thematic breaks: the line tests that the dispatcher, the paragraph
// interruption rules and the other line scanners share, so that they always agree.
//
// Both constructs are one line. A heading is one to six "#" at the very start of the line,
// a space, and text; there is no underlined form and no closing run. A thematic break is a
// run of three or more of one of "*", "-", "_" followed only by blanks.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "model/ast.h"
#include "model/options.h"
#include "parse/block/line_cursor.h"

namespace tovel::parse {

struct HeadingLine {
  std::uint8_t level = 0;
  std::string_view text;  // after the spaces that follow the run; trailing blanks kept
};

// The level and text of a heading line, or nothing.
std::optional<HeadingLine> detect_heading(std::string_view line) noexcept;

// True exactly when `detect_heading` accepts the line.
bool heading_content_starts(std::string_view line) noexcept;

// True for a thematic break line.
bool detect_thematic_break(std::string_view line) noexcept;

// The heading on the cursor's line, whose level and text `detect_heading` found; the cursor
// moves to the next line.
ast::BlockNode parse_heading_block(LineCursor& cursor, std::uint8_t level, std::string_view text,
                                   const Options& options);

}  // namespace tovel::parse
