// The line-based rule family's building blocks: lines, views, emitted spans, text spans.
#include "lint/source_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lint/source_scan.h"

namespace tovel::lint::source_rules {
namespace {

TEST(SourceLines, EveryBreakEndsALineAndTheTextAfterTheLastIsOne) {
  const std::string source = "a\r\nb\rc\n";
  const std::vector<Line> lines = cut_lines(source);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "a");
  EXPECT_EQ(lines[1].text, "b");
  EXPECT_EQ(lines[1].start, 3u);
  EXPECT_EQ(lines[2].text, "c");
  EXPECT_EQ(lines[3].text, "");
  EXPECT_EQ(lines[3].start, source.size());
  EXPECT_EQ(cut_lines("").size(), 1u);
}

TEST(SourceLines, VisualWidthStopsTabsAtMultiplesOfFour) {
  EXPECT_EQ(visual_width("a\t"), 4u);
  EXPECT_EQ(visual_width("abcd\t"), 8u);
  EXPECT_EQ(visual_width("\u00e9\t"), 4u);
  EXPECT_EQ(visual_width("\t\t"), 8u);
}

TEST(SourceLines, QuotedView) {
  struct Case {
    std::string_view line;
    std::size_t depth;
    std::string_view view;
    std::size_t prefix;
  };
  const Case cases[] = {
      {">x", 1, ">x", 0},                              // ">" followed by a letter stays
      {">", 1, "", 1},                                 // a bare marker at the end is consumed
      {"  >  x", 1, "x", 5},                           // blanks, "> ", blanks
      {"> > x", 1, "> x", 2},                          // only as deep as asked
      {"> > x", 2, "x", 4},   {">\tx", 1, ">\tx", 0},  // a tab after ">" is not its space
      {"   x", 0, "x", 3},                             // depth 0 drops the blanks only
  };
  for (const Case& c : cases) {
    const auto [view, prefix] = quoted_view(c.line, c.depth);
    EXPECT_EQ(view, c.view) << c.line;
    EXPECT_EQ(prefix, c.prefix) << c.line;
  }
}

TEST(SourceLines, ContainerViewRemovesEveryPrefix) {
  EXPECT_EQ(container_view("> - 1. [x] text"), "text");
  EXPECT_EQ(container_view("-{.a} [ ] x"), "x");
  EXPECT_EQ(container_view(": [^n]:  ::: note"), "::: note");
  EXPECT_EQ(container_view("  > a. b"), "b");
  EXPECT_EQ(container_view("   ::: x"), "   ::: x");  // blanks before no prefix stay
  EXPECT_EQ(container_view("-x"), "-x");
}

TEST(SourceLines, EmitCapsAtTheLineAndDropsMissingLines) {
  const std::string source = "ab\n\u00e9cd\n";
  const std::vector<Line> lines = cut_lines(source);
  Warnings warnings;
  emit(warnings, lines, 2, 2, 10, "r", "m");  // from "c" past the end
  emit(warnings, lines, 2, 99, 1, "r", "m");  // past the end: empty, after the last character
  emit(warnings, lines, 4, 0, 1, "r", "m");   // no fourth line
  emit(warnings, lines, 0, 0, 1, "r", "m");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].column, 2u);
  EXPECT_EQ(warnings[0].start, 5u);
  EXPECT_EQ(warnings[0].end, 7u);
  EXPECT_EQ(warnings[1].column, 4u);
  EXPECT_EQ(warnings[1].start, 7u);
  EXPECT_EQ(warnings[1].end, 7u);
}

TEST(SourceLines, TextSpansJoinOnlyWhereOneEndsAndTheNextBegins) {
  const LintContext context("0123456789");
  Warnings warnings;
  SourceScan scan("0123456789", context, warnings);
  scan.text_spans = {{5, 9}, {0, 5}};
  scan.merge_text_spans();
  EXPECT_TRUE(scan.within_text_spans(0, 9));
  scan.text_spans = {{6, 9}, {0, 5}};
  scan.merge_text_spans();
  EXPECT_EQ(scan.text_spans.size(), 2u);
  EXPECT_FALSE(scan.within_text_spans(5, 6));
  EXPECT_FALSE(scan.within_text_spans(4, 7));
  EXPECT_TRUE(scan.within_text_spans(6, 9));
}

}  // namespace
}  // namespace tovel::lint::source_rules
