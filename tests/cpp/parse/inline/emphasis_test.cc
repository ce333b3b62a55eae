// Bare emphasis: opener and closer conditions, what the closer scan passes over, bold italic,
// attributes, and the memory of failed scans.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse/inline/inline_positions.h"
#include "parse_inline_test_support.h"

namespace tovel::parse::emphasis_tests {
namespace {

using testing::parsed;

struct Case {
  std::string text;
  std::string expected;
};

TEST(BareEmphasis, OpenersAndClosers) {
  const std::vector<Case> cases = {
      {"*a*", "strong[\"a\"]"},
      {"/a/ _b_ ~c~ =d=", "em[\"a\"] \" \" u[\"b\"] \" \" s[\"c\"] \" \" mark[\"d\"]"},
      {"* a*", "\"* a*\""},
      {"**a**", "\"**a**\""},
      {"a*b*", "\"a*b*\""},
      {"*a *", "\"*a *\""},
      {"*a*b", "\"*a*b\""},
      {"a => b", "\"a => b\""},
      {"x != y", "\"x \" sp(not_equal:\u2260) \" y\""},
      {"=>x=", "\"=>x=\""},
      {"a/_b_", "\"a/_b_\""},
      {"*a *b* c*", "strong[\"a *b\"] \" c*\""},
      {"*a*{.c} d", "strong[\"a\"]{.c} \" d\""},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(BareEmphasis, ScanPassesOverConstructs) {
  const std::vector<Case> cases = {
      {"*a `*` b*", "strong[\"a \" code(*) \" b\"]"},
      {"*a [b*](c) d*", "strong[\"a \" link(c)[\"b*\"] \" d\"]"},
      {"*x {% y* %} z*", "strong[\"x \" bcomment(y*) \" z\"]"},
      {"*<a:*>*", "strong[auto(a:*|a:*)]"},
      {"*a {+b*+} c*", "strong[\"a \" ins[\"b*\"] \" c\"]"},
      {"*a [b]{k=\"*\"} d*", "strong[\"a \" span[\"b\"]{k=*} \" d\"]"},
      {"*a `x` {=html} b*", "strong[\"a \" code(x) \" {=html} b\"]"},
      // Link destinations are walked with their parentheses, also where one walk takes up a
      // nested "(" whose own walk an earlier mark already made.
      {"*a [b](c(*)d) e*", "strong[\"a \" link(c(*)d)[\"b\"] \" e\"]"},
      {"*x [a]([a](y)) z*", "strong[\"x \" link([a](y))[\"a\"] \" z\"]"},
      {"_p [q](r) *x [a]([a](y)) z* s_",
       "u[\"p \" link(r)[\"q\"] \" \" strong[\"x \" link([a](y))[\"a\"] \" z\"] \" s\"]"},
      {"*a [b](c *d) e", "\"*a [b](c *d) e\""},
      // An attribute block after another bare emphasis is passed over with it.
      {"_a *b*{x=_} c_", "u[\"a \" strong[\"b\"]{x=_} \" c\"]"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(BareEmphasis, BoldItalic) {
  const std::vector<Case> cases = {
      {"/*a*/", "bi[\"a\"]"},
      {"/* a*/", "em[\"* a*\"]"},
      {"/**/", "em[\"**\"]"},
      {"/*a*/{.c}", "bi[\"a\"]{.c}"},
      // Strong and emphasis are open inside, so the inner marks stay text.
      {"/*a *b* /c/*/", "bi[\"a *b* /c/\"]"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(BareEmphasis, FailedScansStayInTheirBracketGroup) {
  // A scan that finds no closer is remembered only for offsets of its own bracket group: a
  // failure inside "[...]" says nothing about the marks after it, and a failure outside says
  // nothing about the marks inside a nested group.
  const std::vector<Case> cases = {
      {"[*a] *b*", "\"[*a] \" strong[\"b\"]"},
      {"*a [*b*]", "\"*a [\" strong[\"b\"] \"]\""},
      {"[*a [*b*] c] *d*", "\"[*a [\" strong[\"b\"] \"] c] \" strong[\"d\"]"},
      {"*a [b] c*", "strong[\"a [b] c\"]"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(BareEmphasis, ManyUnclosedMarks) {
  // Each failed scan marks what it visited; the later openers stop at once.
  std::string text;
  for (int k = 0; k < 10000; ++k) text += "*a ";
  const ast::InlineList nodes = testing::inlines(text);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(std::get<ast::Text>(nodes[0]).value, text);
}

}  // namespace
}  // namespace tovel::parse::emphasis_tests

namespace tovel::parse::emphasis_tests {
namespace {

TEST(BareEmphasis, SpansCoverMarksAndAttributes) {
  // Columns from 1 on one line: the emphasis spans its marks and its attribute block, its
  // content is positioned inside the nested run, and each dash covers the hyphens it spent.
  Options options;
  options.positions = true;
  const InlineAnchor anchor{{AnchorLine{1, 0}}, {}, {}};
  const ast::InlineList nodes =
      testing::parse_anchored_inline_run("x *ab*{.c} -----", options, anchor);
  ASSERT_EQ(nodes.size(), 5u);
  const auto& strong = std::get<ast::Emphasis>(nodes[1]);
  ASSERT_TRUE(strong.pos);
  EXPECT_EQ(strong.pos->start_column, 3u);
  EXPECT_EQ(strong.pos->end_column, 11u);
  const auto& inner = std::get<ast::Text>(strong.children[0]);
  ASSERT_TRUE(inner.pos);
  EXPECT_EQ(inner.pos->start_column, 4u);
  EXPECT_EQ(inner.pos->end_column, 6u);
  const auto& em_dash = std::get<ast::SmartPunctuation>(nodes[3]);
  const auto& en_dash = std::get<ast::SmartPunctuation>(nodes[4]);
  ASSERT_TRUE(em_dash.pos && en_dash.pos);
  EXPECT_EQ(em_dash.pos->start_column, 12u);
  EXPECT_EQ(em_dash.pos->end_column, 15u);
  EXPECT_EQ(en_dash.pos->start_column, 15u);
  EXPECT_EQ(en_dash.pos->end_column, 17u);
}

}  // namespace
}  // namespace tovel::parse::emphasis_tests
