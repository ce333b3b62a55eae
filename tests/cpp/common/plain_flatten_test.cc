/*
 * Checks how a list of inline nodes is reduced to plain text: what each kind of node adds, how
 * smart punctuation is spelled in each typography mode, and what happens to content nested too
 * deeply. The tests build small trees and mostly send them through one helper that starts the walk
 * at depth 0. Text past depth 432 is dropped without an error from the call itself, so the depth
 * tests open a scope before flattening and ask it afterwards which name was recorded.
 */
#include "common/plain_flatten.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/render_depth.h"
#include "test_support.h"
#include "tree_builders.h"

namespace tovel::common::plain_flatten_tests {
namespace {

using namespace ast;
using testing::emphasis;
using testing::inlines;
using testing::text;

// Starts at depth 0, so the depths in the tests below count from the list passed in.
std::string flatten(const InlineList& list, Typography typography = Typography::Glyphs) {
  return plain_inlines_typography_at(list, typography, 0);
}

TEST(PlainInlines, WhatEachKindContributes) {
  Ruby ruby;
  ruby.pairs.push_back(RubyPair{.base = inlines(text("漢")), .annotation = inlines(text("kan"))});
  // The second base is wrapped in emphasis, so the walk has to descend into a base rather than
  // read a bare text node.
  ruby.pairs.push_back(RubyPair{.base = inlines(emphasis(inlines(text("字")))),
                                .annotation = inlines(text("ji"))});
  struct Case {
    const char* name;
    InlineNode node;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"text", text("a<b"), "a<b"},
      {"escaped text", EscapedText{.value = "*"}, "*"},
      {"code", Code{.value = "x = 1"}, "x = 1"},
      {"literal", LiteralInline{.content = "lit"}, "lit"},
      {"abbreviation", Abbreviation{.abbr = "HTML", .expansion = "HyperText"}, "HTML"},
      {"emphasis", emphasis(inlines(text("a"), emphasis(inlines(text("b"))))), "ab"},
      {"inline extension", InlineExtension{.name = "kbd", .content = inlines(text("Ctrl"))},
       "Ctrl"},
      {"link", Link{.href = "/x", .children = inlines(text("see"))}, "see"},
      {"generated link",
       Link{.href = "#a",
            .children = inlines(text("1.2")),
            .rare = LinkRare{.heading_reference = true}},
       ""},
      {"span", Span{.children = inlines(text("s"))}, "s"},
      {"generated span", Span{.children = inlines(text("1. ")), .generated = true}, ""},
      {"ruby", ruby, "漢(kan)字(ji)"},
      {"image", Image{.src = "a.png", .rare = ImageRare{.alt = "a cat"}}, "a cat"},
      {"math", Math{.content = "x^2"}, "x^2"},
      {"autolink", AutoLink{.href = "https://e.org", .text = "e.org"}, "e.org"},
      {"caption number", CaptionNumber{.n = 12}, "12"},
      {"caption without number", CaptionNumber{}, ""},
      {"mention", Mention{.user = "ann"}, "@ann"},
      {"tag", Tag{.name = "news"}, "#news"},
      {"citation group", CitationGroup{.raw = "[@doe, p. 3]"}, "[@doe, p. 3]"},
      {"non-breaking space", NonBreakingSpace{}, "\u00A0"},
      {"soft break", SoftBreak{}, " "},
      {"cell wrap", CellWrap{}, " "},
      {"hard break", HardBreak{}, " "},
      {"raw inline", RawInline{.format = "html", .content = "<b>"}, ""},
      {"symbol", Symbol{.name = "smile"}, ""},
      {"cross reference", CrossRef{.target = "intro"}, ""},
      {"footnote reference", Footnote{.label = "n"}, ""},
      {"inline note", Footnote{.inline_ = inlines(text("note"))}, ""},
      {"critic insert", CriticInsert{.children = inlines(text("ins"))}, ""},
      {"critic delete", CriticDelete{.children = inlines(text("del"))}, ""},
      {"critic substitute", CriticSubstitute{.old = inlines(text("o")), .new_ = inlines(text("n"))},
       ""},
      {"critic comment", CriticComment{.value = "c"}, ""},
      {"comment", Comment{.content = "c"}, ""},
  };
  for (const Case& c : cases) {
    // The brackets show where the node's output begins and ends: a hard break gives "< >", a
    // symbol "<>". They also show that siblings of a node that adds nothing survive, and that "<"
    // is not escaped.
    EXPECT_EQ(flatten(inlines(text("<"), c.node, text(">"))), "<" + c.expected + ">") << c.name;
  }
}

TEST(PlainInlines, SmartPunctuationByTypographyMode) {
  InlineNode quote = SmartPunctuation{.kind = "left_double_quote", .value = "\"", .glyph = "“"};
  // The ellipsis and the dash carry no glyph of their own, so the glyph modes must derive "…" and
  // "—" from the kind. The quote above supplies its glyph.
  InlineNode ellipsis = SmartPunctuation{.kind = "ellipsis", .value = "..."};
  InlineNode dash = SmartPunctuation{.kind = "em_dash", .value = "---"};
  struct Case {
    // Kept as a raw number so that a row can hold 3, outside the tested modes 0 to 2. The failure
    // message widens it to int, because an 8-bit integer would be streamed as a character.
    std::uint8_t typography;
    std::string expected;
  };
  const Case cases[] = {
      {0, "“…—"},
      {1, "\"...---"},
      {2, "\"…—"},
      // Any other mode writes glyphs, as mode 0 does.
      {3, "“…—"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flatten(inlines(quote, ellipsis, dash), static_cast<Typography>(c.typography)),
              c.expected)
        << int{c.typography};
  }
}

InlineList nested_emphasis(std::size_t depth, InlineList leaf) {
  // Each pass makes the list so far the content of one emphasis, in a new list of one node. After
  // `depth` passes the leaf lies at that depth; with 0 it comes back unchanged. A loop builds even
  // very deep trees without recursion.
  for (std::size_t i = 0; i < depth; ++i) leaf = inlines(emphasis(std::move(leaf)));
  return leaf;
}

TEST(PlainInlines, ContentPastTheCeilingIsLeftOutAndRecorded) {
  tovel::testing::run_on_small_stack([] {
    {
      // The text lies at depth 432: written.
      render_depth::ReachedScope scope;
      // Index 0 takes the single outer emphasis out of its list and sets it beside "a" at depth 0,
      // so "deep" still lies at 432.
      EXPECT_EQ(flatten(inlines(text("a"), nested_emphasis(432, inlines(text("deep")))[0])),
                "adeep");
      EXPECT_EQ(scope.reached(), std::nullopt);
    }
    {
      // At depth 433 the deepest list yields nothing; the rest is kept.
      render_depth::ReachedScope scope;
      InlineList list = nested_emphasis(433, inlines(text("deep")));
      // Added to the outermost list, at depth 0, after the branch that is cut off: the walk must
      // go on with later siblings.
      list.push_back(text("tail"));
      EXPECT_EQ(flatten(list), "tail");
      // The name recorded by this flattening is "html", although the result is plain text.
      EXPECT_EQ(scope.reached(), "html");
    }
    {
      // A ruby whose base and annotation lie past the ceiling keeps its parentheses.
      render_depth::ReachedScope scope;
      Ruby ruby;
      ruby.pairs.push_back(RubyPair{.base = inlines(text("b")), .annotation = inlines(text("a"))});
      // The ruby itself lies at depth 432 and is still written; its two lists would be at 433, so
      // the parentheses stand empty.
      EXPECT_EQ(flatten(nested_emphasis(432, inlines(ruby))), "()");
      EXPECT_EQ(scope.reached(), "html");
    }
    {
      // A name already in the slot stays; a call starting past the ceiling gives nothing.
      render_depth::ReachedScope scope;
      render_depth::record_reached("plain");
      // The starting depth counts towards the ceiling: at 433 even a flat list is refused, at 432
      // it is written. The refusal leaves "plain" in the slot instead of putting its own name
      // there.
      EXPECT_EQ(plain_inlines_typography_at(inlines(text("x")), Typography::Glyphs, 433), "");
      EXPECT_EQ(plain_inlines_typography_at(inlines(text("x")), Typography::Glyphs, 432), "x");
      EXPECT_EQ(scope.reached(), "plain");
    }
    {
      // However deep the tree, the walk stops at the ceiling.
      render_depth::ReachedScope scope;
      EXPECT_EQ(flatten(nested_emphasis(100'000, inlines(text("deep")))), "");
      EXPECT_EQ(scope.reached(), "html");
    }
  });
}

}  // namespace
}  // namespace tovel::common::plain_flatten_tests
