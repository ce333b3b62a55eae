/*
 * Checks the helpers that work on runs of inline nodes in a hand-built document tree. One visits
 * the runs in document order; the others find and unwrap spans nested in their own kind, which the
 * Tovel writer refuses. The tests for unwrapping therefore hold the tree against the writer's
 * answer before and after. The last test calls the lower-level steps itself, in the order stamp,
 * check, take and strip, on a very deep run.
 */
#include "import/inline_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/tovel/writer.h"
#include "test_support.h"
#include "tree_builders.h"

namespace tovel::import {
namespace {

using tovel::testing::inlines;
using tovel::testing::text;

// Takes the list by value so that the deep test can move its run into each new layer instead of
// copying all the layers inside it.
ast::InlineNode strong(ast::InlineList children) {
  return ast::Emphasis{.kind = ast::EmphasisKind::Strong, .children = std::move(children)};
}
ast::InlineNode em(ast::InlineList children) {
  return ast::Emphasis{.kind = ast::EmphasisKind::Emphasis, .children = std::move(children)};
}

TEST(ForEachInlineRun, VisitsEveryRunInDocumentOrder) {
  ast::BlockList blocks;
  blocks.push_back(ast::Heading{.level = 1, .children = inlines(text("h"))});
  ast::List list;
  list.items.push_back(
      ast::ListItem{.children = tovel::testing::blocks(tovel::testing::paragraph("item"))});
  blocks.push_back(std::move(list));
  ast::Table table;
  table.caption = inlines(text("caption"));
  table.rows.push_back(ast::TableRow{.cells = {ast::TableCell{.children = inlines(text("c1"))},
                                               ast::TableCell{.children = inlines(text("c2"))}}});
  blocks.push_back(std::move(table));
  ast::Admonition admonition;
  admonition.title = inlines(text("title"));
  admonition.children = tovel::testing::blocks(tovel::testing::paragraph("body"));
  blocks.push_back(std::move(admonition));
  ast::Figure figure;
  // The paragraph sits in a quote that is itself the figure's target, so the visitor has to pass
  // through both to reach it.
  figure.target = ast::FigureTarget(
      ast::BlockQuote{.children = tovel::testing::blocks(tovel::testing::paragraph("quoted"))});
  figure.caption = inlines(text("figcaption"));
  blocks.push_back(std::move(figure));
  ast::BlockExtension extension;
  extension.fallback = ast::BlockNode(ast::Paragraph{.children = inlines(text("fallback"))});
  blocks.push_back(std::move(extension));
  ast::DefinitionList definitions;
  definitions.items.push_back(ast::DefinitionItem{
      .terms = {ast::DefinitionTerm{.children = inlines(text("term"))}},
      .definitions = {ast::DefinitionDef{
          .children = tovel::testing::blocks(tovel::testing::paragraph("def"))}}});
  blocks.push_back(std::move(definitions));
  blocks.push_back(tovel::testing::paragraph("last"));

  std::vector<std::string> seen;
  // Each run is recorded by its first text, which names its place in the tree. A run that is empty
  // or starts with another kind of node would throw here.
  for_each_inline_run(blocks, [&](ast::InlineList& run) {
    seen.push_back(std::get<ast::Text>(run.at(0)).value);
    run.push_back(text("!"));  // the run may be changed
  });
  // The order depends on the block: a table's caption comes before its cells, but a figure's
  // caption after its target.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"h", "item", "caption", "c1", "c2", "title", "body", "quoted",
                                      "figcaption", "fallback", "term", "def", "last"}));
  // The heading began with one node; the second is the `!` added in the callback, which shows that
  // the visitor hands out the tree's own lists and not copies.
  EXPECT_EQ(std::get<ast::Heading>(blocks[0]).children.size(), 2u);
}

