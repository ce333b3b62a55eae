/*
 * Checks the lookups that tell whether a code or comment fence gets closed, on small hand-written
 * line sets. The code-fence searches run forward from an opener and stop where its quote or list
 * item ends, while the trackers take a body line by line and keep the fence still open. Expected
 * line indices are zero-based. Cursors and line vectors hold views, so the text behind them has to
 * stay alive through the calls.
 */
#include "parse/block/list_closers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse/scan/lines.h"

namespace tovel::parse::list_closers_tests {
namespace {

// The cursor borrows the text's lines: the text must outlive it.
LineCursor cursor_over(const std::string& text) {
  LineCursor cursor;
  cursor.lines = CursorLines(split_lines(text));
  return cursor;
}

TEST(ParseListClosers, ColumnGrowsByDoublingAndFindsByMinimum) {
  LiteralCodeColumn column;
  EXPECT_EQ(column.first_after(0, 1), std::nullopt);
  // A push takes a position and its value. The query returns the first position strictly after the
  // given one whose value is at least the one asked for, so from 5 with minimum 4 the answer is 9,
  // not 5 itself.
  column.push(2, 3);
  EXPECT_EQ(column.leaves(), 2u);
  column.push(5, 7);
  column.push(9, 4);
  EXPECT_EQ(column.leaves(), 4u);
  EXPECT_EQ(column.first_after(0, 4), 5u);
  EXPECT_EQ(column.first_after(5, 4), 9u);
  EXPECT_EQ(column.first_after(0, 8), std::nullopt);  // no value reaches 8
  EXPECT_EQ(column.first_after(9, 1), std::nullopt);  // unused positions never match
  // Adds positions 10 to 109 with values 0 to 99. With the three earlier entries that makes 103,
  // which rounds up to 128 leaves, and value 90 sits at position 100.
  for (std::size_t k = 0; k < 100; ++k) column.push(10 + k, k);
  EXPECT_EQ(column.leaves(), 128u);
  EXPECT_EQ(column.first_after(9, 90), 100u);
  // Indentation keys: "at least ~w" means "indented at most w".
  LiteralCodeColumn indents;
  indents.push(1, indent_key(4));
  indents.push(3, indent_key(2));
  EXPECT_EQ(indents.first_after(0, indent_key(2)), 3u);
  EXPECT_EQ(indents.first_after(0, indent_key(5)), 1u);
}

TEST(ParseListClosers, QuotedFenceClosesOnlyInsideItsRegion) {
  struct Case {
    std::vector<std::string_view> lines;
    bool closes;
  };
  // A bare quote marker keeps the region going, while an unquoted line or a lazy marker ends it
  // before the closer. The marker line gives its length, 7, because it starts with a NUL byte at
  // which a plain C string would end.
  const Case cases[] = {
      {{"> ~~~", "> code", "> ~~~"}, true},
      {{"> ~~~", "> code", "outside", "> ~~~"}, false},
      {{"> ~~~", ">", "> ~~~"}, true},
      {{"> ~~~", std::string_view("\0L\0lazy", 7), "> ~~~"}, false},
      {{"> ~~~", "> ~~"}, false},
  };
  for (const Case& c : cases) {
    // The memo is keyed by a plain number, not by the lines, so each case starts with an empty
    // one.
    std::unordered_map<std::size_t, LiteralCodeIndex> memo;
    EXPECT_EQ(indexed_code_closes(c.lines, c.lines.size(), 0, 1, 0, false, 0, 3, '~', memo),
              c.closes)
        << c.lines.size();
  }
  // The second indentation is searched as well; the earlier closer counts.
  const std::vector<std::string_view> lines{"~~~", "  ~~~"};
  std::unordered_map<std::size_t, LiteralCodeIndex> memo;
  EXPECT_FALSE(indexed_code_closes(lines, 2, 0, 0, 0, false, 0, 3, '~', memo));
  EXPECT_TRUE(indexed_code_closes(lines, 2, 0, 0, 0, true, 2, 3, '~', memo));
}

TEST(ParseListClosers, ListFenceClosesInsideTheItemOnly) {
  struct Case {
    std::string text;  // the opener is line 1, inside an item with content column 2
    bool closes;
  };
  // The item goes on over a blank line if the next text reaches column 2. Text at column 1 or a
  // sibling marker ends it, and a later closer no longer counts.
  const Case cases[] = {
      {"- a\n  ~~~\n  code\n  ~~~", true},
      {"- a\n    ~~~\n    code\n    ~~~", true},  // the opener's own indentation
      {"- a\n    ~~~\n  ~~~", true},              // the content column
      {"- a\n  ~~~\n ~~~", false},
      {"- a\n  ~~~\n- b\n  ~~~", false},
      {"- a\n  ~~~\n\n x\n  ~~~", false},
      {"- a\n  ~~~\n\n  x\n  ~~~", true},
      {"- a\n  ~~~\n  ~~", false},
  };
  for (const Case& c : cases) {
    const LineCursor cursor = cursor_over(c.text);
    EXPECT_EQ(list_code_fence_closer_ahead_from(cursor, 3, '~', 2, 0, 1), c.closes) << c.text;
  }
}

TEST(ParseListClosers, CommentClosersByRun) {
  const std::vector<std::string_view> lines{"%%%", "text", "  %%% end", "%%%%", "%%"};
  const CommentClosersByRun map = comment_closers_by_run(std::span(lines));
  // Runs are grouped by exact length, so the four-character line is missing from the list for 3.
  // Indentation and trailing text do not keep a line out.
  EXPECT_EQ(map.at(3), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(map.at(4), (std::vector<std::size_t>{3}));
  EXPECT_FALSE(map.contains(2));
}

TEST(ParseListClosers, BodyTrackerFollowsFencesAfterMarkers) {
  EXPECT_EQ(body_open_comment_run("- %%%\nhidden"), 3u);
  EXPECT_EQ(body_open_comment_run("%%%\nx\n%%% end"), std::nullopt);
  // A run of four does not close a run of three, so the comment opened on the first line is still
  // open at the end.
  EXPECT_EQ(body_open_comment_run("%%%\nx\n%%%%"), 3u);
  EXPECT_EQ(body_open_comment_run("para\n%%%"), 3u);
  // Markers are peeled only where a block may start.
  EXPECT_EQ(body_open_comment_run("para\n- %%%"), std::nullopt);

  BodyCommentState state;
  state.observe("- ~~~");
  ASSERT_TRUE(state.open_code_fence);
  state.observe("%%%");  // code, not a comment fence
  EXPECT_FALSE(state.open_comment_run);
  state.observe("  ~~~");  // indentation before the closer does not matter here
  EXPECT_FALSE(state.open_code_fence);
  EXPECT_TRUE(state.at_block_start);

  BodyCommentState paragraph;
  paragraph.observe("text");
  // After paragraph text the marker is not peeled, so the fence behind it stays unseen.
  paragraph.observe("- ~~~");
  EXPECT_FALSE(paragraph.open_code_fence);
}

TEST(ParseListClosers, CollectedFenceClosesOnlyAtByteZero) {
  std::optional<FenceOpen> state;
  track_collected_fence(state, "~~~", 4);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->line, 4u);
  track_collected_fence(state, "  ~~~", 5);
  EXPECT_TRUE(state);
  track_collected_fence(state, "", 6);
  EXPECT_TRUE(state);
  // A longer run with trailing blanks closes the fence. The indented run and the empty line before
  // it left it open.
  track_collected_fence(state, "~~~~  ", 7);
  EXPECT_FALSE(state);
}

TEST(ParseListClosers, BackwardBlankCountStopsAtTheLimit) {
  const std::string text = "x\n\n \n\t\n\ny";  // the cursor borrows its lines
  const LineCursor cursor = cursor_over(text);
  EXPECT_EQ(blank_lines_before(cursor, 0, 5, 3), 3u);
  EXPECT_EQ(blank_lines_before(cursor, 0, 5, 10), 4u);
  EXPECT_EQ(blank_lines_before(cursor, 3, 5, 10), 2u);
  EXPECT_EQ(blank_lines_before(cursor, 0, 6, 3), 0u);
}

}  // namespace
}  // namespace tovel::parse::list_closers_tests
