// Typographic substitutions, dash allocation and the editorial substitution separator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse/inline/braced_closers.h"
#include "parse/inline/inline.h"
#include "parse/inline/substitutions.h"
#include "parse_inline_test_support.h"
#include "parse/inline/dashes.h"

namespace tovel::parse::substitutions_tests {
namespace {

using testing::parsed;

struct Case {
  std::string text;
  std::string expected;
};

// Zero repeats give an empty string, so one expression also covers runs with only one kind of
// dash.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t k = 0; k < n; ++k) out += unit;
  return out;
}

TEST(Dashes, AllocationForTwoToTwelveHyphens) {
  // (em dashes, en dashes) per hyphen count: multiples of 3 first, then even counts.
  const std::vector<std::pair<std::size_t, std::size_t>> expected = {
      {0, 1}, {1, 0}, {0, 2}, {1, 1}, {2, 0}, {1, 2}, {0, 4}, {3, 0}, {0, 5}, {3, 1}, {4, 0}};
  for (std::size_t n = 2; n <= 12; ++n) {
    // The table starts at two hyphens, so seven hyphens read row 5, {1, 2}: one em dash for three
    // and two en dashes for the other four. A longer loop needs a row for each added count.
    const auto [em, en] = expected[n - 2];
    EXPECT_EQ(render::allocate_dashes(n), repeat("\u2014", em) + repeat("\u2013", en)) << n;
    // The parser's nodes tile the run: each em dash spends three hyphens, each en dash two.
    const std::string nodes = parsed(std::string(n, '-'));
    std::string want;
    for (std::size_t k = 0; k < em; ++k)
      want += std::string(want.empty() ? "" : " ") + "sp(em_dash:\u2014)";
    for (std::size_t k = 0; k < en; ++k)
      want += std::string(want.empty() ? "" : " ") + "sp(en_dash:\u2013)";
    EXPECT_EQ(nodes, want) << n;
  }
}

// Where spellings share a start, the cases fix which one wins: "<=>" is one arrow, but "<==>"
// gives "<==" and leaves ">" as text. Four dots spend three on the ellipsis, and capitals as in
// "(C)" are not substituted.
TEST(TypographicSubstitutions, TableRowsAndTheirOrder) {
  const std::vector<Case> cases = {
      {"a->b", "\"a\" sp(rightwards_arrow:\u2192) \"b\""},
      {"<==>", "sp(leftwards_double_arrow:\u21d0) \">\""},
      {"....", "sp(ellipsis:\u2026) \".\""},
      {"<-->", "sp(left_right_arrow:\u2194)"},
      {"<->", "sp(left_right_arrow:\u2194)"},
      {"<=>", "sp(left_right_double_arrow:\u21d4)"},
      {"==>", "sp(rightwards_double_arrow:\u21d2)"},
      {"<--x", "sp(leftwards_arrow:\u2190) \"x\""},
      {"<- x", "sp(leftwards_arrow:\u2190) \" x\""},
      {"<= >= != +-",
       "sp(less_than_or_equal:\u2264) \" \" sp(greater_than_or_equal:\u2265) \" \" "
       "sp(not_equal:\u2260) \" \" sp(plus_minus:\u00b1)"},
      {"x(c)1+-2", "\"x\" sp(copyright:\u00a9) \"1\" sp(plus_minus:\u00b1) \"2\""},
      {"(tm)(r)", "sp(trademark:\u2122) sp(registered:\u00ae)"},
      {"(C) (TM)", "\"(C) (TM)\""},
      {"\\->", "esc(-) \">\""},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

// What stands around the hyphens decides. Two before "flag" stay text at the start or after a
// space but become an en dash after "x", and "--->" gives an em dash only after a letter.
TEST(TypographicSubstitutions, HyphenRuns) {
  const std::vector<Case> cases = {
      {"a--->", "\"a\" sp(em_dash:\u2014) \">\""},
      {"--->", "\"--->\""},
      {"-->", "sp(rightwards_arrow:\u2192)"},
      {"--flag", "\"--flag\""},
      {"x --flag", "\"x --flag\""},
      {"x--flag", "\"x\" sp(en_dash:\u2013) \"flag\""},
      {"x -- y", "\"x \" sp(en_dash:\u2013) \" y\""},
      {"{--}", "sp(en_dash:\u2013)"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
  // The braced en dash keeps its braces as its source spelling.
  const ast::InlineList nodes = testing::inlines("{--}");
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(std::get<ast::SmartPunctuation>(nodes[0]).value, "{--}");
}

// An arrow in code, in a comment or behind an escape does not split the braces. Without a
// separator they give a plain s node, while "{~~>~}" still splits, into two empty halves.
TEST(SubstitutionSeparator, TopLevelSeparatorOnly) {
  const std::vector<Case> cases = {
      {"{~a~>b~}", "subst[\"a\"|\"b\"]"},
      {"{~`~>`~>b~}", "subst[code(~>)|\"b\"]"},
      {"{~{%~>%}x~>y~}", "subst[bcomment(~>) \"x\"|\"y\"]"},
      {"{~a\\~>b~}", "s[\"a\" esc(~) \">b\"]"},
      {"{~a~}", "s[\"a\"]"},
      {"{~~>~}", "subst[|]"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(SubstitutionSeparator, LaterQueriesAgreeWithTheLinearScan) {
  // Many substitutions in one text: the first query scans, later ones walk the arrow index.
  const std::string text = "{~a~>b~} {~{*x~>y*}~>z~} {~`~>`{#~>#}~>w~} {~p~}";
  BracedClosers index = BracedClosers::with_hosts({}, text.size());
  const CodeSpanIndex spans(text);
  const SkipMap skip = {{11, 19}};  // the braced strong "{*x~>y*}"
  // One scanner serves all the queries, so later ones run on what the first left behind, and the
  // repeated {2, 6} must still give 3.
  SubstitutionScanner scanner;
  const std::vector<std::pair<std::size_t, std::size_t>> queries = {
      {2, 6}, {11, 22}, {27, 40}, {45, 46}, {2, 6}};
  // Offsets count from the start of the text, not of the range. In {11, 22} the arrow at 14 lies
  // in the skipped strong, so 19 is the answer; in {27, 40} those at 28 and 33 sit in code and a
  // comment, which leaves 37.
  const std::vector<std::optional<std::size_t>> expected = {3, 19, 37, std::nullopt, 3};
  for (std::size_t k = 0; k < queries.size(); ++k) {
    EXPECT_EQ(scanner.find(text, queries[k].first, queries[k].second, spans, skip), expected[k])
        << k;
  }
}

}  // namespace
}  // namespace tovel::parse::substitutions_tests
