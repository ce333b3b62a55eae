/*
 * Reads a bracketed run by scanning forward from its "[" and counting nested brackets, stepping
 * over escapes, code spans and editorial comments whole.
 */
#include "parse/brackets.h"

namespace tovel::parse {

namespace {

std::size_t backtick_run(std::string_view text, std::size_t i) {
  std::size_t n = 0;
  while (i + n < text.size() && text[i + n] == '`') ++n;
  return n;
}

}  // namespace

std::optional<std::pair<std::string, std::size_t>> read_bracketed(std::string_view text,
                                                                 std::size_t pos) {
  if (pos >= text.size() || text[pos] != '[') return std::nullopt;
  std::size_t depth = 0;
  std::size_t i = pos + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\') {
      i += 2;
    } else if (c == '[') {
      ++depth;
      ++i;
    } else if (c == ']') {
      if (depth == 0) {
        // Only the outer pair is stripped: "[a[b]]" read at 0 gives "a[b]" and offset 6.
        return std::pair(std::string(text.substr(pos + 1, i - pos - 1)), i + 1);
      }
      --depth;
      ++i;
    } else if (c == '`') {
      const std::size_t run = backtick_run(text, i);
      std::size_t j = i + run;
      while (true) {
        const std::size_t next = text.find('`', j);
        // An unclosed code run fails the whole read, even if a "]" follows.
        if (next == std::string_view::npos) return std::nullopt;
        const std::size_t other = backtick_run(text, next);
        j = next + other;
        // A run of another length is code content, so the search resumes after it.
        if (other == run) break;
      }
      i = j;
    } else if (c == '{' && i + 1 < text.size() && text[i + 1] == '#') {
      const std::size_t close = text.find("#}", i + 2);
      // An unclosed "{#" is plain text: only the "{" is skipped and brackets after it still count.
      i = close == std::string_view::npos ? i + 1 : close + 2;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

}  // namespace tovel::parse
