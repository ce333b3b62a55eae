/*
 * Parses whole documents and checks the table nodes that come out. Each test takes the table from
 * the block list with a checked accessor, then compares its cells as described inline lists or
 * looks at single nodes. Together they follow a row from its first line through its continuation
 * lines, whose pieces are appended to cells behind wrap nodes, and cover headers, spans, captions
 * and source positions. The number of blocks returned shows where a table ended.
 */
#include "parse/block/table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_inline_test_support.h"
#include "parse_test_support.h"

namespace tovel::parse::table_tests {
namespace {

using testing::describe;
using testing::parse_doc;

// The result refers into `blocks`, so that list must outlive it. A wrong index or block type
// records a failure without stopping the test and yields a shared empty table, which is static so
// that the reference stays valid.
const ast::Table& table_at(const ast::BlockList& blocks, std::size_t i = 0) {
  static const ast::Table kEmpty;
  if (i >= blocks.size() || !std::holds_alternative<ast::Table>(blocks[i])) {
    ADD_FAILURE() << "block " << i << " is not a table";
    return kEmpty;
  }
  return std::get<ast::Table>(blocks[i]);
}

// The cells of a table as rows of described inline lists.
std::vector<std::vector<std::string>> cell_texts(const ast::Table& table) {
  std::vector<std::vector<std::string>> out;
  for (const ast::TableRow& row : table.rows) {
    out.emplace_back();
    for (const ast::TableCell& cell : row.cells) out.back().push_back(describe(cell.children));
  }
  return out;
}

using Rows = std::vector<std::vector<std::string>>;

TEST(ParseTable, SingleRowAndHeaderRow) {
  const ast::BlockList one = parse_doc("|a|b|");
  const ast::Table& single = table_at(one);
  EXPECT_EQ(cell_texts(single), (Rows{{"\"a\"", "\"b\""}}));
  EXPECT_FALSE(single.separator_widths);
  EXPECT_FALSE(single.rows[0].cells[0].header);

  const ast::BlockList headed = parse_doc("|h|\n|---|\n|b|");
  const ast::Table& table = table_at(headed);
  EXPECT_EQ(cell_texts(table), (Rows{{"\"h\""}, {"\"b\""}}));
  EXPECT_TRUE(table.rows[0].cells[0].header);
  EXPECT_FALSE(table.rows[1].cells[0].header);
  ASSERT_TRUE(table.separator_widths);
  // A width is the number of dashes in the delimiter cell. It stays unset when the table has no
  // delimiter row, as in the first case.
  EXPECT_EQ(*table.separator_widths, std::vector<std::uint64_t>{3});
  EXPECT_TRUE(table.columns.empty());
}

TEST(ParseTable, DelimiterAlignmentsReachOnlyTheHeader) {
  const ast::BlockList blocks = parse_doc("|a|b|c|\n|:--|--:| :-: |\n|x|y|z|");
  const ast::Table& table = table_at(blocks);
  const auto& head = table.rows[0].cells;
  EXPECT_EQ(head[0].align, ast::TableAlign::Left);
  EXPECT_EQ(head[1].align, ast::TableAlign::Right);
  EXPECT_EQ(head[2].align, ast::TableAlign::Center);
  for (const ast::TableCell& cell : table.rows[1].cells) EXPECT_FALSE(cell.align);
  // Colons are not counted: ":--" and "--:" have width 2, ":-:" has width 1.
  EXPECT_EQ(*table.separator_widths, (std::vector<std::uint64_t>{2, 2, 1}));

  // A header cell's own alignment wins.
  const ast::BlockList own = parse_doc("|> a|\n|:--|");
  EXPECT_EQ(table_at(own).rows[0].cells[0].align, ast::TableAlign::Right);
}

TEST(ParseTable, DelimiterRowsElsewhereAreOrdinaryRows) {
  // A delimiter row needs an ordinary row directly above it. Here the first line looks like a
  // delimiter itself, so both lines become rows and no widths are recorded.
  const ast::BlockList first = parse_doc("|---|\n|---|");
  EXPECT_EQ(table_at(first).rows.size(), 2u);
  EXPECT_FALSE(table_at(first).separator_widths);

  const ast::BlockList third = parse_doc("|a|\n|b|\n|---|");
  EXPECT_EQ(table_at(third).rows.size(), 3u);

  // The delimiter row takes no continuation line: a "+" line after it ends the table.
  const ast::BlockList plus = parse_doc("|a|\n|---|\n+ x|");
  ASSERT_EQ(plus.size(), 2u);
  EXPECT_EQ(table_at(plus).rows.size(), 1u);
}

TEST(ParseTable, RowAttributesAndEscapedPipes) {
  const ast::BlockList blocks = parse_doc("|a|b|{#r}");
  const ast::Table& table = table_at(blocks);
  ASSERT_TRUE(table.rows[0].attrs);
  EXPECT_EQ(table.rows[0].attrs->id, "r");
  EXPECT_EQ(table.rows[0].cells.size(), 2u);

  // With a space before the block the line is no table start.
  const ast::BlockList spaced = parse_doc("|a|\n|a|b| {#r}");
  EXPECT_EQ(table_at(spaced).rows.size(), 1u);
  ASSERT_EQ(spaced.size(), 2u);

  // The parsed list is a temporary that lives to the end of the full expression, long enough for
  // the reference from `table_at`. In the first source the escaped pipe belongs to the cell text;
  // in the second the backslashes pair up and the pipe closes the cell. Both give one cell.
  EXPECT_EQ(table_at(parse_doc("|a\\|")).rows[0].cells.size(), 1u);
  EXPECT_EQ(table_at(parse_doc("|a\\\\|")).rows[0].cells.size(), 1u);
}

TEST(ParseTable, ContinuationLines) {
  const ast::BlockList blocks = parse_doc("|x|y|\n+ more | also |\n+|");
  // "+|" is no continuation line, so it ends the table and becomes a block of its own.
  ASSERT_EQ(blocks.size(), 2u);
  const ast::Table& table = table_at(blocks);
  EXPECT_EQ(cell_texts(table), (Rows{{"\"x\" wrap(1) \"more\"", "\"y\" wrap(1) \"also\""}}));
  EXPECT_EQ(table.rows[0].continuation_lines, 1u);

  // Fewer cells on the continuation line than on the row is fine.
  const ast::BlockList fewer = parse_doc("|x|y|\n+ a|\n+ b|");
  // The number in wrap() is the continuation line within the row: "a" came from the first and "b"
  // from the second. The second cell got no text from either line, so it has no wrap.
  EXPECT_EQ(cell_texts(table_at(fewer)), (Rows{{"\"x\" wrap(1) \"a\" wrap(2) \"b\"", "\"y\""}}));
  EXPECT_EQ(table_at(fewer).rows[0].continuation_lines, 2u);
  EXPECT_FALSE(table_at(parse_doc("|x|")).rows[0].continuation_lines);
}

TEST(ParseTable, ContinuationTextBeyondTheRowsCellsStaysWithTheLastCell) {
  const ast::BlockList blocks = parse_doc("|x|y|\n+ a | b | c |");
  const ast::Table& table = table_at(blocks);
  ASSERT_EQ(table.rows[0].cells.size(), 2u);
  const ast::InlineList& last = table.rows[0].cells[1].children;
  EXPECT_EQ(describe(last), "\"y\" wrap(1) \"b\" wrap(1) \"c\"");
  const auto* moved = std::get_if<ast::CellWrap>(&last[3]);
  ASSERT_NE(moved, nullptr);
  // `col` is an offset from the cell that holds the text, not a column index: "c" stood at index 2
  // and went to the cell at index 1, so 2 - 1 = 1.
  EXPECT_EQ(moved->col, 1u);
}

TEST(ParseTable, OpenCodeSpanRunsOnInTheSameCell) {
  // The row's last cell opens a code span; on the next line that cell (index 1) starts inside
  // it, so the pipe before the closing backtick stays in the span.
  const ast::BlockList blocks = parse_doc("|a|`b|c|\n+ p | q|r` | s |");
  const ast::Table& table = table_at(blocks);
  ASSERT_EQ(table.rows[0].cells.size(), 2u);
  const ast::InlineList& code_cell = table.rows[0].cells[1].children;
  ASSERT_FALSE(code_cell.empty());
  const auto* code = std::get_if<ast::Code>(&code_cell[0]);
  ASSERT_NE(code, nullptr);
  // The closing pipe of the first line is gone from the value, the pipe inside the span is kept,
  // and the two lines are joined by one space.
  EXPECT_EQ(code->value, "b|c q|r");
  EXPECT_EQ(describe(table.rows[0].cells[0].children), "\"a\" wrap(1) \"p\"");
}

TEST(ParseTable, SpanMarkersHandTheirContinuationTextToTheirOwner) {
  const ast::BlockList up_blocks = parse_doc("|a|b|\n|^|c|\n+ more | x |");
  const ast::Table& up = table_at(up_blocks);
  const ast::TableCell& owner = up.rows[0].cells[0];
  // The "^" cell extends the cell above it, so its continuation text moves up to that owner. The
  // wrap records the distance as one row down; an offset of zero, here the column, is left unset.
  EXPECT_EQ(owner.rowspan, 2u);
  EXPECT_EQ(up.rows[1].cells[0].span, ast::CellSpan::Row);
  ASSERT_EQ(describe(owner.children), "\"a\" wrap(1) \"more\"");
  const auto* moved = std::get_if<ast::CellWrap>(&owner.children[1]);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->row, 1u);
  EXPECT_FALSE(moved->col);
  EXPECT_EQ(describe(up.rows[1].cells[1].children), "\"c\" wrap(1) \"x\"");

