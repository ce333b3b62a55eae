/*
 * Checks the nesting ceiling shared by the renderers, from both sides. Before rendering, a
 * document is measured and refused if a block or an inline lies below level 432; the tables of
 * wrappers and holders drive this check through the ways nodes can nest. During rendering, a guard
 * counts levels and records a renderer's name in a slot that belongs to the thread, and a scope
 * around the render reads that name and turns it into an error. Scopes nest, so the slot has to be
 * emptied on entry and put back on exit.
 */
#include "common/render_depth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"
#include "tree_builders.h"

namespace tovel::common::render_depth::render_depth_tests {
namespace {

using namespace ast;
using testing::blocks;
using testing::emphasis;
using testing::inlines;
using testing::paragraph;
using testing::quote;
using testing::text;

using BlockWrap = std::function<BlockNode(BlockNode)>;
using InlineWrap = std::function<InlineNode(InlineList)>;
using InlineHolder = std::function<BlockNode(InlineList)>;

// The row and the cell are records, not blocks, so `inner` ends up a single level below the table.
Table table_with_cell_blocks(BlockNode inner) {
  TableCell cell;
  cell.blocks = blocks(std::move(inner));
  TableRow row;
  row.cells.push_back(std::move(cell));
  Table table;
  table.rows.push_back(std::move(row));
  return table;
}

// Fills the cell's inline content and leaves its blocks empty, the other way a cell can hold
// something.
Table table_with_cell_inlines(InlineList content) {
  TableCell cell;
  cell.children = std::move(content);
  TableRow row;
  row.cells.push_back(std::move(cell));
  Table table;
  table.rows.push_back(std::move(row));
  return table;
}

Figure figure_of(FigureTarget target) {
  Figure figure;
  figure.target = std::move(target);
  return figure;
}

// Every way a block holds another block: each puts its argument one block level deeper,
// whether it is the block's own child or sits in a record (item, cell, definition, target).
const std::vector<std::pair<const char*, BlockWrap>>& block_wraps() {
  // Built once, on the first call, and never destroyed, so no destructor runs for it at exit.
  // Tests pick entries by position: 0 is the block quote, 9 the list item, and 9 to 13 are cycled
  // through. A new entry belongs at the end, or those indexes must change.
  static const auto* wraps = new std::vector<std::pair<const char*, BlockWrap>>{
      {"block quote", [](BlockNode b) -> BlockNode { return quote(blocks(std::move(b))); }},
      {"div", [](BlockNode b) -> BlockNode { return Div{.children = blocks(std::move(b))}; }},
      {"section",
       [](BlockNode b) -> BlockNode { return Section{.children = blocks(std::move(b))}; }},
      {"line block",
       [](BlockNode b) -> BlockNode { return LineBlock{.children = blocks(std::move(b))}; }},
      {"admonition",
       [](BlockNode b) -> BlockNode {
         return Admonition{.kind = "note", .children = blocks(std::move(b))};
       }},
      {"directive",
       [](BlockNode b) -> BlockNode {
         return Directive{.kind = "toc", .children = blocks(std::move(b))};
       }},
      {"extension container",
       [](BlockNode b) -> BlockNode {
         return ExtensionContainer{.kind = "tovel-tabs", .children = blocks(std::move(b))};
       }},
      {"figure group",
       [](BlockNode b) -> BlockNode { return FigureGroup{.children = blocks(std::move(b))}; }},
      {"block extension fallback",
       [](BlockNode b) -> BlockNode {
         BlockExtension extension{.name = "x"};
         // The fallback is one block, not a list, yet it counts as a level like a child would.
         extension.fallback = std::move(b);
         return extension;
       }},
      {"list item",
       [](BlockNode b) -> BlockNode {
         List list;
         list.items.push_back(ListItem{.children = blocks(std::move(b))});
         return list;
       }},
      {"table cell",
       [](BlockNode b) -> BlockNode { return table_with_cell_blocks(std::move(b)); }},
      {"definition",
       [](BlockNode b) -> BlockNode {
         DefinitionItem item;
         item.definitions.push_back(DefinitionDef{.children = blocks(std::move(b))});
         DefinitionList list;
         list.items.push_back(std::move(item));
         return list;
       }},
      {"figure with a quote target",
       [](BlockNode b) -> BlockNode {
         // The quote is the figure's target and adds no level of its own: figure to quoted block
         // is one step, not two.
         return figure_of(BlockQuote{.children = blocks(std::move(b))});
       }},
      {"figure with a table target",
       [](BlockNode b) -> BlockNode { return figure_of(table_with_cell_blocks(std::move(b))); }},
  };
  return *wraps;
}

// Every way an inline node holds an inline list: each puts the list one inline level deeper.
const std::vector<std::pair<const char*, InlineWrap>>& inline_wraps() {
  // Positions matter here as well: tests take entry 0 (emphasis) and entry 2 (span) by index.
  static const auto* wraps = new std::vector<std::pair<const char*, InlineWrap>>{
      {"emphasis", [](InlineList l) -> InlineNode { return emphasis(std::move(l)); }},
      {"link", [](InlineList l) -> InlineNode { return Link{.children = std::move(l)}; }},
      {"span", [](InlineList l) -> InlineNode { return Span{.children = std::move(l)}; }},
      {"inline extension",
       [](InlineList l) -> InlineNode {
         return InlineExtension{.name = "x", .content = std::move(l)};
       }},
      {"inline note",
       [](InlineList l) -> InlineNode { return Footnote{.inline_ = std::move(l)}; }},
      {"ruby base",
       [](InlineList l) -> InlineNode {
         Ruby ruby;
         // The annotation stays empty, so the base alone carries the depth. The next entry does
         // the reverse; a walk that skipped one side would fail under that side's name.
         ruby.pairs.push_back(RubyPair{.base = std::move(l)});
         return ruby;
       }},
      {"ruby annotation",
       [](InlineList l) -> InlineNode {
         Ruby ruby;
         ruby.pairs.push_back(RubyPair{.annotation = std::move(l)});
         return ruby;
       }},
      {"citation prefix",
       [](InlineList l) -> InlineNode {
         CitationGroup group;
         // One of prefix, locator and suffix is filled per entry, for the same reason as with
         // ruby.
         group.items.push_back(Citation{.key = "k", .prefix = std::move(l)});
         return group;
       }},
      {"citation locator",
       [](InlineList l) -> InlineNode {
         CitationGroup group;
         group.items.push_back(Citation{.key = "k", .locator = std::move(l)});
         return group;
       }},
      {"citation suffix",
       [](InlineList l) -> InlineNode {
         CitationGroup group;
         group.items.push_back(Citation{.key = "k", .suffix = std::move(l)});
         return group;
       }},
      {"critic insert",
       [](InlineList l) -> InlineNode { return CriticInsert{.children = std::move(l)}; }},
      {"critic delete",
       [](InlineList l) -> InlineNode { return CriticDelete{.children = std::move(l)}; }},
      {"critic substitute old",
       [](InlineList l) -> InlineNode { return CriticSubstitute{.old = std::move(l)}; }},
      {"critic substitute new",
       [](InlineList l) -> InlineNode { return CriticSubstitute{.new_ = std::move(l)}; }},
  };
  return *wraps;
}

// Every inline list a block holds directly: each starts at inline level 0.
const std::vector<std::pair<const char*, InlineHolder>>& inline_holders() {
  // Unlike the wrappers, these take an inline list and give a block, so they end an inline chain
  // and cannot be nested in themselves.
  static const auto* holders = new std::vector<std::pair<const char*, InlineHolder>>{
      {"heading", [](InlineList l) -> BlockNode { return testing::heading(std::move(l)); }},
      {"paragraph", [](InlineList l) -> BlockNode { return paragraph(std::move(l)); }},
      {"citation definition",
       [](InlineList l) -> BlockNode {
         return CitationDefinition{.key = "k", .children = std::move(l)};
       }},
      {"table caption",
       [](InlineList l) -> BlockNode { return Table{.caption = std::move(l)}; }},
      {"table short caption",
       [](InlineList l) -> BlockNode { return Table{.short_caption = std::move(l)}; }},
      {"table cell inlines",
       [](InlineList l) -> BlockNode { return table_with_cell_inlines(std::move(l)); }},
      {"admonition title",
       [](InlineList l) -> BlockNode { return Admonition{.kind = "note", .title = std::move(l)}; }},
      {"directive title",
       [](InlineList l) -> BlockNode { return Directive{.kind = "toc", .title = std::move(l)}; }},
      {"extension container label",
       [](InlineList l) -> BlockNode {
         return ExtensionContainer{.kind = "tovel-tabs", .title = std::move(l)};
       }},
      {"definition term",
       [](InlineList l) -> BlockNode {
         DefinitionItem item;
         item.terms.push_back(DefinitionTerm{.children = std::move(l)});
         DefinitionList list;
         list.items.push_back(std::move(item));
         return list;
       }},
      {"figure caption",
       [](InlineList l) -> BlockNode {
         Figure figure;
         figure.caption = std::move(l);
         return figure;
       }},
      {"figure short caption",
       [](InlineList l) -> BlockNode {
         Figure figure;
         figure.short_caption = std::move(l);
         return figure;
       }},
      {"figure paragraph target",
       [](InlineList l) -> BlockNode { return figure_of(Paragraph{.children = std::move(l)}); }},
      {"figure table target caption",
       [](InlineList l) -> BlockNode { return figure_of(Table{.caption = std::move(l)}); }},
      {"figure table target cell",
       [](InlineList l) -> BlockNode { return figure_of(table_with_cell_inlines(std::move(l))); }},
      {"figure group caption",
       [](InlineList l) -> BlockNode { return FigureGroup{.caption = std::move(l)}; }},
  };
  return *holders;
}

// `leaf` wrapped `times` times, so that it lies `times` levels below the result.
BlockNode nest_blocks(const BlockWrap& wrap, std::size_t times, BlockNode leaf) {
  // Works from the inside out in a loop and moves the tree at each step, so a chain of 100,000
  // blocks needs neither deep recursion nor repeated copies.
  for (std::size_t i = 0; i < times; ++i) leaf = wrap(std::move(leaf));
  return leaf;
}
InlineList nest_inlines(const InlineWrap& wrap, std::size_t times, InlineList leaf) {
  // Each wrapper goes into a fresh list of one node, ready for the next pass. The result has the
  // outermost wrapper at level 0 and the contents of `leaf` at level `times`.
  for (std::size_t i = 0; i < times; ++i) leaf = inlines(wrap(std::move(leaf)));
  return leaf;
}

Document document_of(BlockList body) {
  Document document;
  document.children = std::move(body);
  return document;
}

// Spells out the limit, while other expected errors give just the renderer and rely on the default
// of 432.
const RenderDepthError kHtmlError{"html", 432};

TEST(RenderDepthError, DisplayAndDebugTexts) {
  EXPECT_EQ(kHtmlError.message(),
            "the html renderer refused: the tree is deeper than its ceiling of 432 levels");
  EXPECT_EQ(RenderDepthError{"markdown"}.message(),
            "the markdown renderer refused: the tree is deeper than its ceiling of 432 levels");
  EXPECT_EQ(kHtmlError.debug(), "RenderDepthError { renderer: \"html\", limit: 432 }");
}

TEST(RefuseIfTooDeep, EmptyDocumentPasses) {
  Document empty;
  EXPECT_TRUE(refuse_if_too_deep(empty, "plain"));
  // The result can hold either an answer or an error. Comparing it with false checks for a held
  // answer of "not needed", which is not the same as a failed call.
  EXPECT_EQ(html_preparation_needed(empty), false);
}

TEST(RefuseIfTooDeep, BlockLevelBoundaryForEveryContainer) {
  for (const auto& [name, wrap] : block_wraps()) {
    // The paragraph lies at block level 432, then 433.
    Document at_ceiling = document_of(blocks(nest_blocks(wrap, 432, paragraph("x"))));
    // One more wrapper is the whole difference between the two documents, so a count that is off
    // by one fails in one of the checks below.
    Document past_ceiling = document_of(blocks(nest_blocks(wrap, 433, paragraph("x"))));
    EXPECT_TRUE(refuse_if_too_deep(at_ceiling, "tovel")) << name;
    EXPECT_EQ(refuse_if_too_deep(past_ceiling, "tovel").error(), (RenderDepthError{"tovel"}))
        << name;
    // Takes no renderer name: it measures the same depth but reports the excess as "html".
    EXPECT_EQ(html_preparation_needed(past_ceiling).error(), kHtmlError) << name;
  }
}

TEST(RefuseIfTooDeep, InnermostOf433QuotesIsAtLevel432) {
  // The 432 wrappers fill levels 0 to 431 and the empty quote is at 432. It is the 433rd quote,
  // but nothing lies below it.
  Document quotes = document_of(blocks(nest_blocks(block_wraps()[0].second, 432, quote({}))));
  EXPECT_TRUE(refuse_if_too_deep(quotes, "html"));
  Document with_paragraph =
      document_of(blocks(nest_blocks(block_wraps()[0].second, 432, quote(blocks(paragraph("x"))))));
  // The paragraph inside the innermost quote is at level 433, and that one node is enough for a
  // refusal.
  EXPECT_FALSE(refuse_if_too_deep(with_paragraph, "html"));
}

TEST(RefuseIfTooDeep, InlineLevelBoundaryForEveryNestingInline) {
  for (const auto& [name, wrap] : inline_wraps()) {
    // The text lies at inline level 432, then 433.
    Document at_ceiling =
        document_of(blocks(paragraph(nest_inlines(wrap, 432, inlines(text("t"))))));
    Document past_ceiling =
        document_of(blocks(paragraph(nest_inlines(wrap, 433, inlines(text("t"))))));
    EXPECT_TRUE(refuse_if_too_deep(at_ceiling, "ansi")) << name;
    EXPECT_EQ(refuse_if_too_deep(past_ceiling, "ansi").error(), (RenderDepthError{"ansi"}))
        << name;
    // An empty list at level 433 puts nothing there.
    Document empty_past_ceiling = document_of(blocks(paragraph(nest_inlines(wrap, 433, {}))));
    // The 433 wrappers themselves occupy levels 0 to 432. The ceiling applies to nodes, not to the
    // lists that could hold them.
    EXPECT_TRUE(refuse_if_too_deep(empty_past_ceiling, "ansi")) << name;
  }
}

TEST(RefuseIfTooDeep, EveryInlineListOfABlockStartsAtLevel0WhateverTheBlockLevel) {
  const BlockWrap& in_quote = block_wraps()[0].second;
  for (const auto& [name, hold] : inline_holders()) {
    // Emphasis nodes with a text at inline level `depth`, counted from the list the holder stores.
    auto chain = [&](std::size_t depth) {
      return nest_inlines(inline_wraps()[0].second, depth, inlines(text("t")));
    };
    EXPECT_TRUE(refuse_if_too_deep(document_of(blocks(hold(chain(432)))), "html")) << name;
    EXPECT_FALSE(refuse_if_too_deep(document_of(blocks(hold(chain(433)))), "html")) << name;
    // Both counts at 432 at once: still within the ceiling.
    Document both = document_of(blocks(nest_blocks(in_quote, 432, hold(chain(432)))));
    // The two counts are kept apart. Added together they would come to 864 and the document would
    // be refused.
    EXPECT_TRUE(refuse_if_too_deep(both, "html")) << name;
  }
}

TEST(RefuseIfTooDeep, FootnoteBodiesStartAtLevel0) {
  const BlockWrap& in_quote = block_wraps()[0].second;
  Document document = document_of(blocks(paragraph("body")));
  // Counted from the footnote's own body: its outermost quote is at level 0, so the paragraph at
  // 432 just passes.
  document.footnotes["a"] = blocks(nest_blocks(in_quote, 432, paragraph("x")));
  document.footnotes["b"] = blocks(paragraph("y"));
  EXPECT_TRUE(refuse_if_too_deep(document, "plain"));
  // Note "a" remains within the ceiling, so the refusal must come from "b": one deep body is
  // enough.
  document.footnotes["b"] = blocks(nest_blocks(in_quote, 433, paragraph("x")));
  EXPECT_EQ(refuse_if_too_deep(document, "plain").error(), (RenderDepthError{"plain"}));
}

TEST(RefuseIfTooDeep, VeryDeepTreesAreRefusedOnASmallStack) {
  tovel::testing::run_on_small_stack([] {
    // Far past the ceiling, so a measurement that recursed through the whole tree would risk
    // running out of stack before it could refuse.
    constexpr std::size_t kDeep = 100'000;
    Document deep_blocks =
        document_of(blocks(nest_blocks(block_wraps()[0].second, kDeep, paragraph("x"))));
    EXPECT_EQ(refuse_if_too_deep(deep_blocks, "html").error(), kHtmlError);
    EXPECT_EQ(html_preparation_needed(deep_blocks).error(), kHtmlError);

    Document deep_inlines = document_of(
        blocks(paragraph(nest_inlines(inline_wraps()[0].second, kDeep, inlines(text("t"))))));
    EXPECT_EQ(refuse_if_too_deep(deep_inlines, "markdown").error(),
              (RenderDepthError{"markdown"}));

    // Deep in the footnote of a deep list item, through lists, tables and definitions.
    Document mixed = document_of(blocks(paragraph("x")));
    BlockNode leaf = paragraph("x");
    for (std::size_t i = 0; i < kDeep; ++i) {
      // Goes through entries 9 to 13 in turn: list item, table cell, definition, figure with a
      // quote, figure with a table. With i = 0 the paragraph goes into a list item; i = 99,999
      // leaves remainder 4, so a figure with a table ends up outermost.
      leaf = block_wraps()[9 + i % 5].second(std::move(leaf));
    }
    mixed.footnotes["n"] = blocks(std::move(leaf));
    // The body itself is one shallow paragraph, so the error can come from nowhere but the
    // footnote.
    EXPECT_EQ(refuse_if_too_deep(mixed, "tovel").error(), (RenderDepthError{"tovel"}));
  });
}

TEST(HtmlPreparationNeeded, FootnotesAndInlineImagesAnywhere) {
  // This image stands directly among the blocks, not in an inline list, and does not call for
  // preparation.
  Document plain = document_of(blocks(paragraph("x"), BlockNode(Image{.src = "block.png"})));
  EXPECT_EQ(html_preparation_needed(plain), false);

  Document definition_only = document_of(blocks(paragraph("x")));
  // No reference points to this note; having the definition is enough.
  definition_only.footnotes["n"] = blocks(paragraph("note"));
  EXPECT_EQ(html_preparation_needed(definition_only), true);

  // The opposite case: a reference to a label that has no definition in the document.
  Document reference = document_of(blocks(paragraph(inlines(text("a"), Footnote{.label = "n"}))));
  EXPECT_EQ(html_preparation_needed(reference), true);

  // An inline image deep inside a table cell inside a list item.
  InlineList deep_image = nest_inlines(inline_wraps()[2].second, 20, inlines(Image{.src = "i"}));
  // The 20 spans keep the image well within the ceiling, so the result must be an answer and not
  // an error.
  BlockNode cell = table_with_cell_inlines(std::move(deep_image));
  Document image = document_of(blocks(block_wraps()[9].second(std::move(cell))));
  EXPECT_EQ(html_preparation_needed(image), true);

  // An image inside a footnote body needs preparation too; the depth is still measured.
  Document note_image = document_of(blocks(paragraph("x")));
  note_image.footnotes["n"] = blocks(paragraph(inlines(Image{.src = "i"})));
  EXPECT_EQ(html_preparation_needed(note_image), true);
  Document too_deep = document_of(blocks(paragraph(
      nest_inlines(inline_wraps()[0].second, 433, inlines(Footnote{.label = "n"})))));
  // The footnote reference at level 433 would call for preparation by its kind, but the depth
  // error takes precedence over the answer.
  EXPECT_EQ(html_preparation_needed(too_deep).error(), kHtmlError);
}

TEST(Reached, ScopeEmptiesTheSlotAndRestoresItOnEveryExit) {
  // Opening the scope empties the slot. The names recorded below go to this scope until the inner
  // one opens.
  ReachedScope outer;
  EXPECT_EQ(outer.reached(), std::nullopt);
  EXPECT_EQ(outer.error(), std::nullopt);
  record_reached("plain");
  record_reached("html");  // the first name stays
  EXPECT_EQ(outer.reached(), "plain");
  {
    // A render nested inside another starts with an empty slot.
    ReachedScope inner;
    EXPECT_EQ(inner.reached(), std::nullopt);
    record_reached("tovel");
    EXPECT_EQ(inner.error(), (RenderDepthError{"tovel"}));
  }
  // The inner scope has closed and its "tovel" is gone; the slot again holds what it held before.
  EXPECT_EQ(outer.reached(), "plain");
  // The throw leaves the block without a normal exit, so the inner scope's destructor has to
  // restore the slot during unwinding. Otherwise "ansi" would show up in the check after it.
  EXPECT_THROW(
      {
        ReachedScope inner;
        record_reached("ansi");
        throw std::runtime_error("render stopped");
      },
      std::runtime_error);
  EXPECT_EQ(outer.error(), (RenderDepthError{"plain"}));

  // Another thread has its own slot.
  tovel::testing::run_on_small_stack([] {
    // The outer scope on the first thread still holds "plain" at this point, so a shared slot
    // could be told apart from one per thread.
    ReachedScope scope;
    EXPECT_EQ(scope.reached(), std::nullopt);
  });
}

TEST(Reached, RenderWithinCeilingDropsAPartialResult) {
  // Nothing is recorded during the call, so its return value comes through unchanged.
  auto clean = render_within_ceiling([] { return std::string("<p>x</p>"); });
  EXPECT_EQ(clean, "<p>x</p>");
  auto partial = render_within_ceiling([] {
    record_reached("markdown");
    return std::string("partial");
  });
  // The call did return a string, but a recorded name means that output was left out, so the error
  // takes its place.
  EXPECT_EQ(partial.error(), (RenderDepthError{"markdown"}));
  // The slot was put back: an outer render sees nothing of the inner one.
  ReachedScope scope;
  auto nested = render_within_ceiling([] {
    record_reached("html");
    return 0;
  });
  // The callback's 0 is not what makes this false: the result holds an error because "html" was
  // recorded.
  EXPECT_FALSE(nested);
  EXPECT_EQ(scope.reached(), std::nullopt);
}

// A recursive writer that descends as far as its guard lets it: it writes levels 0 to 432.
std::size_t descend(std::size_t& depth, std::size_t remaining) {
  // The guard takes the caller's counter by reference, raises it while a level is open and lowers
  // it on leaving, so nested calls share one count.
  NestingDepthGuard guard(depth, "html");
  // A refused level writes nothing and adds 0. Returning here is also what ends the recursion once
  // the ceiling is reached.
  if (!guard) return 0;
  // Counts this level plus those below it. With `remaining` 2 and room to spare, three calls each
  // add 1 and the result is 3.
  return 1 + (remaining == 0 ? 0 : descend(depth, remaining - 1));
}

TEST(NestingDepthGuard, LetsLevels0To432ThroughAndRecordsTheRest) {
  std::size_t depth = 0;
  {
    ReachedScope scope;
    // Starting from 0, the calls open levels 0 to 431, which makes 432 in all.
    EXPECT_EQ(descend(depth, 431), 432u);
    EXPECT_EQ(scope.reached(), std::nullopt);
    // One call more opens level 432, the last one allowed. No further level is tried, so nothing
    // is recorded.
    EXPECT_EQ(descend(depth, 432), 433u);
    EXPECT_EQ(scope.reached(), std::nullopt);
    // The call at level 433 is refused and the remaining descent never happens, so the count stays
    // at 433 and the name is recorded.
    EXPECT_EQ(descend(depth, 1000), 433u);
    EXPECT_EQ(scope.error(), kHtmlError);
    // Every guard that raised the counter has lowered it again, including those above the refused
    // call. The same counter served three descents in a row, and a leftover would have shortened
    // the later ones.
    EXPECT_EQ(depth, 0u);
  }
  {
    ReachedScope scope;
    record_reached("plain");
    // Starts where the descent above was refused, so the very first guard fails.
    std::size_t deep = 433;
    {
      NestingDepthGuard guard(deep, "html");
      EXPECT_FALSE(guard);
    }
    // A refused guard must leave the counter as it found it. If it lowered the count on
    // destruction without having raised it, this would be 432 and the next level would wrongly
    // pass.
    EXPECT_EQ(deep, 433u);
    // The refusal tried to record "html", but the first name in the slot wins.
    EXPECT_EQ(scope.reached(), "plain");
  }
}

}  // namespace
}  // namespace tovel::common::render_depth::render_depth_tests
