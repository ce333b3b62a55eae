#include "parse/block/blockquote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nested_shape.h"
#include "parse/scan/slots.h"
#include "parse/block/fence_replay.h"
#include "parse/block/line_cursor.h"
#include "parse_test_support.h"
#include "test_support.h"

namespace tovel::parse::blockquote_tests {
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

// Quote bodies wait for the deferred-body worklist instead of being parsed in place, so the
// nesting costs no native stack per level, in the sanitized build too.
constexpr std::size_t kDeepQuoteStack = 512 * 1024;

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

// A quote whose body is parsed later must still know, when it is closed, whether it will hold
// blocks: only then does it take the caption below it.
TEST(Blockquote, CaptionGoesToAQuoteThatWillHoldBlocks) {
  const struct {
    const char* doc;
    const char* shape;
  } cases[] = {
      // Nothing in the body yields a block: the caption line stays for the next block.
      {">\n^ Cap", "quote[] p(^ Cap)"},
      {"> {.x}\n^ Cap", "quote[] p(^ Cap)"},
      {"> {.x}\n>\n> {#y}\n\n^ Cap", "quote[] p(^ Cap)"},
      // A comment is a block, and so is a block after attributes.
      {"> %% note\n^ Cap", "fig[quote[other] ^Cap]"},
      {"> {.x}\n> a\n^ Cap", "fig[quote[p(a)] ^Cap]"},
      // A nested quote is a block even when it holds none itself.
      {"> > {.x}\n^ Cap", "fig[quote[quote[]] ^Cap]"},
      {"> > a\n> ^ Inner\n^ Outer", "fig[quote[fig[quote[p(a)] ^Inner]] ^Outer]"},
      // A later chunk holds the only block.
      {"> {.x}\n+\n```\ncode\n```\n^ Cap", "fig[quote[code(code\n)] ^Cap]"},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(parse_doc(c.doc)), c.shape) << c.doc;
}

// At the nesting cap a body becomes one flat paragraph, so attributes there are text and the
// quote holds a block. Found by walking down from a quote nested past the cap.
TEST(Blockquote, CaptionAtTheNestingCap) {
  const auto doc = [](std::size_t levels) {
    std::string prefix;
    for (std::size_t i = 1; i < levels; ++i) prefix += "> ";
    return prefix + "> {.x}\n" + prefix + "^ Cap";
  };
  // The deepest quote level the parser builds.
  std::size_t deepest = 0;
  {
    const ast::BlockList blocks = parse_doc(doc(300));
    const ast::BlockList* list = &blocks;
    while (list->size() == 1 && std::holds_alternative<ast::BlockQuote>(list->front())) {
      list = &std::get<ast::BlockQuote>(list->front()).children;
      ++deepest;
    }
  }
  ASSERT_GT(deepest, 100u);
  // `deepest` quotes: the innermost body is flat text and takes the caption. One fewer: the
  // innermost body is parsed, holds only attributes, and leaves the caption alone.
  const auto innermost = [](const ast::BlockList& blocks) {
    const ast::BlockList* list = &blocks;
    const ast::BlockNode* last = nullptr;
    while (list->size() >= 1) {
      last = &list->front();
      if (const auto* quote = std::get_if<ast::BlockQuote>(last)) {
        list = &quote->children;
      } else if (const auto* figure = std::get_if<ast::Figure>(last)) {
        const auto* target = std::get_if<ast::BlockQuote>(figure->target.get());
        if (target == nullptr) break;
        list = &target->children;
      } else {
        break;
      }
    }
    return list;
  };
  const ast::BlockList at_cap = parse_doc(doc(deepest));
  EXPECT_EQ(shape(*innermost(at_cap)), "p({.x})");
  const ast::BlockList below = parse_doc(doc(deepest - 1));
  EXPECT_EQ(shape(*innermost(below)), "");
  EXPECT_EQ(shape(parse_doc("> {.x}\n^ Cap")), "quote[] p(^ Cap)");
}

// Quotes, quote blocks, hard-break blocks and containers nested far past the cap, each kind
// feeding the next: none of them may parse its body in place.
TEST(Blockquote, MixedDeepNestingParsesOnASmallStack) {
  std::string fenced;
  for (int i = 0; i < 10000; ++i) fenced += i % 2 == 0 ? "::: >\n" : "::: \\\n";
  fenced += "deep";
  // A container in each quote, a quote in each container.
  std::string containers_and_quotes;
  std::string prefix;
  for (int i = 0; i < 400; ++i, prefix += "> ") containers_and_quotes += prefix + "::: note\n";
  containers_and_quotes += prefix + "deep";
  for (const std::string& doc : {fenced, containers_and_quotes}) {
    tovel::testing::run_on_small_stack(
        [&] {
          const ast::BlockList blocks = parse_doc(doc);
          ASSERT_EQ(blocks.size(), 1u);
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
}  // namespace tovel::parse::blockquote_tests
