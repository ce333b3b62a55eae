#include "parse/block/table_lint.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tovel::parse::table_lint_tests {
namespace {

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(ParseTableLint, CellRanges) {
  EXPECT_EQ(lint_table_cell_ranges("|a|bc|"), (Ranges{{1, 2}, {3, 5}}));
  EXPECT_EQ(lint_table_cell_ranges("|a|b|{#r}"), (Ranges{{1, 2}, {3, 4}}));
  EXPECT_EQ(lint_table_cell_ranges("|a\\|"), (Ranges{{1, 4}}));
  EXPECT_EQ(lint_table_cell_ranges("plain"), (Ranges{{0, 5}}));
  // A code span keeps its pipe; ranges stay byte offsets after multi-byte characters.
  EXPECT_EQ(lint_table_cell_ranges("|`x|y`|z|"), (Ranges{{1, 6}, {7, 8}}));
  EXPECT_EQ(lint_table_cell_ranges("|\xC3\xA9\xE2\x82\xAC|b|"), (Ranges{{1, 6}, {7, 8}}));
  // The linter's line is not trimmed: a leading blank is part of the first cell.
  EXPECT_EQ(lint_table_cell_ranges(" |a|"), (Ranges{{0, 1}, {2, 3}}));
}

TEST(ParseTableLint, ReversedMarkers) {
  EXPECT_EQ(lint_reversed_cell_markers("|{.c}> x|"), (Ranges{{1, 5}}));
  EXPECT_EQ(lint_reversed_cell_markers("|a|{#i .c}~ x|"), (Ranges{{3, 8}}));
  EXPECT_EQ(lint_reversed_cell_markers("|\xC3\xA9|{.c}v x|"), (Ranges{{4, 5}}));
  EXPECT_TRUE(lint_reversed_cell_markers("|>{.c} x|").empty());
  EXPECT_TRUE(lint_reversed_cell_markers("| {.c}> x|").empty());
  EXPECT_TRUE(lint_reversed_cell_markers("|{.c} x|").empty());
  EXPECT_TRUE(lint_reversed_cell_markers("{.c}> x").empty());
}

}  // namespace
}  // namespace tovel::parse::table_lint_tests
