// Character helpers shared by the inline parser's readers.
//
// The inline parser works on bytes of valid UTF-8 (source normalisation guarantees it); these
// helpers classify the few characters whose meaning the grammar fixes and step over whole
// characters where the grammar needs one. None of them allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tovel::parse {

constexpr bool is_ascii_upper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_lower(char c) noexcept { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_letter(char c) noexcept { return is_ascii_lower(c) || is_ascii_upper(c); }
constexpr bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alnum(char c) noexcept { return is_ascii_letter(c) || is_ascii_digit(c); }

// The byte with A to Z lowered; every other byte unchanged.
constexpr char ascii_lowered(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when `text` with A to Z lowered equals `lower` byte for byte: a comparison that ignores
// ASCII case when `lower` is written in lower case.
constexpr bool ascii_lowered_equals(std::string_view text, std::string_view lower) noexcept {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lowered(text[i]) != lower[i]) return false;
  }
  return true;
}

// A byte of a name (an inline marker's or an attribute's): an ASCII letter or digit, "_" or
// "-".
constexpr bool is_name_byte(char c) noexcept { return is_ascii_alnum(c) || c == '_' || c == '-'; }

// A space, tab, line feed or carriage return: the bytes that may not stand next to an inline
// marker on the side it binds to.
constexpr bool is_blank_byte(char c) noexcept {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// The 32 printable ASCII characters that are neither letters, digits nor the space.
constexpr bool is_ascii_punctuation(char c) noexcept {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

// The Unicode White_Space property (25 code points).
constexpr bool is_unicode_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Bytes of the UTF-8 character whose first byte is `lead` (1 for a stray continuation byte,
// so that a walk always advances).
constexpr std::size_t utf8_width(char lead) noexcept {
  const auto b = static_cast<unsigned char>(lead);
  if (b < 0xC0) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  return 4;
}

// True when `offset` starts a character (or is the end of the text).
constexpr bool is_char_boundary(std::string_view text, std::size_t offset) noexcept {
  if (offset >= text.size()) return offset == text.size();
  return (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

// Number of characters (code points) of UTF-8 text: the bytes that do not continue a
// sequence.
std::size_t char_count(std::string_view s) noexcept;

// The character starting at `offset` and its width in bytes.
struct DecodedChar {
  char32_t cp = 0;
  std::size_t width = 0;
};
DecodedChar decode_char_at(std::string_view text, std::size_t offset) noexcept;

// The last character of the text, if any.
std::optional<char32_t> last_char(std::string_view text) noexcept;

// The text without leading and trailing White_Space characters.
std::string_view trim_unicode_white_space(std::string_view text) noexcept;

// True when the text holds a character that is not White_Space.
bool has_non_white_space(std::string_view text) noexcept;

}  // namespace tovel::parse
