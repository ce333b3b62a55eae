/*
 * Byte scans serve the ASCII trims and Unicode helpers the White_Space ones; the last two
 * functions clean up text, one into a new string, the other in place.
 */
#include "render/text/text_output.h"

#include "base/unicode.h"

namespace tovel::render_text {
namespace {

// Testing single bytes cannot split a UTF-8 character, since the callers' sets are ASCII and no
// byte of a multi-byte sequence is. If everything is trimmed, `begin` reaches `end` and the view
// is empty.
template <class Trimmed>
std::string_view trim_bytes(std::string_view text, Trimmed trimmed) noexcept {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && trimmed(text[begin])) ++begin;
  while (end > begin && trimmed(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

std::string_view trim_spaces_and_line_feeds(std::string_view text) noexcept {
  return trim_bytes(text, [](char c) { return c == ' ' || c == '\n'; });
}

std::string_view trim_line_space(std::string_view text) noexcept {
  return trim_bytes(text, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

std::string_view trim_white_space(std::string_view text) noexcept {
  return unicode::trim_white_space(text);
}

std::string_view trim_white_space_end(std::string_view text) noexcept {
  // The end of the last character that is not White_Space, found walking forwards: UTF-8 is
  // decoded reliably only in that direction.
  std::size_t kept_end = 0;
  for (std::size_t at = 0; at < text.size();) {
    // White space moves `at` but not `kept_end`, so it survives only when another character
    // follows: "a b " ends with `kept_end` 3.
    const std::size_t space = unicode::white_space_length_at(text, at);
    if (space > 0) {
      at += space;
      continue;
    }
    at += unicode::decode_utf8(text, at).length;
    kept_end = at;
  }
  return text.substr(0, kept_end);
}

std::string cap_line_feed_runs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;
  for (char c : text) {
    if (c == '\n') {
      if (++run > 2) continue;
    } else {
      run = 0;
    }
    out += c;
  }
  return out;
}

// A U+0000 that is no placeholder becomes a space too.
void spaces_for_placeholders(std::string& text) noexcept {
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
}

}  // namespace tovel::render_text
