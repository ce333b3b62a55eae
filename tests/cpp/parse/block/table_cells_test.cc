/*
 * Checks how the raw text of one table cell becomes a parsed cell. A head at the start may set the
 * header flag, alignment and attributes, a lone marker may turn the cell into a span, and the
 * remaining text is parsed as inlines. Text from continuation lines arrives as fragments and is
 * joined to the cell's own text, with a wrap recorded at each join. The wraps sit in shared state
 * during the parse, so they must be gone once it ends.
 */
#include "parse/block/table_cells.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "parse/inline/table_cell.h"
#include "parse_inline_test_support.h"

namespace tovel::parse::table_cells_tests {
namespace {

using testing::describe;
using testing::inlines;

ast::TableCell cell_of(const std::string& raw, std::vector<CellFragment> fragments = {}) {
  // The fragments move into input, so the call below has to read them from there; the parameter is
  // empty by then.
  CellInput input{std::nullopt, raw, std::move(fragments)};
  return parse_table_cell(raw, Options(), input, input.fragments);
}

// Lines are counted from the cell's own line, so 1 is the line directly under it. The row and
// column offsets keep their defaults.
CellFragment fragment(std::string text, std::uint64_t line) {
  CellFragment f;
  f.text = std::move(text);
  f.line = line;
  return f;
}

TEST(ParseTableCells, Heads) {
  using A = ast::TableAlign;
  using V = ast::TableVerticalAlign;
  struct Case {
    std::string raw;
    bool header;
    std::optional<A> align;
    std::optional<V> valign;
    std::string text;
  };
  // A head starts at the first byte and must be followed by a space. An optional "=" comes first,
  // then a horizontal mark, then an optional vertical one: in ">v low", ">" gives Right and "v"
  // gives Bottom. "?" fills the horizontal place without setting an alignment. If a mark is out of
  // place, as in "~< x", the whole text stays content.
  const Case cases[] = {
      {"= Name", true, {}, {}, "Name"},
      {"=Name", false, {}, {}, "=Name"},
      {"=", false, {}, {}, "="},
      {"> right", false, A::Right, {}, "right"},
      {">v low", false, A::Right, V::Bottom, "low"},
      {"~~ mid", false, A::Center, V::Middle, "mid"},
      {"?^ top", false, {}, V::Top, "top"},
      {"<~ x", false, A::Left, V::Middle, "x"},
      {"~^ x", false, A::Center, V::Top, "x"},
      {"^v x", false, {}, {}, "^v x"},
      {"v x", false, {}, {}, "v x"},
      {"<> x", false, {}, {}, "<> x"},
      {"~< x", false, {}, {}, "~< x"},
      {"<^~ x", false, {}, {}, "<^~ x"},
      {"?< x", false, {}, {}, "?< x"},
      {" > x", false, {}, {}, "> x"},
      {">", false, {}, {}, ">"},
      {"=> x", true, A::Right, {}, "x"},
      {"< ", false, A::Left, {}, ""},
  };
  for (const Case& c : cases) {
    const ast::TableCell cell = cell_of(c.raw);
    EXPECT_EQ(cell.header, c.header) << c.raw;
    EXPECT_EQ(cell.align, c.align) << c.raw;
    EXPECT_EQ(cell.valign, c.valign) << c.raw;
    // This holds for "< " too: the space after the mark makes it an empty left-aligned cell, while
    // a bare "<" is a column span.
    EXPECT_FALSE(cell.span) << c.raw;
    EXPECT_EQ(describe(cell.children), describe(inlines(c.text))) << c.raw;
  }
}

TEST(ParseTableCells, AttributeBlocksInTheHead) {
  // The attribute block belongs after the alignment mark, and the space that ends the head comes
  // after the block.
  const ast::TableCell marked = cell_of(">{.c} x");
  EXPECT_EQ(marked.align, ast::TableAlign::Right);
  ASSERT_TRUE(marked.attrs);
  EXPECT_EQ(marked.attrs->classes, std::vector<std::string>{"c"});
  EXPECT_EQ(describe(marked.children), describe(inlines("x")));

  const ast::TableCell plain = cell_of("{.c} x");
  ASSERT_TRUE(plain.attrs);
  EXPECT_EQ(plain.attrs->classes, std::vector<std::string>{"c"});

  // An attribute block before the marker, or text glued to the head, refuses the whole head.
  for (const std::string raw : {"{.c}> x", ">{.a}x", "{.a}x", "{bad=}  x"}) {
    const ast::TableCell cell = cell_of(raw);
    EXPECT_FALSE(cell.attrs) << raw;
    EXPECT_FALSE(cell.align) << raw;
    EXPECT_EQ(describe(cell.children), describe(inlines(raw))) << raw;
  }
}

TEST(ParseTableCells, SpanMarkers) {
  struct Case {
    std::string raw;
    std::optional<ast::CellSpan> span;
    bool header;
    std::optional<ast::TableVerticalAlign> valign;
  };
  // A span marker must be all that is left once the head is taken off. "= ^" is thus a header cell
  // with a row span, and "?v <" keeps its Bottom alignment beside the column span. Blanks around
  // the marker are allowed, but "< " matches as a head first.
  const Case cases[] = {
      {"<", ast::CellSpan::Col, false, {}},
      {" < ", ast::CellSpan::Col, false, {}},
      {"< ", std::nullopt, false, {}},
      {"^", ast::CellSpan::Row, false, {}},
      {" ^ ", ast::CellSpan::Row, false, {}},
      {"= ^", ast::CellSpan::Row, true, {}},
      {"?v <", ast::CellSpan::Col, false, ast::TableVerticalAlign::Bottom},
      {"{.a} <", std::nullopt, false, {}},
  };
  for (const Case& c : cases) {
    const ast::TableCell cell = cell_of(c.raw);
    EXPECT_EQ(cell.span, c.span) << c.raw;
    EXPECT_EQ(cell.header, c.header) << c.raw;
    EXPECT_EQ(cell.valign, c.valign) << c.raw;
    // No fragments are passed here; text written under a span marker would still give the cell
    // children.
    if (c.span) EXPECT_TRUE(cell.children.empty()) << c.raw;
  }
}

TEST(ParseTableCells, ContinuationTextIsJoinedWithWraps) {
  const ast::TableCell cell = cell_of("a", {fragment("b", 1), fragment("c d", 2)});
  EXPECT_EQ(describe(cell.children), "\"a\" wrap(1) \"b\" wrap(2) \"c d\"");
  // The wraps were there for that one parse only.
  EXPECT_TRUE(CELL_WRAPS.empty());
  // Offset 1 is where "b" was joined to "a", so a leftover entry would be found here and could put
  // a wrap into an unrelated parse.
  EXPECT_FALSE(cell_wrap_at(1));
}

TEST(ParseTableCells, TextUnderAnEmptyCell) {
  // The first continuation line's text starts the joined text without a wrap.
  EXPECT_EQ(describe(cell_of("", {fragment("b", 1)}).children), "\"b\"");
  // From a later line, the cell opens with the wrap of that line.
  EXPECT_EQ(describe(cell_of(" ", {fragment("b", 2)}).children), "wrap(2) \"b\"");
  // A span marker still parses the text written under it.
  EXPECT_EQ(describe(cell_of("^", {fragment("b", 1)}).children), "\"b\"");
}

TEST(ParseTableCells, WrapsInsideCodeSpansAreVerbatim) {
  const ast::TableCell cell = cell_of("`a", {fragment("b`", 1)});
  ASSERT_EQ(cell.children.size(), 1u);
  const auto* code = std::get_if<ast::Code>(&cell.children[0]);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->value, "a b");
  ASSERT_TRUE(code->cell_wraps);
  ASSERT_EQ(code->cell_wraps->size(), 1u);
  // The offset counts within the code's value, where the joining space follows "a". In the joined
  // raw text the backtick would put it at 2.
  EXPECT_EQ((*code->cell_wraps)[0].offset, 1u);
  EXPECT_EQ((*code->cell_wraps)[0].line, 1u);
}

TEST(ParseTableCells, WrapCarriesRowAndColumnOffsets) {
  CellFragment moved = fragment("b", 1);
  // The two offsets differ, so exchanging row and column would fail the checks below.
  moved.row_offset = 1;
  moved.col_offset = 2;
  const ast::TableCell cell = cell_of("a", {moved});
  ASSERT_EQ(cell.children.size(), 3u);
  const auto* wrap = std::get_if<ast::CellWrap>(&cell.children[1]);
  ASSERT_NE(wrap, nullptr);
  EXPECT_EQ(wrap->row, 1u);
  EXPECT_EQ(wrap->col, 2u);
}

}  // namespace
}  // namespace tovel::parse::table_cells_tests
