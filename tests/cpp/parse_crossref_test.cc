/*
 * Builds syntax trees by hand, without parsing any text, and checks two functions that work on
 * them. One flattens an inline list to plain text. The other gives table and figure panels
 * lettered titles and enters them in a map keyed by id.
 */
#include "parse/crossref.h"

#include <gtest/gtest.h>

#include <string>

#include "ast.h"
#include "parse_passes_test_support.h"

namespace tovel::parse {
namespace {

using namespace pass_testing;

TEST(PlainInlinesParse, EveryKindContributesItsText) {
  ast::CitationGroup group{.raw = "[@doe]"};
  const ast::InlineList list = inlines(
      ast::Emphasis{.children = inlines(text("a"))}, ast::SoftBreak{}, ast::Mention{.user = "bob"},
      ast::HardBreak{}, ast::Tag{.name = "t"}, ast::EscapedText{.value = "*"},
      ast::Code{.value = "c"}, ast::LiteralInline{.content = "l"},
      ast::SmartPunctuation{.kind = "ellipsis", .value = "..."},
      ast::Link{.href = "u", .children = inlines(text("k"))},
      ast::InlineExtension{.content = inlines(text("x"))},
      ast::Span{.children = inlines(text("s"))},
      ast::Span{.children = inlines(text("generated")), .generated = true},
      ast::Image{.src = "i.png", .alt = "alt"}, ast::Math{.content = "m"},
      ast::AutoLink{.href = "mailto:a@b", .text = "a@b"}, ast::CaptionNumber{.n = 12},
      ast::CaptionNumber{}, std::move(group), ast::Abbreviation{.abbr = "HTML", .expansion = "e"},
      ast::NonBreakingSpace{}, ast::Ruby{.pairs = {ast::RubyPair{.base = inlines(text("r"))}}},
      ast::RawInline{.content = "raw"}, ast::Symbol{.name = "sym"}, ast::CrossRef{.target = "t"},
      ast::Footnote{.inline_ = inlines(text("note"))},
      ast::CriticInsert{.children = inlines(text("ins"))}, ast::Comment{.content = "c"});
  // The ellipsis contributes its glyph rather than its stored "...", the image its alt text, the
  // autolink its text. The generated span, the caption number without `n`, and all nodes after the
  // non-breaking space add nothing.
  EXPECT_EQ(plain_inlines_parse(list), "a @bob #t*cl\xE2\x80\xA6kxsaltma@b12[@doe]HTML\xC2\xA0");
  EXPECT_EQ(plain_inlines_parse(inlines(ast::Emphasis{.children = inlines(text("a"))},
                                        ast::SoftBreak{}, ast::Mention{.user = "bob"})),
            "a @bob");
}

TEST(RegisterPanelTitles, LettersCountOnlyTablesAndFigures) {
  ast::BlockList panels;
  for (int k = 0; k < 28; ++k) {
    ast::Table table;
    table.attrs = id_attrs("t" + std::to_string(k));
    panels.push_back(std::move(table));
    if (k == 0) panels.push_back(paragraph(inlines(text("not a panel"))));
  }
  panels.push_back(ast::Table{});  // a panel without an id still counts
  ast::Figure figure;
  figure.attrs = id_attrs("last");
  panels.push_back(std::move(figure));
  // An id already in the map keeps its title, yet its panel still uses up a letter: t1 stands for
  // b, so t2 gets c.
  TitleMap titles{{"t1", "kept"}};
  register_panel_titles(panels, "Figure", 2, titles);
  EXPECT_EQ(titles.at("t0"), "Figure 2a");
  EXPECT_EQ(titles.at("t1"), "kept");
  EXPECT_EQ(titles.at("t2"), "Figure 2c");
  EXPECT_EQ(titles.at("t25"), "Figure 2z");
  EXPECT_EQ(titles.at("t26"), "Figure 2aa");
  EXPECT_EQ(titles.at("t27"), "Figure 2ab");
  // The 28 tables use a to ab and the table without an id takes ac, which leaves ad for the
  // figure.
  EXPECT_EQ(titles.at("last"), "Figure 2ad");
  // 28 table ids and the figure's; the panel without an id has no entry.
  EXPECT_EQ(titles.size(), 29u);
}

}  // namespace
}  // namespace tovel::parse
