/*
 * Decodes, encodes, normalizes, case-maps and classifies UTF-8 text. The case conversions walk the
 * text with `decode_utf8`, advance by the length it reports and append each mapped code point to
 * the output. Categories and one-to-many upper-case mappings are found by binary search in
 * generated tables, so those tables must stay sorted. The white-space functions work on bytes
 * without decoding.
 */
#include "base/unicode.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tovel::unicode {
namespace {

// Each entry packs the first code point of a range above a 5-bit category number.
// `general_category` needs the entries in ascending order.
constexpr std::uint32_t kCategoryRanges[] = {
#include "base/unicode_categories.inc"
};

// The lead byte of U+0300, the first code point that can take part in a composition or has a
// decomposition that NFC changes; every lead byte below it starts an earlier code point.
constexpr unsigned char kFirstComposingLead = 0xCC;

}  // namespace

Decoded decode_utf8(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t left = text.size() - pos;
  const unsigned char b0 = s[pos];
  if (b0 < 0x80) return {b0, 1};
  // Length 1 makes the caller resume at the very next byte, so a valid character after a broken
  // sequence is still read.
  const Decoded bad{kReplacementCharacter, 1};
  // Tests the bound before reading the byte, so a sequence cut off by the end of the text counts
  // as ill-formed.
  auto cont = [&](std::size_t i) { return i < left && (s[pos + i] & 0xC0) == 0x80; };
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return bad;
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (s[pos + 1] & 0x3F)), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return bad;
    // For example, E2 82 AC gives 0x2000 | 0x80 | 0x2C, which is U+20AC.
    const char32_t c = ((b0 & 0x0F) << 12) | ((s[pos + 1] & 0x3F) << 6) | (s[pos + 2] & 0x3F);
    // Catches overlong forms, such as E0 9F BF for U+07FF, and encoded surrogates.
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return bad;
    return {c, 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return bad;
    const char32_t c = ((b0 & 0x07) << 18) | ((s[pos + 1] & 0x3F) << 12) |
                       ((s[pos + 2] & 0x3F) << 6) | (s[pos + 3] & 0x3F);
    // F0 can start an overlong form, and F4 can go past the last code point: F4 90 80 80 would be
    // 0x110000.
    if (c < 0x10000 || c > 0x10FFFF) return bad;
    return {c, 4};
  }
  return bad;
}

bool is_well_formed_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Decoded decoded = decode_utf8(text, pos);
    // ASCII was handled above, so length 1 can only mean an ill-formed byte. A U+FFFD really
    // present in the text (EF BF BD) has length 3 and passes.
    if (decoded.length == 1) return false;
    pos += decoded.length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementCharacter;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    const char bytes[] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 2);
  } else if (c < 0x10000) {
    const char bytes[] = {static_cast<char>(0xE0 | (c >> 12)),
                          static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[] = {
        static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 4);
  }
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char b) { return static_cast<unsigned char>(b) < 0x80; });
}

std::string to_nfc(std::string_view text) {
  const bool may_change = std::any_of(text.begin(), text.end(), [](char b) {
    return static_cast<unsigned char>(b) >= kFirstComposingLead;
  });
  if (!may_change) return std::string(text);
  utf8proc_uint8_t* composed = nullptr;
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &composed,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // utf8proc allocates the result with malloc, so it is released with free, also when the copy
  // below throws.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(composed, &std::free);
  // A negative length is utf8proc's error code, for instance for invalid UTF-8.
  if (length < 0) return std::string(text);
  return std::string(reinterpret_cast<const char*>(composed), static_cast<std::size_t>(length));
}

void append_lowercase(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    return;
  }
  // The only lower-case mapping to more than one code point that holds in every context.
  if (c == 0x0130) {
    out.append("i\u0307");
    return;
  }
  append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
}

std::string to_lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each ill-formed byte turns into a three-byte U+FFFD, so the result can be longer than the
  // reserved size.
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_utf8(text, pos);
    append_lowercase(out, d.code_point);
    pos += d.length;
  }
  return out;
}

