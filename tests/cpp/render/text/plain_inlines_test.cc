/*
 * Builds inline trees by hand and compares the plain text they flatten to, byte for byte. Lookups
 * such as cross-reference titles and defined footnotes reach the renderer through a
 * PlainInlineContext, while the allowance for abbreviation expansions sits in shared state that a
 * guard sets for a scope. The last test takes the other route: DetachedCellText gets its lookups
 * from a document, and must neither read nor change that shared state. Values left in it by one
 * test can therefore alter the next.
 */
#include "render/text/plain_inlines.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "passes/crossref.h"
#include "common/budgets.h"
#include "common/render_depth.h"
#include "common/render_loss.h"
#include "tree_builders.h"

namespace tovel::render_plain {
namespace {

using namespace std::string_literals;
using tovel::testing::blocks;
using tovel::testing::inlines;
using tovel::testing::paragraph;
using tovel::testing::text;

// The context is passed by reference, so calls that share one also share whatever the renderer
// changes in it.
std::string plain(const ast::InlineList& list, PlainInlineContext& context) {
  return render_inlines_stateful(list, 0, context);
}

TEST(PlainInlines, WhatEachKindWrites) {
  passes::CrossrefIndex index;
  index.titles["intro"] = "Intro";
  index.titles["deep"] = "plain title";
  // This target has both a plain title and title inlines. The expected "Deep" shows that the
  // inlines win over "plain title" and that emphasis adds no marks of its own.
  index.title_inlines["deep"] = std::make_shared<const ast::InlineList>(
      inlines(ast::Emphasis{.children = inlines(text("Deep"))}));
  // Only "n" counts as defined, so it prints as [n], while "m" keeps its caret and prints as [^m].
  // The context holds pointers to this set and to the index, so both must outlive it.
  const FootnoteLabels defined = {"n"};
  PlainInlineContext context{.crossref_index = &index, .defined_footnotes = &defined};
  // On a span, this key replaces the expansions inside: the inner "Zed" is dropped and X follows
  // the whole text once, giving "y Z (X)".
  ast::Attrs abbr_attrs;
  abbr_attrs.key_values["abbr"] = "X";
  ast::Ruby ruby;
  ruby.pairs.push_back(ast::RubyPair{.base = inlines(text("b")), .annotation = inlines(text("a"))});

  struct Case {
    const char* name;
    ast::InlineNode node;
    std::string expected;
  };
  // Some rows hold only as pairs: a math label is written when there is a number too ("x eq 3")
  // and dropped without one ("x"). A non-breaking space comes out as a zero byte at this stage,
  // and its expected value needs the s suffix, because a bare "\0" would turn into an empty
  // string.
  const Case cases[] = {
      {"text stripped", text("a\rb\u202Ec"), "abc"},
      {"abbreviation", ast::Abbreviation{.abbr = "HTML", .expansion = "Hyper Text"},
       "HTML (Hyper Text)"},
      {"empty expansion", ast::Abbreviation{.abbr = "A"}, "A ()"},
      {"abbreviation span",
       ast::Span{
           .children = inlines(text("y "), ast::Abbreviation{.abbr = "Z", .expansion = "Zed"}),
           .attrs = abbr_attrs},
       "y Z (X)"},
      {"known cross-reference", ast::CrossRef{.target = "intro"}, "Intro"},
      {"cross-reference with title inlines", ast::CrossRef{.target = "deep"}, "Deep"},
      {"unknown cross-reference", ast::CrossRef{.target = "nowhere"}, "</#nowhere>"},
      {"defined footnote", ast::Footnote{.label = "n"s}, "[n]"},
      {"undefined footnote", ast::Footnote{.label = "m"s}, "[^m]"},
      {"inline note", ast::Footnote{.inline_ = inlines(text("aside"))}, "(aside)"},
      {"math with label and number",
       ast::Math{.content = "x", .rare = ast::MathRare{.label = "eq"s, .number = 3}}, "x eq 3"},
      {"math with label only", ast::Math{.content = "x", .rare = ast::MathRare{.label = "eq"s}},
       "x"},
      {"caption number", ast::CaptionNumber{.n = 2}, "2"},
      {"caption number without number", ast::CaptionNumber{}, "#"},
      {"symbol", ast::Symbol{.name = "smile"}, ":smile:"},
      {"autolink text", ast::AutoLink{.href = "https://a.com", .text = "a.com"}, "a.com"},
      {"unresolved reference link",
       ast::Link{.children = inlines(text("label")),
                 .rare = ast::LinkRare{.ref = "x"s, .raw_ref = "[label][x]"s}},
       "[label][x]"},
      {"unresolved reference image",
       ast::Image{.rare = ast::ImageRare{.alt = "alt", .ref = "x"s, .raw_ref = "![alt][x]"s}},
       "![alt][x]"},
      {"nested link unwrapped",
       ast::Link{.href = "/a",
                 .children =
                     inlines(text("a "), ast::Link{.href = "/b", .children = inlines(text("b"))})},
       "a b"},
      {"ruby", std::move(ruby), "b(a)"},
      {"non-breaking space", ast::NonBreakingSpace{}, "\0"s},
      {"deletion", ast::CriticDelete{.children = inlines(text("old"))}, "~old~"},
      {"substitution", ast::CriticSubstitute{.old = inlines(text("o")), .new_ = inlines(text("n"))},
       "~o~n"},
      {"raw inline", ast::RawInline{.format = "html", .content = "<b>"}, ""},
      {"hard break", ast::HardBreak{}, "\n"},
  };
  // One guard and one context serve the whole table, so the rows draw on the same allowance.
  common::abbr_budget::AbbrBudgetGuard budget(common::abbr_budget::kUnsetAmount);
  for (const Case& c : cases) EXPECT_EQ(plain(inlines(c.node), context), c.expected) << c.name;
}

TEST(PlainInlines, ExpansionsStopWhenTheBudgetRunsOut) {
  PlainInlineContext context;
  const ast::InlineList uses =
      inlines(ast::Abbreviation{.abbr = "H", .expansion = "12345"}, text(" "),
              ast::Abbreviation{.abbr = "H", .expansion = "12345"}, text(" "),
              ast::Abbreviation{.abbr = "E", .expansion = ""});
  // Seven covers one five-character expansion but not two, so the second H is written bare. The
  // empty expansion needs nothing and still gets its parentheses after the budget has run out.
  common::abbr_budget::AbbrBudgetGuard budget(7);
  EXPECT_EQ(plain(uses, context), "H (12345) H E ()");
  // The refused expansion uses up the rest: the budget ends at 0, not at the 2 left after the
  // first.
  EXPECT_EQ(common::abbr_budget::REMAINING, 0u);
}

TEST(PlainInlines, DetachedCellTextReadsOnlyTheDocumentAtHand) {
  ast::Document document;
  document.src_byte_length = 100;
  ast::Attrs intro_id;
  intro_id.id = "intro";
  intro_id.order.push_back(ast::AttrSlot::id());
  document.children =
      blocks(ast::Heading{.level = 1, .children = inlines(text("Intro")), .attrs = intro_id});
  // Defining the note here is what makes the cell print [n] instead of [^n]; no context is handed
  // over by the test.
  document.footnotes["n"] = blocks(paragraph("note"));
  ast::Ruby ruby;
  ruby.pairs.push_back(ast::RubyPair{.base = inlines(text("b")), .annotation = inlines(text("a"))});
  const ast::BlockList cell = blocks(
      paragraph(inlines(ast::Abbreviation{.abbr = "HTML", .expansion = "Hyper Text"})),
      paragraph(inlines(ast::Footnote{.label = "n"s}, text(" "), ast::CrossRef{.target = "intro"},
                        ast::NonBreakingSpace{}, std::move(ruby))));
  // The two paragraphs are joined by one space, and the non-breaking space is now a real U+00A0,
  // not the zero byte that the inline renderer returns.
  const std::string expected = "HTML (Hyper Text) [n] Intro\u00A0b(a)";

  // A fresh thread: nothing installed.
  {
    DetachedCellText detached(document, Typography::Glyphs, HeadingIdSettings{});
    EXPECT_EQ(detached.flatten_cell_blocks(cell), expected);
  }
  // Checked after the inner scope has ended, so it also covers what destroying the object leaves
  // behind.
  EXPECT_FALSE(common::abbr_budget::REMAINING.has_value());
  EXPECT_TRUE(common::abbr_budget::LABEL_COST.empty());

  // What an earlier render might have left: an exhausted budget, a rejected label, a filled
  // REACHED slot and a listening loss collector. None of it changes the text or is changed.
  common::abbr_budget::AbbrBudgetGuard leftover(0);
  // With no budget left and this huge cost on "intro", a renderer that read the shared state could
  // not be expected to give the same full text.
  common::abbr_budget::LABEL_COST["intro"] = 1'000'000'000;
  common::render_depth::ReachedScope scope;
  common::render_depth::record_reached("html");
  common::render_loss::CollectorGuard collector(common::render_loss::Renderer::Plain, 10);
  {
    DetachedCellText detached(document, Typography::Glyphs, HeadingIdSettings{});
    EXPECT_EQ(detached.flatten_cell_blocks(cell), expected);
  }
  EXPECT_EQ(common::abbr_budget::REMAINING, 0u);
  EXPECT_EQ(common::abbr_budget::LABEL_COST.size(), 1u);
  // Still the name recorded above: the detached rendering has not put "plain" in its place.
  EXPECT_EQ(scope.reached(), "html");
  ASSERT_TRUE(collector.collector());
  EXPECT_EQ(collector.collector()->total, 0u);
  // Emptied so that the check for an empty map earlier in this test also holds when the tests are
  // repeated in one process.
  common::abbr_budget::LABEL_COST.clear();
}

}  // namespace
}  // namespace tovel::render_plain
