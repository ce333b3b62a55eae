#include "parse/block/fence_replay.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tovel::parse::fence_replay_tests {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string_view>;

TEST(FenceReplay, VerdictDecisionTableRowByRow) {
  struct Row {
    const char* name;
    bool paragraph, verse, fence, item_fence, item_comment, in_fence, closed_block;
    int want;
  };
  const Row rows[] = {
      {"closed, level fence open", false, false, true, false, false, false, false, 0},
      {"closed, item fence open", false, false, false, true, false, false, false, 0},
      {"closed, just left a fence", false, false, false, false, false, true, false, 0},
      {"closed, a closed block", false, false, false, false, false, false, true, 0},
      {"closed, item comment open", false, false, false, false, true, false, false, 0},
      {"closed, nothing open", false, false, false, false, false, false, false, 2},
      {"closed, verse open", false, true, false, false, false, false, false, 2},
      {"open in a verse", true, true, true, false, false, true, false, 1},
      {"open in a verse with an item comment, no fence", true, true, false, false, true, false,
       false, 1},
      {"open in a verse with an item comment and a fence", true, true, true, false, true, false,
       false, 0},
      {"open, a fence open", true, false, true, false, false, false, false, 0},
      {"open, an item fence open", true, false, false, true, false, false, false, 0},
      {"open paragraph", true, false, false, false, false, false, true, 1},
      {"open, fence content line", true, false, false, false, false, true, false, 0},
  };
  for (const Row& r : rows) {
    NestedLevel level;
    level.paragraph_open = r.paragraph;
    if (r.verse) level.verse = NestedLevel::Verse{3, 0, 0};
    if (r.fence) level.fence = ReplayFence{'`', 3};
    if (r.item_fence) level.item_fence = NestedLevel::ItemFence{{'`', 3}, 2, 0};
    if (r.item_comment) level.item_comment = NestedLevel::ItemComment{3, 2, false};
    level.in_fence = r.in_fence;
    level.closed_block = r.closed_block;
    EXPECT_EQ(level_verdict(level), r.want) << r.name;
  }
}

int verdict_of(const Lines& chunk) {
  NestedFenceReplay replay;
  QuotedCommentCaches caches;
  caches.lines = chunk;
  return replay.verdict(chunk, caches, 0);
}

TEST(FenceReplay, VerdictsOfReplayedChunks) {
  EXPECT_EQ(verdict_of({}), kVerdictUndecided);                 // no level at all
  EXPECT_EQ(verdict_of({"a", "b"}), kVerdictContinues);         // an open paragraph
  EXPECT_EQ(verdict_of({"```", "code"}), kVerdictEnds);         // inside a fence
  EXPECT_EQ(verdict_of({"```", "code", "```"}), kVerdictEnds);  // a fence just closed
  EXPECT_EQ(verdict_of({"# Heading"}), kVerdictEnds);
  EXPECT_EQ(verdict_of({"a", ""}), kVerdictUndecided);  // blank, nothing open
  EXPECT_EQ(verdict_of({"- item"}), kVerdictContinues);
  EXPECT_EQ(verdict_of({"- ```", "  x"}), kVerdictEnds);  // an item fence
  // A nested quote with an open paragraph: the verdict reads the nested level.
  EXPECT_EQ(verdict_of({"```", "```", "> para"}), kVerdictContinues);
  EXPECT_EQ(verdict_of({"para", "> ```", "> x"}), kVerdictEnds);
  // A comment fence at the level's column opens only with a closer ahead in the chunk.
  EXPECT_EQ(verdict_of({"%%%", "hidden"}), kVerdictContinues);
  EXPECT_EQ(verdict_of({"%%%", "hidden", "%%%"}), kVerdictUndecided);
  // A verse line stands for a paragraph.
  EXPECT_EQ(verdict_of({"::: |", "line"}), kVerdictContinues);
}

