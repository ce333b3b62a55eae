#include "parse/block/line_cursor.h"

#include <gtest/gtest.h>

#include <string>

#include "base/panic.h"

namespace tovel::parse::line_cursor_tests {
namespace {

using namespace std::string_literals;

LineCursor cursor_over(std::vector<std::string_view> lines, bool columns) {
  LineCursor cursor;
  const std::size_t count = lines.size();
  cursor.lines = CursorLines(std::move(lines));
  LineNumbers numbers(count);
  for (std::size_t i = 0; i < count; ++i) numbers[i] = i + 1;
  cursor.line_numbers = numbers;
  if (columns) cursor.line_columns = LineNumbers(count, std::uint64_t{0});
  return cursor;
}

TEST(ParseLineCursor, ReadingPastTheEndIsADefect) {
  LineCursor cursor = cursor_over({"a"}, false);
  EXPECT_EQ(cursor.lines.at(0), "a");
  try {
    (void)cursor.lines.at(1);
    FAIL() << "no defect";
  } catch (const EngineDefect& defect) {
    EXPECT_EQ(defect.message(), "cursor line index");
  }
  cursor.pos = 1;
  EXPECT_FALSE(cursor.peek().has_value());
}

TEST(ParseLineCursor, SpanOfCountsCharactersAndLeadingBlanks) {
  const LineCursor cursor = cursor_over({"", "", "  foo", "b\u00E9r baz"}, true);
  const std::optional<ast::Pos> pos = span_of(cursor, 2, 4, true);
  ASSERT_TRUE(pos.has_value());
  EXPECT_EQ(pos->start_line, 3u);
  EXPECT_EQ(pos->end_line, 4u);
  EXPECT_EQ(pos->start_column, 3u);
  EXPECT_EQ(pos->end_column, 8u);  // seven characters, one of them two bytes long
  EXPECT_EQ(pos->start_offset, 0u);
  EXPECT_EQ(pos->end_offset, 0u);

  EXPECT_FALSE(span_of(cursor, 2, 4, false).has_value());
}

TEST(ParseLineCursor, SpanOfNeedsAKnownStartAndLastColumn) {
  LineCursor cursor = cursor_over({"a", "b", "c"}, true);
  (*cursor.line_numbers)[0] = std::nullopt;  // a synthetic line
  EXPECT_FALSE(span_of(cursor, 0, 1, true).has_value());
  // A multi-line block whose last line has no column has no position either.
  (*cursor.line_columns)[2] = std::nullopt;
  EXPECT_FALSE(span_of(cursor, 1, 3, true).has_value());
  // An unknown last source line falls back to the start line.
  (*cursor.line_columns)[2] = 0;
  (*cursor.line_numbers)[2] = std::nullopt;
  const std::optional<ast::Pos> pos = span_of(cursor, 1, 3, true);
  ASSERT_TRUE(pos.has_value());
  EXPECT_EQ(pos->end_line, 2u);
  // Without columns (positions wanted only for source lines) there is no span.
  LineCursor plain = cursor_over({"a"}, false);
  EXPECT_FALSE(span_of(plain, 0, 1, true).has_value());
}

TEST(ParseLineCursor, SpanOfSkipsTheLazyMarker) {
  const std::string lazy = "\0L\0tail"s;
  const LineCursor cursor = cursor_over({"head", lazy}, true);
  const std::optional<ast::Pos> pos = span_of(cursor, 0, 2, true);
  ASSERT_TRUE(pos.has_value());
  EXPECT_EQ(pos->end_column, 5u);
}

TEST(ParseLineCursor, StrippedColumn) {
  EXPECT_EQ(stripped_col(4, "  foo  ", "foo"), 6u);
  EXPECT_EQ(stripped_col(0, "ab cd", "cd"), 3u);
  EXPECT_EQ(stripped_col(std::nullopt, "ab", "b"), std::nullopt);
  // Spaces the text claims before its rest come off the column.
  EXPECT_EQ(stripped_col(0, "    x", "  x"), 2u);
  EXPECT_EQ(stripped_col(0, "abc", "zz"), std::nullopt);
  // More claimed spaces than the line and its anchor hold: no column.
  EXPECT_EQ(stripped_col(0, "x", "  x"), std::nullopt);
}

TEST(ParseLineCursor, InlineAnchorForLine) {
  LineCursor cursor = cursor_over({"a", "   word  "}, true);
  (*cursor.line_columns)[1] = 2;
  EXPECT_EQ(inline_anchor_for_line(cursor, 1, "word"), (LineAnchor{2, 5}));
  cursor.line_columns.reset();  // no column known: no anchor
  EXPECT_EQ(inline_anchor_for_line(cursor, 1, "word"), std::nullopt);
}

}  // namespace
}  // namespace tovel::parse::line_cursor_tests
