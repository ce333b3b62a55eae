#include "import/markdown_links.h"

#include <algorithm>

#include "base/chars.h"

namespace tovel::import {

namespace {

bool is_destination_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

// The bytes a destination keeps as they are.
bool keeps(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
    case '_':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string markdown_destination(std::string_view text, bool is_email) {
  if (std::all_of(text.begin(), text.end(), is_destination_white_space)) return std::string(text);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + (is_email ? 7 : 0));
  if (is_email) out += "mailto:";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (keeps(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool tasklist_extension_reaches(std::string_view source, std::size_t start, std::size_t end) {
  end = std::min(end, source.size());
  if (start >= end) return false;
  const std::size_t bracket = source.substr(start, end - start).find('[');
  if (bracket == std::string_view::npos) return false;
  const std::size_t open = start + bracket;
  const std::size_t feed = open == 0 ? std::string_view::npos : source.rfind('\n', open - 1);
  std::size_t at = feed == std::string_view::npos ? 0 : feed + 1;
  while (at < open && is_space_or_tab(source[at])) ++at;
  // The list marker.
  if (at < open && (source[at] == '-' || source[at] == '*' || source[at] == '+')) {
    ++at;
  } else {
    const std::size_t digits = at;
    while (at < open && parse::is_ascii_digit(source[at])) ++at;
    if (at == digits || at == open || (source[at] != '.' && source[at] != ')')) return false;
    ++at;
  }
  // At least one blank, and only blanks, up to the "[".
  if (at == open) return false;
  for (; at < open; ++at) {
    if (!is_space_or_tab(source[at])) return false;
  }
  if (open + 1 >= source.size()) return false;
  const char inside = source[open + 1];
  if (inside != ' ' && inside != 'x' && inside != 'X') return false;
  return end < source.size() && is_space_or_tab(source[end]);
}

}  // namespace tovel::import
