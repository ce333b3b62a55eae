#include "base/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tovel::unicode::unicode_tests {
namespace {

using namespace std::string_literals;

TEST(Utf8, DecodesWellFormedAndReplacesIllFormedBytesOneAtATime) {
  const std::string text = "a\u00E9\u20AC\U0001F600";
  std::size_t pos = 0;
  std::u32string seen;
  while (pos < text.size()) {
    const Decoded d = decode_utf8(text, pos);
    seen.push_back(d.code_point);
    pos += d.length;
  }
  EXPECT_EQ(seen, U"a\u00E9\u20AC\U0001F600");

  struct Case {
    std::string bytes;
    const char* why;
  };
  const Case bad[] = {
      {"\x80", "a lone continuation byte"},
      {"\xC0\xAF", "an overlong form"},
      {"\xE0\x80\xAF", "an overlong three-byte form"},
      {"\xED\xA0\x80", "a surrogate"},
      {"\xF4\x90\x80\x80", "beyond U+10FFFF"},
      {"\xE2\x82", "a sequence cut off by the end"},
      {"\xFF", "a byte that never starts a sequence"},
  };
  for (const Case& c : bad) {
    const Decoded d = decode_utf8(c.bytes, 0);
    EXPECT_EQ(d.code_point, kReplacementCharacter) << c.why;
    EXPECT_EQ(d.length, 1u) << c.why;
  }
}

TEST(Utf8, EncodesEveryLengthAndReplacesNonScalars) {
  std::string out;
  for (char32_t c : {U'\0', U'A', U'\u00E9', U'\u20AC', U'\U0001F600'}) append_utf8(out, c);
  EXPECT_EQ(out, "\0A\u00E9\u20AC\U0001F600"s);
  out.clear();
  append_utf8(out, 0xD800);
  append_utf8(out, 0x110000);
  EXPECT_EQ(out, "\uFFFD\uFFFD");
}

TEST(Nfc, ComposesAndReordersMarks) {
  EXPECT_EQ(to_nfc("e\u0301"), "\u00E9");
  EXPECT_EQ(to_nfc("U\u0308ni\u0308code"), "\u00DCn\u00EFcode");
  // Canonical ordering: dot below (class 220) goes before the acute (230), then composes.
  EXPECT_EQ(to_nfc("s\u0307\u0323"), "\u1E69");
  // Singletons are replaced: OHM SIGN is GREEK CAPITAL LETTER OMEGA in NFC.
  EXPECT_EQ(to_nfc("\u2126"), "\u03A9");
  // Hangul jamo compose into a syllable.
  EXPECT_EQ(to_nfc("\u1100\u1161"), "\uAC00");
  // Already composed text, ASCII and NUL bytes pass unchanged.
  EXPECT_EQ(to_nfc("Stra\u00DFe"), "Stra\u00DFe");
  EXPECT_EQ(to_nfc("a\0e\u0301"s), "a\0\u00E9"s);
  EXPECT_EQ(to_nfc(""), "");
  // Ill-formed text is left as it is rather than cut short.
  EXPECT_EQ(to_nfc("e\u0301\xFF"), "e\u0301\xFF");
}

TEST(Lowercase, FullMappingIncludingDottedCapitalI) {
  EXPECT_EQ(to_lowercase("\u0130stanbul"), "i\u0307stanbul");
  EXPECT_EQ(to_lowercase("\u00C9T\u00C9 \u0416 \u03A3\u03A9 \u1E9E"),
            "\u00E9t\u00E9 \u0436 \u03C3\u03C9 \u00DF");
  // Characters without a lower-case form, and lower-case ones, stay.
  EXPECT_EQ(to_lowercase("\u00DF \u65E5 - 1"), "\u00DF \u65E5 - 1");
  // U+0130 is the only one-to-many mapping: its lower-case form is two code points, three
  // bytes, where every other mapping keeps one code point.
  std::string out;
  append_lowercase(out, 0x0130);
  EXPECT_EQ(out.size(), 3u);
}

TEST(Categories, FromTheUnicode16Table) {
  struct Case {
    char32_t c;
    Category category;
  };
  const Case cases[] = {
      {U'\0', Category::Cc},
      {U'A', Category::Lu},
      {U'a', Category::Ll},
      {U'5', Category::Nd},
      {U' ', Category::Zs},
      {U'-', Category::Pd},
      {0x00B2, Category::No},
      {0x00BD, Category::No},
      {0x2167, Category::Nl},
      {0x0663, Category::Nd},
      {0x01C5, Category::Lt},
      {0x0301, Category::Mn},
      {0x200B, Category::Cf},
      {0x20AC, Category::Sc},
      {0xD800, Category::Cs},
      {0xE000, Category::Co},
      {0x0378, Category::Cn},
      {0x10FFFF, Category::Cn},
      {0x110000, Category::Cn},
      {0x10FFFD, Category::Co},
      // Added in Unicode 16.0: CYRILLIC CAPITAL LETTER TJE and GARAY DIGIT ZERO.
      {0x1C89, Category::Lu},
      {0x10D40, Category::Nd},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(general_category(c.c), c.category) << std::hex << static_cast<uint32_t>(c.c);
  }
  EXPECT_TRUE(is_numeric(U'7'));
  EXPECT_TRUE(is_numeric(0x00BD));
  EXPECT_TRUE(is_numeric(0x2167));
  EXPECT_FALSE(is_numeric(U'x'));
  EXPECT_FALSE(is_numeric(0x00B1));
}

}  // namespace
}  // namespace tovel::unicode::unicode_tests

namespace tovel::unicode::unicode_tests {
namespace {

TEST(WhiteSpace, TheTwentyFiveCodePointsAndTrimming) {
  int count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (!is_white_space(c)) continue;
    ++count;
    std::string text;
    append_utf8(text, c);
    EXPECT_EQ(white_space_length_at(text, 0), text.size()) << static_cast<std::uint32_t>(c);
  }
  EXPECT_EQ(count, 25);
  // Neither the zero-width space nor U+FEFF is white space.
  EXPECT_EQ(white_space_length_at("\xE2\x80\x8B", 0), 0u);
  EXPECT_EQ(white_space_length_at("\xEF\xBB\xBF", 0), 0u);
  EXPECT_EQ(white_space_length_at("a", 1), 0u);
  EXPECT_EQ(white_space_prefix(" \t\xC2\xA0" "a "), 4u);
  EXPECT_EQ(trim_white_space("\xE3\x80\x80 25 \xE2\x80\xAF\n"), "25");
  EXPECT_EQ(trim_white_space(" \xE2\x80\x8B "), "\xE2\x80\x8B");
  EXPECT_EQ(trim_white_space("\xC2\xA0"), "");
  // A cut-off sequence at the end is not white space.
  EXPECT_EQ(trim_white_space("a\xE2\x80"), "a\xE2\x80");
}

}  // namespace
}  // namespace tovel::unicode::unicode_tests
