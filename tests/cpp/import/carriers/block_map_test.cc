#include "import/carriers/block_map.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace tovel::import::carriers {
namespace {

using Starts = std::vector<std::size_t>;

TEST(MarkdownBlockMap, TightItemsGetImplicitParagraphs) {
  const BlockMap map = markdown_blocks("- a *b*\n- c\n");
  ASSERT_EQ(map.size(), 5u);
  EXPECT_FALSE(map[0].is_container);  // the list
  EXPECT_TRUE(map[1].is_item && map[1].is_container);
  EXPECT_TRUE(map[2].is_paragraph);
  EXPECT_EQ(map[2].start, 2u);
  EXPECT_EQ(map[2].end, 7u);  // through the emphasis
  EXPECT_EQ(parents_of(map, 2), Starts{map[1].start});
  EXPECT_TRUE(map[3].is_item);
  EXPECT_TRUE(map[4].is_paragraph);
  EXPECT_EQ(parents_of(map, 4), Starts{map[3].start});
  // A nested list closes the implicit paragraph.
  const BlockMap nested = markdown_blocks("- a\n  - b\n");
  ASSERT_GE(nested.size(), 3u);
  EXPECT_TRUE(nested[2].is_paragraph);
  EXPECT_EQ(nested[2].end, 3u);
}

// A carrier comment ending a task box's line is a line of its own: the item's content starts
// on the next line, in a tight item and in a loose one. Any other comment there, or one with
// text after it, is content as before.
TEST(MarkdownBlockMap, CarrierAfterTaskBoxIsNoContent) {
  struct Case {
    std::string_view text;
    std::size_t paragraph_start;
  };
  const Case cases[] = {
      {"- [ ] <!-- tovel: {.c} -->\n  Para\n", 29},
      {"- [x] <!-- tovel: {.c} -->\n  Para\n\n- [ ] b\n", 29},
      {"- [ ] <!-- x -->\n  Para\n", 6},
      {"- [ ] <!-- tovel: {.c} --> t\n  Para\n", 6},
  };
  for (const Case& c : cases) {
    const BlockMap map = markdown_blocks(c.text);
    ASSERT_GE(map.size(), 3u) << c.text;
    EXPECT_TRUE(map[2].is_paragraph) << c.text;
    EXPECT_EQ(map[2].start, c.paragraph_start) << c.text;
    EXPECT_EQ(parents_of(map, 2), Starts{0}) << c.text;
  }
  // Followed by a block that ends the paragraph, or at the very end, the comment stays its
  // paragraph, and the block stands on its own.
  const BlockMap heading = markdown_blocks("- [ ] <!-- tovel: {#h} -->\n  # H\n");
  ASSERT_EQ(heading.size(), 4u);
  EXPECT_EQ(heading[2].start, 6u);
  EXPECT_FALSE(heading[3].is_paragraph);
  EXPECT_EQ(heading[3].start, 29u);
  const BlockMap last = markdown_blocks("- [ ] <!-- tovel: {.c} -->");
  ASSERT_EQ(last.size(), 3u);
  EXPECT_TRUE(last[2].is_paragraph);
}

TEST(MarkdownBlockMap, CaptionableParagraphsHoldOneImageOrFormula) {
  struct Case {
    std::string_view text;
    std::size_t media;
    bool captionable;
  };
  const Case cases[] = {
      {"![x](y.png)\n", 1, true},       {"![x](y.png) z\n", 1, false},
      {"[![x](y.png)](u)\n", 1, false}, {"![x](y.png)![z](w.png)\n", 2, false},
      {"$$\nx\n$$\n", 1, true},         {"$$a$$ $$b$$\n", 2, false},
  };
  for (const Case& c : cases) {
    const BlockMap map = markdown_blocks(c.text);
    ASSERT_EQ(map.size(), 1u) << c.text;
    EXPECT_TRUE(map[0].is_paragraph) << c.text;
    EXPECT_EQ(map[0].media, c.media) << c.text;
    EXPECT_EQ(map[0].captionable, c.captionable) << c.text;
  }
  const BlockMap two = markdown_blocks("$$a$$ $$b$$\n");
  EXPECT_EQ(two[0].math, "b");  // the last formula
  EXPECT_FALSE(markdown_blocks("![x](y.png)\n")[0].has_inline);
}

TEST(MarkdownBlockMap, ContainersAndOtherBlocks) {
  const BlockMap quote = markdown_blocks("> q\n");
  ASSERT_EQ(quote.size(), 2u);
  EXPECT_TRUE(quote[0].captionable && quote[0].is_container);
  EXPECT_TRUE(parents_of(quote, 0).empty());
  EXPECT_EQ(parents_of(quote, 1), Starts{0});
  // An HTML block is not in the map; a thematic break is, with every flag false.
  const BlockMap mixed = markdown_blocks("a\n\n<div>x</div>\n\n***\n\nb\n");
  ASSERT_EQ(mixed.size(), 3u);
  EXPECT_TRUE(mixed[0].is_paragraph && mixed[2].is_paragraph);
  const MarkdownBlock& rule = mixed[1];
  EXPECT_FALSE(rule.is_paragraph || rule.is_ordered || rule.is_item || rule.captionable ||
               rule.is_container || rule.has_inline || rule.math);
  // A table holding an image counts it.
  const BlockMap table = markdown_blocks("| a |\n|---|\n| ![x](y.png) |\n");
  ASSERT_FALSE(table.empty());
  EXPECT_TRUE(table[0].captionable);
  EXPECT_EQ(table[0].media, 1u);
  EXPECT_TRUE(markdown_blocks("1. a\n")[0].is_ordered);
}

TEST(MarkdownBlockMap, MarkerParentIsTheInnermostContainer) {
  const std::string text = "> - item\n>   more\n\nout\n";
  const BlockMap map = markdown_blocks(text);
  EXPECT_EQ(marker_parent(text.find("out"), map), kNoParent);
  const Chain chain = marker_parent(text.find("more"), map);
  ASSERT_NE(chain, kNoParent);
  EXPECT_TRUE(map[chain].is_item);
  Starts expected = parents_of(map, chain);
  expected.push_back(map[chain].start);
  EXPECT_EQ(expected, (Starts{0, 2}));
  // Queries in any order give the same answers.
  ContainerIndex index(map);
  EXPECT_EQ(index.chain_at(text.find("more")), chain);
  EXPECT_EQ(index.chain_at(text.find("out")), kNoParent);
  EXPECT_EQ(index.chain_at(text.find("item")), chain);
}

TEST(MarkdownBlockMap, DeepNestingOnASmallStack) {
  // 100,000 nested quotes: no recursion, and one entry per level.
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "> ";
  text += "x\n";
  std::size_t blocks = 0;
  testing::run_on_small_stack([&] { blocks = markdown_blocks(text).size(); });
  EXPECT_EQ(blocks, 100001u);
}

TEST(ListStyle, LetterMarkersAndTheRomanShortcut) {
  using T = ast::OrderedListType;
  EXPECT_EQ(list_style("i.", true, 1), T::LowerRoman);
  EXPECT_EQ(list_style("i.", true, 9), T::LowerAlpha);
  EXPECT_EQ(list_style("C)", true, 100), T::UpperRoman);
  EXPECT_EQ(list_style("C)", true, 3), T::UpperAlpha);
  EXPECT_EQ(list_style("a. b.", false, 0), T::LowerAlpha);
  EXPECT_EQ(list_style("i. ii.", false, 0), T::LowerRoman);
  for (const char* none : {"1.", "ab", "a.b", "a. b. c.", "", " a.", "a.  b."}) {
    EXPECT_FALSE(list_style(none, false, 0).has_value()) << none;
  }
}

}  // namespace
}  // namespace tovel::import::carriers
