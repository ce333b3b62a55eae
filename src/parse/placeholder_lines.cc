/*
 * Recognises a trimmed line made of "%%" and one of the two current placeholder characters, and
 * returns that character's index in the pair.
 */
#include "parse/placeholder_lines.h"

#include "parse/driver.h"
#include "parse/lines.h"

namespace tovel::parse {

namespace {

// A private-use character is three bytes of UTF-8.
bool is_char(std::string_view text, char32_t c) {
  // The exact size rejects trailing text; U+E005, for example, must be the bytes EE 80 85.
  return text.size() == 3 && static_cast<unsigned char>(text[0]) == (0xE0 | (c >> 12)) &&
         static_cast<unsigned char>(text[1]) == (0x80 | ((c >> 6) & 0x3F)) &&
         static_cast<unsigned char>(text[2]) == (0x80 | (c & 0x3F));
}

}  // namespace

std::optional<int> placeholder_kind(std::string_view line) {
  const std::string_view text = trim_ascii(line);
  if (!text.starts_with("%%")) return std::nullopt;
  const std::string_view mark = text.substr(2);
  for (int kind = 0; kind < 2; ++kind) {
    const char32_t c = PLACEHOLDERS[kind];
    // Only code points in this range can take three UTF-8 bytes.
    if (c >= 0x800 && c <= 0xFFFF && is_char(mark, c)) return kind;
  }
  return std::nullopt;
}

}  // namespace tovel::parse
