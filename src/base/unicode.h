// Unicode services of the engine: UTF-8 decoding and encoding, NFC, the full lower- and
// upper-case mappings and the general category of a code point.
//
// NFC and the simple case mappings come from utf8proc. utf8proc maps case one code point to
// one code point only, so the one unconditional one-to-many lower-case mapping (U+0130 LATIN
// CAPITAL LETTER I WITH DOT ABOVE to "i" and U+0307) is added here, and so are the one-to-many
// upper-case mappings (a table that scripts/gen_full_uppercase.py generates). General
// categories come from the table that scripts/gen_unicode_categories.py generates from
// Unicode 16.0, which is newer than the data of the system's libraries.
//
// Invariants:
// - Every function is pure and safe on any thread; nothing here fails or throws apart from
//   allocation.
// - Text is UTF-8. A byte that does not start a well-formed sequence (an overlong form, a
//   surrogate, a code point above U+10FFFF, a cut-off sequence) decodes as U+FFFD covering
//   that one byte, so a walk always advances and never reads past the end.
// - Text whose code points all lie below U+0300 is already in NFC and is copied without
//   calling into utf8proc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovel::unicode {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One decoded code point and the number of bytes it took (1 to 4).
struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 0;
};

// Decodes the code point that starts at byte `pos` of `text` (`pos < text.size()`).
Decoded decode_utf8(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of `c`; a surrogate or a value above U+10FFFF is written as U+FFFD.
void append_utf8(std::string& out, char32_t c);

// True when every byte is below 0x80.
bool is_ascii(std::string_view text);

// True when the whole text is well-formed UTF-8 (no byte that `decode_utf8` reads as a
// one-byte U+FFFD).
bool is_well_formed_utf8(std::string_view text);

// The canonical composition (NFC) of the text. Ill-formed input is returned unchanged.
std::string to_nfc(std::string_view text);

// Appends the full lower-case mapping of `c` (one or two code points).
void append_lowercase(std::string& out, char32_t c);

// The text with every code point replaced by its full lower-case mapping.
std::string to_lowercase(std::string_view text);

// Appends the full upper-case mapping of `c` (one to three code points: U+00DF gives "SS").
void append_uppercase(std::string& out, char32_t c);

// The text with every code point replaced by its full upper-case mapping.
std::string to_uppercase(std::string_view text);

// The Unicode general categories, in the order the generated table numbers them.
// clang-format off
enum class Category : std::uint8_t {
  Lu, Ll, Lt, Lm, Lo,
  Mn, Mc, Me,
  Nd, Nl, No,
  Pc, Pd, Ps, Pe, Pi, Pf, Po,
  Sm, Sc, Sk, So,
  Zs, Zl, Zp,
  Cc, Cf, Cs, Co, Cn,
};
// clang-format on

// The Unicode 16.0 general category of `c`; Cn for unassigned code points and values above
// U+10FFFF.
Category general_category(char32_t c);

// True for the numeric categories Nd, Nl and No.
bool is_numeric(char32_t c);

// The Unicode White_Space property (25 code points).
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Byte length of the White_Space character that starts at byte `pos` of UTF-8 text, or 0 when
// none does (also when `pos` is at or past the end).
std::size_t white_space_length_at(std::string_view text, std::size_t pos) noexcept;

// Byte length of the text's leading run of White_Space characters.
std::size_t white_space_prefix(std::string_view text) noexcept;

// The text without its leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace tovel::unicode
