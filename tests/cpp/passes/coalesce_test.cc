/*
 * Checks the merging of neighbouring text nodes, together with two other operations on inline
 * lists. Coalescing joins runs of Text at every inline list it reaches and keeps a position only
 * where the pieces touch. Stripping takes out generated nodes and turns citations and
 * abbreviations back into their source text. The anchor check tells whether a node is, or holds,
 * something that would become a link. The first two change their list in place; the anchor cases
 * only look at a boolean result.
 */
#include "passes/coalesce.h"

#include <gtest/gtest.h>

#include <string>

#include "model/ast.h"
#include "parse_passes_test_support.h"
#include "test_support.h"

namespace tovel::parse::coalesce_tests {
namespace {

using namespace passes;

using namespace pass_testing;

// Pieces touch when one ends where the next starts: 1 to 2, 2 to 3 and 3 to 4 give columns 1 to 4
// and offsets 0 to 3. A gap or a missing position does not stop the merge, but the joined node
// then has no position, as a span over the gap would cover text that is not in it.
TEST(CoalesceInlines, MergesRunsOfTextAndKeepsTouchingSpans) {
  ast::InlineList list =
      inlines(text("a", span(1, 1, 1, 2, 0, 1)), text("b", span(1, 2, 1, 3, 1, 2)),
              text("c", span(1, 3, 1, 4, 2, 3)));
  coalesce_inlines(list);
  EXPECT_EQ(list, inlines(text("abc", span(1, 1, 1, 4, 0, 3))));

  // Spans that do not touch: one node, no position; without positions: one node too.
  ast::InlineList apart =
      inlines(text("a", span(1, 1, 1, 2, 0, 1)), text("b", span(1, 5, 1, 6, 4, 5)), text("c"));
  coalesce_inlines(apart);
  EXPECT_EQ(apart, inlines(text("abc")));
}

// A node of another kind ends a run and is kept, so "d" and "g" on both sides of the emphasis stay
// apart. The lists inside such nodes are merged on their own.
TEST(CoalesceInlines, OtherKindsSeparateRunsAndNestedListsMerge) {
  ast::InlineList list =
      inlines(text("a"), text("b"), ast::SoftBreak{}, text("c"), text("d"),
              ast::Emphasis{.children = inlines(text("e"), text("f"))}, text("g"));
  coalesce_inlines(list);
  EXPECT_EQ(list, inlines(text("ab"), ast::SoftBreak{}, text("cd"),
                          ast::Emphasis{.children = inlines(text("ef"))}, text("g")));

  // Each part of the citation has two pieces with letters of its own, so a part that was skipped
  // or mixed up shows at once. Unlike the abbreviation pass, this one also enters the suffix and
  // inline notes.
  ast::CitationGroup group;
  group.items.push_back(ast::Citation{.prefix = inlines(text("p"), text("q")),
                                      .locator = inlines(text("l"), text("m")),
                                      .suffix = inlines(text("s"), text("t"))});
  ast::Footnote note{.inline_ = inlines(text("n"), text("o"))};
  ast::InlineList nested = inlines(std::move(group), std::move(note),
                                   ast::CriticSubstitute{.old = inlines(text("x"), text("y")),
                                                         .new_ = inlines(text("z"), text("w"))});
  coalesce_inlines(nested);
  const auto& item = std::get<ast::CitationGroup>(nested[0]).items[0];
  EXPECT_EQ(*item.prefix, inlines(text("pq")));
  EXPECT_EQ(*item.locator, inlines(text("lm")));
  EXPECT_EQ(*item.suffix, inlines(text("st")));
  EXPECT_EQ(*std::get<ast::Footnote>(nested[1]).inline_, inlines(text("no")));
  EXPECT_EQ(std::get<ast::CriticSubstitute>(nested[2]).new_, inlines(text("zw")));
}

TEST(MergedTextPos, KeepsTheFirstStartAndFileAndTheSecondEnd) {
  ast::Pos a = span(1, 1, 1, 3, 0, 2);
  a.file = ast::SourceFile("a.tvl");
  const ast::Pos b = span(2, 1, 2, 4, 2, 5);
  ast::Pos expected = span(1, 1, 2, 4, 0, 5);
  expected.file = ast::SourceFile("a.tvl");
  EXPECT_EQ(merged_text_pos(a, b), ast::OptPos(expected));
  EXPECT_EQ(merged_text_pos(a, std::nullopt), std::nullopt);
  EXPECT_EQ(merged_text_pos(std::nullopt, b), std::nullopt);
  EXPECT_EQ(merged_text_pos(b, a), std::nullopt);
}

// Each inline list starts as the two nodes "a" and "b", so one that was not reached still has two
// nodes at the end. Table captions, figure targets and line blocks are included here, which the
// abbreviation pass leaves alone.
TEST(CoalesceBlock, ReachesEveryInlineListOfTheBlockKinds) {
  auto split = [] { return inlines(text("a"), text("b")); };
  auto para = [&] { return paragraph(split()); };
  ast::Table table;
  table.caption = split();
  table.rows.push_back(ast::TableRow{});
  table.rows[0].cells.push_back(ast::TableCell{.children = split()});
  ast::DefinitionList dl;
  dl.items.push_back(ast::DefinitionItem{});
  dl.items[0].terms.push_back(ast::DefinitionTerm{.children = split()});
  dl.items[0].definitions.push_back(ast::DefinitionDef{.children = blocks(para())});
  ast::List list;
  list.items.push_back(ast::ListItem{.children = blocks(para())});
  ast::Figure figure;
  figure.caption = split();
  figure.target = ast::FigureTarget(ast::Paragraph{.children = split()});
  ast::Admonition admonition{.title = split(), .children = blocks(para())};
  ast::ExtensionContainer container{.title = split(), .children = blocks(para())};

  // The checks below address the blocks by index, so a new one belongs at the end.
  ast::BlockNode doc_blocks[] = {
      ast::Heading{.children = split()},
      std::move(list),
      ast::BlockQuote{.children = blocks(para())},
      ast::LineBlock{.children = blocks(para())},
      std::move(table),
      std::move(dl),
      std::move(figure),
      std::move(admonition),
      std::move(container),
      ast::FigureGroup{.children = blocks(para()), .caption = split()},
      ast::CitationDefinition{.children = split()},
  };
  for (ast::BlockNode& block : doc_blocks) coalesce_block(block);

  const ast::InlineList merged = inlines(text("ab"));
  EXPECT_EQ(std::get<ast::Heading>(doc_blocks[0]).children, merged);
  EXPECT_EQ(std::get<ast::List>(doc_blocks[1]).items[0].children, blocks(paragraph(merged)));
  EXPECT_EQ(std::get<ast::BlockQuote>(doc_blocks[2]).children, blocks(paragraph(merged)));
  EXPECT_EQ(std::get<ast::LineBlock>(doc_blocks[3]).children, blocks(paragraph(merged)));
  const auto& tab = std::get<ast::Table>(doc_blocks[4]);
  EXPECT_EQ(*tab.caption, merged);
  EXPECT_EQ(tab.rows[0].cells[0].children, merged);
  const auto& item = std::get<ast::DefinitionList>(doc_blocks[5]).items[0];
  EXPECT_EQ(item.terms[0].children, merged);
  EXPECT_EQ(item.definitions[0].children, blocks(paragraph(merged)));
  const auto& fig = std::get<ast::Figure>(doc_blocks[6]);
  EXPECT_EQ(fig.caption, merged);
  EXPECT_EQ(std::get<ast::Paragraph>(*fig.target).children, merged);
  EXPECT_EQ(*std::get<ast::Admonition>(doc_blocks[7]).title, merged);
  EXPECT_EQ(*std::get<ast::ExtensionContainer>(doc_blocks[8]).title, merged);
  EXPECT_EQ(std::get<ast::ExtensionContainer>(doc_blocks[8]).children, blocks(paragraph(merged)));
  EXPECT_EQ(*std::get<ast::FigureGroup>(doc_blocks[9]).caption, merged);
  // A citation definition's text is not coalesced.
  EXPECT_EQ(std::get<ast::CitationDefinition>(doc_blocks[10]).children, split());
}

// Ten nodes go in and seven come out: the generated span, the generated raw inline and the index
// marker disappear. The abbreviation and the citation become Text with their source form and keep
// their positions. Footnotes are removed inside containers too, and a container stays even when a
// list in it ends up empty, like the old side of the substitution.
TEST(StripNonAuthored, RemovesGeneratedNodesAndReducesCitationsAndAbbreviations) {
  ast::InlineList list = inlines(
      ast::Emphasis{.children = inlines(ast::Footnote{.label = std::string("1")}, text("x"))},
      ast::Abbreviation{.abbr = "HTML", .expansion = "Hyper Text", .pos = span(1, 1, 1, 5, 0, 4)},
      ast::CitationGroup{.raw = "[@doe]", .pos = span(1, 6, 1, 12, 5, 11)},
      ast::Span{.children = inlines(text("gen")), .generated = true},
      ast::RawInline{
          .format = "html", .content = "<b>", .rare = ast::RawInlineRare{.generated = true}},
      ast::InlineExtension{.name = "tovel-index-marker"},
      ast::Link{.children = inlines(ast::Span{.children = inlines(text("s"))},
                                    ast::Span{.generated = true})},
      ast::RawInline{.format = "html", .content = "<i>"},
      ast::CriticSubstitute{.old = inlines(ast::Footnote{}), .new_ = inlines(text("n"))},
      ast::InlineExtension{.name = "other", .content = inlines(ast::Footnote{}, text("c"))});
  strip_non_authored(list);
  EXPECT_EQ(list,
            inlines(ast::Emphasis{.children = inlines(text("x"))},
                    text("HTML", span(1, 1, 1, 5, 0, 4)), text("[@doe]", span(1, 6, 1, 12, 5, 11)),
                    ast::Link{.children = inlines(ast::Span{.children = inlines(text("s"))})},
                    ast::RawInline{.format = "html", .content = "<i>"},
                    ast::CriticSubstitute{.old = inlines(), .new_ = inlines(text("n"))},
                    ast::InlineExtension{.name = "other", .content = inlines(text("c"))}));
}

// An unresolved reference, with a ref but no href, is no anchor itself and counts only through its
// children. The bare Link{} inside the emphasis has neither and still counts, so an empty href
// alone does not make a link unresolved. Mentions, heading references and inline notes are not
// anchors, even if the note holds a link.
TEST(HoldsNestedAnchor, AnchorsAndWhatHoldsThem) {
  // Leaves href at its default and sets only the ref, which is what makes the link an unresolved
  // reference.
  auto reference = [](ast::InlineList children) {
    return ast::Link{.children = std::move(children),
                     .rare = ast::LinkRare{.ref = std::string("r")}};
  };
  struct Case {
    const char* name;
    ast::InlineNode node;
    bool anchor;
  };
  Case cases[] = {
      {"autolink", ast::AutoLink{.href = "https://x"}, true},
      {"link", ast::Link{.href = "u"}, true},
      {"resolved reference", ast::Link{.href = "u", .rare = ast::LinkRare{.ref = std::string("r")}},
       true},
      {"unresolved reference of text", reference(inlines(text("t"))), false},
      {"unresolved reference around an autolink", reference(inlines(ast::AutoLink{})), true},
      {"emphasis around a link", ast::Emphasis{.children = inlines(ast::Link{})}, true},
      {"span of text", ast::Span{.children = inlines(text("t"))}, false},
      {"critic substitute", ast::CriticSubstitute{.new_ = inlines(ast::AutoLink{})}, true},
      {"extension", ast::InlineExtension{.content = inlines(ast::Link{})}, true},
      {"ruby annotation",
       ast::Ruby{.pairs = {ast::RubyPair{.annotation = inlines(ast::AutoLink{})}}}, true},
      {"mention", ast::Mention{.user = "bob"}, false},
      {"heading reference", ast::CrossRef{.target = "t", .href = std::string("#t")}, false},
      {"inline note holding a link", ast::Footnote{.inline_ = inlines(ast::Link{})}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(holds_nested_anchor(c.node), c.anchor) << c.name;
}

TEST(Coalesce, DeepNestingRunsOnASmallStack) {
  tovel::testing::run_on_small_stack([] {
    ast::InlineList inner = inlines(text("a"), text("b"));
    for (int depth = 0; depth < 200; ++depth) {
      // Each level holds an emphasis followed by two texts, so every list on the way down has
      // something to merge.
      inner = inlines(ast::Emphasis{.children = std::move(inner)}, text("c"), text("d"));
    }
    ast::BlockNode block = paragraph(std::move(inner));
    for (int depth = 0; depth < 200; ++depth) {
      block = ast::BlockQuote{.children = blocks(std::move(block))};
    }
    coalesce_block(block);
    const ast::BlockNode* at = &block;
    while (const auto* quote = std::get_if<ast::BlockQuote>(at)) at = &quote->children[0];
    // After merging, each outer list has exactly two nodes, the emphasis and "cd", and the
    // innermost has one. An outer list left unmerged would have three and end the loop early, so
    // the comparison below would fail.
    const ast::InlineList* list = &std::get<ast::Paragraph>(*at).children;
    while (list->size() == 2) list = &std::get<ast::Emphasis>((*list)[0]).children;
    EXPECT_EQ(*list, inlines(text("ab")));
  });
}

}  // namespace
}  // namespace tovel::parse::coalesce_tests
