#include "parse/block/quote_and_break_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "parse/scan/slots.h"
#include "parse/block/blockquote.h"
#include "parse_inline_test_support.h"
#include "parse_test_support.h"
#include "base/slot_guard.h"
#include "test_support.h"

namespace tovel::parse::quote_and_break_blocks_tests {
namespace {

using testing::describe;
using testing::paragraph_text;
using testing::parse_doc;

Options with_positions() {
  Options options;
  options.positions = true;
  return options;
}

ast::Pos pos_or_zero(const ast::OptPos& pos) { return pos ? *pos : ast::Pos(); }

template <class T>
const T& block_as(const ast::BlockList& blocks, std::size_t i = 0) {
  static const T kEmpty;
  if (i >= blocks.size() || !std::holds_alternative<T>(blocks[i])) {
    ADD_FAILURE() << "block " << i << " has the wrong kind";
    return kEmpty;
  }
  return std::get<T>(blocks[i]);
}

TEST(ParseQuoteBlock, HardBreakBlockKeepsTopLevelLineBreaks) {
  const ast::BlockList blocks =
      parse_doc("::: \\\none\ntwo [em\nph](u) three\n\n:::: >\nin\nquote\n::::\n:::\nafter");
  ASSERT_EQ(blocks.size(), 2u);
  const ast::Div& div = block_as<ast::Div>(blocks);
  EXPECT_FALSE(div.label);
  ASSERT_TRUE(div.attrs);
  EXPECT_EQ(div.attrs->classes, std::vector<std::string>{"hardbreaks"});
  EXPECT_EQ(div.attrs->order, std::vector<ast::AttrSlot>{ast::AttrSlot::class_()});
  EXPECT_FALSE(div.attrs->id);
  EXPECT_TRUE(div.attrs->key_values.empty());
  ASSERT_EQ(div.children.size(), 2u);
  // Breaks directly in the paragraph harden; the one inside the link text stays soft.
  const auto& paragraph = std::get<ast::Paragraph>(div.children[0]);
  EXPECT_EQ(describe(paragraph.children),
            "\"one\" hb \"two \" link(u)[\"em\" sb \"ph\"] \" three\"");
  // A paragraph inside a nested block keeps its soft break.
  const auto& quote = std::get<ast::BlockQuote>(div.children[1]);
  const auto& inner = std::get<ast::Paragraph>(quote.children[0]);
  EXPECT_EQ(describe(inner.children), "\"in\" sb \"quote\"");
  EXPECT_EQ(paragraph_text(blocks[1]), "after");
}

TEST(ParseQuoteBlock, HardBreakBlockPositions) {
  // An unclosed block spans every remaining line, trailing blank lines included; a hardened
  // break keeps the position the soft one had: from the end of one line to the next.
  const ast::BlockList blocks = parse_doc("::: \\\nab\ncd\n\n", with_positions());
  const ast::Div& div = block_as<ast::Div>(blocks);
  EXPECT_EQ(pos_or_zero(div.pos), (ast::Pos{1, 4, 1, 1, 0, 0, {}}));
  const auto& paragraph = std::get<ast::Paragraph>(div.children[0]);
  ASSERT_EQ(describe(paragraph.children), "\"ab\" hb \"cd\"");
  const ast::OptPos& kept = std::get<ast::HardBreak>(paragraph.children[1]).pos;
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (ast::Pos{2, 3, 3, 1, 0, 0, {}}));
}

TEST(ParseQuoteBlock, QuoteBlockWithCaptionIsAFigure) {
  const ast::BlockList blocks =
      parse_doc("::: >\nquoted\n:::\n^ The source\n\nafter", with_positions());
  ASSERT_EQ(blocks.size(), 2u);
  const ast::Figure& figure = block_as<ast::Figure>(blocks);
  EXPECT_EQ(describe(figure.caption), "\"The source\"");
  EXPECT_FALSE(figure.short_caption);
  EXPECT_FALSE(figure.attrs);
  const auto* quote = std::get_if<ast::BlockQuote>(figure.target.get());
  ASSERT_NE(quote, nullptr);
  EXPECT_TRUE(quote->fenced);
  ASSERT_EQ(quote->children.size(), 1u);
  EXPECT_EQ(paragraph_text(quote->children[0]), "quoted");
  // The quote stops at its closing fence; the figure takes the caption line too.
  EXPECT_EQ(pos_or_zero(quote->pos), (ast::Pos{1, 3, 1, 4, 0, 0, {}}));
  EXPECT_EQ(pos_or_zero(figure.pos), (ast::Pos{1, 4, 1, 13, 0, 0, {}}));
  EXPECT_EQ(paragraph_text(blocks[1]), "after");
}

TEST(ParseQuoteBlock, UnclosedQuoteBlockTakesTheRest) {
  const ast::BlockList blocks = parse_doc("::: >\na\n\n# b\n");
  ASSERT_EQ(blocks.size(), 1u);
  const ast::BlockQuote& quote = block_as<ast::BlockQuote>(blocks);
  EXPECT_TRUE(quote.fenced);
  ASSERT_EQ(quote.children.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ast::Heading>(quote.children[1]));
  // A caption after an unclosed block has no line left to stand on; nothing else changes.
  const ast::BlockList empty = parse_doc("::: >");
  EXPECT_TRUE(block_as<ast::BlockQuote>(empty).children.empty());
}

TEST(ParseQuoteBlock, FinishingAnOrdinaryBlockquote) {
  // The cursor stands after the quote's two lines; a caption line follows.
  LineCursor cursor;
  cursor.lines = CursorLines({"> a", "> b", "^ Said", "", "next"});
  cursor.line_numbers = LineNumbers{1, 2, 3, 4, 5};
  cursor.line_columns = LineNumbers{0, 0, 0, 0, 0};
  cursor.pos = 2;
  ast::BlockList children = parse_doc("a\nb");
  ast::BlockNode captioned = finish_blockquote(cursor, with_positions(), 0, std::move(children));
  EXPECT_EQ(cursor.pos, 3u);
  const auto* figure = std::get_if<ast::Figure>(&captioned);
  ASSERT_NE(figure, nullptr);
  const auto* quote = std::get_if<ast::BlockQuote>(figure->target.get());
  ASSERT_NE(quote, nullptr);
  EXPECT_FALSE(quote->fenced);
  EXPECT_EQ(pos_or_zero(quote->pos), (ast::Pos{1, 2, 1, 4, 0, 0, {}}));
  EXPECT_EQ(pos_or_zero(figure->pos), (ast::Pos{1, 3, 1, 7, 0, 0, {}}));

  // An empty blockquote takes no caption: the caption line is left for the next block.
  cursor.pos = 2;
  ast::BlockNode empty = finish_blockquote(cursor, with_positions(), 0, {});
  EXPECT_EQ(cursor.pos, 2u);
  const auto* bare = std::get_if<ast::BlockQuote>(&empty);
  ASSERT_NE(bare, nullptr);
  EXPECT_FALSE(bare->fenced);
}

TEST(ParseQuoteBlock, BodiesAtTheNestingCapBecomeFlatParagraphs) {
  // The block list holding the opener is the last one the cap allows, so the body is not
  // read as blocks: each run of lines is one paragraph.
  SlotGuard<std::size_t> depth(NESTING_DEPTH, kNestingCap - 1);
  const ast::BlockList blocks = parse_doc("::: >\n# a\nb\n\nc\n:::");
  const ast::BlockQuote& quote = block_as<ast::BlockQuote>(blocks);
  ASSERT_EQ(quote.children.size(), 2u);
  EXPECT_EQ(paragraph_text(quote.children[0]), "# a\nb");
  EXPECT_EQ(paragraph_text(quote.children[1]), "c");
  EXPECT_EQ(NESTING_DEPTH, kNestingCap - 1);
}

// Nested bodies wait for the worklist, so the depth costs no native stack: the sanitized build
// gets no larger allowance.
constexpr std::size_t kSmallStack = 512 * 1024;

TEST(ParseQuoteBlock, DeeplyNestedBlocksFitASmallStack) {
  tovel::testing::run_on_small_stack(
      [] {
        std::string text;
        // Every level a fence deeper; the innermost opener sits in the last block list the cap
        // allows, so its body is one flat paragraph.
        constexpr int kDepth = 200;
        for (int i = 0; i < kDepth; ++i) text += i % 2 == 0 ? "::: >\n" : "::: \\\n";
        text += "x\n";
        for (int i = 0; i < kDepth; ++i) text += ":::\n";
        text += "after\n";
        const ast::BlockList blocks = parse_doc(text);
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(paragraph_text(blocks[1]), "after");
        const ast::BlockList* level = &blocks;
        int depth = 0;
        while (true) {
          const ast::BlockNode& node = (*level)[0];
          if (const auto* quote = std::get_if<ast::BlockQuote>(&node)) {
            level = &quote->children;
          } else if (const auto* div = std::get_if<ast::Div>(&node)) {
            level = &div->children;
          } else {
            break;
          }
          ++depth;
          ASSERT_FALSE(level->empty());
        }
        EXPECT_EQ(depth, kDepth);
        EXPECT_EQ(paragraph_text((*level)[0]), "x");
      },
      kSmallStack);
}

}  // namespace
}  // namespace tovel::parse::quote_and_break_blocks_tests
