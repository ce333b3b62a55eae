// Line functions shared by the whole block parser.
//
// Every block and list parser looks at lines through these few functions, so that "blank",
// "indented" and "cut n columns" mean the same thing everywhere:
// - A blank character is U+0020 or U+0009 only, never other white space; a blank line is
//   empty or holds blank characters only.
// - Indentation width counts a space as 1 and moves a tab to the next multiple of 4.
// - Lines are byte slices of UTF-8 text without their line break; "characters" are Unicode
//   scalar values, counted as the bytes that do not continue a sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"

namespace tovel::parse {

// The three bytes NUL, "L", NUL that the item-body collector writes in front of a lazy
// continuation line. Source normalisation turns every authored NUL into U+FFFD, so the marker
// never occurs in author text.
inline constexpr std::string_view LAZY_LINE_MARKER{"\0L\0", 3};

inline constexpr bool is_blank_char(char c) noexcept { return c == ' ' || c == '\t'; }

// True when the line's first byte is a space or a tab.
inline constexpr bool starts_with_blank(std::string_view line) noexcept {
  return !line.empty() && is_blank_char(line.front());
}

// Byte length of the leading run of blank characters. Deeply nested bodies hold lines with
// hundreds of columns of indentation, asked about at every level, so the run is read eight
// bytes at a time.
std::size_t leading_blank_bytes(std::string_view s) noexcept;

// A line's indentation in one pass: its width in columns (as `indentation_width`) and the
// byte length of its leading blanks, so that the text after them is `line.substr(bytes)`.
struct Indentation {
  std::size_t width = 0;
  std::size_t bytes = 0;
  friend bool operator==(const Indentation&, const Indentation&) = default;
};
Indentation leading_indentation(std::string_view line) noexcept;

// `s` without its leading and trailing blank characters.
std::string_view trim_ascii(std::string_view s) noexcept;
std::string_view trim_ascii_start(std::string_view s) noexcept;
std::string_view trim_ascii_end(std::string_view s) noexcept;

// True when `s` is empty or holds blank characters only.
bool is_blank_line(std::string_view s) noexcept;

// Indentation width of the line's leading blanks: a space counts 1, a tab moves to the next
// multiple of 4.
std::size_t indentation_width(std::string_view line) noexcept;

// The line without a leading lazy-line marker; the marker is only recognised on lines longer
// than 2 bytes.
std::string_view strip_lazy_marker(std::string_view line) noexcept;

// Byte length of the text's leading run of characters with the Unicode White_Space property.
inline std::size_t unicode_white_space_prefix(std::string_view text) noexcept {
  return unicode::white_space_prefix(text);
}

// Number of characters (code points) of UTF-8 text.
std::size_t char_count(std::string_view s) noexcept;

// Cuts a text into lines: at each LF, with a CR directly before the LF dropped too; an LF at
// the very end adds no empty last line, and an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// Removes up to `n` columns of leading indentation. A tab that straddles column `n` leaves
// the columns it covers beyond `n` as spaces; a non-blank character met first ends the cut.
std::string strip_leading_columns(std::string_view line, std::size_t n);

// The same cut, reporting what it did so that callers can keep line maps in step.
struct SlicedColumns {
  std::string text;
  std::size_t chars_removed = 0;   // whitespace characters walked
  std::size_t padding_added = 0;   // spaces inserted for a straddling tab (only with `pad`)
  friend bool operator==(const SlicedColumns&, const SlicedColumns&) = default;
};
SlicedColumns slice_columns_mapped(std::string_view line, std::size_t n, bool pad);

}  // namespace tovel::parse
