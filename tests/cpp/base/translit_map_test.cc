/*
 * Checks the table that `translit` looks code points up in, from three sides: sampled
 * replacements, code points that must have none, and the number of entries in each block. The
 * counts are added up and compared with `kTranslitEntries`, so adding or removing an entry means
 * updating both the block's count and that constant.
 */
#include "base/translit_map.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace tovel::translit_map_tests {
namespace {

// One code point may give several characters. The fractions begin with a space, so "2" followed by
// U+00BC reads "2 1/4" and not "21/4".
TEST(Translit, GivenRows) {
  struct Case {
    char32_t c;
    std::string_view replacement;
  };
  const Case cases[] = {
      // Letters with diacritics keep their base letter and case.
      {0x00C0, "A"},
      {0x0100, "A"},
      {0x00E7, "c"},
      {0x1E0C, "D"},
      {0x00DC, "U"},
      // Ligatures and special letters.
      {0x00C6, "AE"},
      {0x00DF, "ss"},
      {0x00DE, "TH"},
      {0x0152, "OE"},
      {0x0132, "IJ"},
      {0x01C4, "DZ"},
      {0x1E9E, "SS"},
      // Cyrillic, one letter each.
      {0x0416, "Z"},
      {0x0425, "H"},
      {0x0427, "C"},
      {0x0429, "S"},
      {0x042E, "U"},
      {0x042F, "A"},
      {0x044B, "y"},
      {0x044A, "\""},
      {0x044C, "'"},
      {0x04D4, "AE"},
      // Punctuation and spaces.
      {0x00A0, " "},
      {0x2000, " "},
      {0x200A, " "},
      {0x2010, "-"},
      {0x2015, "-"},
      {0x2016, "||"},
      {0x201E, ",,"},
      {0x2026, "..."},
      {0x2039, "<"},
      {0x00AB, "<<"},
      {0x00BF, "?"},
      {0x00D7, "*"},
      {0x00F7, "/"},
      // Fractions and symbols.
      {0x00BC, " 1/4"},
      {0x00BD, " 1/2"},
      {0x00BE, " 3/4"},
      {0x00A9, "(C)"},
      {0x00AE, "(R)"},
      {0x00B1, "+/-"},
      {0x2116, "No"},
      {0x2121, "TEL"},
      {0x213B, "FAX"},
      {0x2117, "(P)"},
      {0x20A3, "Fr."},
      {0x20B9, "Rs"},
      {0x2100, "a/c"},
  };
  for (const Case& c : cases) {
    // The cast makes a failure print the code point as a hex number, as C++20 does not allow a
    // char32_t on a narrow stream.
    EXPECT_EQ(translit(c.c), std::optional(c.replacement))
        << std::hex << static_cast<uint32_t>(c.c);
  }
}

// A missing entry is nullopt, not an empty string. 0x110000 lies beyond Unicode's last code point
// and must give the same answer.
TEST(Translit, NoEntry) {
  // Gaps inside the covered blocks, the first and last code points around the table, ASCII,
  // and characters of uncovered scripts.
  for (char32_t c : {0x00A2, 0x00A5, 0x00A8, 0x0184, 0x0185, 0x0186, 0x042A, 0x042C, 0x0000, 0x0041,
                     0x009F, 0x2149 + 1, 0x65E5, 0x10FFFF, 0x110000}) {
    EXPECT_EQ(translit(c), std::nullopt) << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(Translit, EntriesPerBlock) {
  struct Block {
    char32_t first;
    char32_t last;
    int entries;
  };
  const Block blocks[] = {
      {0x00A0, 0x00FF, 76},  {0x0100, 0x01FF, 222}, {0x0200, 0x02AB, 113},
      {0x0400, 0x04F9, 144}, {0x1E00, 0x1EFF, 255},
  };
  int total = 0;
  for (const Block& block : blocks) {
    int entries = 0;
    // has_value() adds 1 or 0. In the last block 255 of 256 code points have an entry, so it has a
    // single gap.
    for (char32_t c = block.first; c <= block.last; ++c) entries += translit(c).has_value();
    EXPECT_EQ(entries, block.entries) << std::hex << static_cast<uint32_t>(block.first);
    total += entries;
  }
  int punctuation = 0;
  for (char32_t c = 0x2000; c <= 0x205F; ++c) punctuation += translit(c).has_value();
  for (char32_t c = 0x20A0; c <= 0x20BA; ++c) punctuation += translit(c).has_value();
  EXPECT_EQ(punctuation, 49);
  int letterlike = 0;
  for (char32_t c = 0x2100; c <= 0x2149; ++c) letterlike += translit(c).has_value();
  EXPECT_EQ(letterlike, 44);
  // The blocks give 76 + 222 + 113 + 144 + 255 = 810, and 810 + 49 + 44 = 903. An entry outside
  // the ranges counted here, but included in the constant, would make the two sides differ.
  EXPECT_EQ(total + punctuation + letterlike, static_cast<int>(kTranslitEntries));
}

}  // namespace
}  // namespace tovel::translit_map_tests
