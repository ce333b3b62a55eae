#include "parse/block/body_code_columns.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "parse/block/definition_entry_extent.h"

namespace tovel::parse::body_code_columns_tests {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string_view>;

TEST(BodyCodeColumns, AnswersFromSuffixMaximaPerColumnAndCharacter) {
  const Lines lines{"x", "~~~~", "~~~"};
  const BodyCodeColumns index(lines);
  EXPECT_TRUE(index.closes_after(0, 0, 3, '~'));
  EXPECT_TRUE(index.closes_after(0, 0, 4, '~'));
  EXPECT_FALSE(index.closes_after(0, 0, 5, '~'));
  EXPECT_FALSE(index.closes_after(2, 0, 3, '~'));  // nothing after the last entry
  EXPECT_FALSE(index.closes_after(0, 0, 3, '`'));
  EXPECT_FALSE(index.closes_after(0, 2, 3, '~'));

  // The key is the indentation after a lazy-line marker; text after the run disqualifies.
  const std::string lazy = "\0L\0  ```"s;
  const Lines more{"a", lazy, "  ``` x", "    ~~~"};
  const BodyCodeColumns other(more);
  EXPECT_TRUE(other.closes_after(0, 2, 3, '`'));
  EXPECT_FALSE(other.closes_after(1, 2, 3, '`'));
  EXPECT_TRUE(other.closes_after(0, 4, 3, '~'));
}

TEST(BodyCodeColumns, FencesOpenBeforeMarksFenceLinesButNotVerse) {
  EXPECT_EQ(fences_open_before(Lines{"~~~", "a", "~~~", "b"}),
            (std::vector<bool>{false, true, true, false}));
  // A fence opener inside a line block opens nothing.
  EXPECT_EQ(fences_open_before(Lines{"::: |", "~~~", "a", ":::", "b"}),
            (std::vector<bool>{false, false, false, false, false}));
  // A closer must sit at the opener's indentation.
  EXPECT_EQ(fences_open_before(Lines{"  ```", "```", "  ```", "x"}),
            (std::vector<bool>{false, true, true, false}));
}

TEST(BodyCodeColumns, RebasedCodeFenceEndTakesTheColumnOrColumnZero) {
  EXPECT_EQ(rebased_code_fence_end(Lines{"    ~~~", "a", "~~~", "    ~~~"}, 0, 4, 3, '~'), 2u);
  EXPECT_EQ(rebased_code_fence_end(Lines{"    ~~~", "a", "  ~~~", "b"}, 0, 4, 3, '~'), 3u);
  EXPECT_EQ(rebased_code_fence_end(Lines{"    ~~~", "", "    ~~~~ "}, 0, 4, 3, '~'), 2u);
  EXPECT_EQ(rebased_code_fence_end(Lines{"  ~~~~", "  ~~~"}, 0, 2, 4, '~'), 1u);  // too short
  EXPECT_EQ(rebased_code_fence_end(Lines{"a", "  ~~~"}, 1, 2, 3, '~'), 1u);       // start is last
}

TEST(BodyCodeColumns, RebasedColonGroupEndCountsNestedGroups) {
  EXPECT_EQ(rebased_colon_group_end(Lines{"::: note", ":::: note", "::::", ":::"}, 0, 0, 3), 3u);
  EXPECT_EQ(rebased_colon_group_end(Lines{"  ::: a", "  ::::", "  ::::", "  :::", "x"}, 0, 2, 3),
            3u);
  // A closer indented at neither 0 nor the column is not read.
  EXPECT_EQ(rebased_colon_group_end(Lines{"  ::: a", " :::", "b"}, 0, 2, 3), 2u);
  // 250 nested openers: only 200 runs are tracked, so an early run of the outer length closes.
  std::vector<std::string> deep{"::: a"};
  for (int i = 0; i < 250; ++i) deep.push_back("::: b");
  deep.push_back(":::");
  Lines view(deep.begin(), deep.end());
  EXPECT_EQ(rebased_colon_group_end(view, 0, 0, 3), deep.size() - 1);
}

TEST(BodyCodeColumns, NamedColonExtentKeepsNestedShapeAndColumns) {
  BodyLines lines(Lines{"  ::: outer", "  text", "    ::: inner", "    deep", "    :::", "  :::"});
  LineColumns columns{2, 2, 4, 4, 4, 2};
  rebase_named_colon_extent(lines, &columns, 0, 5, 2, 3);
  EXPECT_EQ(lines.join(), "::: outer\ntext\n::: inner\ndeep\n:::\n:::");
  EXPECT_EQ(columns, (LineColumns{4, 4, 8, 8, 8, 4}));

  // A fence opened beyond the group's column keeps its lines relative to the group.
  BodyLines fenced(Lines{"  ::: a", "    ~~~", "      code", "    ~~~", "  :::"});
  rebase_named_colon_extent(fenced, nullptr, 0, 4, 2, 3);
  EXPECT_EQ(fenced.join(), "::: a\n  ~~~\n    code\n  ~~~\n:::");

  // A tab cut whole moves the column by its one character; a tab cut in two leaves spaces.
  BodyLines tabbed(Lines{"    ::: a", "\tx", "\t\ty", "    :::"});
  LineColumns tab_columns{0, 0, 3, 0};
  rebase_named_colon_extent(tabbed, &tab_columns, 0, 3, 4, 3);
  EXPECT_EQ(tabbed[1], "x");
  EXPECT_EQ(tab_columns[1], 1u);
  EXPECT_EQ(tabbed[2], "\ty");
  EXPECT_EQ(tab_columns[2], 4u);
}

TEST(BodyCodeColumns, DefinitionBodyContentColumn) {
  EXPECT_EQ(definition_body_content_col(":  text"), 3u);
  EXPECT_EQ(definition_body_content_col("  : text"), 4u);
  EXPECT_EQ(definition_body_content_col(": \ttext"), 2u);  // a tab after the spaces is text
  EXPECT_EQ(definition_body_content_col(":text"), std::nullopt);
  EXPECT_EQ(definition_body_content_col(": "), std::nullopt);
  EXPECT_EQ(definition_body_content_col(":"), std::nullopt);
  EXPECT_EQ(definition_body_content_col(":\ttext"), std::nullopt);
}

TEST(DefinitionEntryExtent, FindsTheGroupEndAndHowItEnded) {
  struct Case {
    Lines lines;
    EntryExtent want;
  };
  const Case cases[] = {
      {{":: term", ": def", "", "   more", "after"}, {3, false}},
      {{":: term", "^ Caption"}, {0, true}},
      {{":: a", ":: b", ": d"}, {2, false}},
      {{":: a", "text"}, {1, true}},  // text before any description belongs to the term
      {{":: term", "", "other"}, {0, true}},
      {{":: term", "{.cls", "  key=v}"}, {2, true}},
      {{":: term", "{.cls}"}, {0, true}},  // a one-line attribute block ends the group
      {{":: term"}, {0, true}},
      {{":: a", ": d", "", ":: b", "", "", "x"}, {3, true}},    // trailing blanks stay outside
      {{":: a", "  %%%", "  - x", "  %%%", "  b"}, {4, true}},  // a comment fence is skipped
      {{":: a", "  - item"}, {0, true}},  // an item before any description ends the group
      {{":: a", "- item", "", "  ```"}, {0, true}},  // so does one at column 0
      {{":: a", ": d", "  - item", "# h"}, {2, false}},
  };
  for (const Case& c : cases) {
    CommentClosersCell closers;
    EXPECT_EQ(definition_entry_extent(c.lines, 0, closers), c.want) << c.lines.size();
  }
}

}  // namespace
}  // namespace tovel::parse::body_code_columns_tests
