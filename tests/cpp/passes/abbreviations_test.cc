/*
 * Checks how defined abbreviations are found in running text and replaced by Abbreviation nodes.
 * Definitions are gathered from a document body into a map, the map is compiled into a trie, and
 * the trie is then applied in place to an inline list or a block. The cases cover word boundaries,
 * the positions of the split pieces, which containers are entered, the sharing of expansion
 * strings, and deep trees on a small stack. Expected trees are built by hand and compared whole or
 * node by node.
 */
#include "passes/abbreviations.h"

#include <gtest/gtest.h>

#include <string>

#include "model/ast.h"
#include "parse_passes_test_support.h"
#include "test_support.h"

namespace tovel::parse::abbreviations_tests {
namespace {

using namespace passes;

using namespace pass_testing;

ast::InlineNode abbr(std::string abbreviation, std::string expansion,
                     ast::OptPos pos = std::nullopt) {
  return ast::Abbreviation{
      .abbr = std::move(abbreviation), .expansion = std::move(expansion), .pos = std::move(pos)};
}

// Takes the list by value and returns the rewritten copy, so a case can compare input and output
// as plain expressions. The trie is built afresh from the definitions on each call.
ast::InlineList applied(const AbbreviationMap& definitions, ast::InlineList list) {
  const AbbreviationTrie trie = build_abbreviation_trie(definitions);
  apply_abbreviations_inline(list, trie);
  return list;
}

// A match counts only if no ASCII letter or digit touches it on either side. In "AB" the shorter
// "A" is found first but is followed by "B", so the search goes on to "AB". In "HT-ML" the hyphen
// ends the word after "HT", which is therefore accepted, and "HTML5" yields nothing because of the
// digit.
TEST(ApplyAbbreviationsInline, WholeWordsShortestAcceptableFirst) {
  const AbbreviationMap html{{"HTML", "Hyper Text"}, {"HT", "High Tension"}};
  const AbbreviationMap a_ab{{"A", "a"}, {"AB", "ab"}};
  struct Case {
    // A reference, so the maps above have to outlive the table of cases.
    const AbbreviationMap& definitions;
    std::string text;
    ast::InlineList expected;
  };
  const Case cases[] = {
      {html, "HTML", inlines(abbr("HTML", "Hyper Text"))},
      {html, "HT-ML", inlines(abbr("HT", "High Tension"), text("-ML"))},
      {a_ab, "AB", inlines(abbr("AB", "ab"))},
      {a_ab, "A AB", inlines(abbr("A", "a"), text(" "), abbr("AB", "ab"))},
      {a_ab, "A B", inlines(abbr("A", "a"), text(" B"))},
      {html, "HTML5 and xHTML", inlines(text("HTML5 and xHTML"))},
      {html, "HTML. HTML, x-HTML",
       inlines(abbr("HTML", "Hyper Text"), text(". "), abbr("HTML", "Hyper Text"), text(", x-"),
               abbr("HTML", "Hyper Text"))},
      // Non-ASCII letters delimit words.
      {html, "\xC3\xA9HTML\xC3\xA9",
       inlines(text("\xC3\xA9"), abbr("HTML", "Hyper Text"), text("\xC3\xA9"))},
      {html, "", inlines()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(applied(c.definitions, inlines(text(c.text))), c.expected);
  }
}

// A text can be split into positioned pieces only if its column span equals its length in code
// points; otherwise a place inside it cannot be worked out from its start. Offsets advance by code
// points too: the two-byte letter and the space after it move both column and offset by 2, not 3.
TEST(ApplyAbbreviationsInline, PiecesGetPositionsWhenTheTextIsItsOwnSpan) {
  const AbbreviationMap html{{"HTML", "Hyper Text"}};
  // The span has 17 - 5 = 12 columns, the length of the text. "ab " takes 3, so the abbreviation
  // starts at column 8 and offset 43; its 4 letters lead to 12 and 47, and the last 5 characters
  // end at 17 and 52.
  EXPECT_EQ(applied(html, inlines(text("ab HTML abcd", span(3, 5, 3, 17, 40, 52)))),
            inlines(text("ab ", span(3, 5, 3, 8, 40, 43)),
                    abbr("HTML", "Hyper Text", span(3, 8, 3, 12, 43, 47)),
                    text(" abcd", span(3, 12, 3, 17, 47, 52))));
  // A column span that differs from the text's length: no positions anywhere, even for a
  // text without an abbreviation.
  EXPECT_EQ(applied(html, inlines(text("ab HTML abcd", span(3, 5, 3, 18, 40, 53)),
                                  text("plain", span(3, 20, 4, 1)))),
            inlines(text("ab "), abbr("HTML", "Hyper Text"), text(" abcd"), text("plain")));
  // Columns count code points.
  EXPECT_EQ(applied(html, inlines(text("\xC3\xA9 HTML", span(1, 1, 1, 7, 0, 6)))),
            inlines(text("\xC3\xA9 ", span(1, 1, 1, 3, 0, 2)),
                    abbr("HTML", "Hyper Text", span(1, 3, 1, 7, 2, 6))));
}

// Emphasis, links, spans and inline extensions are entered. Of a citation the prefix and locator
// are, but not the suffix. Code, inline notes, critic insertions and escaped text keep their
// content as it was.
TEST(ApplyAbbreviationsInline, EntersOnlyTheContainersThatHoldRunningText) {
  const AbbreviationMap html{{"HTML", "H"}};
  ast::CitationGroup group;
  group.items.push_back(ast::Citation{.prefix = inlines(text("HTML")),
                                      .locator = inlines(text("HTML")),
                                      .suffix = inlines(text("HTML"))});
  ast::InlineList list = inlines(
      ast::Emphasis{.children = inlines(text("HTML"))},
      ast::Link{.href = "u", .children = inlines(text("HTML"))},
      ast::Span{.children = inlines(text("HTML"))},
      ast::InlineExtension{.content = inlines(text("HTML"))}, std::move(group),
      ast::Code{.value = "HTML"}, ast::Footnote{.inline_ = inlines(text("HTML"))},
      ast::CriticInsert{.children = inlines(text("HTML"))}, ast::EscapedText{.value = "HTML"});
  list = applied(html, std::move(list));
  const ast::InlineList replaced = inlines(abbr("HTML", "H"));
  EXPECT_EQ(std::get<ast::Emphasis>(list[0]).children, replaced);
  EXPECT_EQ(std::get<ast::Link>(list[1]).children, replaced);
  EXPECT_EQ(std::get<ast::Span>(list[2]).children, replaced);
  EXPECT_EQ(std::get<ast::InlineExtension>(list[3]).content, replaced);
  const auto& item = std::get<ast::CitationGroup>(list[4]).items[0];
  EXPECT_EQ(*item.prefix, replaced);
  EXPECT_EQ(*item.locator, replaced);
  EXPECT_EQ(*item.suffix, inlines(text("HTML")));
  EXPECT_EQ(std::get<ast::Code>(list[5]).value, "HTML");
  EXPECT_EQ(*std::get<ast::Footnote>(list[6]).inline_, inlines(text("HTML")));
  EXPECT_EQ(std::get<ast::CriticInsert>(list[7]).children, inlines(text("HTML")));
}

// The pass changes each block in place. It goes through lists, quotes, table cells, definition
// lists, figure captions and figure groups, but leaves line blocks and sections alone, so the
// expected value for those two is simply a fresh para().
TEST(ApplyAbbreviationsBlock, VisitsRunningTextOfContainersOnly) {
  const AbbreviationMap html{{"HTML", "H"}};
  const AbbreviationTrie trie = build_abbreviation_trie(html);
  // Builds a new paragraph at each call, because the nodes are moved into their containers and one
  // could not serve twice.
  auto para = [] { return paragraph(inlines(text("HTML"))); };
  const ast::BlockNode done = paragraph(inlines(abbr("HTML", "H")));
  ast::List list;
  list.items.push_back(ast::ListItem{.children = blocks(para())});
  ast::Table table;
  table.caption = inlines(text("HTML"));
  table.rows.push_back(ast::TableRow{});
  table.rows[0].cells.push_back(ast::TableCell{.children = inlines(text("HTML"))});
  ast::DefinitionList dl;
  dl.items.push_back(ast::DefinitionItem{});
  dl.items[0].terms.push_back(ast::DefinitionTerm{.children = inlines(text("HTML"))});
  dl.items[0].definitions.push_back(ast::DefinitionDef{.children = blocks(para())});
  ast::Figure figure;
  figure.caption = inlines(text("HTML"));
  figure.target = ast::FigureTarget(ast::Paragraph{.children = inlines(text("HTML"))});

  ast::BlockList body =
      blocks(ast::Heading{.children = inlines(text("HTML"))}, std::move(list),
             ast::BlockQuote{.children = blocks(para())}, std::move(table), std::move(dl),
             std::move(figure),
             ast::FigureGroup{.children = blocks(para()), .caption = inlines(text("HTML"))},
             ast::LineBlock{.children = blocks(para())}, ast::Section{.children = blocks(para())},
             ast::CodeBlock{.content = "HTML"});
  // The trie is only read here, so one serves all the blocks.
  for (ast::BlockNode& block : body) apply_abbreviations_block(block, trie);

  const ast::InlineList replaced = inlines(abbr("HTML", "H"));
  EXPECT_EQ(std::get<ast::Heading>(body[0]).children, replaced);
  EXPECT_EQ(std::get<ast::List>(body[1]).items[0].children[0], done);
  EXPECT_EQ(std::get<ast::BlockQuote>(body[2]).children[0], done);
  const auto& tab = std::get<ast::Table>(body[3]);
  EXPECT_EQ(tab.rows[0].cells[0].children, replaced);
  EXPECT_EQ(*tab.caption, inlines(text("HTML")));  // a table's own caption is not visited
  const auto& item = std::get<ast::DefinitionList>(body[4]).items[0];
  EXPECT_EQ(item.terms[0].children, replaced);
  EXPECT_EQ(item.definitions[0].children[0], done);
  const auto& fig = std::get<ast::Figure>(body[5]);
  EXPECT_EQ(fig.caption, replaced);
  // Only the caption of a figure is rewritten; the paragraph that serves as its target keeps the
  // plain text.
  EXPECT_EQ(std::get<ast::Paragraph>(*fig.target).children, inlines(text("HTML")));
  const auto& group = std::get<ast::FigureGroup>(body[6]);
  EXPECT_EQ(group.children[0], done);
  EXPECT_EQ(*group.caption, replaced);
  EXPECT_EQ(std::get<ast::LineBlock>(body[7]).children[0], para());
  EXPECT_EQ(std::get<ast::Section>(body[8]).children[0], para());
}

// Only definitions directly in the body count, so the one for "CSS" inside the quote is missing
// from the map. Where an abbreviation is defined twice, the later expansion replaces the earlier
// one.
TEST(AbbreviationDefinitions, LaterTopLevelDefinitionsWinAndNestedOnesAreIgnored) {
  const ast::BlockList body = blocks(
      ast::AbbreviationDef{.abbr = "HTML", .expansion = "first"},
      ast::BlockQuote{.children = blocks(ast::AbbreviationDef{.abbr = "CSS", .expansion = "c"})},
      ast::AbbreviationDef{.abbr = "HTML", .expansion = "second"},
      ast::AbbreviationDef{.abbr = "", .expansion = "empty"});
  const AbbreviationMap definitions = gather_abbreviation_defs(body);
  EXPECT_EQ(definitions, (AbbreviationMap{{"", "empty"}, {"HTML", "second"}}));
  const AbbreviationTrie trie = build_abbreviation_trie(definitions);
  // The root and one node per byte of "HTML"; the empty abbreviation adds nothing.
  EXPECT_EQ(trie.size(), 5u);
  // A terminal root would mean a match of zero length at any position, which is what the empty
  // abbreviation in the map would otherwise ask for.
  EXPECT_FALSE(trie[0].terminal);
  EXPECT_EQ(applied(definitions, inlines(text("HTML"))), inlines(abbr("HTML", "second")));
}

// The tree holds each expansion once: a long expansion used many times would otherwise make
// the tree grow with the uses times its length.
TEST(ApplyAbbreviations, UsesShareTheirDefinitionsExpansion) {
  const AbbreviationMap definitions{{"AB", std::string(1000, 'e')}, {"CD", "c"}};
  const ast::InlineList list = applied(definitions, inlines(text("AB CD AB, AB")));
  // The text gives "AB", " ", "CD", " ", "AB", ", ", "AB": the abbreviations sit at the even
  // indexes 0, 2, 4 and 6, with "CD" at 2.
  ASSERT_EQ(list.size(), 7u);
  // Compares the identity of the stored string and not its characters, since equal copies would
  // pass a comparison by value.
  const void* shared = std::get<ast::Abbreviation>(list[0]).expansion.identity();
  ASSERT_NE(shared, nullptr);
  // The string is still the one held by the map, so neither building the trie nor applying it made
  // a copy.
  EXPECT_EQ(shared, definitions.at("AB").identity());
  EXPECT_EQ(std::get<ast::Abbreviation>(list[4]).expansion.identity(), shared);
  EXPECT_EQ(std::get<ast::Abbreviation>(list[6]).expansion.identity(), shared);
  EXPECT_NE(std::get<ast::Abbreviation>(list[2]).expansion.identity(), shared);
  // A copy of the tree shares it too.
  const ast::InlineList copy = list;
  EXPECT_EQ(std::get<ast::Abbreviation>(copy[6]).expansion.identity(), shared);
}

// The tree is built, processed and destroyed inside the lambda, so all three have to fit on the
// small stack. The 200 nested emphases lie inside 200 nested quotes, which takes the walk through
// both the block and the inline side.
TEST(ApplyAbbreviations, DeepNestingRunsOnASmallStack) {
  tovel::testing::run_on_small_stack([] {
    const AbbreviationMap html{{"HTML", "H"}};
    const AbbreviationTrie trie = build_abbreviation_trie(html);
    ast::InlineList inner = inlines(text("HTML"));
    for (int depth = 0; depth < 200; ++depth) {
      inner = inlines(ast::Emphasis{.children = std::move(inner)});
    }
    ast::BlockNode block = paragraph(std::move(inner));
    for (int depth = 0; depth < 200; ++depth) {
      block = ast::BlockQuote{.children = blocks(std::move(block))};
    }
    apply_abbreviations_block(block, trie);
    // Goes down by pointer in a loop, through the quotes first and then the emphases, until it
    // reaches the innermost list. Each list on the way holds one node, so index 0 is valid.
    const ast::BlockNode* at = &block;
    while (const auto* quote = std::get_if<ast::BlockQuote>(at)) at = &quote->children[0];
    const ast::InlineList* list = &std::get<ast::Paragraph>(*at).children;
    while (const auto* emphasis = std::get_if<ast::Emphasis>(&(*list)[0])) {
      list = &emphasis->children;
    }
    EXPECT_EQ(*list, inlines(abbr("HTML", "H")));
  });
}

}  // namespace
}  // namespace tovel::parse::abbreviations_tests
