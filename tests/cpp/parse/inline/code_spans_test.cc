/*
 * Feeds short texts to the inline parser and compares a compact rendering of the resulting nodes,
 * to pin down how backtick runs become code, raw, math and literal nodes. The verbatim reader and
 * its padding helper are also called directly, where byte counts matter. Two tests install slot
 * values before parsing, because the line-block state and the table-cell wraps reach the parser
 * through shared slots and not through arguments.
 */
#include "parse/inline/code_spans.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse/scan/slots.h"
#include "parse/inline/table_cell.h"
#include "parse_inline_test_support.h"
#include "base/slot_guard.h"

namespace tovel::parse::code_spans_tests {
namespace {

using testing::inlines;
using testing::parsed;

TEST(CodeSpans, VerbatimInlines) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // A span closes at a backtick run of the same length as its opener, so "``a`" runs to the end of
  // the text. Backslashes do not escape inside: the one in "`a\`b" is content and the next
  // backtick closes.
  const std::vector<Case> cases = {
      {"`a`", "code(a)"},
      {"a `b` c", "\"a \" code(b) \" c\""},
      {"` a `", "code(a)"},
      {"`  a  `", "code( a )"},
      {"`  `", "code(  )"},
      {"`` a`b ``", "code(a`b)"},
      {"`a\\`b", "code(a\\) \"b\""},
      {"`*x* [y](z)`", "code(*x* [y](z))"},
      // Unclosed: the rest of the text, without trailing white space.
      {"x `abc  \n ", "\"x \" code(abc)"},
      {"``a`", "code(a`)"},
      {"`", "code()"},
      {"`x`{=html}", "raw(html:x)"},
      {"`x`{=_a-1}", "raw(_a-1:x)"},
      {"`x`{=1x}", "code(x) \"{=1x}\""},
      {"`x`{=}", "code(x) \"{=}\""},
      {"`x`{=html", "code(x) \"{=html\""},
      // The name ends at its first byte that is not a name byte; a later "}" closes nothing.
      {"`x`{=ht ml}", "code(x) \"{=ht ml}\""},
      {"`x`{=html }", "code(x) \"{=html }\""},
      {"$`x`", "math(x)"},
      {"$$`x`", "dmath(x)"},
      {"$``", "\"$\" code()"},
      {"$ `x`", "\"$ \" code(x)"},
      {"$`x`{.c}", "math(x){.c}"},
      {"!`x`", "lit(x)"},
      {"!x", "\"!x\""},
      {"`a`{.c}", "code(a){.c}"},
      {"!`a`{#i}", "lit(a){#i}"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(CodeSpans, UnclosedSpanInALineBlockKeepsLineBreaks) {
  const SlotGuard<bool> verse(IN_LINE_BLOCK, true);
  // The newline after "ab" survives here, while the space and tab behind it are still trimmed.
  EXPECT_EQ(parsed("`ab\n \t"), "code(ab\n)");
}

TEST(CodeSpans, ReaderReportsConsumedBytes) {
  EXPECT_EQ(parse_inline_code("x", 1, 0), std::nullopt);
  EXPECT_EQ(parse_inline_code("`a`", 1, 1), std::nullopt);
  auto closed = parse_inline_code("x``a```b``y", 11, 1);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->value, "a```b");
  // Both delimiter runs count: from offset 1 to offset 10 is 2 + 5 + 2 bytes.
  EXPECT_EQ(closed->consumed, 9u);
  // `end` bounds the search: the closing run beyond it is not seen.
  auto bounded = parse_inline_code("`ab`", 3, 0);
  ASSERT_TRUE(bounded);
  EXPECT_EQ(bounded->value, "ab");
  EXPECT_EQ(bounded->consumed, 3u);
}

TEST(CodeSpans, PaddingRule) {
  // One space goes from each side, provided both sides have one and the content is not all spaces.
  EXPECT_EQ(strip_verbatim_padding(" a "), "a");
  EXPECT_EQ(strip_verbatim_padding("  a  "), " a ");
  EXPECT_EQ(strip_verbatim_padding("   "), "   ");
  EXPECT_EQ(strip_verbatim_padding(" a"), " a");
  EXPECT_EQ(strip_verbatim_padding(""), "");
}

TEST(CodeSpans, CellWrapsInsideTheValue) {
  ast::CellWrap first;
  first.line = 1;
  ast::CellWrap second;
  second.line = 2;
  second.col = 1;
  // Cell text "x `a b c`": wraps were joined at offsets 4 and 6.
  const SlotGuard<std::vector<std::pair<std::size_t, ast::CellWrap>>> wraps(
      CELL_WRAPS, {{4, first}, {6, second}});
  const ast::InlineList nodes = inlines("x `a b c`");
  ASSERT_EQ(nodes.size(), 2u);
  const auto& code = std::get<ast::Code>(nodes[1]);
  EXPECT_EQ(code.value, "a b c");
  ASSERT_TRUE(code.cell_wraps);
  ASSERT_EQ(code.cell_wraps->size(), 2u);
  // Offsets are rebased to the value, which starts at 3 in the cell text: 4 becomes 1 and 6
  // becomes 3.
  EXPECT_EQ((*code.cell_wraps)[0].offset, 1u);
  EXPECT_EQ((*code.cell_wraps)[0].line, 1u);
  EXPECT_EQ((*code.cell_wraps)[1].offset, 3u);
  EXPECT_EQ((*code.cell_wraps)[1].col, 1u);
}

}  // namespace
}  // namespace tovel::parse::code_spans_tests
