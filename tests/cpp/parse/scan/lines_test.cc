#include "parse/scan/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tovel::parse::lines_tests {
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
      {"\t\tx", 6, "  x"},   {"abc", 3, "abc"}, {"\tx", 0, "\tx"},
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

// The scans read whole words; every run length across the word boundaries, with a tab at each
// place, long runs of tabs before or after the spaces, and every kind of byte after the run
// (bytes that differ from a blank only in their high bit included), must agree with a
// byte-by-byte reading.
TEST(ParseLines, IndentationScansAgreeWithTheByteRule) {
  const std::string ends[] = {"", "x", "\xA0", "\x89", "\0"s, "\r", "\n", "x  \t"};
  for (std::size_t tabs : {std::size_t{0}, std::size_t{9}, std::size_t{17}}) {
    for (std::size_t spaces = 0; spaces <= 19; ++spaces) {
      for (std::size_t tab_at = 0; tab_at <= spaces + 1; ++tab_at) {
        for (const std::string& end : ends) {
          std::string line(spaces, ' ');
          if (tab_at <= spaces) line.insert(tab_at, "\t");
          line.insert(tab_at == 0 ? line.size() : 0, tabs, '\t');
          std::size_t bytes = line.size();
          line += end;
          std::size_t width = 0;
          for (std::size_t k = 0; k < bytes; ++k) {
            width = line[k] == '\t' ? width / 4 * 4 + 4 : width + 1;
          }
          EXPECT_EQ(leading_indentation(line), (Indentation{width, bytes}))
              << tabs << "/" << spaces << "/" << tab_at;
          EXPECT_EQ(leading_blank_bytes(line), bytes);
          EXPECT_EQ(indentation_width(line), width);
          EXPECT_EQ(is_blank_line(line), end.empty());
          EXPECT_EQ(trim_ascii_start(line), std::string_view(line).substr(bytes));
          for (std::size_t n : {1, 3, 8, 9, 41}) {
            std::size_t column = 0;
            std::size_t k = 0;
            while (k < bytes && column < n) {
              column = line[k++] == '\t' ? column / 4 * 4 + 4 : column + 1;
            }
            const std::string rest = std::string(column > n ? column - n : 0, ' ') + line.substr(k);
            EXPECT_EQ(slice_columns_mapped(line, n, true),
                      (SlicedColumns{rest, k, column > n ? column - n : 0}));
            EXPECT_EQ(strip_leading_columns(line, n), rest);
          }
        }
      }
    }
  }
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
}  // namespace tovel::parse::lines_tests
