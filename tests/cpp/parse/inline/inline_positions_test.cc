/*
 * Checks how byte offsets in an inline run are turned into source lines and columns. An anchor
 * gives the origin of the text's lines, optionally with join offsets or per-character column maps;
 * the position map built from it answers span queries, or nothing where no source place exists.
 * Later tests run the parser with such anchors and check the positions stored on nodes, then those
 * of citation items, which are derived from the group's raw text and its offset in the run.
 */
#include "parse/inline/inline_positions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse/scan/slots.h"
#include "parse_inline_test_support.h"
#include "base/slot_guard.h"

namespace tovel::parse::inline_positions_tests {
namespace {

// Lines and columns count from 1, and the end column is the one just past the last character.
ast::Pos span(std::uint64_t l1, std::uint64_t c1, std::uint64_t l2, std::uint64_t c2) {
  ast::Pos pos;
  pos.start_line = l1;
  pos.start_column = c1;
  pos.end_line = l2;
  pos.end_column = c2;
  return pos;
}

TEST(InlinePositions, OneLineWithOrigin) {
  const InlineAnchor anchor{{AnchorLine{3, 4}}, {}, {}};
  const InlinePositionMap map("abcdef", anchor);
  EXPECT_EQ(map.pos(2, 5), span(3, 7, 3, 10));
  EXPECT_EQ(map.pos(0, 0), span(3, 5, 3, 5));
  // A span that ends before it starts has no position, and neither has one that ends past the 6
  // bytes of text.
  EXPECT_EQ(map.pos(5, 2), std::nullopt);
  EXPECT_EQ(map.pos(2, 7), std::nullopt);
}

TEST(InlinePositions, ColumnsCountCharacters) {
  const InlineAnchor anchor{{AnchorLine{1, 0}}, {}, {}};
  const InlinePositionMap map(
      "\xC3\xA9\xE2\x82\xAC"
      "ab",
      anchor);  // é€ab
  // Offset 5 lies after a two-byte and a three-byte character, so "a" is the third column and not
  // the sixth.
  EXPECT_EQ(map.pos(5, 6), span(1, 3, 1, 4));
  EXPECT_EQ(map.pos(0, 5), span(1, 1, 1, 3));
}

TEST(InlinePositions, LinesAndContinuations) {
  const InlineAnchor two_lines{{AnchorLine{1, 0}, AnchorLine{2, 4}}, {}, {}};
  const InlinePositionMap map("ab\ncd", two_lines);
  EXPECT_EQ(map.pos(1, 4), span(1, 2, 2, 6));

  // A text line without an origin makes every span touching it unpositioned.
  const InlineAnchor gap{{AnchorLine{1, 0}, std::nullopt, AnchorLine{3, 0}}, {}, {}};
  const InlinePositionMap gapped("a\nb\nc", gap);
  EXPECT_EQ(gapped.pos(0, 1), span(1, 1, 1, 2));
  EXPECT_EQ(gapped.pos(2, 3), std::nullopt);
  // Both ends have an origin here, but the line between them has none, and that alone drops the
  // span.
  EXPECT_EQ(gapped.pos(0, 5), std::nullopt);
  EXPECT_EQ(gapped.pos(4, 5), span(3, 1, 3, 2));

  // A joined line: spans within one piece are placed, a span across the join is not.
  const InlineAnchor joined{{AnchorLine{1, 2}, AnchorLine{2, 6}}, {3}, {}};
  const InlinePositionMap cell("abcde", joined);
  EXPECT_EQ(cell.pos(0, 2), span(1, 3, 1, 5));
  EXPECT_EQ(cell.pos(3, 5), span(2, 7, 2, 9));
  EXPECT_EQ(cell.pos(2, 4), std::nullopt);
}

TEST(InlinePositions, NegativeBaseNeverGoesBelowColumnOne) {
  const InlineAnchor anchor{{AnchorLine{1, -5}}, {}, {}};
  const InlinePositionMap map("abcdefgh", anchor);
  // The raw columns would be -4 and -3, and both are raised to 1. From offset 6 the sum is
  // positive again: -5 + 6 + 1 = 2.
  EXPECT_EQ(map.pos(0, 1), span(1, 1, 1, 1));
  EXPECT_EQ(map.pos(6, 8), span(1, 2, 1, 4));
}

TEST(InlinePositions, ColumnMapsAndInsertedCharacters) {
  // "a b": the space was inserted by the block parser; "a" is source column 7, "b" 9.
  InlineAnchor anchor{{AnchorLine{1, 0}}, {}, {}};
  // There is one entry per character, holding a source column counted from 0; an empty entry marks
  // a character with no source. The reported column is the entry plus 1, so 7 becomes 8.
  anchor.column_maps.push_back(std::vector<std::optional<std::uint64_t>>{7, std::nullopt, 9});
  const InlinePositionMap map("a b", anchor);
  EXPECT_EQ(map.pos(0, 1), span(1, 8, 1, 9));
  EXPECT_EQ(map.pos(2, 3), span(1, 10, 1, 11));
  EXPECT_EQ(map.text_pos(0, 1), span(1, 8, 1, 9));
  // The span includes the inserted space, which has no source column, so it cannot be placed as
  // text.
  EXPECT_EQ(map.text_pos(0, 3), std::nullopt);
  EXPECT_EQ(map.pos(1, 2), std::nullopt);
  // An empty span is no span with column maps.
  InlineAnchor plain{{AnchorLine{1, 0}}, {}, {}};
  plain.column_maps.push_back(std::vector<std::optional<std::uint64_t>>{7, 8});
  const InlinePositionMap two("ab", plain);
  EXPECT_EQ(two.pos(1, 1), std::nullopt);
  // The end comes from the last character's own entry: 8 becomes column 9, and the end lies one
  // past it.
  EXPECT_EQ(two.pos(0, 2), span(1, 8, 1, 10));
}

TEST(InlinePositions, ParserPositionsEveryNode) {
  Options options;
  options.positions = true;
  const InlineAnchor anchor{{AnchorLine{2, 3}, AnchorLine{3, 0}}, {}, {}};
  const ast::InlineList nodes = testing::parse_anchored_inline_run("a `b` \\*\nc", options, anchor);
  // Offsets in this text are 0 for "a", 2 for the code span, 6 for the escape, 8 for the newline
  // and 9 for "c". On the first line the column is the offset plus 4.
  ASSERT_EQ(nodes.size(), 6u) << testing::describe(nodes);
  EXPECT_EQ(*nodes[0].pos(), span(2, 4, 2, 6));    // "a "
  EXPECT_EQ(*nodes[1].pos(), span(2, 6, 2, 9));    // `b`
  EXPECT_EQ(*nodes[2].pos(), span(2, 9, 2, 10));   // " "
  EXPECT_EQ(*nodes[3].pos(), span(2, 10, 2, 12));  // \*
  EXPECT_EQ(*nodes[4].pos(), span(2, 12, 3, 1));   // line break
  EXPECT_EQ(*nodes[5].pos(), span(3, 1, 3, 2));    // "c"

  // Short single words take the fast path and are still positioned; without the option
  // nothing is.
  EXPECT_EQ(*testing::parse_anchored_inline_run("word", options, anchor)[0].pos(),
            span(2, 4, 2, 8));
  EXPECT_EQ(testing::parse_anchored_inline_run("a `b`", Options(), anchor)[1].pos(), nullptr);
}

TEST(InlinePositions, TrailingAttributesExtendTheNodeSpan) {
  Options options;
  options.positions = true;
  const InlineAnchor anchor{{AnchorLine{1, 0}}, {}, {}};
  const ast::InlineList nodes = testing::parse_anchored_inline_run("x `a`{.c} y", options, anchor);
  ASSERT_EQ(nodes.size(), 3u) << testing::describe(nodes);
  const auto& code = std::get<ast::Code>(nodes[1]);
  ASSERT_TRUE(code.attrs);
  EXPECT_EQ(code.attrs->classes, std::vector<std::string>{"c"});
  // The code alone would end at column 6; the attribute block moves the end to 10, where the
  // following text begins.
  EXPECT_EQ(*code.pos, span(1, 3, 1, 10));
  EXPECT_EQ(*nodes[2].pos(), span(1, 10, 1, 12));
}

TEST(InlinePositions, RunsAtTheNestingCapAreUnpositioned) {
  const InlineAnchor anchor{{AnchorLine{1, 0}}, {}, {}};
  const InlinePositionMap map("a `b`", anchor);
  // With the depth already at the cap the run becomes a single text, backticks included, and that
  // node has no position even though a map is passed.
  const SlotGuard<std::size_t> deep(NESTING_DEPTH, kNestingCap);
  const ast::InlineList nodes = testing::parse_inline_run("a `b`", Options(), {.map = &map});
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].pos(), nullptr);
}