TEST(FenceReplay, LazyMarkedLinesAreSkippedAndStopCloserScans) {
  const std::string lazy = "\0L\0```"s;
  // The marked line is not replayed: the fence opened above stays open.
  EXPECT_EQ(verdict_of({"```", lazy}), kVerdictEnds);
  const Lines chunk{"x", lazy, "```"};
  const CloserTest code{CloserTest::Kind::kCodeFence, '`', 3};
  EXPECT_EQ(closer_ahead(chunk, chunk.size(), 0, 0, code), std::nullopt);
  EXPECT_EQ(closer_ahead(chunk, chunk.size(), 1, 0, code), 2u);
  // Quoted depth: every line must carry the prefixes; an empty line stops the scan.
  const Lines quoted{"> x", "> ~~~~", ">"};
  const CloserTest tilde{CloserTest::Kind::kCodeFence, '~', 4};
  EXPECT_EQ(closer_ahead(quoted, quoted.size(), 0, 1, tilde), 1u);
  EXPECT_EQ(closer_ahead(Lines{"> x", "", "> ~~~~"}, 3, 0, 1, tilde), std::nullopt);
  EXPECT_EQ(closer_ahead(Lines{"> x", "~~~~"}, 2, 0, 1, tilde), std::nullopt);
  // An empty text after the last prefix closes only a code fence of minimum run 0.
  EXPECT_EQ(closer_ahead(quoted, quoted.size(), 1, 1, {CloserTest::Kind::kCodeFence, '~', 0}), 2u);
  EXPECT_EQ(
      closer_ahead(Lines{"%%%", "x", "%%% "}, 3, 0, 0, {CloserTest::Kind::kLevelComment, 0, 3}),
      2u);
}

TEST(FenceReplay, EntryScanReportsTheLastEntryKind) {
  struct Case {
    Lines lines;
    int kind;
    bool opener;
  };
  const Case cases[] = {
      {{":: Term"}, QuotedEntryScan::kTerm, false},
      {{":: Term", ": desc"}, QuotedEntryScan::kDescription, false},
      {{":: Term", "# Heading"}, QuotedEntryScan::kOther, true},
      {{":: Term", "| a |"}, QuotedEntryScan::kOther, true},
      {{":: Term", "plain text"}, QuotedEntryScan::kTerm, false},
      {{"> :: Nested"}, QuotedEntryScan::kTerm, false},
      {{"- : in item"}, QuotedEntryScan::kDescription, false},
  };
  for (const Case& c : cases) {
    QuotedEntryScan scan;
    scan.advance(c.lines, c.lines.size());
    EXPECT_EQ(scan.kind, c.kind) << c.lines.back();
    EXPECT_EQ(scan.opener, c.opener) << c.lines.back();
    EXPECT_EQ(scan.position, c.lines.size());
  }
  QuotedEntryScan item;
  item.advance(Lines{"- ```"}, 1);
  EXPECT_EQ(item.item_column, 2u);
}

TEST(FenceReplay, QuotedCommentInAnItemClosesBeyondTheChunk) {
  // Cursor lines: the comment opens in a quoted item and closes two lines on, inside the item.
  const Lines cursor{"> - a", ">   %%%", ">   hidden", ">   %%%", "> b"};
  QuotedCommentCaches caches;
  caches.lines = cursor;
  EXPECT_EQ(future_quoted_comment_closes(caches, 2, 1, 2, 3),
            (std::pair<bool, std::size_t>{true, 2}));
  // A closer left of the item's content column does not count.
  const Lines dedent{"> - a", ">   %%%", "> %%%"};
  QuotedCommentCaches other;
  other.lines = dedent;
  EXPECT_FALSE(future_quoted_comment_closes(other, 2, 1, 2, 3).first);
  // A blank line before the closer ends the search.
  const Lines blank{"> - a", ">   %%%", "", ">   %%%"};
  QuotedCommentCaches third;
  third.lines = blank;
  EXPECT_FALSE(future_quoted_comment_closes(third, 2, 1, 2, 3).first);
}

}  // namespace
}  // namespace tovel::parse::fence_replay_tests
