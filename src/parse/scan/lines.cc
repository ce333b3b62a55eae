#include "parse/scan/lines.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace tovel::parse {

namespace {

// Eight bytes at a time where the byte order lets the first differing byte be found from the
// low end of the word; byte by byte elsewhere.
constexpr bool kWordScan = std::endian::native == std::endian::little;

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7Fu;
constexpr std::uint64_t kHighs = 0x8080808080808080u;

std::uint64_t load_word(const char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The high bit of every zero byte of `x`, and of no other byte (no carry crosses a byte).
constexpr std::uint64_t zero_bytes(std::uint64_t x) noexcept {
  return ~(((x & kLows) + kLows) | x | kLows);
}

// The end of the run of spaces that starts at `i`.
std::size_t space_run_end(std::string_view s, std::size_t i) noexcept {
  if constexpr (kWordScan) {
    for (; i + 8 <= s.size(); i += 8) {
      const std::uint64_t other = load_word(s.data() + i) ^ (kOnes * ' ');
      if (other != 0) return i + static_cast<std::size_t>(std::countr_zero(other) >> 3);
    }
  }
  while (i < s.size() && s[i] == ' ') ++i;
  return i;
}

}  // namespace

std::size_t leading_blank_run(std::string_view s) noexcept {
  std::size_t i = 0;
  if constexpr (kWordScan) {
    for (; i + 8 <= s.size(); i += 8) {
      const std::uint64_t word = load_word(s.data() + i);
      const std::uint64_t blank =
          zero_bytes(word ^ (kOnes * ' ')) | zero_bytes(word ^ (kOnes * '\t'));
      if (blank != kHighs) {
        return i + static_cast<std::size_t>(std::countr_zero(~blank & kHighs) >> 3);
      }
    }
  }
  while (i < s.size() && is_blank_char(s[i])) ++i;
  return i;
}

Indentation leading_indentation(std::string_view line) noexcept {
  Indentation out;
  std::size_t i = 0;
  while (true) {
    if constexpr (kWordScan) {
      // Eight spaces, or eight tabs (each moving to the next multiple of 4), in one step.
      if (i + 8 <= line.size()) {
        const std::uint64_t word = load_word(line.data() + i);
        if (word == kOnes * ' ') {
          out.width += 8;
          i += 8;
          continue;
        }
        if (word == kOnes * '\t') {
          out.width = (out.width / 4 + 8) * 4;
          i += 8;
          continue;
        }
      }
    }
    if (i >= line.size()) break;
    if (line[i] == ' ') {
      ++out.width;
    } else if (line[i] == '\t') {
      out.width = out.width - out.width % 4 + 4;
    } else {
      break;
    }
    ++i;
  }
  out.bytes = i;
  return out;
}

std::string_view trim_ascii_start(std::string_view s) noexcept {
  return s.substr(leading_blank_bytes(s));
}

std::string_view trim_ascii_end(std::string_view s) noexcept {
  std::size_t n = s.size();
  while (n > 0 && is_blank_char(s[n - 1])) --n;
  return s.substr(0, n);
}

std::string_view trim_ascii(std::string_view s) noexcept {
  return trim_ascii_end(trim_ascii_start(s));
}

bool is_blank_line(std::string_view s) noexcept { return leading_blank_bytes(s) == s.size(); }

std::size_t indentation_width(std::string_view line) noexcept {
  return leading_indentation(line).width;
}

std::string_view strip_lazy_marker(std::string_view line) noexcept {
  if (line.size() > 2 && line.starts_with(LAZY_LINE_MARKER)) return line.substr(3);
  return line;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  // Counted first: every collected body is split again for its own parse, and most hold a
  // line or two, which growing the list one line at a time would allocate twice for.
  std::vector<std::string_view> lines;
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t start = 0;
  while (start < text.size()) {
    const void* hit = std::memchr(text.data() + start, '\n', text.size() - start);
    if (hit == nullptr) {
      lines.push_back(text.substr(start));
      break;
    }
    const std::size_t lf = static_cast<const char*>(hit) - text.data();
    std::size_t end = lf;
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
      // The run of spaces up to column n in one step.
      const std::size_t end = space_run_end(line.substr(0, i + (n - column)), i);
      column += end - i;
      i = end - 1;
    } else if (c == '\t') {
      column = column - column % 4 + 4;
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

SlicedColumns slice_columns_mapped(std::string_view line, std::size_t n, bool pad) {
  if (line.empty() || n == 0) return {std::string(line), 0, 0};
  std::size_t column = 0;
  std::size_t i = 0;
  while (i < line.size() && column < n) {
    const char c = line[i];
    if (c == ' ') {
      // The run of spaces up to column n in one step.
      const std::size_t end = space_run_end(line.substr(0, i + (n - column)), i);
      column += end - i;
      i = end;
      continue;
    }
    if (c == '\t') {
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
