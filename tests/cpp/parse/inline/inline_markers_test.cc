/*
 * Checks the small inline constructs that start from a marker byte: caption numbers, tags,
 * mentions, symbols, cross references and comments. Tables of source text and expected rendering
 * go through the paragraph helper, while caption cases go through a helper that selects the
 * caption run, since a bare "#" means something different there. A long input at the end exercises
 * many failing cross-reference openers in a single run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_inline_test_support.h"

namespace tovel::parse::inline_markers_tests {
namespace {

using testing::describe;
using testing::parsed;

struct Case {
  std::string text;
  std::string expected;
};

std::string caption(std::string_view text) {
  return describe(testing::parse_inline_run(text, Options(), {.run = testing::InlineRun::Caption}));
}

TEST(InlineMarkers, CaptionNumbersTagsAndMentions) {
  EXPECT_EQ(caption("Figure #: x"), "\"Figure \" capnum \": x\"");
  // The number is placed once: a second bare "#" stays text. A tag does not use it up, as "#a and
  // #" shows.
  EXPECT_EQ(caption("Figure #: x # y"), "\"Figure \" capnum \": x # y\"");
  EXPECT_EQ(caption("#"), "capnum");
  EXPECT_EQ(caption("#a and #"), "tag(a) \" and \" capnum");
  EXPECT_EQ(parsed("Figure #: x"), "\"Figure #: x\"");
  // A tag or mention is refused after a name byte such as "a" or "_", but "é" is not one. A dot
  // belongs to the name when a name byte follows it, so the last dot of "#tag.name." stays text.
  const std::vector<Case> cases = {
      {"#tag.name.", "tag(tag.name) \".\""},
      {"a #b-c_d", "\"a \" tag(b-c_d)"},
      {"a#b", "\"a#b\""},
      {"_#b", "\"_#b\""},
      {"\xC3\xA9#b", "\"\xC3\xA9\" tag(b)"},
      {"#", "\"#\""},
      {"@ann hi", "mention(ann) \" hi\""},
      {"x@ann", "\"x@ann\""},
      {"(@a.b)", "\"(\" mention(a.b) \")\""},
      {"#a{.c}", "tag(a) \"{.c}\""},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(InlineMarkers, SymbolsAndCrossReferences) {
  const std::vector<Case> cases = {
      {":smile:", "sym(smile)"},
      {":+1:", "sym(+1)"},
      {"a :-1_x: b", "\"a \" sym(-1_x) \" b\""},
      {":_x:", "\":_x:\""},
      {"x:y:", "\"x:y:\""},
      {":a b:", "\":a b:\""},
      {":a:", "sym(a)"},
      {":ab:{.c}", "sym(ab){.c}"},
      {"</#intro>", "xref(intro)"},
      {"see </#a.b-c>.", "\"see \" xref(a.b-c) \".\""},
      {"</# intro>", "\"</# intro>\""},
      {"</#>", "\"</#>\""},
      {"</#a", "\"</\" tag(a)"},
      // The two slashes pair as emphasis before the second opener is reached.
      {"</#a </#b>", "\"<\" em[tag(a) \" <\"] tag(b) \">\""},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(InlineMarkers, Comments) {
  // "%%" needs the start of the run, white space or "[" before it, and its comment stops at a line
  // end or an enclosing "]". Block comments lose one space on each side, and "{%}" cannot use its
  // single "%" for both marks.
  const std::vector<Case> cases = {
      {"%% note", "comment(note)"},
      {"a %% b", "\"a\" comment(b)"},
      {"a   %%\tb  \nc", "\"a\" comment(b) sb \"c\""},
      {"a%%b", "\"a%%b\""},
      {"a\n%% b", "\"a\" sb comment(b)"},
      {"[x %% y]", "\"[x\" comment(y) \"]\""},
      {"[%% y] z", "\"[\" comment(y) \"] z\""},
      {"[x %% y", "\"[x\" comment(y)"},
      {"{% hidden %}", "bcomment(hidden)"},
      {"a{%  two  %}b", "\"a\" bcomment( two ) \"b\""},
      {"{%%}", "bcomment()"},
      {"{% x", "\"{% x\""},
      {"{%}", "\"{%}\""},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(InlineMarkers, FailedCrossReferencesAreRemembered) {
  // Each opener's scan stops at the same space; the answer is reused.
  // Inside braced emphasis the slashes are text, so only the cross-reference scans remain.
  std::string text = "{/";
  for (int k = 0; k < 20000; ++k) text += "</#";
  text += " x>/}";
  const ast::InlineList nodes = testing::inlines(text);
  ASSERT_EQ(nodes.size(), 1u);
  // The failed openers merge with the rest into a single text child.
  ASSERT_EQ(std::get<ast::Emphasis>(nodes[0]).children.size(), 1u);
}

}  // namespace
}  // namespace tovel::parse::inline_markers_tests