  const ast::BlockList left_blocks = parse_doc("|a|<|\n+ p | q |");
  const ast::Table& left = table_at(left_blocks);
  EXPECT_EQ(left.rows[0].cells[0].colspan, 2u);
  // Both pieces end up in the owner: "p" from its own column, and "q" from under the "<" cell, one
  // column to the right, which is what the second wrap records.
  ASSERT_EQ(describe(left.rows[0].cells[0].children), "\"a\" wrap(1) \"p\" wrap(1) \"q\"");
  const auto* across = std::get_if<ast::CellWrap>(&left.rows[0].cells[0].children[3]);
  ASSERT_NE(across, nullptr);
  EXPECT_FALSE(across->row);
  EXPECT_EQ(across->col, 1u);
}

TEST(ParseTable, EndsAndCaptions) {
  // The second row would pass as a table start on its own, but its indentation keeps it from
  // extending the table above.
  const ast::BlockList indented = parse_doc("|a|\n  |b|");
  EXPECT_EQ(table_at(indented).rows.size(), 1u);
  EXPECT_EQ(indented.size(), 2u);

  Options options;
  options.positions = true;
  const ast::BlockList captioned = parse_doc("|a|\n|b|\n\n^ Totals\n\nafter", options);
  ASSERT_EQ(captioned.size(), 2u);
  const ast::Table& table = table_at(captioned);
  ASSERT_TRUE(table.caption);
  EXPECT_EQ(describe(*table.caption), "\"Totals\"");
  ASSERT_TRUE(table.pos);
  EXPECT_EQ(table.pos->start_line, 1u);
  EXPECT_EQ(table.pos->end_line, 4u);
}

TEST(ParseTable, PositionsOfRowsAndWraps) {
  Options options;
  options.positions = true;
  const ast::BlockList blocks = parse_doc("|ab|c|\n+ d | e |", options);
  const ast::Table& table = table_at(blocks);
  const ast::TableRow& row = table.rows[0];
  ASSERT_TRUE(row.pos);
  EXPECT_EQ(row.pos->start_line, 1u);
  EXPECT_EQ(row.pos->end_line, 2u);
  // End columns lie one past the last character: "+ d | e |" has nine, hence 10. The row's range
  // includes its continuation line.
  EXPECT_EQ(row.pos->end_column, 10u);

  const ast::InlineList& first = row.cells[0].children;
  ASSERT_EQ(first.size(), 3u);
  const auto* text = std::get_if<ast::Text>(&first[0]);
  ASSERT_NE(text, nullptr);
  ASSERT_TRUE(text->pos);
  // Columns count from 1 and the opening pipe takes the first, so "ab" starts at 2. On the next
  // line "+ " takes two, which puts "d" at 3.
  EXPECT_EQ(text->pos->start_column, 2u);
  const auto* wrap = std::get_if<ast::CellWrap>(&first[1]);
  ASSERT_NE(wrap, nullptr);
  ASSERT_TRUE(wrap->pos);  // the "+"
  EXPECT_EQ(wrap->pos->start_line, 2u);
  EXPECT_EQ(wrap->pos->start_column, 1u);
  const auto* more = std::get_if<ast::Text>(&first[2]);
  ASSERT_NE(more, nullptr);
  ASSERT_TRUE(more->pos);
  EXPECT_EQ(more->pos->start_line, 2u);
  EXPECT_EQ(more->pos->start_column, 3u);
}

TEST(ParseTable, TablesInterruptParagraphs) {
  // The table needs no blank line before it, and "more" after it begins a new paragraph since it
  // has no pipes.
  const ast::BlockList blocks = parse_doc("text\n|a|\nmore");
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<ast::Table>(blocks[1]));
  // An indented row continues the paragraph.
  EXPECT_EQ(parse_doc("text\n  |a|").size(), 1u);
}

}  // namespace
}  // namespace tovel::parse::table_tests
