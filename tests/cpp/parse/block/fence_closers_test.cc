/*
 * Checks the lookups that tell whether a fence has a closer further on: the shape test for one
 * line, the last-position indexes for code and comment fences, and an index that answers for a
 * range of lines. Line indexes count from 0, and a closer counts when its run is at least as long
 * as the length asked for.
 */
#include "parse/block/fence_closers.h"

#include <gtest/gtest.h>

#include <vector>

#include "parse/block/scoped_fence_closers.h"

namespace tovel::parse::fence_closers_tests {
namespace {

using Lines = std::vector<std::string_view>;

TEST(ParseFenceClosers, CloserShape) {
  EXPECT_TRUE(closer_shape("  \t~~~  "));
  EXPECT_TRUE(closer_shape("\u3000```"));  // any Unicode white space before the run
  // The shape test sets no minimum of three; it reports the run length, and the lookups compare
  // it.
  EXPECT_EQ(closer_shape("`")->run, 1u);
  EXPECT_FALSE(closer_shape("~~~ x"));
  EXPECT_FALSE(closer_shape("~~`"));
  EXPECT_FALSE(closer_shape(""));
}

TEST(ParseFenceClosers, CodeLastCloserTable) {
  Lines lines(12, "text");
  lines[4] = "~~~~";
  lines[9] = "~~~";
  lines[10] = "   ```";
  const CodeCloserLastIndex index = build_code_closer_last_index(lines);
  // The start line itself is excluded: the "~~~~" at index 4 is found from 3 but not from 4, after
  // which only the shorter run at index 9 remains.
  EXPECT_TRUE(index.closer_after(3, '~', 4));
  EXPECT_FALSE(index.closer_after(4, '~', 4));
  EXPECT_TRUE(index.closer_after(8, '~', 3));
  EXPECT_FALSE(index.closer_after(9, '~', 3));
  EXPECT_TRUE(index.closer_after(9, '`', 3));
  EXPECT_FALSE(index.closer_after(0, '`', 4));
  EXPECT_FALSE(build_code_closer_last_index(Lines{"a"}).closer_after(0, '~', 3));
}

TEST(ParseFenceClosers, CommentLastLineMap) {
  const Lines lines = {"%%%%", "text", "  %%% text", "%%"};
  std::optional<CommentCloserLastIndex> cache;
  EXPECT_TRUE(has_indexed_comment_closer_after(lines, cache, 1, 3));
  EXPECT_TRUE(has_indexed_comment_closer_after(lines, cache, 2, 3));
  EXPECT_FALSE(has_indexed_comment_closer_after(lines, cache, 3, 3));
  EXPECT_FALSE(has_indexed_comment_closer_after(lines, cache, 1, 4));  // only at line 0
  EXPECT_TRUE(has_indexed_comment_closer_after(lines, cache, 0, 4));
  EXPECT_FALSE(has_indexed_comment_closer_after(lines, cache, 0, 2));  // "%%" is no fence
}

TEST(ParseFenceClosers, ScopedIndexKeepsToItsRange) {
  const Lines lines = {"~~~", "a", "```", "b", "%%% x", "~~~~~", "c"};
  const ScopedFenceClosers index(lines);
  // Seven lines give eight leaves and an empty list gives one, which fits rounding up to a power
  // of two.
  EXPECT_EQ(index.leaves(), 8u);
  // Ranges are half-open, so [1, 7) reaches the five tildes at index 5, while [1, 5) stops just
  // before them.
  EXPECT_TRUE(index.code_in(1, 7, '~', 5));
  EXPECT_FALSE(index.code_in(1, 5, '~', 3));  // the tilde closers lie outside [1, 5)
  EXPECT_TRUE(index.code_in(0, 1, '~', 3));
  EXPECT_TRUE(index.code_in(2, 3, '`', 3));
  EXPECT_FALSE(index.code_in(3, 7, '`', 1));
  EXPECT_TRUE(index.comment_in(4, 5, 3));
  EXPECT_FALSE(index.comment_in(0, 4, 3));
  EXPECT_FALSE(index.comment_in(5, 7, 3));
  EXPECT_FALSE(index.comment_in(0, 7, 4));

  const ScopedFenceClosers empty(Lines{});
  EXPECT_EQ(empty.leaves(), 1u);
  EXPECT_FALSE(empty.code_in(0, 0, '~', 1));
}

}  // namespace
}  // namespace tovel::parse::fence_closers_tests
