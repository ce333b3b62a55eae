/*
 * Runs percent-sign comments through the whole parser, then calls the underlying line tests
 * directly. Two signs start a line comment. Three or more open a fenced comment that needs a
 * closing run of the same length, and an opener without one falls back to a line comment. Most
 * tests parse a short text, check the block count and read the nodes through comment_at.
 */
#include "parse/block/comments.h"

#include <gtest/gtest.h>

#include <string>

#include "parse/driver.h"
#include "parse_test_support.h"
#include "base/slot_guard.h"

namespace tovel::parse::comments_tests {
namespace {

using namespace std::string_literals;
using testing::paragraph_text;
using testing::parse_doc;

// A wrong index or another block type throws here, which fails the test instead of reading a wrong
// node. The reference points into blocks, so a temporary list can be passed only when the result
// is used within the same expression.
const ast::Comment& comment_at(const ast::BlockList& blocks, std::size_t i) {
  return std::get<ast::Comment>(blocks.at(i));
}

TEST(ParseComments, FencedComments) {
  ast::BlockList blocks = parse_doc("%%%\none\n\n# two\n%%%\nafter");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(comment_at(blocks, 0).content, "one\n\n# two");
  EXPECT_TRUE(comment_at(blocks, 0).block);
  EXPECT_FALSE(comment_at(blocks, 0).delimited);
  EXPECT_EQ(paragraph_text(blocks[1]), "after");

  // Text on the opening fence becomes the first content line, trimmed. Both fences may be
  // indented, and the closer's "done" is dropped.
  blocks = parse_doc("  %%% heading text  \nline\n\t%%% done");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(comment_at(blocks, 0).content, "heading text\nline");

  // The s suffix keeps the embedded NUL characters, which would otherwise end the literal early.
  // The NUL, L, NUL sequence is missing from the expected content.
  blocks = parse_doc("%%%\n\0L\0lazy\n%%%"s);
  EXPECT_EQ(comment_at(blocks, 0).content, "lazy");
}

TEST(ParseComments, UnclosedFenceIsALineComment) {
  // A run of 4 does not close a run of 3.
  const ast::BlockList blocks = parse_doc("%%% note\n# Head\n%%%%");
  // With no closer found, only two signs are taken as the marker, so the third stays in the
  // content as "% note", and the last line keeps two of its four. The heading between them is
  // parsed normally.
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(comment_at(blocks, 0).content, "% note");
  EXPECT_FALSE(comment_at(blocks, 0).block);
  EXPECT_TRUE(std::holds_alternative<ast::Heading>(blocks[1]));
  EXPECT_EQ(comment_at(blocks, 2).content, "%%");
}

TEST(ParseComments, LineComments) {
  struct Case {
    std::string line;
    std::string content;
  };
  // One space or tab after the marker is dropped, along with trailing blanks. A second space is
  // content, so "%%  two" gives " two".
  const Case cases[] = {
      {"%%", ""},           {"%% note  ", "note"}, {"%%\tnote", "note"},
      {"%%  two", " two"},  {"%%note", "note"},    {"   %% indented", "indented"},
  };
  for (const Case& c : cases) {
    const ast::BlockList blocks = parse_doc(c.line);
    ASSERT_EQ(blocks.size(), 1u) << c.line;
    EXPECT_EQ(comment_at(blocks, 0).content, c.content) << c.line;
  }
  EXPECT_EQ(paragraph_text(parse_doc("%")[0]), "%");
}

TEST(ParseComments, CommentsLeavePendingAttributesAndInterruptParagraphs) {
  Options options;
  options.positions = true;
  options.source_lines = true;
  // The attribute line makes no block of its own. Its class waits past the comment and lands on
  // the paragraph, which the second comment then ends without a blank line.
  const ast::BlockList blocks = parse_doc("{.a}\n%% note\npara\n%% end", options);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(comment_at(blocks, 0).pos->end_line, 2u);
  EXPECT_EQ(std::get<ast::Paragraph>(blocks[1]).attrs->classes, std::vector<std::string>{"a"});
  EXPECT_EQ(paragraph_text(blocks[1]), "para");
  EXPECT_EQ(comment_at(blocks, 2).content, "end");

  // A fenced comment's position covers both of its fence lines, not just the content.
  const ast::BlockList fenced = parse_doc("%%%\nx\n%%%", options);
  EXPECT_EQ(comment_at(fenced, 0).pos->start_line, 1u);
  EXPECT_EQ(comment_at(fenced, 0).pos->end_line, 3u);
}

TEST(ParseComments, PlaceholderLinesVanish) {
  EXPECT_TRUE(parse_doc("%%\uE005").empty());
  EXPECT_TRUE(parse_doc("  %%\uE006  ").empty());
  // Once the pair is swapped, the new characters make a line vanish and the old ones are ordinary
  // comment text, so the check must follow the current pair.
  SlotGuard<std::array<char32_t, 2>> pair(PLACEHOLDERS, {U'\uE010', U'\uE011'});
  EXPECT_TRUE(parse_doc("%%\uE011").empty());
  EXPECT_EQ(comment_at(parse_doc("%%\uE005"), 0).content, "\uE005");
}

TEST(ParseComments, LineTests) {
  EXPECT_TRUE(is_line_comment_any_column("  %% x"));
  EXPECT_FALSE(is_flush_line_comment("  %% x"));
  EXPECT_TRUE(is_flush_line_comment("%%x"));
  // Three signs are not a line comment to this test, even though the parser falls back to one when
  // the fence never closes.
  EXPECT_FALSE(is_line_comment_any_column("%%% note"));
  EXPECT_TRUE(is_comment_fence_close_any_column("  %%% end ", 3));
  EXPECT_FALSE(is_comment_fence_close_any_column("%%%%", 3));
  // With a run of 0, a line of blanks alone matches.
  EXPECT_TRUE(is_comment_fence_close_any_column(" ", 0));
  EXPECT_EQ(detect_comment_fence_line("%%%%")->run, 4u);
  EXPECT_EQ(detect_comment_fence_line("%%%x")->text, "x");
}

TEST(ParseComments, ManyFencesPairUpWithoutRescanning) {
  // Each opener asks whether its closer lies ahead; the index answers without a rescan.
  std::string text;
  for (int i = 0; i < 50001; ++i) text += "%%% open\n";
  const ast::BlockList blocks = parse_doc(text);
  // The odd count leaves one opener over: 50000 lines form 25000 fenced comments, and the last
  // line becomes a line comment at index 25000.
  ASSERT_EQ(blocks.size(), 25001u);
  EXPECT_TRUE(comment_at(blocks, 0).block);
  EXPECT_EQ(comment_at(blocks, 0).content, "open");  // the closer's text is dropped
  EXPECT_FALSE(comment_at(blocks, 25000).block);     // the last opener has no closer
  EXPECT_EQ(comment_at(blocks, 25000).content, "% open");
}

}  // namespace
}  // namespace tovel::parse::comments_tests
