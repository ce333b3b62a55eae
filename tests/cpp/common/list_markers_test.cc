// List marker spelling shared by the canonical and Markdown writers and the carrier import:
// every numbering style, the bound of roman numerals, and when adjacent lists would merge.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/list_markers.h"
#include "model/ast.h"

namespace tovel::common {
namespace {

TEST(ListMarkers, MarkersOfEveryStyle) {
  using T = ast::OrderedListType;
  struct Case {
    uint64_t number;
    std::optional<T> style;
    std::optional<std::string> expected;
  };
  // Letters go round after "z": 28 is 26 + 2 and gives "b" again. The decimal rows reach the
  // largest unsigned 64-bit value, which a signed type could not hold.
  const Case cases[] = {
      {9, std::nullopt, "9"},
      {0, std::nullopt, "0"},
      {18446744073709551615ull, std::nullopt, "18446744073709551615"},
      {1, T::LowerAlpha, "a"},
      {28, T::LowerAlpha, "b"},
      {26, T::UpperAlpha, "Z"},
      {14, T::UpperRoman, "XIV"},
      {1994, T::LowerRoman, "mcmxciv"},
      {4000, T::UpperRoman, "MMMM"},
      {kRomanMarkerMax, T::UpperRoman, "MMMMMMMMMCMXCIX"},
      // Beyond the bound, and at 0, a roman numeral has no spelling at all.
      {kRomanMarkerMax + 1, T::UpperRoman, std::nullopt},
      {18446744073709551615ull, T::LowerRoman, std::nullopt},
      {0, T::UpperRoman, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ordered_marker(c.number, c.style), c.expected) << c.number;

  // A start reads back when its marker, read on its own, gives the same number: 26 is "z", but 27
  // is "a" again, which reads as 1.
  EXPECT_TRUE(start_reads_back(26, T::LowerAlpha));
  EXPECT_FALSE(start_reads_back(27, T::LowerAlpha));
  // Neither letters nor roman numerals can express 0; plain digits can, as the last check shows.
  EXPECT_FALSE(start_reads_back(0, T::UpperAlpha));
  EXPECT_FALSE(start_reads_back(0, T::LowerRoman));
  EXPECT_FALSE(start_reads_back(kRomanMarkerMax + 1, T::UpperRoman));
  EXPECT_TRUE(start_reads_back(0, std::nullopt));
}

TEST(ListMarkers, AdjacentListsMerge) {
  using T = ast::OrderedListType;
  auto bullets = [](char32_t bullet) {
    return ast::List{.items = {ast::ListItem{}}, .bullet_char = bullet};
  };
  auto ordered = [](std::optional<T> style, std::optional<uint64_t> start, size_t items = 1) {
    return ast::List{.ordered = true,
                     .items = std::vector<ast::ListItem>(items),
                     .start = start,
                     .ol_type = style};
  };
  // Same bullet as the plain list, so the checkbox alone keeps the two apart.
  ast::List task = bullets(U'-');
  task.items[0].checked = true;
  struct Case {
    ast::List a, b;
    bool merges;
  };
  // The mixed ordered rows turn on spelling: 5 is "v", a lone lower-case letter that fits a
  // lower-case alpha list, while 2 is "ii" and upper-case 5 is "V". One item at alpha 3 is "c",
  // also roman 100, so "ci" (101) carries on from it. A lone roman "i" is also alpha 9, so "j"
  // (10) can follow. Decimal starts 3 and 7 merge despite the gap.
  const Case cases[] = {
      {bullets(U'-'), bullets(U'-'), true},
      {bullets(U'-'), bullets(U'*'), false},
      {bullets(U'-'), task, false},
      {bullets(U'-'), ordered(std::nullopt, std::nullopt), false},
      {ordered(T::LowerAlpha, std::nullopt, 2), ordered(T::LowerRoman, 5), true},
      {ordered(T::LowerAlpha, std::nullopt, 2), ordered(T::LowerRoman, 2), false},
      {ordered(T::LowerAlpha, std::nullopt), ordered(T::UpperRoman, 5), false},
      {ordered(T::LowerAlpha, 3), ordered(T::LowerRoman, 101), true},
      {ordered(T::LowerRoman, std::nullopt, 2), ordered(T::LowerAlpha, 9), true},
      {ordered(T::LowerRoman, std::nullopt), ordered(T::LowerAlpha, 10), true},
      {ordered(std::nullopt, 3), ordered(std::nullopt, 7), true},
  };
  for (const Case& c : cases) EXPECT_EQ(lists_would_merge(c.a, c.b), c.merges);
}

}  // namespace
}  // namespace tovel::common
