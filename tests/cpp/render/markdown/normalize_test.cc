/*
 * normalize is the pass that turns the writers' output into final text. It collapses runs of blank
 * lines, trims, ends the text with one line feed and replaces each token with its bare or escaped
 * character, judging by the neighbours. container_prefix_end finds where a line's content begins
 * after a list, quote or footnote marker.
 */
#include "render/markdown/normalize.h"

#include <gtest/gtest.h>

#include <string>

#include "markdown_test_support.h"
#include "render/markdown/tokens.h"

namespace tovel::render_markdown {
namespace {

using md_testing::tok;

TEST(MarkdownNormalize, BlankLinesCollapseOutsideVerbatimRegions) {
  EXPECT_EQ(normalize("a\n\n\n\nb"), "a\n\nb\n");
  EXPECT_EQ(normalize("\n\n  a  \n\n"), "a\n");
  EXPECT_EQ(normalize(""), "\n");
  const std::string t9 = tok(kVerbatimToken);
  // The token marks both ends of the region: blank lines between the two are kept, those after it
  // collapse, and the tokens themselves vanish.
  EXPECT_EQ(normalize("```" + t9 + "\na\n\n\n\nb\n" + t9 + "```\n\n\n\nc"),
            "```\na\n\n\n\nb\n```\n\nc\n");
}

TEST(MarkdownNormalize, TokensResolveByTheirSurroundings) {
  struct Case {
    std::string text;
    const char* resolved;
  };
  // A character is escaped only where Markdown would act on it. Seven number signs are one too
  // many for a heading and stay bare, but a trailing run inside a heading would be dropped as its
  // closing sequence. A scheme counts only at the start of a word, so xhttps stays. An at sign is
  // split off by an empty comment only with text before it and a dotted domain whose last part is
  // letters.
  const Case cases[] = {
      {"snake" + tok(0) + "case", "snake_case\n"},
      {tok(0) + "a" + tok(0), "\\_a\\_\n"},
      {tok(0) + tok(0), "\\_\\_\n"},
      {"a " + tok(0) + " b", "a _ b\n"},
      {tok(1) + "x\\]", "[x\\]\n"},
      {tok(1) + tok(1) + "x", "\\[\\[x\n"},
      {tok(2) + " Title", "\\# Title\n"},
      {tok(2) + tok(2) + tok(2) + tok(2) + tok(2) + tok(2) + tok(2) + " x", "####### x\n"},
      {"- " + tok(2) + " x", "- \\# x\n"},
      {"a " + tok(2), "a #\n"},
      {"## a " + tok(2) + tok(2), "## a \\##\n"},
      {tok(3) + "b>", "\\<b>\n"},
      {tok(3) + " b", "< b\n"},
      {tok(4) + "amp;", "\\&amp;\n"},
      {tok(4) + " x", "& x\n"},
      {tok(5) + "[x]", "\\![x]\n"},
      {tok(5) + tok(1) + "x",
       "!"
       "[x\n"},
      {"https" + tok(6) + "//x", "https\\://x\n"},
      {"xhttps" + tok(6) + "//x", "xhttps://x\n"},
      {"(http" + tok(6) + "//x", "(http\\://x\n"},
      {"www" + tok(7) + "x", "www\\.x\n"},
      {"awww" + tok(7) + "x", "awww.x\n"},
      {"a" + tok(8) + "b.cd", "a<!---->@b.cd\n"},
      {"a" + tok(8) + "b", "a@b\n"},
      {"a" + tok(8) + "b.c1", "a@b.c1\n"},
      {tok(8) + "b.cd", "@b.cd\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize(c.text), c.resolved) << c.text;
}

TEST(MarkdownNormalize, UnderscoresPairWithinOneGroupOnly) {
  // Table cells are groups of their own: underscores in two cells never pair.
  EXPECT_EQ(normalize("| " + tok(0) + "a | b" + tok(0) + " |"), "| _a | b_ |\n");
  // The lines of one paragraph are one group.
  EXPECT_EQ(normalize(tok(0) + "a\nb" + tok(0)), "\\_a\nb\\_\n");
  // A blank line ends it.
  EXPECT_EQ(normalize(tok(0) + "a\n\nb" + tok(0)), "_a\n\nb_\n");
}

TEST(MarkdownNormalize, ContainerPrefixes) {
  const auto prefix = [](const std::u32string& text, std::size_t i) {
    return container_prefix_end(std::vector<char32_t>(text.begin(), text.end()), i);
  };
  // The second value is the index of the first content character, so the marker and one space
  // after it are skipped: 12) and a space give 4.
  EXPECT_EQ(prefix(U"- x", 0), std::pair(true, std::size_t{2}));
  EXPECT_EQ(prefix(U"12) x", 0), std::pair(true, std::size_t{4}));
  // A list number has at most nine digits, so ten make this plain text.
  EXPECT_EQ(prefix(U"1234567890. x", 0).first, false);
  EXPECT_EQ(prefix(U">x", 0), std::pair(true, std::size_t{1}));
  EXPECT_EQ(prefix(U"> x", 0), std::pair(true, std::size_t{2}));
  EXPECT_EQ(prefix(U"[^a b]: x", 0), std::pair(true, std::size_t{8}));
  EXPECT_EQ(prefix(U"[^a]x", 0).first, false);
  EXPECT_EQ(prefix(U"-x", 0).first, false);
  // A start index past the end gives no prefix and reads nothing.
  EXPECT_EQ(prefix(U"-", 5).first, false);
}

}  // namespace
}  // namespace tovel::render_markdown