TEST(SameKindSpans, UnwrapOnlyWhatTheWriterRefuses) {
  ast::Document nested;
  nested.children.push_back(tovel::testing::paragraph(inlines(ast::CriticInsert{
      .children = inlines(text("a"), ast::CriticInsert{.children = inlines(text("b"))})})));
  // Makes sure that the writer really refuses this tree; otherwise the successful writing below
  // would prove nothing about the unwrapping.
  ASSERT_FALSE(render_tovel::render_tovel(nested));
  // Changes the document in place. The inner insertion goes and its `b` joins the `a` of the outer
  // one, which gives `{+ab+}` and one message.
  const std::vector<std::string> messages = unwrap_same_kind_spans_for_writing(nested);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "Unwrapped an inline element nested in one of its own kind: a span inside a span of "
            "the same kind has no Tovel spelling, so its content is written in the outer one");
  EXPECT_EQ(render_tovel::render_tovel(nested).value_or("<refused>"), "{+ab+}\n");

  // Different kinds are no nesting; marks never stay behind, and a span keeps the position it
  // had.
  ast::Document mixed;
  // Strong around emphasis and bold italic around strong: each span differs in kind from the one
  // around it, so nothing may be unwrapped.
  mixed.children.push_back(tovel::testing::paragraph(
      inlines(strong(inlines(em(inlines(text("a"))))),
              ast::Emphasis{.kind = ast::EmphasisKind::BoldItalic,
                            .children = inlines(strong(inlines(text("b")))),
                            .pos = ast::Pos{.start_line = 7, .end_line = 7}})));
  EXPECT_FALSE(holds_same_kind_nesting(std::get<ast::Paragraph>(mixed.children[0]).children));
  EXPECT_TRUE(unwrap_same_kind_spans_for_writing(mixed).empty());
  const auto& run = std::get<ast::Paragraph>(mixed.children[0]).children;
  EXPECT_FALSE(std::get<ast::Emphasis>(run[0]).pos);
  EXPECT_EQ(std::get<ast::Emphasis>(run[1]).pos, (ast::Pos{.start_line = 7, .end_line = 7}));
  // So does a span left where a same-kind one inside it was unwrapped.
  ast::Document kept;
  kept.children.push_back(tovel::testing::paragraph(inlines(
      ast::CriticInsert{.children = inlines(ast::CriticInsert{.children = inlines(text("b"))}),
                        .pos = ast::Pos{.start_line = 3, .end_line = 3}})));
  EXPECT_EQ(unwrap_same_kind_spans_for_writing(kept).size(), 1u);
  EXPECT_EQ(std::get<ast::CriticInsert>(std::get<ast::Paragraph>(kept.children[0]).children[0]).pos,
            (ast::Pos{.start_line = 3, .end_line = 3}));

  // A strong inside a link inside a strong is same-kind nesting.
  ast::Link link;
  link.href = "/u";
  link.children = inlines(strong(inlines(text("x"))));
  // The inner strong is not a direct child of the outer one, so comparing each span with its
  // parent alone would miss this case.
  EXPECT_TRUE(holds_same_kind_nesting(inlines(strong(inlines(std::move(link))))));
}

TEST(SameKindSpans, DeepRunsOnASmallStack) {
  tovel::testing::run_on_small_stack([] {
    ast::InlineList run = inlines(text("x"));
    // Odd steps add a strong and even ones an emphasis, so neighbours always differ in kind and
    // the nearest span of the same kind is two levels up.
    for (int i = 0; i < 100000; ++i)
      run = inlines(i % 2 ? strong(std::move(run)) : em(std::move(run)));
    std::uint64_t counter = 0;
    stamp_span_marks(run, counter);
    // One count for each of the 100,000 spans; the text at the bottom takes none.
    EXPECT_EQ(counter, 100000u);
    EXPECT_TRUE(holds_same_kind_nesting(run));
    std::vector<std::uint64_t> unwrapped;
    take_span_marks(run, {1, 2}, unwrapped);
    EXPECT_EQ(unwrapped, (std::vector<std::uint64_t>{1, 0}));
    // The run is still 100,000 levels deep at this point, so its release at the end of the lambda
    // is part of what the small stack has to bear.
    strip_span_marks(run);
  });
}

}  // namespace
}  // namespace tovel::import
