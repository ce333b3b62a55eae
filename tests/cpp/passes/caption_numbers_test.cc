/*
 * Checks how figures, tables and figure groups get their caption numbers and the titles by which
 * their ids are known. The text before the placeholder in a caption is its label, and each label
 * has a counter of its own. One walk covers the document's blocks and then its footnotes, fills in
 * the placeholders in place and returns a map from id to title. Panels directly inside a figure
 * group take letters from the group instead of numbers. The last two tests run the walk over deep
 * trees on a small stack.
 */
#include "passes/caption_numbers.h"

#include <gtest/gtest.h>

#include <string>

#include "model/ast.h"
#include "parse_passes_test_support.h"
#include "test_support.h"

namespace tovel::parse::caption_numbers_tests {
namespace {

using namespace passes;

using namespace pass_testing;

// Builds label, placeholder and rest in that order. An empty string adds no text node, so
// caption("") is a lone placeholder, and its number is unset until the pass fills it in.
ast::InlineList caption(std::string label, std::string rest = "") {
  ast::InlineList list;
  if (!label.empty()) list.push_back(text(std::move(label)));
  list.push_back(ast::CaptionNumber{});
  if (!rest.empty()) list.push_back(text(std::move(rest)));
  return list;
}

ast::BlockNode figure(ast::InlineList caption_inlines, ast::OptAttrs attrs = std::nullopt) {
  ast::Figure figure;
  figure.target = ast::FigureTarget(ast::Image{.src = "a.png"});
  figure.caption = std::move(caption_inlines);
  figure.attrs = std::move(attrs);
  return figure;
}

ast::BlockNode table(ast::InlineList caption_inlines, ast::OptAttrs attrs = std::nullopt) {
  ast::Table table;
  table.caption = std::move(caption_inlines);
  table.attrs = std::move(attrs);
  return table;
}

// Reads the first placeholder only. std::nullopt can mean that the caption has no placeholder or
// that its placeholder is still unnumbered.
std::optional<std::uint64_t> number_of(const ast::InlineList& caption) {
  for (const ast::InlineNode& node : caption) {
    if (const auto* number = std::get_if<ast::CaptionNumber>(&node)) return number->n;
  }
  return std::nullopt;
}

// The reference points into the block, which has to stay alive and in place while it is used.
// std::get throws if the block is not a figure.
const ast::InlineList& figure_caption(const ast::BlockNode& block) {
  return std::get<ast::Figure>(block).caption;
}

// White space at the end of a label is dropped, so "Figure " and "Figure" share a counter: the
// blocks at 0, 1 and 6 get 1, 2 and 3. Letter case and punctuation do tell labels apart. Only
// blocks with an id enter the map, and the title is label, space and number without the rest of
// the caption; an empty label thus leaves " 1".
TEST(NumberCrossrefCaptions, CountsPerLabelAndTitlesBlocksWithIds) {
  ast::Document document;
  document.children =
      blocks(figure(caption("Figure ", " of the data"), id_attrs("f1")), figure(caption("Figure")),
             table(caption("Table\t"), id_attrs("t1")), figure(caption("figure")),
             figure(caption("Fig.")), figure(caption(""), id_attrs("e")),
             figure(inlines(text("Figure"), ast::CaptionNumber{.n = 9})));
  const TitleMap titles = number_crossref_captions(document);
  const auto& body = document.children;
  EXPECT_EQ(number_of(figure_caption(body[0])), 1u);
  EXPECT_EQ(number_of(figure_caption(body[1])), 2u);
  EXPECT_EQ(number_of(*std::get<ast::Table>(body[2]).caption), 1u);
  EXPECT_EQ(number_of(figure_caption(body[3])), 1u);  // "figure" is its own label
  EXPECT_EQ(number_of(figure_caption(body[4])), 1u);  // and so is "Fig."
  EXPECT_EQ(number_of(figure_caption(body[5])), 1u);
  EXPECT_EQ(number_of(figure_caption(body[6])), 3u);  // an earlier number is overwritten
  EXPECT_EQ(titles, (TitleMap{{"f1", "Figure 1"}, {"t1", "Table 1"}, {"e", " 1"}}));
}

// A title that is already in the map stays, yet the caption is numbered and the counter moves on.
// A caption without a placeholder returns std::nullopt and uses up no number.
TEST(NumberCaption, OnlyTheFirstPlaceholderAndOnlyUntitledIds) {
  CaptionCounters counters;
  TitleMap titles{{"x", "kept"}};
  ast::InlineList two =
      inlines(text("Figure "), ast::CaptionNumber{}, text(" and "), ast::CaptionNumber{});
  const auto numbered = number_caption(two, id_attrs("x"), counters, titles);
  ASSERT_TRUE(numbered);
  EXPECT_EQ(*numbered, (std::pair<std::string, std::uint64_t>{"Figure", 1}));
  EXPECT_EQ(std::get<ast::CaptionNumber>(two[3]).n, std::nullopt);
  EXPECT_EQ(counters, (CaptionCounters{{"Figure", 1}}));
  EXPECT_EQ(titles, (TitleMap{{"x", "kept"}}));

  ast::InlineList none = inlines(text("Figure"));
  EXPECT_EQ(number_caption(none, id_attrs("y"), counters, titles), std::nullopt);
  EXPECT_EQ(counters, (CaptionCounters{{"Figure", 1}}));
  // Emphasis and non-ASCII white space in the label: plain text, trailing space trimmed.
  ast::InlineList styled = inlines(ast::Emphasis{.children = inlines(text("Abb."))},
                                   text("\xC2\xA0\xE3\x80\x80"), ast::CaptionNumber{});
  EXPECT_EQ(number_caption(styled, id_attrs("z"), counters, titles)->first, "Abb.");
  // The no-break space and the ideographic space before the placeholder are trimmed, and the title
  // puts one plain space in their place.
  EXPECT_EQ(titles.at("z"), "Abb. 1");
}

// The lone figure takes 1 and the group 2. Its direct panels become 2a, 2b and 2c under the
// group's label, even the table, and the paragraph between them uses up no letter. The figure in
// the quote then takes 3, the one in the div 4 and the one in the footnote 5.
TEST(NumberCrossrefCaptions, GroupsNameTheirPanelsAndFootnotesContinueTheCount) {
  ast::BlockNode quote_figure = figure(caption("Figure"), id_attrs("qf"));
  // The helper always sets an image as target, so it is replaced here by a quote that holds a
  // second figure.
  std::get<ast::Figure>(quote_figure).target = ast::FigureTarget(
      ast::BlockQuote{.children = blocks(figure(caption("Figure"), id_attrs("inner")))});
  ast::FigureGroup group{
      .children =
          blocks(table(caption("Table"), id_attrs("p1")), paragraph(inlines(text("between"))),
                 figure(caption("Figure"), id_attrs("p2")), std::move(quote_figure),
                 ast::Div{.children = blocks(figure(caption("Figure"), id_attrs("d")))}),
      .caption = caption("Figure"),
      .attrs = id_attrs("g")};
  ast::Document document;
  document.children = blocks(figure(caption("Figure")), std::move(group));
  document.footnotes["a"] =
      blocks(ast::BlockQuote{.children = blocks(figure(caption("Figure"), id_attrs("fn")))});
  const TitleMap titles = number_crossref_captions(document);

  const auto& g = std::get<ast::FigureGroup>(document.children[1]);
  EXPECT_EQ(number_of(*g.caption), 2u);
  // Direct panels stay unnumbered; the figure inside a panel's block quote and the one in the
  // div are numbered on their own.
  EXPECT_EQ(number_of(*std::get<ast::Table>(g.children[0]).caption), std::nullopt);
  EXPECT_EQ(number_of(figure_caption(g.children[2])), std::nullopt);
  EXPECT_EQ(number_of(figure_caption(g.children[3])), std::nullopt);
  // The whole map is compared, so a title for any further block would fail the test as well.
  EXPECT_EQ(titles, (TitleMap{{"g", "Figure 2"},
                              {"p1", "Figure 2a"},
                              {"p2", "Figure 2b"},
                              {"qf", "Figure 2c"},
                              {"inner", "Figure 3"},
                              {"d", "Figure 4"},
                              {"fn", "Figure 5"}}));
}

// Each container uses a label of its own, so every number is 1 whatever the order of the walk. A
// missing title then points straight at the container that was not entered.
TEST(NumberCrossrefCaptions, ReachesNestedBlocksAndFigureTargets) {
  ast::List list;
  list.items.push_back(ast::ListItem{.children = blocks(figure(caption("L"), id_attrs("l")))});
  ast::DefinitionList dl;
  dl.items.push_back(ast::DefinitionItem{});
  dl.items[0].definitions.push_back(
      ast::DefinitionDef{.children = blocks(figure(caption("D"), id_attrs("dd")))});
  // Figure and target table both carry a caption and an id, and both are numbered.
  ast::BlockNode table_figure = figure(caption("F"), id_attrs("tf"));
  ast::Table target;
  target.caption = caption("T");
  target.attrs = id_attrs("tt");
  std::get<ast::Figure>(table_figure).target = ast::FigureTarget(std::move(target));
  ast::Document document;
  document.children =
      blocks(std::move(list), std::move(dl),
             ast::Admonition{.children = blocks(figure(caption("A"), id_attrs("a")))},
             ast::Directive{.children = blocks(figure(caption("R"), id_attrs("r")))},
             std::move(table_figure),
             ast::Section{.children = blocks(figure(caption("S"), id_attrs("s")))});
  // There is no entry for "s": the walk does not enter sections.
  EXPECT_EQ(
      number_crossref_captions(document),
      (TitleMap{
          {"l", "L 1"}, {"dd", "D 1"}, {"a", "A 1"}, {"r", "R 1"}, {"tf", "F 1"}, {"tt", "T 1"}}));
}

TEST(NumberCrossrefCaptions, DeepNestingRunsOnASmallStack) {
  tovel::testing::run_on_small_stack([] {
    ast::BlockNode block = figure(caption("Figure"), id_attrs("deep"));
    // Each round adds a list item and a quote, so 200 rounds put the figure under 400 containers.
    for (int depth = 0; depth < 200; ++depth) {
      ast::List list;
      list.items.push_back(ast::ListItem{.children = blocks(std::move(block))});
      block = ast::BlockQuote{.children = blocks(std::move(list))};
    }
    ast::Document document;
    document.children = blocks(std::move(block));
    EXPECT_EQ(number_crossref_captions(document), (TitleMap{{"deep", "Figure 1"}}));
  });
}

// A tree read from AST JSON can lie far past the parser's cap; the walk keeps to a small stack.
// A figure group's panels are titled through it, but what a panel figure's quote holds, at
// any depth, is numbered on its own.
TEST(NumberCrossrefCaptions, AHundredThousandLevelsOnASmallStack) {
  tovel::testing::run_on_small_stack([] {
    ast::BlockNode block = figure(caption("Figure"), id_attrs("deep"));
    // Two containers a round make 100,000 levels. The tree is also built and destroyed inside the
    // lambda, so its destruction must keep to the small stack too.
    for (int depth = 0; depth < 50'000; ++depth) {
      ast::List list;
      list.items.push_back(ast::ListItem{.children = blocks(std::move(block))});
      block = ast::BlockQuote{.children = blocks(std::move(list))};
    }
    ast::BlockNode panel = figure(caption("Panel"), id_attrs("panel"));
    // Hangs the deep tree under a panel's quote, so the walk has to pass through the group and the
    // panel before it reaches the innermost figure.
    std::get<ast::Figure>(panel).target =
        ast::FigureTarget(ast::BlockQuote{.children = blocks(std::move(block))});
    ast::FigureGroup group;
    group.children = blocks(std::move(panel));
    group.caption = caption("Group");
    group.attrs = id_attrs("g");
    ast::Document document;
    document.children = blocks(std::move(group));
    const TitleMap titles = number_crossref_captions(document);
    // The labels "Group", "Panel" and "Figure" have separate counters, so the innermost figure is
    // still the first of its label.
    EXPECT_EQ(titles.at("deep"), "Figure 1");
    EXPECT_EQ(titles.at("g"), "Group 1");
    // As a direct panel of the group, the figure keeps its placeholder unset.
    EXPECT_EQ(number_of(std::get<ast::Figure>(std::get<ast::FigureGroup>(document.children[0])
                                                   .children[0])
                            .caption),
              std::nullopt);
  });
}

}  // namespace
}  // namespace tovel::parse::caption_numbers_tests
