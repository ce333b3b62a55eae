#include "parse/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tovel::parse {
namespace {

using namespace std::string_literals;

TEST(ParseLines, StripLeadingColumnsHonoursTabStops) {
  struct Case {
    std::string line;
    std::size_t n;
    std::string out;
  };
  const Case cases[] = {
      {"\tx", 2, "  x"},      // the tab straddles column 2: two columns are left as spaces
      {"  x", 4, "x"},        // fewer than n columns before the text
      {"   ", 2, " "},        // a blank line keeps what lies beyond n
      {"  ", 4, ""},          // the line ends inside the walk
      {" \tx", 4, "x"},       // space then tab reach exactly 4
      {"  \t x", 2, "\t x"},  // c reaches n before the tab
      {"\t\tx", 6, "  x"},
      {"abc", 3, "abc"},
      {"\tx", 0, "\tx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_leading_columns(c.line, c.n), c.out) << c.line << " / " << c.n;
  }
}

TEST(ParseLines, SliceColumnsMappedReportsItsCut) {
  EXPECT_EQ(slice_columns_mapped("\tx", 2, false), (SlicedColumns{"x", 1, 0}));
  EXPECT_EQ(slice_columns_mapped("\tx", 2, true), (SlicedColumns{"  x", 1, 2}));
  EXPECT_EQ(slice_columns_mapped("   x", 2, true), (SlicedColumns{" x", 2, 0}));
  EXPECT_EQ(slice_columns_mapped(" x", 4, true), (SlicedColumns{"x", 1, 0}));
  EXPECT_EQ(slice_columns_mapped("", 4, true), (SlicedColumns{"", 0, 0}));
  EXPECT_EQ(slice_columns_mapped("\tx", 0, true), (SlicedColumns{"\tx", 0, 0}));
}

TEST(ParseLines, BlankMeansSpaceAndTabOnly) {
  EXPECT_TRUE(is_blank_line(""));
  EXPECT_TRUE(is_blank_line(" \t "));
  EXPECT_FALSE(is_blank_line("\u00A0"));
  EXPECT_FALSE(is_blank_line(" \r"));
  EXPECT_EQ(trim_ascii(" \t a b \t"), "a b");
}

TEST(ParseLines, SplitLinesDropsCrBeforeLfOnly) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(split_lines(""), Lines{});
  EXPECT_EQ(split_lines("\n"), Lines{""});
  EXPECT_EQ(split_lines("a\r\nb\n"), (Lines{"a", "b"}));
  EXPECT_EQ(split_lines("a\rb\n\nc"), (Lines{"a\rb", "", "c"}));
  EXPECT_EQ(split_lines("\r\n\r\n"), (Lines{"", ""}));
}

TEST(ParseLines, LazyMarkerOnlyOnLongerLines) {
  EXPECT_EQ(strip_lazy_marker("\0L\0x"s), "x");
  EXPECT_EQ(strip_lazy_marker("\0L\0"s), "");
  EXPECT_EQ(strip_lazy_marker("\0L"s), "\0L"s);
  EXPECT_EQ(char_count("a\u00E9\u4E2D\U0001F600"), 4u);
}

}  // namespace
}  // namespace tovel::parse
