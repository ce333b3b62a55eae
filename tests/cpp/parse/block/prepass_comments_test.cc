/*
 * Checks when a run of percent signs opens a comment and which line may end it. Three tests go
 * through opens_comment, which detects an opener under the given container frames and then asks
 * whether a closer follows in the same scope; the other two call the closing-line and quote-scope
 * functions directly.
 */
#include "parse/block/prepass_comments.h"

#include <gtest/gtest.h>

namespace tovel::parse::prepass_comments_tests {
namespace {

// Whether the scoped opener on line `i` (if any) starts a comment.
bool opens_comment(const std::vector<std::string_view>& lines, std::size_t i,
                   std::span<const ColumnFrame> frames) {
  const auto opener = detect_comment_fence_opener_scoped(lines[i], frames);
  if (!opener) return false;
  const std::uint64_t run = std::visit([](const auto& o) { return o.run; }, *opener);
  // Starts empty on every call, so nothing found for one set of lines reaches the next.
  std::optional<ContainerCommentClosers> closers;
  return comment_fence_scope_closes(*opener, lines, i, run, frames,
                                    comment_fence_close_index(lines), closers);
}

TEST(PrepassComments, MarginOpenersNeedALaterCloser) {
  const std::vector<ColumnFrame> frames(1);
  EXPECT_TRUE(opens_comment({"%%%", "x", "%%%"}, 0, frames));
  EXPECT_TRUE(opens_comment({"%%%", "x", "   %%%"}, 0, frames));
  EXPECT_FALSE(opens_comment({"%%%", "x"}, 0, frames));
  EXPECT_FALSE(opens_comment({"%%%", "> %%%"}, 0, frames));
  EXPECT_FALSE(opens_comment({"%%", "%%"}, 0, frames));
  // The closer's run must match the opener's length: four signs do not end a fence of three.
  EXPECT_FALSE(opens_comment({"%%%", "%%%%"}, 0, frames));
  // An indented opener outside any container opens nothing.
  EXPECT_FALSE(opens_comment({"  %%%", "  %%%"}, 0, frames));
}

TEST(PrepassComments, QuotedScopeEndsAtABlankLine) {
  // The first frame is the document's own and each quote level adds one, so two frames mean one
  // quote.
  const std::vector<ColumnFrame> frames(2);
  EXPECT_TRUE(opens_comment({"> %%%", "> x", "> %%%"}, 0, frames));
  EXPECT_FALSE(opens_comment({"> %%%", "", "> %%%"}, 0, frames));
}

TEST(PrepassComments, ListItemScope) {
  std::vector<ColumnFrame> frames(1);
  // The content of "- a" starts at column 2, so two spaces put the opener at the item's margin. In
  // the second case the unindented "x" ends the scope before the closer is reached.
  frames[0].columns = {2};
  EXPECT_TRUE(opens_comment({"- a", "  %%%", "  x", "  %%%"}, 1, frames));
  EXPECT_FALSE(opens_comment({"- a", "  %%%", "x", "  %%%"}, 1, frames));
}

TEST(PrepassComments, ClosingLines) {
  EXPECT_TRUE(closes_open_comment_fence("%%% end", 3, 0));
  EXPECT_FALSE(closes_open_comment_fence("%%%%", 3, 0));
  EXPECT_TRUE(closes_open_comment_fence("> %%%", 3, 1));
  EXPECT_FALSE(closes_open_comment_fence("%%%", 3, 1));
  EXPECT_FALSE(closes_open_comment_fence("", 3, 0));
}

TEST(PrepassComments, QuoteScope) {
  // The column stays 2, the width of "- ", although "> > " takes four more bytes before the rest.
  const QuoteScope scope = prepass_quote_scope("- > > %%%");
  EXPECT_EQ(scope.quote_depth, 2u);
  EXPECT_EQ(scope.column, 2u);
  EXPECT_EQ(scope.rest, "%%%");
  EXPECT_EQ(prepass_quote_scope(">x").quote_depth, 0u);
}

}  // namespace
}  // namespace tovel::parse::prepass_comments_tests
