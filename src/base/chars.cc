/*
 * Reads UTF-8 text by whole characters, from either end. The trimming and searching functions rest
 * on `decode_char_at`, whose width is at least 1, so forward walks always advance; backward walks
 * step over continuation bytes to find the lead byte.
 */
#include "base/chars.h"

namespace tovel::parse {

// `offset` must lie inside the text, since its byte is read at once.
DecodedChar decode_char_at(std::string_view text, std::size_t offset) noexcept {
  const auto b0 = static_cast<unsigned char>(text[offset]);
  std::size_t width = utf8_width(text[offset]);
  // A sequence cut short by the end of the text is read as a single byte.
  if (offset + width > text.size()) width = 1;
  if (width == 1) return {b0, 1};
  // The mask keeps the lead byte's payload: for C3 A9 the width is 2 and the mask 0x1F, and (3 <<
  // 6) | 0x29 gives U+00E9.
  char32_t cp = b0 & (0x7F >> width);
  for (std::size_t k = 1; k < width; ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[offset + k]) & 0x3F);
  }
  return {cp, width};
}

std::optional<char32_t> last_char(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  std::size_t start = text.size() - 1;
  while (start > 0 && !is_char_boundary(text, start)) --start;
  return decode_char_at(text, start).cp;
}

std::string_view trim_unicode_white_space(std::string_view text) noexcept {
  std::size_t start = 0;
  while (start < text.size()) {
    const DecodedChar c = decode_char_at(text, start);
    if (!is_unicode_white_space(c.cp)) break;
    start += c.width;
  }
  std::size_t end = text.size();
  // For text of white space alone `start` is already at the end, so the result is empty.
  while (end > start) {
    std::size_t lead = end - 1;
    while (lead > start && !is_char_boundary(text, lead)) --lead;
    if (!is_unicode_white_space(decode_char_at(text, lead).cp)) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

bool has_non_white_space(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar c = decode_char_at(text, i);
    if (!is_unicode_white_space(c.cp)) return true;
    i += c.width;
  }
  return false;
}

std::size_t char_count(std::string_view s) noexcept {
  std::size_t count = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace tovel::parse
