#include "parse/block/list_looseness.h"

#include <gtest/gtest.h>

#include <string>

#include "parse/scan/lines.h"
#include "parse/block/list_continuation.h"

namespace tovel::parse::list_looseness_tests {
namespace {

TEST(ParseListLooseness, ContinuationSources) {
  struct Case {
    std::string text;
    bool loose;
  };
  const Case cases[] = {
      {"a\n\nb", true},
      {"a\n\n- b", false},
      {"a\n\n~~~\ncode\n~~~", false},
      {"a\n\n~~~\ncode\n\nmore", false},  // an unclosed fence hides the rest
      {"\nb", false},                     // line 0 is never the separating blank line
      {"a\n\n", false},
      {"a\n\n\n", false},
      {"a\n\n# h", false},
      {"a\n\n> q", false},
      {"a\n%%%\nx\n\ny\n%%%\nb", false},  // inside a closed comment fence
      {"a\n%%%\nx\n\ny", true},           // an unclosed comment fence is no fence
      {"a\n- b\n\n  c", true},            // nested items are not followed
      {"a\n\n{.x}", false},
      {"a\n\n{.x\n.y}", false},  // a wrapped attribute block
      {"~~~\n\nx\n~~~\n\ny", true},
      // Closed colon blocks are passed over whole; an unclosed one ends the walk.
      {"a\n::: note\nx\n\ny\n:::", false},
      {"a\n::: |\nx\n\ny\n:::", false},
      {"a\n::: note\nx\n\ny", false},
      {"a\n::: note\nx\n:::\n\nb", true},
      // So are definition entries, one blank line inside them included.
      {"a\n:: t\n\n: d", false},
      {"a\n:: t\n: d\n\n  more\n\nb", true},
      {"a\n:: t\n: d\n\nb", true},
  };
  for (const Case& c : cases) EXPECT_EQ(continuation_source_loosens(c.text), c.loose) << c.text;
}

TEST(ParseListLooseness, SublistChunks) {
  struct Case {
    std::string text;
    bool loose;
  };
  const Case cases[] = {
      {"- b\n\nc", true},    {"- b\n\n  c", false},  // still inside the nested item
      {"- b\n\n- c", false},                         // a sibling marker clears the blank
      {"- b\n\n# h", false}, {"text", false},       {"\n\n- b\nc", false}, {"- b\n- c\n\nd", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sublist_source_loosens_outer_item(c.text), c.loose) << c.text;
  }
}

TEST(ParseListLooseness, ContinuationLineOpensSubBlock) {
  const std::vector<std::string_view> none;
  EXPECT_TRUE(continuation_line_opens_sub_block("  - x", none));
  EXPECT_TRUE(continuation_line_opens_sub_block("   ## h", none));
  EXPECT_TRUE(continuation_line_opens_sub_block("\t---", none));
  EXPECT_FALSE(continuation_line_opens_sub_block("  text", none));
  EXPECT_FALSE(continuation_line_opens_sub_block("  {.x", none));
  const std::vector<std::string_view> wrapped{"    .y}"};
  EXPECT_TRUE(continuation_line_opens_sub_block("  {.x", wrapped));
}

TEST(ParseListLooseness, ItemBlockOpeners) {
  for (std::string_view yes : {"---", "***  ", "## x", "> q", "~~~", "%%% c"}) {
    EXPECT_TRUE(item_block_opener_with_invisible_arms(yes, false)) << yes;
  }
  for (std::string_view no : {"- - -", "##", "#x", ">q", "text"}) {
    EXPECT_FALSE(item_block_opener_with_invisible_arms(no, false)) << no;
  }
  EXPECT_FALSE(item_block_opener_with_invisible_arms("{.a}", false));
  EXPECT_TRUE(item_block_opener_with_invisible_arms("{.a}", true));
}

TEST(ParseListLooseness, ItemParagraphSpan) {
  const std::string text = "a\nb\nc\n- item text\n  more";
  LineCursor cursor;
  cursor.lines = CursorLines(split_lines(text));
  LineNumbers numbers{1, 2, 3, 4, 5};
  cursor.line_numbers = numbers;
  cursor.line_columns = LineNumbers(5, std::uint64_t{0});
  const std::optional<ast::Pos> pos = item_paragraph_span(cursor, 3, 4, "item text", true);
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->start_line, 4u);
  EXPECT_EQ(pos->start_column, 3u);
  EXPECT_EQ(pos->end_line, 5u);
  EXPECT_EQ(pos->end_column, 7u);
  EXPECT_FALSE(item_paragraph_span(cursor, 3, 4, "item text", false));
  EXPECT_FALSE(item_paragraph_span(cursor, 3, 4, "absent", true));
}

}  // namespace
}  // namespace tovel::parse::list_looseness_tests
