/*
 * Checks how a single line is recognised as a list item and what is read from it: kind, label,
 * start number, attribute block, task box and content. Most tables run a line through the full
 * detection, flatten the result into one string and compare that with the expected text. The later
 * tests build on the same detection: they measure the column where content begins, strip nested
 * markers down to the innermost text, and map an item's text back to its source line. The last
 * test sets marker detection against paragraph rules, where the cursor's state decides the answer.
 */
#include "parse/block/list_marker.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "parse/block/line_cursor.h"
#include "parse/scan/lines.h"
#include "parse/block/paragraph.h"

namespace tovel::parse::list_marker_tests {
namespace {

// An absent value shows as "-". The summary calls this only for fields that are set, so "state=-"
// in a table means the box really held a dash.
std::string show(std::optional<char> c) { return c ? std::string(1, *c) : std::string("-"); }

// One line of the full detection, summarised so a table can state it.
std::string summary(std::string_view line) {
  // Optional parts are printed only when present, so an expected string also asserts what is
  // missing: "1. a" without "start=" means the start was left unset.
  std::optional<ListMarker> m = detect_list_marker_full(line);
  if (!m) return "none";
  // A task is told from a bullet by whether `checked` holds a value at all, not by that value, so
  // an open box still reads as "task".
  std::string out = m->ordered ? "ordered" : (m->checked ? "task" : "bullet");
  out += " marker=" + std::string(m->marker);
  out += " content=" + std::string(m->content);
  if (m->start) out += " start=" + std::to_string(*m->start);
  if (m->ol_type) out += " type=" + show(m->ol_type);
  if (m->ordered) out += " delim=" + std::string(1, m->delimiter);
  if (m->checked) out += std::string(" checked=") + (*m->checked ? "yes" : "no");
  if (m->task_state) out += " state=" + show(m->task_state);
  // Printed even for zero classes, which separates a block holding only a title ("classes=0") from
  // an empty "{}", which leaves no attributes at all.
  if (m->attrs) out += " classes=" + std::to_string(m->attrs->classes.size());
  return out;
}

TEST(ParseListMarker, BulletsAndTails) {
  struct Case {
    std::string line;
    std::string expected;
  };
  // A bullet needs a space right after it and some content after that; a tab in place of the space
  // fails, while a tab following the space is trimmed away. An attribute block must touch the
  // marker, otherwise it is content. If the block is unclosed or rejected, as in "-{#} x", the
  // line is no marker at all. A "}" inside a quoted value does not close the block.
  const Case cases[] = {
      {"-", "none"},
      {"- ", "none"},
      {"* ", "none"},
      {"-{.a}", "none"},
      {"-{.a} ", "none"},
      {"+ x", "none"},
      {"-\tx", "none"},
      {"- \tx", "bullet marker=- content=x"},
      {"   - x", "bullet marker=- content=x"},
      {"* x  ", "bullet marker=* content=x"},
      {"-{.a} x", "bullet marker=- content=x classes=1"},
      {"- {.a} x", "bullet marker=- content={.a} x"},
      {"-{.a}x", "none"},
      {"-{.a}\tx", "none"},
      {"-{} x", "bullet marker=- content=x"},
      {"-{#} x", "none"},
      {"-{.a x", "none"},
      {"-{title=\"a}b\"} x", "bullet marker=- content=x classes=0"},
  };
  for (const Case& c : cases) EXPECT_EQ(summary(c.line), c.expected) << c.line;
  EXPECT_EQ(detect_list_marker_full("   - x")->indent, 3u);
  // A leading tab counts as four columns of indentation, not as one character.
  EXPECT_EQ(detect_list_marker_full("\t- x")->indent, 4u);
}

TEST(ParseListMarker, TaskBoxes) {
  struct Case {
    std::string line;
    std::string expected;
  };
  // Both "x" and "X" check the box. The characters "?", "-", ">" and "_" leave it unchecked but
  // are kept as the state, while "y" makes the box plain content. A box needs a space and some
  // text after it, and only that one space is removed: "- [ ]   x" keeps two spaces before "x".
  // Ordered items keep the box in their content.
  const Case cases[] = {
      {"* [x] done", "task marker=* content=done checked=yes"},
      {"* [X] done", "task marker=* content=done checked=yes"},
      {"- [ ] open", "task marker=- content=open checked=no"},
      {"- [?] maybe", "task marker=- content=maybe checked=no state=?"},
      {"- [-] x", "task marker=- content=x checked=no state=-"},
      {"- [>] x", "task marker=- content=x checked=no state=>"},
      {"- [_] x", "task marker=- content=x checked=no state=_"},
      {"- [ ] ", "bullet marker=- content=[ ]"},
      {"- [ ]", "bullet marker=- content=[ ]"},
      {"- [y] x", "bullet marker=- content=[y] x"},
      {"- [ ]   x", "task marker=- content=  x checked=no"},
      {"- [ ]\tx", "bullet marker=- content=[ ]\tx"},
      {"1. [x] y", "ordered marker=1 content=[x] y delim=."},
      {"-{.a} [x] y", "task marker=- content=y checked=yes classes=1"},
      // A box that is no task leaves the bullet its attribute block.
      {"-{.a} [y] x", "bullet marker=- content=[y] x classes=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(summary(c.line), c.expected) << c.line;
}

TEST(ParseListMarker, OrderedLabels) {
  struct Case {
    std::string line;
    std::string expected;
  };
  // The start stays unset when it would be 1 ("1.", "a.", "i.") and also when the number does not
  // fit 64 bits: 18446744073709551615 is the largest kept, one more loses the start but is still a
  // marker. A single letter counts by its place in the alphabet, so "c" is 3 and not the Roman
  // 100, except "i" and "I", which are Roman. Longer labels must be Roman, so "ab." fails. An
  // empty label passes with "." but not with ")".
  const Case cases[] = {
      {"1.", "none"},
      {"1. ", "none"},
      {"1. a", "ordered marker=1 content=a delim=."},
      {"0. a", "ordered marker=0 content=a start=0 delim=."},
      {"7) a", "ordered marker=7 content=a start=7 delim=)"},
      {"007. a", "ordered marker=007 content=a start=7 delim=."},
      {"18446744073709551615. a",
       "ordered marker=18446744073709551615 content=a start=18446744073709551615 delim=."},
      {"18446744073709551616. a", "ordered marker=18446744073709551616 content=a delim=."},
      {"99999999999999999999999. a", "ordered marker=99999999999999999999999 content=a delim=."},
      {"1.5", "none"},
      {"1.x", "none"},
      {"12", "none"},
      {"a. x", "ordered marker=a content=x type=a delim=."},
      {"c. x", "ordered marker=c content=x start=3 type=a delim=."},
      {"C. x", "ordered marker=C content=x start=3 type=A delim=."},
      {"z) x", "ordered marker=z content=x start=26 type=a delim=)"},
      {"i. x", "ordered marker=i content=x type=i delim=."},
      {"I. x", "ordered marker=I content=x type=I delim=."},
      {"ii. x", "ordered marker=ii content=x start=2 type=i delim=."},
      {"IV. x", "ordered marker=IV content=x start=4 type=I delim=."},
      {"iV. x", "ordered marker=iV content=x start=4 type=i delim=."},
      {"ab. x", "none"},
      {"1a. x", "none"},
      {". x", "ordered marker= content=x delim=."},
      {") x", "none"},
      {"  2.{.k} x", "ordered marker=2 content=x start=2 delim=. classes=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(summary(c.line), c.expected) << c.line;
}

TEST(ParseListMarker, RomanNumerals) {
  // The reader is lenient about form: "iiii" is 4, and a smaller numeral before a larger one is
  // subtracted whatever the pair, so "ic" is 100 - 1 = 99 and "vx" is 10 - 5 = 5. Too long a run
  // of "i" before "v", a letter that is no numeral, and empty text give no value.
  EXPECT_EQ(roman_to_int("iiii"), 4u);
  EXPECT_EQ(roman_to_int("ic"), 99u);
  EXPECT_EQ(roman_to_int("vx"), 5u);
  EXPECT_EQ(roman_to_int("MCMXCIV"), 1994u);
  EXPECT_EQ(roman_to_int("iiiiiiv"), std::nullopt);
  EXPECT_EQ(roman_to_int("ivy"), std::nullopt);
  EXPECT_EQ(roman_to_int(""), std::nullopt);
}

TEST(ParseListMarker, DetectionOrderDiffersBetweenTheTwoTests) {
  // `is_list_marker` accepts every kind; the full detection prefers a task box.
  EXPECT_TRUE(is_list_marker("- [x] a"));
  EXPECT_TRUE(is_list_marker("iv) a"));
  // Two letters that form no Roman numeral are no label, in contrast to "iv" above.
  EXPECT_FALSE(is_list_marker("ab. a"));
  EXPECT_FALSE(is_list_marker(""));
  EXPECT_FALSE(is_list_marker("   "));
}

TEST(ParseListMarker, ContentColumns) {
  struct Case {
    std::string line;
    std::size_t indent;
    std::optional<std::size_t> column;
  };
  // The column is the given indentation plus the marker and the whitespace after it. An attribute
  // block takes no width: "-{.a}   x" gives 1 + 3 = 4. A task box is not skipped either, so "  -
  // [x]   y" gives 2 + 2 = 4, the column of the box. A tab after the marker's space counts as one:
  // "- \tx" gives 3. The last row has indentation 4 + 2 = 6 and ends at 6 + 2 + 1 = 9.
  const Case cases[] = {
      {"- x", 0, 2},         {"-   x", 0, 4},
      {"10. x", 0, 4},       {"-{.a} x", 0, 2},
      {"- [ ] x", 0, 2},     {". x", 0, 2},
      {"  -{.a} x", 2, 4},   {"- \tx", 0, 3},
      {"  - [x]   y", 2, 4}, {"text", 0, std::nullopt},
      {"-{.a}   x", 0, 4},   {"\t  1) [x] y", 6, 9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(marker_content_col_at(c.line, c.indent), c.column) << c.line;
    // Only the distances after the indentation count, so the text after it gives the same
    // column, and so does a marker read beforehand.
    const std::string_view text = trim_ascii_start(c.line);
    EXPECT_EQ(marker_content_col_at(text, c.indent), c.column) << c.line;
    // The marker is read from text already stripped of its indentation, so the column can only
    // come out right if the indentation passed in is used. The row without a marker skips this
    // check.
    if (std::optional<ListMarker> marker = detect_list_marker_full(text)) {
      EXPECT_EQ(marker_content_col_of(text, *marker, c.indent), c.column) << c.line;
    }
  }
}

TEST(ParseListMarker, PeelingNestedMarkers) {
  // The number adds up marker widths and is not the offset of the returned text: here it is 2 + 2
  // = 4, although the tail "y" also has the box removed. Below, the ordered marker gives 2 + 3 = 5
  // and leaves its box in the tail.
  EXPECT_EQ(innermost_marker_tail("* - [x] y"), (std::pair<std::size_t, std::string_view>{4, "y"}));
  EXPECT_EQ(innermost_marker_tail("- 1. [ ] text"),
            (std::pair<std::size_t, std::string_view>{5, "[ ] text"}));
  EXPECT_EQ(innermost_marker_content("- 1. [ ] text"), "[ ] text");
  EXPECT_EQ(innermost_marker_content("-{.a} * b"), "b");
  // Text without a marker comes back whole, with a width of 0.
  EXPECT_EQ(innermost_marker_content("plain"), "plain");
  EXPECT_EQ(innermost_marker_tail("plain"), (std::pair<std::size_t, std::string_view>{0, "plain"}));
}

TEST(ParseListMarker, PeelingAVeryLongChainStaysLinear) {
  // Every level's detection reads only its own marker, so a line of many nested markers is
  // peeled in one pass over it.
  std::string line;
  for (int i = 0; i < 200000; ++i) line += "- ";
  line += "x";
  EXPECT_EQ(innermost_marker_content(line), "x");
  // Each of the 200000 markers adds two columns, so a limit on depth would show here as a smaller
  // sum.
  EXPECT_EQ(innermost_marker_tail(line).first, 400000u);
}

TEST(ParseListMarker, CarrierTest) {
  EXPECT_TRUE(carrier_next_is_list_marker("   - x"));
  EXPECT_TRUE(carrier_next_is_list_marker("\t3) x"));
  // The space after the marker is required here too, whatever the indentation.
  EXPECT_FALSE(carrier_next_is_list_marker("  -x"));
}

TEST(ParseListMarker, MarkerSourceKeepsTheContentAnchor) {
  const std::string text = "  - item text";
  LineCursor cursor;
  cursor.lines = CursorLines(split_lines(text));
  cursor.line_numbers = LineNumbers{std::uint64_t{7}};
  cursor.line_columns = LineNumbers{std::uint64_t{3}};
  // The last argument is the index of the cursor line the content came from. The content is the
  // end of that line, so its column follows from the two lengths and the line's own starting
  // column.
  const MappedSource source = item_marker_source(cursor, "item text", 0);
  EXPECT_EQ(source.text, "item text");
  ASSERT_EQ(source.line_origins.size(), 1u);
  EXPECT_EQ(source.line_origins[0], 7u);
  ASSERT_EQ(source.line_columns.size(), 1u);
  EXPECT_EQ(source.line_columns[0], 7u);  // 3 + 13 characters - 9
  EXPECT_TRUE(source.body_flags[kFirstLineBodyFlag]);

  // Without anchors, or past the cursor's lines, the text has no origin.
  LineCursor plain;
  plain.lines = CursorLines(split_lines(text));
  const MappedSource bare = item_marker_source(plain, "item text", 0);
  EXPECT_TRUE(bare.line_origins.empty());
  // The two lists differ without anchors: origins stay empty, but columns still hold one entry,
  // without a value, for the one line of text.
  EXPECT_EQ(bare.line_columns, (std::vector<std::optional<std::uint64_t>>{std::nullopt}));
  EXPECT_TRUE(item_marker_source(cursor, "x", 5).line_origins.empty());
}

TEST(ParseListMarker, MarkersInParagraphTests) {
  // A flush marker interrupts a paragraph only where the cursor lets list markers interrupt.
  const std::string text = "para\n- item";
  LineCursor cursor;
  cursor.lines = CursorLines(split_lines(text));
  // The cursor stands on the second line, with paragraph text above it. The same line then gives
  // opposite answers as only the flag changes, and an indented marker does not interrupt even with
  // the flag set.
  cursor.pos = 1;
  EXPECT_FALSE(interrupts_paragraph(cursor, "- item"));
  cursor.list_markers_interrupt = true;
  EXPECT_TRUE(interrupts_paragraph(cursor, "- item"));
  EXPECT_FALSE(interrupts_paragraph(cursor, "  - item"));

  // Here an indented marker does count as a marker, unlike in the interruption test above. An
  // indented ">" and a dash without its space both read as paragraph text.
  EXPECT_FALSE(line_starts_paragraph("- item"));
  EXPECT_FALSE(line_starts_paragraph("  - item"));
  EXPECT_FALSE(line_starts_paragraph("3. item"));
  EXPECT_TRUE(line_starts_paragraph("  > quoted"));
  EXPECT_TRUE(line_starts_paragraph("-item"));
}

}  // namespace
}  // namespace tovel::parse::list_marker_tests
