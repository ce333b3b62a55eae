// The block, list and table writers on hand-built blocks: the exact source of each kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/tovel/blocks.h"
#include "render/tovel/context.h"
#include "render/tovel/errors.h"
#include "render/tovel/session.h"
#include "render/tovel/table.h"
#include "render/tovel/verbatim.h"
#include "tree_builders.h"

namespace tovel::render_tovel {
namespace {

using testing::inlines;
using testing::paragraph;
using testing::text;

// One block as the writer spells it, with the session's tokens turned back.
struct Written {
  // Source text after the guard and blank tokens have been turned back, so cases compare plain
  // characters.
  std::string text;
  // Copy of UNSPELLABLE as the block left it; empty means the writer refused nothing. Text is
  // filled in even when a refusal is set, so a case that compares only text says nothing about
  // refusal.
  std::optional<SourceUnspellable> refusal;
};

// Renders one block alone, with a new session and context per call, so token counts and depths
// cannot carry over from an earlier case. It runs render_blocks and the two restore steps but not
// finish_pass_text, so runs of empty lines stay visible and no final newline is added.
Written write_block(const ast::BlockNode& block, bool front_matter_guard = false) {
  RenderSession session;
  session.front_matter_guard = front_matter_guard;
  TovelContext context;
  // UNSPELLABLE outlives the session. Without this reset a refusal left by an earlier block would
  // be reported for this one.
  UNSPELLABLE.reset();
  std::string raw = render_blocks(session, ast::BlockList{block}, context);
  // Guards are turned back first and blanks second. Braced initialisers are evaluated left to
  // right, so UNSPELLABLE is copied after both restore calls and before the reset below.
  Written out{restore_verbatim_blanks(session, restore_verbatim_guards(session, raw)), UNSPELLABLE};
  // The item writer's column token is removed by the list writer itself.
  UNSPELLABLE.reset();
  return out;
}

// Builds a code block with no header or label; leaving out lang gives a bare fence.
ast::BlockNode code(std::string content, ast::HeapOptional<std::string> lang = std::nullopt) {
  return ast::CodeBlock{.content = std::move(content), .lang = std::move(lang)};
}

TEST(TovelBlocks, HeadingsCodeQuotesAndBreaks) {
  // Only the first word of lang reaches the fence: "text extra" comes out as text, followed by the
  // quoted header and the bracketed label.
  ast::CodeBlock info{.content = "x", .lang = "text extra", .header = "h", .label = "l"};
  ast::CodeBlock header_only{.content = "x", .header = "h"};
  // Three fenced containers, one inside the other. The outermost fence has three colons and each
  // level inward adds one, giving 3, 4 and 5, so a closing line matches only its own opener.
  ast::BlockNode inner_quote = ast::BlockQuote{.children = {paragraph("q")}, .fenced = true};
  ast::BlockNode div = ast::Div{.children = {inner_quote}};
  ast::BlockNode outer = ast::BlockQuote{.children = {div}, .fenced = true};
  struct Case {
    ast::BlockNode block;
    std::string expected;
  };
  // Fences outgrow their content: a run of five backticks, even in mid-line, needs a fence of six.
  // Content "x" and "x\n" give the same source, while inner blank lines and trailing spaces are
  // kept. A heading has one line, so its hard break becomes a space. The "---" line inside a
  // paragraph gains a leading space, because bare it would match the spelling of a thematic break.
  const Case cases[] = {
      {ast::Heading{.level = 1, .children = inlines(text("a"), ast::HardBreak{}, text("b"))},
       "# a b"},
      {ast::Heading{.level = 3}, "### "},
      {code("a `````x"), "``````\na `````x\n``````"},
      {code("x\n"), "```\nx\n```"},
      {code("x"), "```\nx\n```"},
      {code(""), "```\n```"},
      {info, "```text \"h\" [l]\nx\n```"},
      {header_only, "```\"h\"\nx\n```"},
      {code("a\n\n  b  \n"), "```\na\n\n  b  \n```"},
      {outer, "::: >\n::::\n::::: >\nq\n:::::\n::::\n:::"},
      {ast::BlockQuote{.children = {paragraph("a"), paragraph("b")}}, "> a\n>\n> b"},
      {ast::ThematicBreak{}, "---"},
      {ast::ThematicBreak{.marker = U'_'}, "___"},
      {ast::AbbreviationDef{.abbr = "a]b\\", .expansion = "x"}, "*[a\\]b\\\\]: x"},
      {ast::RawBlock{.format = "html", .content = "<b>\n"}, "```=html\n<b>\n```"},
      {ast::Comment{.content = "note  "}, "%% note"},
      {ast::Comment{.content = "x", .delimited = true}, "{% x %}"},
      {ast::CitationDefinition{.key = "k"}, ""},
      {ast::Paragraph{.children = inlines(text("a\n---\nb"))}, "a\n ---\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(write_block(c.block).text, c.expected) << c.expected;
  // With the guard set, the block that is otherwise "---" switches to "***", since a leading "---"
  // line also opens front matter.
  EXPECT_EQ(write_block(ast::ThematicBreak{}, true).text, "***");
}

TEST(TovelBlocks, RefusalsOfBlocks) {
  struct Case {
    ast::BlockNode block;
    std::string_view node_type;
  };
  // Each value would break its own delimiters: a quote inside the quoted header, a term with no
  // content, a space in a link target, a newline in a title.
  const Case cases[] = {
      {ast::CodeBlock{.content = "x", .header = "a\"b"}, "code_block"},
      {ast::DefinitionList{.items = {ast::DefinitionItem{.terms = {ast::DefinitionTerm{}}}}},
       "definition_term"},
      {ast::LinkReferenceDefinition{.label = "l", .href = "a b"}, "link_reference_definition"},
      {ast::LinkReferenceDefinition{.label = "l", .href = "a", .title = "t\nu"},
       "link_reference_definition"},
  };
  for (const Case& c : cases) {
    const Written written = write_block(c.block);
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(written.refusal.has_value()) << c.node_type;
    EXPECT_EQ(written.refusal->node_type, c.node_type);
  }
}

ast::ListItem item(std::string words) { return ast::ListItem{.children = {paragraph(words)}}; }

TEST(TovelLists, MarkersBodiesAndSpacing) {
  using T = ast::OrderedListType;
  // The second item sets both checked = false and a task_state; the state character wins, so the
  // box reads [?] and not an empty one.
  ast::List task{.tight = true, .items = {item("done"), item("maybe")}};
  task.items[0].checked = true;
  task.items[1].checked = false;
  task.items[1].task_state = U'?';
  // In a tight list the second paragraph is attached by a "+" line and then starts at column zero,
  // since a blank line would read as loose spacing.
  ast::List two_paragraphs{.tight = true,
                           .items = {ast::ListItem{.children = {paragraph("a"), paragraph("b")}}}};
  // One item holding two sibling lists, which need a separator strong enough to keep them from
  // becoming one list.
  ast::List nested_lists{
      .tight = true,
      .items = {ast::ListItem{.children = {ast::List{.tight = true, .items = {item("x")}},
                                           ast::List{.tight = true, .items = {item("y")}}}}}};
  struct Case {
    ast::List list;
    std::string expected;
  };
  // Numbers follow from start, so 9 is followed by 10, and the line after the hard break is
  // indented three columns, the width of "9. ". A loose list of one item has no gap between items
  // to show its spacing, hence the {loose} line; with two items the blank line is enough. Only
  // text is compared here: lower alpha 28 wraps to b (28 - 26 = 2), although the next test shows
  // that numbers past 26 can be refused.
  const Case cases[] = {
      {ast::List{.tight = true, .items = {ast::ListItem{}}}, "- +"},
      {task, "- [x] done\n- [?] maybe"},
      {ast::List{.ordered = true,
                 .tight = true,
                 .items = {ast::ListItem{.children = {paragraph(ast::InlineList{
                                             text("a"), ast::HardBreak{}, text("b")})}},
                           item("c")},
                 .start = 9},
       "9. a\\\n   b\n10. c"},
      {ast::List{
           .ordered = true, .tight = true, .items = {item("a"), item("b")}, .bare_marker = true},
       ". a\n. b"},
      {ast::List{.ordered = true,
                 .tight = true,
                 .items = {item("a")},
                 .start = 14,
                 .ol_type = T::UpperRoman},
       "XIV. a"},
      {ast::List{.ordered = true,
                 .tight = true,
                 .items = {item("a")},
                 .start = 28,
                 .ol_type = T::LowerAlpha},
       "b. a"},
      {ast::List{.ordered = true, .tight = true, .items = {item("a")}, .delim = U')'}, "1) a"},
      {ast::List{.tight = false, .items = {item("a")}}, "{loose}\n- a"},
      {ast::List{.tight = false, .items = {item("a"), item("b")}}, "- a\n\n- b"},
      {two_paragraphs, "- a\n+\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(write_block(c.list).text, c.expected) << c.expected;

  // Three empty lines part the sibling lists, and the second marker is indented two columns to
  // stay inside the outer item.
  const std::string nested = write_block(nested_lists).text;
  EXPECT_EQ(nested, "- - x\n\n\n\n  - y");
}

TEST(TovelLists, StartsThatCannotBeSpelledAreRefused) {
  using T = ast::OrderedListType;
  struct Case {
    std::optional<uint64_t> start;
    std::optional<T> style;
    bool refused;
  };
  // Letters cover 1 to 26 and roman numerals 1 to 9999, so zero and anything above are refused in
  // those styles. Plain decimal numbers take the whole 64-bit range, zero included.
  const Case cases[] = {
      {26, T::LowerAlpha, false},
      {27, T::LowerAlpha, true},
      {0, T::UpperAlpha, true},
      {0, T::LowerRoman, true},
      {9999, T::UpperRoman, false},
      {10000, T::UpperRoman, true},
      {18446744073709551615ull, T::LowerRoman, true},
      {0, std::nullopt, false},
      {18446744073709551615ull, std::nullopt, false},
  };
  for (const Case& c : cases) {
    ast::List list{
        .ordered = true, .tight = true, .items = {item("a")}, .start = c.start, .ol_type = c.style};
    const Written written = write_block(list);
    EXPECT_EQ(written.refusal.has_value(), c.refused) << c.start.value_or(1);
    // Refused starts must stay short too. Spelling the largest 64-bit number in roman numerals
    // with one M per thousand would take about 18 quadrillion characters, so the limit has to be
    // applied before any spelling.
    EXPECT_LT(written.text.size(), 64u);
  }
  // The last item's number must be spellable too.
  ast::List past{.ordered = true,
                 .tight = true,
                 .items = {item("a"), item("b")},
                 .start = 9999,
                 .ol_type = T::UpperRoman};
  // The start itself is allowed, but the second item would be 9999 + 1 = 10000, one past the roman
  // limit.
  EXPECT_TRUE(write_block(past).refusal.has_value());
}

// Empty words leave the child list empty instead of adding an empty text node, so the cell really
// has no content.
ast::TableCell cell(std::string words, bool header = false) {
  ast::TableCell out{.header = header};
  if (!words.empty()) out.children = inlines(text(std::move(words)));
  return out;
}

TEST(TovelTables, RowsMarksSeparatorsAndCaptions) {
  ast::TableCell right = cell("1");
  right.align = ast::TableAlign::Right;
  ast::TableCell right_head = cell("A", true);
  right_head.align = ast::TableAlign::Right;
  // The alignment mark sits on the one body cell that has it, and header cells carry "=" in the
  // row itself, so no separator row is written.
  ast::Table plain{.rows = {ast::TableRow{.cells = {cell("A", true), cell("B", true)}},
                            ast::TableRow{.cells = {right, cell("2")}}}};
  ast::Table marked_head{.rows = {ast::TableRow{.cells = {right_head}}}};

  ast::TableCell left_head = cell("A", true);
  left_head.align = ast::TableAlign::Left;
  // Explicit widths force a separator row, which then carries the alignment and takes the place of
  // the "=" marks. Width 3 with left alignment gives ":---"; width 0 still gets one dash, "-:".
  ast::Table widths{.rows = {ast::TableRow{.cells = {left_head, right_head}}},
                    .separator_widths = std::vector<uint64_t>{3, 0}};

  // Builds a one-cell table with both alignments. The horizontal mark comes first, so when only
  // the vertical one is set a "?" fills the first place, as in "|?^".
  auto valigned = [](std::optional<ast::TableAlign> a, ast::TableVerticalAlign v) {
    ast::TableCell c = cell("x");
    c.align = a;
    c.valign = v;
    return ast::Table{.rows = {ast::TableRow{.cells = {c}}}};
  };
  ast::TableCell rowspan{.span = ast::CellSpan::Row};
  ast::TableCell colspan{.header = true, .span = ast::CellSpan::Col};
  ast::TableCell rowspan_head{.header = true, .span = ast::CellSpan::Row};
  // A row span in the header makes the writer use a separator row, whereas the column span in the
  // next table leaves the "=" form in place.
  ast::Table span_head{.rows = {ast::TableRow{.cells = {cell("A", true), rowspan_head}}}};
  ast::Table colspan_head{.rows = {ast::TableRow{.cells = {cell("A", true), colspan}}}};

  // CellWrap moves the content after it to the numbered continuation row, which starts with "+"
  // instead of "|". The row's continuation_lines must be at least that number.
  ast::Table wrapped{
      .rows = {ast::TableRow{
          .cells = {ast::TableCell{
              .children = inlines(text("first"), ast::CellWrap{.line = 1}, text("second"))}},
          .continuation_lines = 1}}};
  ast::Table captioned{.caption = inlines(text("Cap"))};
  ast::Table blank_caption{.caption = inlines(text("  "))};
  // Soft breaks alone leave nothing to write, so the cell comes out as an empty one.
  ast::Table soft{
      .rows = {ast::TableRow{
          .cells = {ast::TableCell{.children = inlines(ast::SoftBreak{}, ast::SoftBreak{})}}}}};
  struct Case {
    ast::Table table;
    std::string expected;
  };
  const Case cases[] = {
      {plain, "|= A |= B |\n|> 1 | 2 |"},
      {marked_head, "|=> A |"},
      {widths, "| A | A |\n|:---|-:|"},
      {valigned(std::nullopt, ast::TableVerticalAlign::Top), "|?^ x |"},
      {valigned(ast::TableAlign::Center, ast::TableVerticalAlign::Middle), "|~~ x |"},
      {ast::Table{.rows = {ast::TableRow{.cells = {rowspan}}}}, "| ^ |"},
      {span_head, "| A | ^ |\n|---|---|"},
      {colspan_head, "|= A | < |"},
      {wrapped, "| first |\n+ second |"},
      {captioned, "^ Cap"},
      {blank_caption, ""},
      {soft, "| |"},
  };
  for (const Case& c : cases) EXPECT_EQ(write_block(c.table).text, c.expected) << c.expected;
}

TEST(TovelTables, RefusalsAndBounds) {
  auto one_row = [](std::vector<ast::TableCell> cells) {
    return ast::TableRow{.cells = std::move(cells)};
  };
  ast::Table no_rows_widths{.separator_widths = std::vector<uint64_t>{3}};
  // The row exists but has no header cell, so the separator row has nothing to mark as a header.
  ast::Table plain_widths{.rows = {one_row({cell("a")})},
                          .separator_widths = std::vector<uint64_t>{3}};
  // The width is a dash count, so the largest 64-bit value must be refused before a string of that
  // size is requested.
  ast::Table huge_widths{.rows = {one_row({cell("a", true)})},
                         .separator_widths = std::vector<uint64_t>{18446744073709551615ull}};
  ast::Table empty_row{.rows = {ast::TableRow{}}};
  ast::Table wrap_line_zero{
      .rows = {ast::TableRow{
          .cells = {ast::TableCell{.children =
                                       inlines(text("a"), ast::CellWrap{.line = 0}, text("b"))}},
          .continuation_lines = 1}}};
  ast::Table wrap_past{
      .rows = {ast::TableRow{
          .cells = {ast::TableCell{.children =
                                       inlines(text("a"), ast::CellWrap{.line = 2}, text("b"))}},
          .continuation_lines = 1}}};
  ast::Table wrap_twice{
      .rows = {ast::TableRow{.cells = {ast::TableCell{
                                 .children = inlines(text("a"), ast::CellWrap{.line = 1}, text("b"),
                                                     ast::CellWrap{.line = 1}, text("c"))}},
                             .continuation_lines = 1}}};
  // The count alone is the problem here: no cell wraps, yet each continuation line would need a
  // row of its own.
  ast::Table many_lines{
      .rows = {ast::TableRow{.cells = {cell("a")}, .continuation_lines = 18446744073709551615ull}}};
  ast::TableCell both = cell("x");
  both.blocks = ast::BlockList{paragraph("y")};
  ast::TableCell rule_cell;
  rule_cell.blocks = ast::BlockList{ast::ThematicBreak{}};
  struct Case {
    ast::Table table;
    std::string_view reason;
  };
  const Case cases[] = {
      {no_rows_widths, "a separator row needs a preceding table row"},
      {plain_widths, "field separatorWidths needs a header row"},
      {huge_widths, "separator row exceeds source allocation capacity"},
      {empty_row, "a table row with no cells has no Tovel source spelling"},
      {wrap_line_zero, "cell_wrap points outside its continuation row"},
      {wrap_past, "cell_wrap points outside its continuation row"},
      {wrap_twice, "cell_wrap continuation cell is occupied or out of bounds"},
      {many_lines, "continuation lines exceed source allocation capacity"},
      {ast::Table{.rows = {one_row({both})}},
       "a cell cannot carry both inline children and blocks"},
      {ast::Table{.rows = {one_row({rule_cell})}},
       "a thematic break has no inline spelling in a table cell"},
  };
  for (const Case& c : cases) {
    const Written written = write_block(c.table);
    // Reasons are compared word for word, so a reworded message in the writer must be changed here
    // as well.
    ASSERT_TRUE(written.refusal.has_value()) << c.reason;
    EXPECT_EQ(written.refusal->reason, c.reason);
  }
}

}  // namespace
}  // namespace tovel::render_tovel
