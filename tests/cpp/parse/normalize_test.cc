#include "parse/normalize.h"

#include <gtest/gtest.h>

#include <string>

#include "parse/driver.h"
#include "parse/scan/placeholder_lines.h"
#include "base/slot_guard.h"
#include "model/source_positions.h"
#include "base/unicode.h"

namespace tovel::parse::normalize_tests {
namespace {

using namespace std::string_literals;

std::string utf8(char32_t c) {
  std::string out;
  unicode::append_utf8(out, c);
  return out;
}

TEST(NormalizeSource, RewritesLineEndsMarksAndNuls) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a\r\nb\rc", "a\nb\nc"},
      {"\r\r\n\n", "\n\n\n"},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},  // only a leading mark goes
      {"a\0b"s,
       "a\xEF\xBF\xBD"
       "b"},
      {"\xEF\xBB\xBF\0\r"s, "\xEF\xBF\xBD\n"},
      {"\xEF\xBB", "\xEF\xBB"},  // two bytes never start with the mark
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_source(c.in).view(), c.out) << c.in;
  }
}

TEST(NormalizeSource, BorrowsWhenNothingChanges) {
  const std::string plain = "line one\nline two\n";
  const NormalizedSource same = normalize_source(plain);
  EXPECT_FALSE(same.is_owned());
  EXPECT_EQ(same.view().data(), plain.data());

  // Dropping the leading mark alone is a narrower view, still no copy.
  const std::string marked = "\xEF\xBB\xBFtext";
  const NormalizedSource dropped = normalize_source(marked);
  EXPECT_FALSE(dropped.is_owned());
  EXPECT_EQ(dropped.view(), "text");

  EXPECT_FALSE(normalize_source("").is_owned());
  // A moved owned value still views its own text.
  NormalizedSource owned = normalize_source("a\rb");
  NormalizedSource moved = std::move(owned);
  EXPECT_TRUE(moved.is_owned());
  EXPECT_EQ(moved.view(), "a\nb");
}

TEST(NormalizeSource, NulGrowsTheTextByTwoBytes) {
  const std::string text(1000, '\0');
  EXPECT_EQ(normalize_source(text).view().size(), 3000u);
}

TEST(ChoosePlaceholders, TakesThePreferredOrTheFirstFreePair) {
  using Pair = std::array<char32_t, 2>;
  EXPECT_EQ(choose_placeholders("plain"), (Pair{0xE005, 0xE006}));
  EXPECT_EQ(choose_placeholders("x" + utf8(0xE006)), (Pair{0xE001, 0xE002}));
  EXPECT_EQ(choose_placeholders(utf8(0xE001) + utf8(0xE003) + utf8(0xE005)),
            (Pair{0xE006, 0xE007}));
  EXPECT_EQ(choose_placeholders(utf8(0xE001) + utf8(0xE003) + utf8(0xE006)),
            (Pair{0xE004, 0xE005}));
}

// Every second code point of the basic private-use area blocks every pair in it.
std::string fill_basic_private_use() {
  std::string text;
  for (char32_t c = 0xE001; c <= 0xF8FF; c += 2) text += utf8(c);
  return text;
}

TEST(ChoosePlaceholders, NeverPicksAnOccupiedCharacter) {
  using Pair = std::array<char32_t, 2>;
  std::string text = fill_basic_private_use();
  EXPECT_EQ(choose_placeholders(text), (Pair{0xF0000, 0xF0001}));

  text += utf8(0xF0001);
  EXPECT_EQ(choose_placeholders(text), (Pair{0xF0002, 0xF0003}));

  // A text that also fills the fifteenth plane moves on to the sixteenth.
  std::string both = fill_basic_private_use();
  for (char32_t c = 0xF0000; c <= 0xFFFFD; c += 2) both += utf8(c);
  EXPECT_EQ(choose_placeholders(both), (Pair{0x100000, 0x100001}));

  // With every private-use pair taken, any two characters the text lacks will do.
  for (char32_t c = 0x100000; c <= 0x10FFFD; c += 2) both += utf8(c);
  EXPECT_EQ(choose_placeholders(both), (Pair{0xE000, 0xE002}));
}

TEST(ChoosePlaceholders, AuthorLineIsNotAPlaceholderWhenThePairSpillsOver) {
  // The author's own "%%" followed by U+E005 is a comment line of the author, never a cut
  // definition, once the pair is chosen from the text.
  const std::string text = fill_basic_private_use() + "\n%%" + utf8(0xE005) + "\n";
  const std::array<char32_t, 2> pair = choose_placeholders(text);
  SlotGuard<std::array<char32_t, 2>> guard(PLACEHOLDERS, pair);
  EXPECT_EQ(placeholder_kind("%%" + utf8(0xE005)), std::nullopt);
  EXPECT_EQ(placeholder_kind("  %%" + utf8(pair[1]) + "\t"), 1);
  EXPECT_EQ(placeholder_kind("%%" + utf8(pair[0])), 0);
}

TEST(PlaceholderKind, ReadsOnlyAMarkOfThePair) {
  const std::string first = utf8(PLACEHOLDERS[0]);
  const std::string second = utf8(PLACEHOLDERS[1]);
  EXPECT_EQ(placeholder_kind("  %%" + second + "  "), 1);
  EXPECT_EQ(placeholder_kind("%%" + first), 0);
  EXPECT_EQ(placeholder_kind("%%"), std::nullopt);
  EXPECT_EQ(placeholder_kind("%%" + first + second), std::nullopt);
  EXPECT_EQ(placeholder_kind("% %" + first), std::nullopt);
  EXPECT_EQ(placeholder_kind("%%\xEE\x80"), std::nullopt);  // a cut-off character
}

TEST(SplitSourceLines, EndsLinesWhereThePositionTablesDo) {
  struct Case {
    std::string text;
    std::vector<std::string_view> lines;
  };
  const Case cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a\n", {"a", ""}},
      {"a\rb\r\nc\n\rd", {"a", "b", "c", "", "d"}},
      {"\r\r", {"", "", ""}},
      {"x\r\n", {"x", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_source_lines(c.text), c.lines) << c.text;
    EXPECT_EQ(split_source_lines(c.text).size(), ast::CodepointLineStarts::original(c.text).size())
        << c.text;
  }
}

}  // namespace
}  // namespace tovel::parse::normalize_tests
