/*
 * Resolves backslash escapes in one left-to-right pass.
 */
#include "parse/links.h"

namespace tovel::parse {

namespace {

constexpr bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

}  // namespace

std::string unescape_title(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Stepping onto the escaped character keeps it from starting another escape: two backslashes
    // and "*" become one backslash and "*".
    if (text[i] == '\\' && i + 1 < text.size() && is_ascii_punctuation(text[i + 1])) ++i;
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace tovel::parse
