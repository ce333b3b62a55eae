/*
 * Renders hand-built documents to plain text and checks the exact output, including line ends. Two
 * routes are covered, and they treat depth differently. render_plain_text takes a whole document
 * and returns an error when the tree is deeper than 432 levels. PlainWriter::render_block takes
 * one block and its depth, leaves out what lies too deep, and records the renderer's name for the
 * enclosing ReachedScope. Losses and the abbreviation budget also travel through scoped guards,
 * which must be in place before the render call.
 */
#include "render/text/plain_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "common/budgets.h"
#include "common/render_depth.h"
#include "common/render_loss.h"
#include "test_support.h"
#include "tree_builders.h"

namespace tovel::render_plain {
namespace {

using namespace std::string_literals;
using tovel::testing::blocks;
using tovel::testing::inlines;
using tovel::testing::paragraph;
using tovel::testing::text;

ast::Document document_of(ast::BlockList body) {
  ast::Document document;
  document.children = std::move(body);
  return document;
}

// A refusal is reported as a failure, yet the test goes on with an empty string, so the later rows
// of a table still run.
std::string plain(const ast::Document& document) {
  auto out = render_plain_text(document);
  EXPECT_TRUE(out.has_value());
  return out.value_or("");
}

TEST(PlainWriter, BlockKindsTheParserRarelyMakes) {
  ast::Table table;
  table.rows.push_back(ast::TableRow{.cells = {ast::TableCell{.children = inlines(text("t"))}}});
  struct Case {
    const char* name;
    ast::BlockNode block;
    std::string expected;
  };
  // The label is treated differently by kind: the extension container drops its L, while the
  // directive and the code block write theirs as a paragraph first. Trailing newlines in code
  // shrink to one, and a document whose only block writes nothing still gives "\n".
  const Case cases[] = {
      {"block extension writes its fallback",
       ast::BlockExtension{.name = "x", .fallback = paragraph("fallback")}, "fallback\n"},
      {"extension container writes its children",
       ast::ExtensionContainer{.kind = "k", .label = "L"s, .children = blocks(paragraph("c"))},
       "c\n"},
      {"directive without title",
       ast::Directive{.kind = "toc", .label = "L"s, .children = blocks(paragraph("d"))},
       "L\n\nd\n"},
      {"citation definition", ast::CitationDefinition{.key = "k", .children = inlines(text("x"))},
       "\n"},
      {"code block with header and label",
       ast::CodeBlock{.content = "x\n\n", .header = "H"s, .label = "L"s}, "H\n\nL\n\nx\n"},
      {"figure of a table", ast::Figure{.target = std::move(table), .caption = inlines(text("C"))},
       "t\nC\n"},
      {"figure of code", ast::Figure{.target = ast::CodeBlock{.content = "x"}}, "x\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(plain(document_of(blocks(c.block))), c.expected) << c.name;
}

TEST(PlainWriter, TableCellsStayOnOneLine) {
  ast::Table table;
  ast::TableRow row;
  // A hard break in the cell's own inlines (nested in emphasis) is a space, as in a cell of
  // blocks; a leading line wrap is not shown.
  row.cells.push_back(ast::TableCell{
      .children = inlines(ast::CellWrap{}, text("a"),
                          ast::Emphasis{.children = inlines(ast::HardBreak{}, text("b"))})});
  // The cell's blocks are joined by a space, and so are the lines of its code: "p q" and "x y"
  // become "p q x y". The \r\n counts as one break, and the final newline leaves no trailing
  // space.
  row.cells.push_back(
      ast::TableCell{.blocks = blocks(paragraph(inlines(text("p"), ast::HardBreak{}, text("q"))),
                                      ast::CodeBlock{.content = "x\r\ny\n"})});
  table.rows.push_back(std::move(row));
  table.caption = inlines(text("C"));
  EXPECT_EQ(plain(document_of(blocks(std::move(table)))), "a b | p q x y\nC\n");
}

TEST(PlainWriter, ContainersAtTheCeiling) {
  const ast::Document document;
  // The depth is an argument of render_block, so the ceiling can be tested without building
  // hundreds of levels around the list.
  PlainWriter writer(document, Typography::Glyphs, HeadingIdSettings{});
  const ast::BlockNode list =
      ast::List{.ordered = true,
                .items = {ast::ListItem{.children = blocks(paragraph("a"))},
                          ast::ListItem{.children = blocks(paragraph("b"))}}};
  {
    common::render_depth::ReachedScope scope;
    // The items' blocks would lie at 433: the markers stay, the bodies go.
    EXPECT_EQ(writer.render_block(list, 431), "1. \n2. \n\n");
    EXPECT_EQ(scope.reached(), "plain");
  }
  {
    // At 432 the list goes entirely. The quote keeps its marks but loses its paragraph, which
    // would lie at 433, and a bare paragraph is still written because it holds no deeper block.
    common::render_depth::ReachedScope scope;
    EXPECT_EQ(writer.render_block(list, 432), "");
    EXPECT_EQ(writer.render_block(tovel::testing::quote(blocks(paragraph("q"))), 432), "\"\"\n\n");
    EXPECT_EQ(writer.render_block(paragraph("deep"), 432), "deep\n\n");
    EXPECT_EQ(scope.reached(), "plain");
  }
  {
    // An empty section at the ceiling still records it: nothing below it could be written.
    common::render_depth::ReachedScope scope;
    EXPECT_EQ(writer.render_block(ast::Section{}, 432), "");
    EXPECT_EQ(scope.reached(), "plain");
  }
}

// The paragraph ends up at a block depth equal to the number of levels, since each quote adds one.
ast::BlockList nested_quotes(std::size_t levels) {
  ast::BlockList body = blocks(paragraph("x"));
  for (std::size_t i = 0; i < levels; ++i) body = blocks(tovel::testing::quote(std::move(body)));
  return body;
}

TEST(PlainWriter, DepthRefusalAndDeepTreesOnASmallStack) {
  // With 433 quotes the paragraph lies one level past the ceiling; the 432 used below is the
  // deepest tree accepted.
  auto refused = render_plain_text(document_of(nested_quotes(433)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "the plain renderer refused: the tree is deeper than its ceiling of 432 levels");

  // Built and destroyed outside the small stack, so only the rendering has to fit in it.
  const ast::Document deepest = document_of(nested_quotes(432));
  tovel::testing::run_on_small_stack([&] {
    auto out = render_plain_text(deepest);
    ASSERT_TRUE(out.has_value());
    // Nested quotes add their marks with no line breaks between them, and the blank line that
    // render_block leaves after a block is cut to a single newline.
    EXPECT_EQ(*out, std::string(432, '"') + "x" + std::string(432, '"') + "\n");
  });
}

TEST(PlainWriter, RecordsLossesAndLeavesTheBudgetAsItWas) {
  const ast::Document document =
      document_of(blocks(ast::RawBlock{.format = "latex", .content = "\\x"},
                         paragraph(inlines(text("a"), ast::CriticComment{.value = "c"}))));
  common::abbr_budget::AbbrBudgetGuard outer(5);
  common::render_loss::CollectorGuard collector(common::render_loss::Renderer::Plain, 10);
  // The raw block disappears, but the comment's text stays as ordinary text. That makes two
  // different losses: one dropped block and one flattened comment, recorded in document order.
  EXPECT_EQ(plain(document), "ac\n");
  ASSERT_TRUE(collector.collector());
  // Stops the test on a wrong count, before the entries are indexed.
  ASSERT_EQ(collector.collector()->entries.size(), 2u);
  EXPECT_EQ(collector.collector()->entries[0].message,
            "Dropped block raw format \"latex\" while rendering plain");
  EXPECT_EQ(collector.collector()->entries[1].rule, "editorial-comment-flattened");
  // The render must put back the 5 set by the outer guard, whatever budget it used itself.
  EXPECT_EQ(common::abbr_budget::REMAINING, 5u);
}

}  // namespace
}  // namespace tovel::render_plain