namespace {

struct FullUppercase {
  char32_t code_point;
  const char* mapping;
};
// Must be sorted by code point for the search in `append_uppercase`. Each mapping is
// NUL-terminated and appended whole.
constexpr FullUppercase kFullUppercase[] = {
#include "base/full_uppercase.inc"
};

}  // namespace

void append_uppercase(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c));
    return;
  }
  const auto* it = std::lower_bound(
      std::begin(kFullUppercase), std::end(kFullUppercase), c,
      [](const FullUppercase& entry, char32_t key) { return entry.code_point < key; });
  // The table takes precedence; utf8proc is asked only for code points without an entry here.
  if (it != std::end(kFullUppercase) && it->code_point == c) {
    out.append(it->mapping);
    return;
  }
  append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
}

std::string to_uppercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_utf8(text, pos);
    append_uppercase(out, d.code_point);
    pos += d.length;
  }
  return out;
}

Category general_category(char32_t c) {
  // Must come before the shift, which would push the high bits of a very large value out of 32
  // bits.
  if (c > 0x10FFFF) return Category::Cn;
  // The last range that starts at or before `c`; the first range starts at U+0000.
  const std::uint32_t key = (static_cast<std::uint32_t>(c) << 5) | 0x1F;
  // The low bits of `key` are all ones, so a range starting exactly at `c` does not exceed it,
  // whatever its category. For U+0041 the key is 0x83F, and the entry before the result is the
  // range that holds it.
  const auto* it = std::upper_bound(std::begin(kCategoryRanges), std::end(kCategoryRanges), key);
  return static_cast<Category>(*(it - 1) & 0x1F);
}

bool is_numeric(char32_t c) {
  const Category category = general_category(c);
  return category == Category::Nd || category == Category::Nl || category == Category::No;
}

std::size_t white_space_length_at(std::string_view text, std::size_t pos) noexcept {
  // Decided on the bytes: every White_Space character is one to three bytes long.
  const auto byte = [&](std::size_t k) -> unsigned {
    // Past the end this reads as 0, which matches none of the trailing bytes tested below, so a
    // cut-off character counts as no white space.
    return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
  };
  if (pos >= text.size()) return 0;
  const unsigned b0 = byte(pos);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  if (b0 < 0x80) return 0;
  const unsigned b1 = byte(pos + 1);
  if (b0 == 0xC2) return b1 == 0x85 || b1 == 0xA0 ? 2 : 0;  // U+0085, U+00A0
  const unsigned b2 = byte(pos + 2);
  if (b0 == 0xE1) return b1 == 0x9A && b2 == 0x80 ? 3 : 0;  // U+1680
  if (b0 == 0xE3) return b1 == 0x80 && b2 == 0x80 ? 3 : 0;  // U+3000
  if (b0 != 0xE2) return 0;
  if (b1 == 0x80) {
    // U+2000..U+200A, U+2028, U+2029, U+202F
    return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
  }
  return b1 == 0x81 && b2 == 0x9F ? 3 : 0;  // U+205F
}

std::size_t white_space_prefix(std::string_view text) noexcept {
  std::size_t pos = 0;
  while (std::size_t n = white_space_length_at(text, pos)) pos += n;
  return pos;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  text.remove_prefix(white_space_prefix(text));
  // A White_Space character ends the text when its last one to three bytes form one.
  for (;;) {
    std::size_t width = 0;
    for (std::size_t w = 1; w <= 3 && w <= text.size(); ++w) {
      // The character must end exactly at the end of the text. With a final C2 A0, width 1 sees
      // only A0 and fails, then width 2 matches.
      if (white_space_length_at(text, text.size() - w) == w) {
        width = w;
        break;
      }
    }
    // Each further round removes at least one byte, so the loop ends, at the latest on empty text.
    if (width == 0) return text;
    text.remove_suffix(width);
  }
}

}  // namespace tovel::unicode
