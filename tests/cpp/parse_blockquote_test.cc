#include "parse/blockquote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nested_shape.h"
#include "parse/block_state.h"
#include "parse/fence_replay.h"
#include "parse/line_cursor.h"
#include "parse_test_support.h"
#include "test_support.h"

namespace tovel::parse {
namespace {

using namespace std::string_literals;
using testing::parse_doc;
using testing::shape;

const std::string kLazy = "\0L\0"s;

// The quote collected from the first line of `text`, and where the cursor stopped.
struct Collected {
  std::vector<std::vector<std::string>> chunks;
  std::size_t stop = 0;
  bool ends_open = false;
};

Collected collect(const std::vector<std::string_view>& lines) {
  LineCursor cursor;
  cursor.lines = CursorLines(lines);
  CollectedQuote quote = collect_blockquote_body(cursor, Options());
  Collected out;
  out.stop = cursor.pos;
  out.ends_open = quote.ends_open;
  for (const LineBuffer& chunk : quote.chunks) {
    std::vector<std::string> texts;
    for (const SourceLine& line : chunk.lines()) texts.push_back(line.text);
    out.chunks.push_back(std::move(texts));
  }
  return out;
}

TEST(Blockquote, LazyLinesContinueTheQuotedParagraph) {
  // A lazy line is pushed behind the lazy-line marker, without its leading blanks.
  Collected quote = collect({"> a", "  b", "c"});
  EXPECT_EQ(quote.chunks, (std::vector<std::vector<std::string>>{{"a", kLazy + "b", kLazy + "c"}}));
  EXPECT_EQ(quote.stop, 3u);

  // A blank line, a line of blanks, a caption and an interrupting line end the quote.
  EXPECT_EQ(collect({"> a", "", "b"}).stop, 1u);
  EXPECT_EQ(collect({"> a", "  ", "b"}).stop, 1u);
  EXPECT_EQ(collect({"> a", "^ Caption"}).stop, 1u);
  EXPECT_EQ(collect({"> a", "# Heading"}).stop, 1u);
  // Nothing open above the line: a heading in the quote takes no lazy line.
  EXPECT_EQ(collect({"> # Heading", "b"}).stop, 1u);
  // ">" followed directly by text or a tab is no quote line, but a lazy candidate.
  EXPECT_EQ(collect({"> a", ">b", ">\tc"}).chunks.front(),
            (std::vector<std::string>{"a", kLazy + ">b", kLazy + ">\tc"}));
}

TEST(Blockquote, FencesInsideTheQuote) {
  // An opener after paragraph text opens only when a quoted closer follows.
  EXPECT_EQ(collect({"> a", "> ```", "> b", "c"}).chunks.front(),
            (std::vector<std::string>{"a", "```", "b", kLazy + "c"}));
  EXPECT_EQ(shape(parse_doc("> a\n> ```\n> b\n> ```\nc")), "quote[p(a) code(b\n)] p(c)");
  // A fence open at the end of the quote takes no lazy line, and the quote ends open.
  const Collected open = collect({"> ```", "> x", "b"});
  EXPECT_EQ(open.stop, 2u);
  EXPECT_TRUE(open.ends_open);
  EXPECT_FALSE(collect({"> a", "b"}).ends_open);
  // A closed fence in a nested quote: the replay reads the nested level.
  EXPECT_EQ(shape(parse_doc("> > ```\n> > x\n> > ```\n> > para\nlazy")),
            "quote[quote[code(x\n) p(para\nlazy)]]");
  EXPECT_EQ(shape(parse_doc("> > ```\n> > x\nlazy")), "quote[quote[code(x\n)]] p(lazy)");
}

TEST(Blockquote, AttachedBlocksJoinTheQuote) {
  EXPECT_EQ(shape(parse_doc("> - item\n+\n```\ncode\n```\nafter")),
            "quote[list[item[p(item)]] code(code\n)] p(after)");
  // With a fence of the quote still open, the attached block starts a new chunk.
  const Collected quote = collect({"> ```", "> x", "+", "~~~", "y", "~~~", "z"});
  ASSERT_EQ(quote.chunks.size(), 2u);
  EXPECT_EQ(quote.chunks[0], (std::vector<std::string>{"```", "x"}));
  EXPECT_EQ(quote.chunks[1], (std::vector<std::string>{"", "~~~", "y", "~~~", ""}));
  EXPECT_EQ(quote.stop, 6u);
}

// Each chunk is replayed from its own first line. The first chunk leaves a code fence open;
// were its replay carried into the second chunk, the second chunk's first lines would be
// skipped, its "~~~" fence never seen as closed, and "para" read as code: the lazy line would
// end the quote.
TEST(Blockquote, NewChunkIsReplayedFromItsFirstLine) {
  const Collected quote = collect({"> ```", "> a", "+", "~~~", "y", "~~~", "> para", "lazy", "x"});
  ASSERT_EQ(quote.chunks.size(), 2u);
  EXPECT_EQ(quote.chunks[1], (std::vector<std::string>{"", "~~~", "y", "~~~", "", "para",
                                                       kLazy + "lazy", kLazy + "x"}));
  EXPECT_EQ(shape(parse_doc("> ```\n> a\n+\n~~~\ny\n~~~\n> para\nlazy")),
            "quote[code(a\n) code(y\n) p(para\nlazy)]");
}

TEST(Blockquote, CaptionAfterTheQuoteMakesAFigure) {
  EXPECT_EQ(shape(parse_doc("> a\n^ Cap")), "fig[quote[p(a)] ^Cap]");
}

TEST(Blockquote, DefinitionListsInsideTheQuote) {
  // After a quoted term, an indented description line is taken without the marker; a flush
  // one ends the quote (it belongs to a list outside).
  EXPECT_EQ(collect({"> :: Term", "> folded", "  : desc"}).chunks.front(),
            (std::vector<std::string>{":: Term", "folded", ": desc"}));
  EXPECT_EQ(collect({"> :: Term", "> folded", ": desc"}).stop, 2u);
}

// Each quote level parses its chunks in place, a handful of native frames per level; the
// sanitizers make those frames several times larger, so their builds get a larger stack.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kDeepQuoteStack = 8 * 1024 * 1024;
#else
constexpr std::size_t kDeepQuoteStack = 512 * 1024;
#endif

TEST(Blockquote, DeepNestingParsesOnASmallStack) {
  for (const std::size_t depth : {200u, 10000u}) {
    std::string doc;
    for (std::size_t i = 0; i < depth; ++i) doc += "> ";
    doc += "deep\nlazy";
    tovel::testing::run_on_small_stack(
        [&] {
          const ast::BlockList blocks = parse_doc(doc);
          ASSERT_EQ(blocks.size(), 1u);
          // Walk down the quotes; past the nesting cap the rest is one paragraph.
          const ast::BlockList* list = &blocks;
          std::size_t levels = 0;
          while (list->size() == 1 && std::holds_alternative<ast::BlockQuote>(list->front())) {
            list = &std::get<ast::BlockQuote>(list->front()).children;
            ++levels;
          }
          ASSERT_EQ(list->size(), 1u);
          EXPECT_TRUE(std::holds_alternative<ast::Paragraph>(list->front()));
          EXPECT_LE(levels, 200u);
          if (depth == 200) EXPECT_GE(levels, 190u);
        },
        kDeepQuoteStack);
  }
}

TEST(Blockquote, PositionsPointAtTheAuthorsCharacters) {
  Options options;
  options.positions = true;
  const ast::BlockList blocks = testing::parse_doc("> a\n>  b\n  lazy\n\nafter", options);
  ASSERT_EQ(blocks.size(), 2u);
  const auto& quote = std::get<ast::BlockQuote>(blocks[0]);
  ASSERT_TRUE(quote.pos);
  EXPECT_EQ(quote.pos->start_line, 1u);
  EXPECT_EQ(quote.pos->end_line, 3u);
  ASSERT_EQ(quote.children.size(), 1u);
  const auto& paragraph = std::get<ast::Paragraph>(quote.children[0]);
  ASSERT_TRUE(paragraph.pos);
  EXPECT_EQ(paragraph.pos->start_line, 1u);
  EXPECT_EQ(paragraph.pos->start_column, 3u);
  EXPECT_EQ(paragraph.pos->end_line, 3u);
  // The lazy line's text node starts after its two blanks.
  const ast::InlineNode& last = paragraph.children.back();
  const ast::Pos* lazy = last.pos();
  ASSERT_NE(lazy, nullptr);
  EXPECT_EQ(lazy->start_line, 3u);
  EXPECT_EQ(lazy->start_column, 3u);
}

}  // namespace
}  // namespace tovel::parse