TEST(InlinePositions, CitationItems) {
  const InlineAnchor anchor{{AnchorLine{1, 0}}, {}, {}};
  const std::string text = "see [@a; @b ]";
  const InlinePositionMap map(text, anchor);
  ast::CitationGroup group;
  group.raw = "[@a; @b ]";
  group.items.resize(2);
  // The group starts at offset 4, so the first item covers offsets 5 to 7 and the second 9 to 11.
  // The spaces around an item and the separator are left out of its span.
  position_citation_items_from_map(group, &map, 4);
  EXPECT_EQ(group.items[0].pos, span(1, 6, 1, 8));
  EXPECT_EQ(group.items[1].pos, span(1, 10, 1, 12));

  // Integral citations open with two bytes.
  ast::CitationGroup integral;
  integral.raw = "[@a]";
  integral.items.resize(1);
  integral.items[0].integral = true;
  // With the flag set, two bytes are skipped instead of one, so the span starts at offset 6,
  // column 7, and covers just the "a".
  position_citation_items_from_map(integral, &map, 4);
  EXPECT_EQ(integral.items[0].pos, span(1, 7, 1, 8));

  // A raw text that does not end with "]" leaves the items alone.
  ast::CitationGroup open;
  open.raw = "[@a";
  open.items.resize(1);
  position_citation_items_from_map(open, &map, 4);
  EXPECT_FALSE(open.items[0].pos);
}

}  // namespace
}  // namespace tovel::parse::inline_positions_tests
