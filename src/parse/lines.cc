/*
 * Line-level helpers that trim, measure, split and cut source text. Widths are counted in columns
 * with tab stops every four, while slicing works on bytes. Most results are views into the
 * caller's text and live only as long as it does; the column cutters return owned strings, because
 * a tab that is cut in part has to be replaced by spaces.
 */
#include "parse/lines.h"

#include <cstring>

namespace tovel::parse {

std::string_view trim_ascii_start(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size() && is_blank_char(s[i])) ++i;
  return s.substr(i);
}

std::string_view trim_ascii_end(std::string_view s) noexcept {
  std::size_t n = s.size();
  while (n > 0 && is_blank_char(s[n - 1])) --n;
  return s.substr(0, n);
}

std::string_view trim_ascii(std::string_view s) noexcept {
  return trim_ascii_end(trim_ascii_start(s));
}

bool is_blank_line(std::string_view s) noexcept {
  for (char c : s) {
    if (!is_blank_char(c)) return false;
  }
  return true;
}

std::size_t indentation_width(std::string_view line) noexcept {
  std::size_t column = 0;
  for (char c : line) {
    if (c == ' ') {
      ++column;
    } else if (c == '\t') {
      // A tab moves to the next multiple of four: from column 1 to 4, from column 4 to 8.
      column = column - column % 4 + 4;
    } else {
      break;
    }
  }
  return column;
}

std::string_view strip_lazy_marker(std::string_view line) noexcept {
  // The cut is a fixed three bytes, so it depends on the marker being exactly that long.
  if (line.size() > 2 && line.starts_with(LAZY_LINE_MARKER)) return line.substr(3);
  return line;
}


std::size_t char_count(std::string_view s) noexcept {
  std::size_t count = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // A final line feed adds no empty line after it, and an empty text gives no lines.
  while (start < text.size()) {
    const void* hit = std::memchr(text.data() + start, '\n', text.size() - start);
    if (hit == nullptr) {
      lines.push_back(text.substr(start));
      break;
    }
    const std::size_t lf = static_cast<const char*>(hit) - text.data();
    std::size_t end = lf;
    // Only one CR directly before the LF is dropped; a CR ending an unterminated last line stays.
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

std::string strip_leading_columns(std::string_view line, std::size_t n) {
  if (n == 0) return std::string(line);
  std::size_t column = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (column >= n) return std::string(line.substr(i));
    const char c = line[i];
    if (c == ' ') {
      ++column;
    } else if (c == '\t') {
      column = column - column % 4 + 4;
      // The tab reaches past the cut, so its remaining columns come back as spaces: "\tx" with n =
      // 2 gives two spaces and "x".
      if (column > n) {
        std::string out(column - n, ' ');
        out.append(line.substr(i + 1));
        return out;
      }
    } else {
      return std::string(line.substr(i));
    }
  }
  return std::string();
}

// A tab that crosses column `n` is removed whole and counts as one removed character. Only with
// `pad` are its surplus columns restored: "\tx" with n = 2 gives two spaces and "x", without `pad`
// just "x".
SlicedColumns slice_columns_mapped(std::string_view line, std::size_t n, bool pad) {
  if (line.empty() || n == 0) return {std::string(line), 0, 0};
  std::size_t column = 0;
  std::size_t i = 0;
  while (i < line.size() && column < n) {
    const char c = line[i];
    if (c == ' ') {
      ++column;
    } else if (c == '\t') {
      column = column - column % 4 + 4;
    } else {
      break;
    }
    ++i;
  }
  SlicedColumns out;
  out.chars_removed = i;
  if (pad && column > n) {
    out.padding_added = column - n;
    out.text.assign(out.padding_added, ' ');
  }
  out.text.append(line.substr(i));
  return out;
}

}  // namespace tovel::parse
