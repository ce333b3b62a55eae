/*
 * Checks the passes that turn line and column positions into code point offsets and then pull
 * container ends back to their content. fill_offsets computes offsets from the line starts of the
 * original source and already narrows paragraphs and list items; narrow_to_last_placed_child then
 * works on the same tree, taking a container's end from its last placed child or, for an empty
 * item or quote, from the marker on its first line. Both edit the tree in place. Lines and columns
 * count from 1, offsets from 0, and ends are exclusive.
 */
#include "passes/offsets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/ast.h"
#include "parse/normalize.h"
#include "parse_passes_test_support.h"
#include "test_support.h"

namespace tovel::parse::offsets_tests {
namespace {

using namespace passes;

using namespace pass_testing;

// The narrowing pass only asks the list parser yes or no; these give fixed answers.
bool always_marker(std::string_view) { return true; }
bool never_marker(std::string_view) { return false; }

// The block must have a position, since the optional is dereferenced unchecked. The lambda names a
// reference as its return type; without it the optional would be copied and the result would refer
// to a dead temporary. The reference is good only as long as the block lives.
const ast::Pos& pos_of(const ast::BlockNode& block) {
  return *std::visit([](const auto& node) -> const ast::OptPos& { return node.pos; },
                     block.as_variant());
}

TEST(FillOffsets, ByteOrderMarkShiftsLineOneColumnsAndOffsets) {
  const std::string source = "\xEF\xBB\xBF# Hi\nab";
  const auto starts = ast::CodepointLineStarts::original(source);
  // The parser saw the text without the mark: "# Hi" spans columns 1 to 5, "Hi" 3 to 5.
  ast::BlockList body = blocks(ast::Heading{
      .level = 1, .children = inlines(text("Hi", span(1, 3, 1, 5))), .pos = span(1, 1, 1, 5)});
  body.push_back(paragraph(inlines(text("ab", span(2, 1, 2, 3))), span(2, 1, 2, 3)));
  fill_offsets(body, starts);
  const auto& heading = std::get<ast::Heading>(body[0]);
  // The mark is code point 0, so column 1 becomes 2 and its offset is 0 + 2 - 1 = 1. The end moves
  // from column 5 to 6, offset 5.
  EXPECT_EQ(*heading.pos, span(1, 2, 1, 6, 1, 5));
  EXPECT_EQ(*heading.children[0].pos(), span(1, 4, 1, 6, 3, 5));
  // Line 2 is not shifted: it starts after the mark, "# Hi" and the line feed.
  EXPECT_EQ(pos_of(body[1]), span(2, 1, 2, 3, 6, 8));
}

TEST(FillOffsets, CountsCodePointsOverCarriageReturnsAndNonAscii) {
  // "é", CR LF, "ab ü", CR LF, "x": line 2 starts at code point 3, line 3 at 9.
  const std::string source = "\xC3\xA9\r\nab \xC3\xBC\r\nx";
  const auto starts = ast::CodepointLineStarts::original(source);
  ast::BlockList body = blocks(
      paragraph(inlines(text("ab \xC3\xBC", span(2, 1, 2, 5)),
                        ast::SoftBreak{.pos = span(2, 5, 3, 1)}, text("x", span(3, 1, 3, 2))),
                span(2, 1, 3, 2)));
  fill_offsets(body, starts);
  const auto& para = std::get<ast::Paragraph>(body[0]);
  EXPECT_EQ(*para.pos, span(2, 1, 3, 2, 3, 10));
  EXPECT_EQ(*para.children[0].pos(), span(2, 1, 2, 5, 3, 7));
  EXPECT_EQ(*para.children[2].pos(), span(3, 1, 3, 2, 9, 10));
}

TEST(FillOffsets, ParagraphNarrowsToItsInlinesPastLeadingBreaks) {
  const auto starts = ast::CodepointLineStarts::original("\n  abc\n");
  ast::BlockList body = blocks(
      paragraph(inlines(ast::SoftBreak{.pos = span(1, 1, 2, 1)}, text("abc", span(2, 3, 2, 6))),
                span(1, 1, 3, 1)));
  fill_offsets(body, starts);
  EXPECT_EQ(pos_of(body[0]), span(2, 3, 2, 6, 3, 6));

  // A first inline without a position leaves the start alone; the last one gives the end.
  ast::BlockList unplaced =
      blocks(paragraph(inlines(text("a"), text("bc", span(2, 4, 2, 6))), span(2, 1, 3, 1)));
  fill_offsets(unplaced, starts);
  EXPECT_EQ(pos_of(unplaced[0]), span(2, 1, 2, 6, 1, 6));
}

TEST(FillOffsets, PositionPastTheLastLineKeepsItsOffset) {
  const auto starts = ast::CodepointLineStarts::original("ab");
  ast::BlockList body = blocks(ast::ThematicBreak{.pos = span(1, 2, 7, 3, 40, 50)});
  fill_offsets(body, starts);
  EXPECT_EQ(pos_of(body[0]), span(1, 2, 7, 3, 1, 50));
}

TEST(FillOffsets, ReachesItemsTablesTermsFigureTargetsAndCitations) {
  // Lines start at 0, 10, 20, ... so an offset reads as line and column.
  std::string source;
  for (int i = 0; i < 9; ++i) source += "123456789\n";
  const auto starts = ast::CodepointLineStarts::original(source);

  ast::List list;
  list.items.push_back(ast::ListItem{
      .children = blocks(paragraph(inlines(text("a", span(1, 3, 1, 4))), span(1, 3, 1, 4)),
                         ast::ThematicBreak{}),
      .pos = span(1, 1, 4, 1)});
  ast::Table table;
  table.caption = inlines(text("cap", span(3, 3, 3, 6)));
  table.rows.push_back(ast::TableRow{.pos = span(2, 1, 2, 9)});
  table.rows[0].cells.push_back(
      ast::TableCell{.children = inlines(text("c", span(2, 3, 2, 4))), .pos = span(2, 2, 2, 5)});
  ast::DefinitionList dl;
  // The offset 77 is one that this position could not yield, so the check below can tell an item
  // left alone from one that was filled.
  dl.items.push_back(ast::DefinitionItem{.pos = span(4, 1, 5, 9, 77, 77)});
  dl.items[0].terms.push_back(ast::DefinitionTerm{.children = inlines(text("t", span(4, 1, 4, 2))),
                                                  .pos = span(4, 1, 4, 2)});
  dl.items[0].definitions.push_back(ast::DefinitionDef{.pos = span(5, 4, 5, 9)});
  ast::Figure figure;
  figure.target = ast::FigureTarget(ast::Image{.pos = span(6, 1, 6, 8)});
  figure.caption = inlines(text("f", span(7, 3, 7, 4)));
  ast::CitationGroup group;
  group.items.push_back(ast::Citation{
      .key = "k", .prefix = inlines(text("p", span(8, 2, 8, 3))), .pos = span(8, 2, 8, 7)});
  // The paragraph and the citation group have no position here, yet the citation and its prefix
  // must still be reached through them.
  ast::BlockList body = blocks(std::move(list), std::move(table), std::move(dl), std::move(figure),
                               paragraph(inlines(std::move(group))));
  fill_offsets(body, starts);

  const auto& item = std::get<ast::List>(body[0]).items[0];
  // The item ends with its last placed block (the rule has no position).
  EXPECT_EQ(*item.pos, span(1, 1, 1, 4, 0, 3));
  const auto& tab = std::get<ast::Table>(body[1]);
  EXPECT_EQ((*tab.caption)[0].pos()->start_offset, 22u);
  EXPECT_EQ(tab.rows[0].pos->end_offset, 18u);
  EXPECT_EQ(tab.rows[0].cells[0].pos->start_offset, 11u);
  EXPECT_EQ(tab.rows[0].cells[0].children[0].pos()->start_offset, 12u);
  const auto& item_dl = std::get<ast::DefinitionList>(body[2]).items[0];
  EXPECT_EQ(item_dl.terms[0].children[0].pos()->end_offset, 31u);
  EXPECT_EQ(item_dl.definitions[0].pos->start_offset, 43u);
  // Definition items are not filled.
  EXPECT_EQ(item_dl.pos->start_offset, 77u);
  const auto& fig = std::get<ast::Figure>(body[3]);
  EXPECT_EQ(std::get<ast::Image>(*fig.target).pos->end_offset, 57u);
  EXPECT_EQ(fig.caption[0].pos()->start_offset, 62u);
  const auto& cite = std::get<ast::CitationGroup>(std::get<ast::Paragraph>(body[4]).children[0]);
  EXPECT_EQ(cite.items[0].pos->start_offset, 71u);
  EXPECT_EQ((*cite.items[0].prefix)[0].pos()->start_offset, 71u);
}

TEST(NarrowContainerEnd, EndsAfterTheMarkerWhenNothingIsPlaced) {
  struct Case {
    std::string line;
    uint64_t start_column;
    bool quote;
    uint64_t end_column;  // 0: unchanged
  };
  // Without a placed child the end is found by reading the start line from the start column:
  // blanks, a marker, then the blanks after it. For "  12)  " that is 2 + 3 + 2 = 7 code points,
  // so the end is column 8.
  const Case cases[] = {
      {"- ", 1, false, 3},           // an empty item ends right after "- "
      {"-", 1, false, 2},            //
      {"  12)  ", 1, false, 8},      // indentation, a numbered marker and its spaces
      {"ab. x", 1, false, 5},        // letters followed by "."
      {"12 x", 1, false, 0},         // digits without "." or ")" are no marker
      {"x y", 1, false, 0},          //
      {"   ", 1, false, 0},          // only blanks
      {"> ", 1, true, 3},            //
      {"> > ", 3, true, 5},          // a nested quote starts at the second ">"
      {"- ", 1, true, 0},            // a quote needs ">"
      {"\xC3\xA9 - ", 2, false, 5},  // columns count code points
      {"-", 5, false, 0},            // the start column lies past the line's end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The end offset is the start offset plus the width of the marker. For "- " the start is
    // column 1, offset 11, and the end is column 3, offset 13. The old end offset 99 must not
    // enter into it.
    ast::Pos pos = span(1, c.start_column, 3, 1, 10 + c.start_column, 99);
    const std::vector<std::string_view> lines = {c.line};
    narrow_container_end(pos, nullptr, lines, c.quote);
    if (c.end_column == 0) {
      EXPECT_EQ(pos, span(1, c.start_column, 3, 1, 10 + c.start_column, 99));
    } else {
      EXPECT_EQ(pos,
                span(1, c.start_column, 1, c.end_column, 10 + c.start_column, 10 + c.end_column));
    }
  }
  ast::Pos pos = span(1, 1, 3, 1);
  const ast::Pos last = span(2, 1, 2, 9, 5, 13);
  narrow_container_end(pos, &last, std::vector<std::string_view>{"- a"}, false);
  EXPECT_EQ(pos, span(1, 1, 2, 9, 0, 13));
  // A start line beyond the lines changes nothing.
  narrow_container_end(pos, nullptr, std::vector<std::string_view>{}, false);
  EXPECT_EQ(pos, span(1, 1, 2, 9, 0, 13));
}

TEST(NarrowToLastPlacedChild, ListsQuotesAndHeadings) {
  const std::string source = "- a\n- \n\n> quote\n\n# Title  \n";
  // The lines are string views and own no text, so the source has to outlive them.
  const auto lines = split_source_lines(source);
  const auto starts = ast::CodepointLineStarts::original(source);
  ast::List list;
  list.items.push_back(ast::ListItem{
      .children = blocks(paragraph(inlines(text("a", span(1, 3, 1, 4))), span(1, 3, 1, 4))),
      .pos = span(1, 1, 2, 3)});
  list.items.push_back(ast::ListItem{.pos = span(2, 1, 3, 1)});
  list.pos = span(1, 1, 3, 1);
  ast::BlockList body = blocks(
      std::move(list),
      ast::BlockQuote{
          .children = blocks(paragraph(inlines(text("quote", span(4, 3, 4, 8))), span(4, 3, 4, 8))),
          .pos = span(4, 1, 5, 1)},
      ast::Heading{.level = 1,
                   .children = inlines(text("Title", span(6, 3, 6, 8))),
                   .pos = span(6, 1, 6, 10)});
  // Offsets must be filled before narrowing, because narrowing gets no line starts: it copies a
  // child's end offset or adds the marker's width to the start offset.
  fill_offsets(body, starts);
  narrow_to_last_placed_child(body, lines, never_marker);

  const auto& narrowed = std::get<ast::List>(body[0]);
  EXPECT_EQ(*narrowed.items[0].pos, span(1, 1, 1, 4, 0, 3));
  // The second item has no blocks, so its end comes from its marker: "- " is two wide, which gives
  // column 3 and offset 4 + 2 = 6.
  EXPECT_EQ(*narrowed.items[1].pos, span(2, 1, 2, 3, 4, 6));
  EXPECT_EQ(*narrowed.pos, span(1, 1, 2, 3, 0, 6));
  // The quote ends where its paragraph ends, not at the blank line.
  EXPECT_EQ(pos_of(body[1]), span(4, 1, 4, 8, 8, 15));
  // The heading ends at its text, not at the trailing blanks.
  EXPECT_EQ(pos_of(body[2]), span(6, 1, 6, 8, 17, 24));
}

TEST(NarrowToLastPlacedChild, FencedQuoteKeepsItsSpanAndEmptyQuoteEndsAfterMarker) {
  const std::vector<std::string_view> lines = {"> ", ":::: quote", "x", "::::"};
  ast::BlockList body = blocks(
      ast::BlockQuote{.pos = span(1, 1, 2, 1)},
      ast::BlockQuote{.children = blocks(paragraph(inlines(text("x")), span(3, 1, 3, 2, 0, 1))),
                      .fenced = true,
                      .pos = span(2, 1, 4, 5)});
  narrow_to_last_placed_child(body, lines, never_marker);
  EXPECT_EQ(pos_of(body[0]), span(1, 1, 1, 3, 0, 2));
  EXPECT_EQ(pos_of(body[1]), span(2, 1, 4, 5));
}

TEST(NarrowToLastPlacedChild, ListAfterQuoteMarkerStartsAtItsMarker) {
  const std::vector<std::string_view> lines = {"> - item"};
  // Narrowing changes the tree in place, so each run needs a fresh one.
  auto make = [] {
    ast::List list;
    list.items.push_back(
        ast::ListItem{.children = blocks(paragraph(inlines(text("item")), span(1, 5, 1, 9, 4, 8))),
                      .pos = span(1, 2, 1, 9, 1, 8)});
    list.pos = span(1, 2, 1, 9, 1, 8);
    return blocks(
        ast::BlockQuote{.children = blocks(std::move(list)), .pos = span(1, 1, 1, 9, 0, 8)});
  };
  ast::BlockList body = make();
  narrow_to_last_placed_child(body, lines, always_marker);
  const auto& list = std::get<ast::List>(std::get<ast::BlockQuote>(body[0]).children[0]);
  // Column 2 is the blank after ">" and the marker stands in column 3. The start moves one column
  // and one offset for the list and its first item alike, while the ends stay.
  EXPECT_EQ(*list.pos, span(1, 3, 1, 9, 2, 8));
  EXPECT_EQ(*list.items[0].pos, span(1, 3, 1, 9, 2, 8));

  // No list marker after the quote: nothing moves.
  ast::BlockList unmoved = make();
  narrow_to_last_placed_child(unmoved, lines, never_marker);
  EXPECT_EQ(
      std::get<ast::List>(std::get<ast::BlockQuote>(unmoved[0]).children[0]).pos->start_column, 2u);
  // No ">" before the start column: nothing moves either.
  ast::Pos plain = span(1, 1, 1, 5);
  // Even with a parser that says yes to any text, the start moves only if a ">" stands before it.
  start_list_at_markup_after_quote(plain, std::vector<std::string_view>{" - a"}, always_marker);
  EXPECT_EQ(plain, span(1, 1, 1, 5));
}

TEST(NarrowToLastPlacedChild, DefinitionListsTermsAndDefinitions) {
  const std::vector<std::string_view> lines = {"Term  ", ": \xC3\xA9t\xC3\xA9", ": d"};
  ast::DefinitionList dl;
  // The item has no position of its own, so the end of the list has to be found through the item's
  // terms and definitions.
  dl.items.push_back(ast::DefinitionItem{});
  dl.items[0].terms.push_back(ast::DefinitionTerm{
      .children = inlines(text("Term", span(1, 1, 1, 5, 0, 4))), .pos = span(1, 1, 1, 7, 0, 6)});
  // Without blocks the definition ends at the end of its line (code points, not bytes).
  dl.items[0].definitions.push_back(ast::DefinitionDef{.pos = span(2, 1, 3, 1, 7, 12)});
  // A start column past the line's length changes nothing.
  dl.items[0].definitions.push_back(ast::DefinitionDef{.pos = span(3, 9, 3, 9, 20, 20)});
  dl.pos = span(1, 1, 4, 1);
  ast::BlockList body = blocks(std::move(dl));
  narrow_to_last_placed_child(body, lines, never_marker);
  const auto& out = std::get<ast::DefinitionList>(body[0]);
  // The term ends with its text at column 5, which drops the two trailing blanks of "Term  ".
  EXPECT_EQ(*out.items[0].terms[0].pos, span(1, 1, 1, 5, 0, 4));
  EXPECT_EQ(*out.items[0].definitions[0].pos, span(2, 1, 2, 6, 7, 12));
  EXPECT_EQ(*out.items[0].definitions[1].pos, span(3, 9, 3, 9, 20, 20));
  // The list ends with its last placed node: the last definition.
  EXPECT_EQ(*out.pos, span(1, 1, 3, 9, 0, 20));
}

TEST(NarrowToLastPlacedChild, NodesWithoutPositionsStayWithout) {
  const std::vector<std::string_view> lines = {"> - a"};
  ast::List list;
  list.items.push_back(ast::ListItem{.children = blocks(paragraph(inlines(text("a"))))});
  ast::BlockList body = blocks(ast::BlockQuote{.children = blocks(std::move(list))},
                               ast::Heading{.children = inlines(text("h"))});
  const ast::BlockList before = body;
  fill_offsets(body, ast::CodepointLineStarts::original("> - a"));
  // always_marker would allow the list start to move, so it is the missing position that must keep
  // the nodes unchanged.
  narrow_to_last_placed_child(body, lines, always_marker);
  EXPECT_EQ(body, before);
}

TEST(Offsets, DeepNestingRunsOnASmallStack) {
  tovel::testing::run_on_small_stack([] {
    const std::string source = "> x\n";
    ast::BlockList body = blocks(paragraph(inlines(text("x", span(1, 3, 1, 4))), span(1, 3, 1, 4)));
    for (int depth = 0; depth < 200; ++depth) {
      ast::BlockList outer;
      ast::List list;
      list.items.push_back(ast::ListItem{.children = std::move(body), .pos = span(1, 1, 2, 1)});
      list.pos = span(1, 1, 2, 1);
      outer.push_back(
          ast::BlockQuote{.children = blocks(std::move(list)), .pos = span(1, 1, 2, 1)});
      body = std::move(outer);
    }
    fill_offsets(body, ast::CodepointLineStarts::original(source));
    narrow_to_last_placed_child(body, split_source_lines(source), never_marker);
    EXPECT_EQ(pos_of(body[0]), span(1, 1, 1, 4, 0, 3));
  });
}

// Far past the parser's nesting cap (a tree read from AST JSON can be this deep), both passes
// run in constant native stack.
TEST(FillOffsets, AHundredThousandLevelsFillAndNarrowOnASmallStack) {
  tovel::testing::run_on_small_stack([] {
    const std::string source = "> x\n";
    ast::BlockList body = blocks(paragraph(inlines(text("x", span(1, 3, 1, 4))), span(1, 3, 1, 4)));
    // Each round adds a quote and a list, which makes 100,000 nested blocks. The tree is also
    // built and destroyed inside this lambda, so moving and freeing it must fit the small stack as
    // well.
    for (int depth = 0; depth < 50'000; ++depth) {
      ast::BlockList outer;
      ast::List list;
      list.items.push_back(ast::ListItem{.children = std::move(body), .pos = span(1, 1, 2, 1)});
      list.pos = span(1, 1, 2, 1);
      outer.push_back(
          ast::BlockQuote{.children = blocks(std::move(list)), .pos = span(1, 1, 2, 1)});
      body = std::move(outer);
    }
    fill_offsets(body, ast::CodepointLineStarts::original(source));
    narrow_to_last_placed_child(body, split_source_lines(source), never_marker);
    EXPECT_EQ(pos_of(body[0]), span(1, 1, 1, 4, 0, 3));
  });
}

TEST(SourceLines, SplitAtLineFeedsCarriageReturnLineFeedsAndLoneCarriageReturns) {
  // CR LF is one break, not two, and a lone CR is a break as well. A final line feed opens one
  // more, empty line, and an empty source still has one line.
  EXPECT_EQ(split_source_lines("a\r\nb\rc\n"), (std::vector<std::string_view>{"a", "b", "c", ""}));
  EXPECT_EQ(split_source_lines(""), (std::vector<std::string_view>{""}));
}

}  // namespace
}  // namespace tovel::parse::offsets_tests
