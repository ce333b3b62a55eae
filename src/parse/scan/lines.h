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

#include "base/chars.h"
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
// bytes at a time. Most lines asked open with another byte: they are answered inline.
std::size_t leading_blank_run(std::string_view s) noexcept;
inline std::size_t leading_blank_bytes(std::string_view s) noexcept {
  return starts_with_blank(s) ? leading_blank_run(s) : 0;
}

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

// Byte length of the line's leading run of `c`.
inline std::size_t leading_run(std::string_view line, char c) noexcept {
  std::size_t run = 0;
  while (run < line.size() && line[run] == c) ++run;
  return run;
}

// Byte length of the leading run of "%" (a comment line's opener when it is two or more).
inline std::size_t leading_percent_run(std::string_view line) noexcept {
  return leading_run(line, '%');
}

// The byte offset of `part` in `whole`; `part` must be a slice of `whole`.
inline std::size_t offset_in(std::string_view whole, std::string_view part) noexcept {
  return static_cast<std::size_t>(part.data() - whole.data());
}

// ":: " and something that is not blank after it: a definition term line.
inline bool is_term_shape(std::string_view line) noexcept {
  return line.starts_with(":: ") && !is_blank_line(line.substr(3));
}

// ":" then one or more spaces (a tab right after the colon does not count), then, after any
// further blanks, something that is not blank: a definition description line.
inline bool is_description_shape(std::string_view line) noexcept {
  if (line.size() < 2 || line[0] != ':' || line[1] != ' ') return false;
  return !is_blank_line(line.substr(1));
}

// "+" at the first byte, then blanks only: a list or definition continuation line.
inline bool is_plus_line(std::string_view line) noexcept {
  return line.starts_with('+') && is_blank_line(line.substr(1));
}

// "^", a space, and after the spaces that follow something that is not blank: a caption line.
inline bool is_caption_line(std::string_view line) noexcept {
  return line.starts_with("^ ") && !is_blank_line(line.substr(2));
}

// ">" alone or followed by a space: a line that opens with a block quote marker.
inline bool starts_with_quote_marker(std::string_view text) noexcept {
  return text.starts_with('>') && (text.size() == 1 || text[1] == ' ');
}

// A body that is the "{empty}" marker alone, trailing spaces, tabs and line feeds aside.
inline bool is_empty_marker(std::string_view text) noexcept {
  const std::size_t end = text.find_last_not_of(" \t\n");
  return end != std::string_view::npos && text.substr(0, end + 1) == "{empty}";
}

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

// Cuts a text into lines: at each LF, with a CR directly before the LF dropped too; an LF at
// the very end adds no empty last line, and an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// Removes up to `n` columns of leading indentation. A tab that straddles column `n` leaves
// the columns it covers beyond `n` as spaces; a non-blank character met first ends the cut.
std::string strip_leading_columns(std::string_view line, std::size_t n);

// The same cut, reporting what it did so that callers can keep line maps in step.
struct SlicedColumns {
  std::string text;
  std::size_t chars_removed = 0;  // whitespace characters walked
  std::size_t padding_added = 0;  // spaces inserted for a straddling tab (only with `pad`)
  friend bool operator==(const SlicedColumns&, const SlicedColumns&) = default;
};
SlicedColumns slice_columns_mapped(std::string_view line, std::size_t n, bool pad);

}  // namespace tovel::parse
