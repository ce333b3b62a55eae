/*
 * Pins how one line of a table is classified and then cut into cells. Literal lines go through the
 * predicates for table starts, continuation lines and delimiter rows. The splitter tests then
 * follow a line into slices that carry text and code point range. A code span left open at the end
 * of one line is handed on as the seed of the next split.
 */
#include "parse/block/table_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovel::parse::table_rows_tests {
namespace {

TEST(ParseTableRows, TableStart) {
  struct Case {
    std::string line;
    bool start;
  };
  // An attribute block must touch the closing pipe, be closed itself and end the line: "|a|{.x}"
  // starts a table, while the space in "|a| {.x}" rules it out.
  const Case cases[] = {
      {"||", true},      {"|", false},         {"|a|{.x}", true},    {"|a| {.x}", false},
      {"|{.x}", false},  {"  |a|  ", true},    {"|a|{.x} y", false}, {"a|b|", false},
      {"|a|{.x", false}, {"|a|{\t.x}", false}, {"|a", false},        {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_table_start(c.line), c.start) << c.line;
}

TEST(ParseTableRows, ContinuationAndDelimiterRows) {
  EXPECT_FALSE(is_table_continuation("+|"));
  EXPECT_TRUE(is_table_continuation("+ |"));
  EXPECT_TRUE(is_table_continuation("+x|"));
  EXPECT_FALSE(is_table_continuation("+x|{.y}"));

  struct Case {
    std::string line;
    bool delim;
  };
  // Outer pipes are optional, but a cell needs at least one dash, with at most one colon on either
  // side. Spaces may pad a cell; a tab may not.
  const Case cases[] = {
      {"|---|:--|--:|:-:|", true},
      {"---|---", true},
      {"| - |", true},
      {"|---|x|", false},
      {"|:|", false},
      {"||", false},
      {"|-\t|", false},
      {"|", false},
      {"|::--|", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_delim_row(c.line), c.delim) << c.line;
}

TEST(ParseTableRows, SplitsAtUnescapedPipesOutsideCode) {
  CellSplit split = split_table_cells_seeded("a|b", false, 0, 0);
  ASSERT_EQ(split.cells.size(), 2u);
  EXPECT_EQ(split.cells[0], (CellSlice{"a", 0, 1}));
  // The pipe of "a|b" takes offset 1, so the second cell runs from 2 to 3, the end being
  // exclusive.
  EXPECT_EQ(split.cells[1], (CellSlice{"b", 2, 3}));
  EXPECT_EQ(split.last_cell, 1u);

  // A pipe separates here and does not terminate, so a trailing one leaves an empty last cell, and
  // empty input still gives one cell.
  EXPECT_EQ(split_table_cells("a|"), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(split_table_cells(""), (std::vector<std::string>{""}));
  EXPECT_EQ(split_table_cells("a\\|b|c"), (std::vector<std::string>{"a\\|b", "c"}));
  EXPECT_EQ(split_table_cells("\\`x|y"), (std::vector<std::string>{"\\`x", "y"}));
  EXPECT_EQ(split_table_cells("`a|b`|c"), (std::vector<std::string>{"`a|b`", "c"}));
  // A run of two backticks is not closed by one.
  EXPECT_EQ(split_table_cells("``a`|b``|c"), (std::vector<std::string>{"``a`|b``", "c"}));
  // Inside code a backslash only pairs with a pipe; a backtick after it still counts.
  EXPECT_EQ(split_table_cells("`a\\`|b"), (std::vector<std::string>{"`a\\`", "b"}));
  EXPECT_EQ(split_table_cells("x\\"), (std::vector<std::string>{"x\\"}));
}

TEST(ParseTableRows, OpenCodeSpanSeedsTheNextLine) {
  const CellSplit first = split_table_cells_seeded("`a|", false, 0, 0);
  ASSERT_EQ(first.cells.size(), 1u);
  EXPECT_TRUE(first.in_code);
  EXPECT_EQ(first.open_run, 1u);

  // The seed repeats what the first line reported: inside code, opened by a run of one backtick,
  // in cell 0.
  const CellSplit next = split_table_cells_seeded("more` | y", true, 1, 0);
  ASSERT_EQ(next.cells.size(), 2u);
  EXPECT_EQ(next.cells[0].text, "more` ");
  EXPECT_EQ(next.cells[1].text, " y");
  EXPECT_FALSE(next.in_code);

  // The seed applies to its own cell only: cell 0 is outside the span.
  const CellSplit later = split_table_cells_seeded("a|b|c` d|e", true, 1, 1);
  EXPECT_EQ(later.cells.size(), 3u);
  EXPECT_EQ(later.cells[1].text, "b|c` d");
}

TEST(ParseTableRows, PositionsCountCodePoints) {
  const CellSplit split = split_table_cells_seeded("\xC3\xA9\xE2\x82\xAC|b", false, 0, 0);
  ASSERT_EQ(split.cells.size(), 2u);
  // The first character takes two bytes and the second three, yet each counts as one: the cell
  // ends at 2, where byte counting would say 5.
  EXPECT_EQ(split.cells[0].end_cp, 2u);
  EXPECT_EQ(split.cells[1].start_cp, 3u);
  EXPECT_EQ(split.cells[1].end_cp, 4u);
}

TEST(ParseTableRows, FinalPipeEscapes) {
  EXPECT_EQ(strip_unescaped_final_pipe("a|"), "a");
  EXPECT_EQ(strip_unescaped_final_pipe("a\\|"), "a\\|");
  // Two backslashes escape each other, which leaves the pipe bare, so it is stripped. A single
  // backslash protects it.
  EXPECT_EQ(strip_unescaped_final_pipe("a\\\\|"), "a\\\\");
  EXPECT_EQ(strip_unescaped_final_pipe("|"), "");
}

}  // namespace
}  // namespace tovel::parse::table_rows_tests
