/*
 * Syntax trees are built by hand and passed to the Markdown renderer, so shapes and depths can be
 * tested without a parser. The builders nested_quotes, mixed_containers and nested_inlines work
 * from the inside out: each turn moves the tree so far into a new container. The depth tests
 * render the results on a small stack, where running out of stack would show, and check the exact
 * refusal past the ceiling. The token tests at the end read and write slots shared by the whole
 * writer, so they have to leave those as they found them.
 */
#include "render/markdown/document.h"

#include <gtest/gtest.h>

#include <string>

#include "model/ast.h"
#include "render/markdown/escape.h"
#include "render/markdown/heading_ids.h"
#include "render/markdown/marks.h"
#include "render/markdown/tokens.h"
#include "common/render_depth.h"
#include "test_support.h"
#include "tree_builders.h"

namespace tovel::render_markdown {
namespace {

using tovel::testing::blocks;
using tovel::testing::inlines;
using tovel::testing::paragraph;
using tovel::testing::text;

// EXPECT is used because a fatal ASSERT can't stand in a function that returns a value. A refused
// rendering is reported here and then yields an empty string, so the caller's comparison fails
// too.
std::string markdown_of(ast::BlockList body) {
  ast::Document document;
  document.children = std::move(body);
  auto written = render_markdown(document);
  EXPECT_TRUE(written.has_value());
  return written.value_or(std::string());
}

// Block quotes nested `levels` deep around one paragraph.
ast::Document nested_quotes(std::size_t levels) {
  ast::BlockNode node = paragraph("x");
  // The node is moved from and then assigned anew in the same statement, so it is whole again at
  // the start of each turn. With zero levels the bare paragraph is the document's only block.
  for (std::size_t i = 0; i < levels; ++i)
    node = ast::BlockQuote{.children = blocks(std::move(node))};
  ast::Document document;
  document.children = blocks(std::move(node));
  return document;
}

TEST(MarkdownWriterDepth, TheCeilingRendersOneLevelDeeperIsRefused) {
  tovel::testing::run_on_small_stack([] {
    auto at_ceiling = render_markdown(nested_quotes(common::render_depth::kCeiling));
    // A failed ASSERT returns from the lambda, so the result is not dereferenced when it holds an
    // error. The same goes for the ASSERT_FALSE before error() is read.
    ASSERT_TRUE(at_ceiling.has_value());
    EXPECT_TRUE(at_ceiling->starts_with("> > > "));
    auto deeper = render_markdown(nested_quotes(common::render_depth::kCeiling + 1));
    ASSERT_FALSE(deeper.has_value());
    EXPECT_EQ(deeper.error().message(),
              "the markdown renderer refused: the tree is deeper than its ceiling of 432 levels");
  });
}

// Lists, quotes, definitions, divisions and figures with quote targets, mixed, around one
// paragraph, `levels` containers deep.
ast::Document mixed_containers(std::size_t levels) {
  ast::BlockNode node = paragraph("deepest");
  for (std::size_t i = 0; i < levels; ++i) {
    // The first turn is the innermost one: a list lies directly around the paragraph, then a
    // quote, a definition list, a division and a figure, and then the round starts over. The mix
    // makes the writer recurse through the code of each kind in turn.
    switch (i % 5) {
      case 0: {
        ast::List list{.tight = true};
        list.items.push_back(ast::ListItem{.children = blocks(std::move(node))});
        node = std::move(list);
        break;
      }
      case 1:
        node = ast::BlockQuote{.children = blocks(std::move(node))};
        break;
      case 2: {
        ast::DefinitionItem item;
        item.terms.push_back(ast::DefinitionTerm{.children = inlines(text("t"))});
        item.definitions.push_back(ast::DefinitionDef{.children = blocks(std::move(node))});
        ast::DefinitionList list;
        list.items.push_back(std::move(item));
        node = std::move(list);
        break;
      }
      case 3:
        node = ast::Div{.children = blocks(std::move(node))};
        break;
      default: {
        ast::Figure figure;
        // The tree so far goes into a quote that is the figure's target, so the nesting continues
        // through the target and not through the caption.
        figure.target = ast::FigureTarget(ast::BlockQuote{.children = blocks(std::move(node))});
        figure.caption = inlines(text("c"));
        node = std::move(figure);
        break;
      }
    }
  }
  ast::Document document;
  document.children = blocks(std::move(node));
  return document;
}

TEST(MarkdownWriterDepth, MixedContainersAtTheCeilingAreWrittenOnASmallStack) {
  // List items, definitions and figures count two levels: 260 containers stay within 432
  // levels, 300 reach past them. Written with carriers off and on.
  tovel::testing::run_on_small_stack([] {
    Options options;
    for (const bool carriers : {false, true}) {
      options.carriers = carriers;
      // One round of five containers counts 2 + 1 + 2 + 1 + 2 = 8 levels. 260 containers are 52
      // rounds, or 416 levels, and 300 are 60 rounds, or 480.
      auto written = render_markdown_with_options(mixed_containers(260), options);
      ASSERT_TRUE(written.has_value());
      EXPECT_NE(written->find("deepest"), std::string::npos);
      // Finding the term as well as the deepest text shows that the definition lists on the way
      // down were written as such, and not skipped over.
      EXPECT_NE(written->find("**t**"), std::string::npos);
      auto deeper = render_markdown_with_options(mixed_containers(300), options);
      ASSERT_FALSE(deeper.has_value());
      EXPECT_EQ(deeper.error().message(),
                "the markdown renderer refused: the tree is deeper than its ceiling of 432 "
                "levels");
    }
  });
}

// Emphasis, spans, insertions and deletions, mixed, around one text, `levels` deep.
ast::Document nested_inlines(std::size_t levels) {
  ast::InlineNode node = text("deepest");
  for (std::size_t i = 0; i < levels; ++i) {
    switch (i % 5) {
      case 0:
        node = ast::Emphasis{.kind = ast::EmphasisKind::Strong,
                             .children = inlines(std::move(node))};
        break;
      case 1:
        // The span gets a text before the nested node, and the plain emphasis below gets one after
        // it, so the writer also meets siblings on both sides of the deep branch.
        node = ast::Span{.children = inlines(text("a "), std::move(node))};
        break;
      case 2:
        node = ast::CriticDelete{.children = inlines(std::move(node))};
        break;
      case 3:
        node = ast::CriticInsert{.children = inlines(std::move(node))};
        break;
      default:
        node = ast::Emphasis{.children = inlines(std::move(node), text(" b"))};
        break;
    }
  }
  ast::Document document;
  document.children = blocks(paragraph(inlines(std::move(node))));
  return document;
}

TEST(MarkdownWriterDepth, DeepInlinesAreWrittenOnASmallStack) {
  tovel::testing::run_on_small_stack([] {
    auto written = render_markdown(nested_inlines(common::render_depth::kCeiling));
    ASSERT_TRUE(written.has_value());
    EXPECT_NE(written->find("deepest"), std::string::npos);
    // Markdown has no form for an insertion, so it comes out as an HTML tag. Finding it shows that
    // the wrappers from case 3 were written around the text.
    EXPECT_NE(written->find("<ins>"), std::string::npos);
    // The refusal is checked two levels past the ceiling; the result for one level past it is not
    // pinned down here.
    auto deeper = render_markdown(nested_inlines(common::render_depth::kCeiling + 2));
    ASSERT_FALSE(deeper.has_value());
    EXPECT_EQ(deeper.error().message(),
              "the markdown renderer refused: the tree is deeper than its ceiling of 432 levels");
  });
}

TEST(MarkdownWriterText, TheCrossReferenceShapeShowsItsTargetAsText) {
  // A text of that shape is written as it stands only as far as it is plain: anything inside
  // that Markdown or HTML would read is escaped.
  EXPECT_EQ(markdown_of(blocks(paragraph("</#intro>"))), "</#intro>\n");
  // This text has spaces in it and takes the ordinary escapes, so its first angle bracket gets a
  // backslash. The one below has none: it keeps its opening bare, and the later angle bracket
  // becomes an entity. In both, escaping the closing square bracket is enough to keep the link
  // from forming.
  EXPECT_EQ(markdown_of(blocks(paragraph("</#a*b* [c](javascript:x) <i>>"))),
            "\\</#a\\*b\\* [c\\](javascript:x) \\<i>>\n");
  EXPECT_EQ(markdown_of(blocks(paragraph("</#a*b*[c](javascript:x)<i>"))),
            "</#a\\*b\\*[c\\](javascript:x)&lt;i>\n");
}

TEST(MarkdownWriterText, CitationSourceShowsAsText) {
  // The group has only its raw source, so that is what is written, escaped like text.
  EXPECT_EQ(markdown_of(blocks(paragraph(inlines(ast::CitationGroup{.raw = "[@a; *b* [c](u)]"})))),
            "[@a; \\*b\\* [c\\](u)\\]\n");
}

TEST(MarkdownWriterLists, EmptyItemsAndBreaksInCellsAndPaddedEmphasis) {
  ast::List list{.tight = true};
  list.items.push_back(ast::ListItem{});
  // A checked value of false still makes a task item with an empty box. The item before it leaves
  // the field unset and gets a bare marker without a trailing space.
  list.items.push_back(ast::ListItem{.checked = false});
  list.items.push_back(ast::ListItem{.children = blocks(paragraph("x"))});
  EXPECT_EQ(markdown_of(blocks(std::move(list))), "-\n- [ ]\n- x\n");

  // A table row must stay on one line, so the hard break turns into a br tag, and the pipe is
  // escaped because it would end the cell. The delimiter row is written even when no body row
  // follows.
  ast::Table table;
  ast::TableRow row;
  row.cells.push_back(ast::TableCell{
      .header = true, .children = inlines(text("a"), ast::HardBreak{}, text("b|c"))});
  table.rows.push_back(std::move(row));
  EXPECT_EQ(markdown_of(blocks(std::move(table))), "| a<br>b\\|c |\n| --- |\n");

  // Delimiters next to white space on their inner side would not be read as emphasis, so the
  // spaces move outside: a, then the padded b, then c.
  EXPECT_EQ(markdown_of(blocks(paragraph(
                inlines(text("a"), ast::Emphasis{.children = inlines(text(" b "))}, text("c"))))),
            "a *b* c\n");
}

TEST(MarkdownWriterTokens, ACollisionRendersAgainWithFreeTokens) {
  // U+E004 is the default token for "_"; the second pass picks another run, and the default
  // tokens are in force again afterwards.
  EXPECT_EQ(markdown_of(blocks(paragraph("a\ue004_b_ c"))), "a\ue004_b_ c\n");
  // The tokens in force are shared state, and a run left over from the second pass would carry
  // into later renderings.
  EXPECT_TRUE(carriers_are_defaults());
}

TEST(MarkdownWriterTokens, ARenderingNestedInAPassLeavesThePassSlotsAsTheyWere) {
  // Both passes run (a token collision), inside link text, with smart punctuation.
  const auto body = [] {
    return blocks(paragraph(inlines(text("a\ue004_b_ "),
                                    ast::SmartPunctuation{.kind = "ellipsis", .value = "..."},
                                    ast::Link{.href = "u", .children = inlines(text("[c]:d"))})));
  };
  const std::string alone = markdown_of(body());

  const TokenCountsScope counts;
  // The slots get values unlike their state at rest, as if an outer pass were under way, so a
  // rendering that clears or bumps one of them is noticed below.
  INLINE_CARRIER_PREFIX = "\u00A7outer\u00A7";
  IN_LINK_TEXT = 2;
  SMART_TYPOGRAPHY = Typography::AsTyped;
  INSERTED.fill(7);
  SEEN.fill(3);
  OCCUPIED = {0xE100};
  OCCUPIED_TOKEN_NONCES = {5};
  // The nested rendering must not inherit the outer state either: the output has to equal the one
  // made before the slots were changed.
  EXPECT_EQ(markdown_of(body()), alone);
  EXPECT_EQ(INLINE_CARRIER_PREFIX, "\u00A7outer\u00A7");
  EXPECT_EQ(IN_LINK_TEXT, 2u);
  EXPECT_EQ(SMART_TYPOGRAPHY, Typography::AsTyped);
  EXPECT_EQ(INSERTED[0], 7u);
  EXPECT_EQ(SEEN[kTokenCount - 1], 3u);
  EXPECT_EQ(OCCUPIED, OccupiedSet{0xE100});
  EXPECT_EQ(OCCUPIED_TOKEN_NONCES, NonceSet{5});

  // These three slots are put back by hand. The checks above are EXPECTs, which don't leave the
  // test when they fail, so these lines are still reached.
  INLINE_CARRIER_PREFIX.reset();
  IN_LINK_TEXT = 0;
  SMART_TYPOGRAPHY = Typography::Glyphs;
}

}  // namespace
}  // namespace tovel::render_markdown
