#include "parse/block/list_lazy.h"

#include <gtest/gtest.h>

#include <string>

#include "parse/driver.h"
#include "parse/scan/lines.h"
#include "parse_test_support.h"

namespace tovel::parse::list_lazy_tests {
namespace {

// Lines after the first (which stands for the collected body above) taken as a lazy run.
struct LazyRun {
  std::string text;   // what was appended
  std::size_t taken;  // lines consumed
};

LazyRun run_of(const std::string& lines, std::size_t max_indent, std::size_t marker_indent,
               bool buffered = false) {
  LineCursor cursor;
  cursor.lines = CursorLines(split_lines(lines));
  MappedSource target;
  collect_trailing_lazy_through_framed(cursor, target, max_indent, marker_indent, buffered);
  std::string shown;
  for (char c : target.text) shown += c == '\0' ? std::string("<0>") : std::string(1, c);
  return LazyRun{shown, cursor.pos};
}

TEST(ParseListLazy, TrailingRuns) {
  struct Case {
    std::string lines;
    std::size_t max_indent;
    std::size_t marker_indent;
    std::string text;
    std::size_t taken;
  };
  const Case cases[] = {
      {"a\nb\n\nc", 3, 0, "a\nb", 2},          // a blank line ends the run
      {"a\n+\nb", 3, 0, "a", 1},               // "+" at the marker's indentation
      {"a\n +\nb", 3, 0, "a\n+\nb", 3},        // elsewhere an ordinary candidate, cut flush
      {"a\n  - b", 3, 0, "a\n<0>L<0>- b", 2},  // a deeper marker is a candidate
      {"a\n- b", 3, 0, "a", 1},                // a marker at the item's indentation ends it
      {"a\n    b", 3, 0, "a", 1},              // too deep for a lazy line
      {"~~~\nx", 3, 0, "<0>L<0>~~~\nx", 2},    // a flush opener without closer stays text
      {"a\n# h", 3, 0, "a", 1},
      {"a\n b", 0, 0, "a", 1},     // only flush lines with max 0
      {"  > x", 3, 2, " > x", 1},  // keeps one column: it may not open a quote
      {":  x", 3, 0, ":  x", 1},
      {" a", 3, 0, "a", 1},  // paragraph text stands flush unmarked
      {"a\n b", 3, 0, "a\nb", 2},
      {"a\n::: note\nb", 3, 0, "a", 1},  // a colon fence opener ends the run
  };
  for (const Case& c : cases) {
    const LazyRun run = run_of(c.lines, c.max_indent, c.marker_indent);
    EXPECT_EQ(run.text, c.text) << c.lines;
    EXPECT_EQ(run.taken, c.taken) << c.lines;
  }
  // Buffered runs mark every line above the marker's indentation.
  EXPECT_EQ(run_of("  a\nb", 3, 1, true).text, "<0>L<0>a\nb");
  EXPECT_EQ(run_of("", 3, 0, true).text, "");
}

TEST(ParseListLazy, ColumnsCountTheSpacesATabCutInserts) {
  // «  \t> x» at the marker's indentation keeps one column in front of its text: the cut at
  // column 3 splits the tab, removing three characters and inserting one space. The recorded
  // column is 0 + 3 - 1 = 2, so that ">" (character 3 of the source line, after the inserted
  // space) maps back to its own column.
  const std::string text = "  \t> x";
  LineCursor cursor;
  cursor.lines = CursorLines(split_lines(text));
  cursor.line_numbers = LineNumbers{std::uint64_t{7}};
  cursor.line_columns = LineNumbers{std::uint64_t{0}};
  MappedSource target;
  target.text = "body";
  target.line_flags = {1};
  target.line_origins = {std::uint64_t{6}};
  target.line_columns = {std::uint64_t{2}};
  collect_trailing_lazy_through_framed(cursor, target, 5, 4, false);
  EXPECT_EQ(target.text, "body\n > x");
  ASSERT_EQ(target.line_columns.size(), 2u);
  EXPECT_EQ(target.line_columns[1], 2u);
  EXPECT_EQ(target.line_origins[1], 7u);
  EXPECT_EQ(target.line_flags, (std::vector<std::uint8_t>{1, 0}));
}

TEST(ParseListLazy, CollectedBodyTakesTheLazyLine) {
  const Options options;
  EXPECT_TRUE(collected_body_takes_the_lazy_line("para", false, options));
  EXPECT_FALSE(collected_body_takes_the_lazy_line("# h", false, options));
  // A body ending in an item answers from that item's first-line content alone.
  EXPECT_TRUE(collected_body_takes_the_lazy_line("# h\n- item text\n\n", false, options));
  EXPECT_FALSE(collected_body_takes_the_lazy_line("para\n- # h", false, options));
  EXPECT_FALSE(collected_body_takes_the_lazy_line("\n\n", false, options));
}

// The text of the paragraph at the end of the chain of last blocks, and the number of lists,
// quotes, definition lists and admonitions passed on the way to it.
struct Innermost {
  std::string text;
  std::size_t levels = 0;
};

Innermost innermost_of(const ast::BlockList& top) {
  Innermost found;
  const ast::BlockList* blocks = &top;
  while (!blocks->empty()) {
    const ast::BlockNode& last = blocks->back();
    if (const auto* list = std::get_if<ast::List>(&last)) {
      if (list->items.empty()) break;
      blocks = &list->items.back().children;
    } else if (const auto* quote = std::get_if<ast::BlockQuote>(&last)) {
      blocks = &quote->children;
    } else if (const auto* terms = std::get_if<ast::DefinitionList>(&last)) {
      if (terms->items.empty() || terms->items.back().definitions.empty()) break;
      blocks = &terms->items.back().definitions.back().children;
    } else if (const auto* note = std::get_if<ast::Admonition>(&last)) {
      blocks = &note->children;
    } else {
      found.text = testing::paragraph_text(last);
      break;
    }
    ++found.levels;
  }
  return found;
}

TEST(ParseListLazy, LazyLinesReachTheInnermostParagraphOfALineOfNestedMarkers) {
  // A line of nested markers below the cap, then lazy lines: they continue the innermost
  // paragraph at any depth, and a blank line after them changes nothing (it once did from 26
  // levels on, where the trial parses that each level's probe started inside one another ran
  // out before the innermost level).
  struct Unit {
    std::string text;
    std::size_t levels;
  };
  const Unit units[] = {{"- ", 1}, {"> - ", 2}, {"- > ", 2}, {"1. ", 1}, {"a) ", 1}, {"- [ ] ", 1}};
  const std::string tails[] = {"lazy", "lazy\n", "lazy\n\n", "lazy\nmore\n\n"};
  for (const Unit& unit : units) {
    for (std::size_t levels : {4, 26, 150, 198}) {
      for (const std::string& tail : tails) {
        std::string text;
        for (std::size_t k = 0; k < levels / unit.levels; ++k) text += unit.text;
        text += "x\n" + tail;
        const ast::BlockList blocks = parse(text).children;
        const Innermost innermost = innermost_of(blocks);
        const std::string expected = tail.starts_with("lazy\nmore") ? "x\nlazy\nmore" : "x\nlazy";
        EXPECT_EQ(blocks.size(), 1u) << unit.text << " * " << levels << ", then " << tail;
        EXPECT_EQ(innermost.levels, levels) << unit.text << " * " << levels << ", then " << tail;
        EXPECT_EQ(innermost.text, expected) << unit.text << " * " << levels << ", then " << tail;
      }
    }
  }
}

TEST(ParseListLazy, ALineAfterAClosedBlockInADescriptionIsNoLazyLine) {
  // A description inside an item whose container or code block is closed leaves nothing open,
  // so a flush line after it ends the list, as it ends a definition list at the top level; one
  // left open takes the line into its paragraph.
  struct Case {
    std::string text;
    std::size_t blocks;     // top-level blocks
    std::string innermost;  // the last paragraph along the last blocks
  };
  const Case cases[] = {
      {"- :: T\n  : ::: note\n    x\n    :::\nlazy", 2, "lazy"},
      {"1. :: T\n   : ::: note\n     x\n     :::\nlazy", 2, "lazy"},
      {"- - :: T\n    : ::: note\n      x\n      :::\nlazy", 2, "lazy"},
      {"- :: T\n  : ```\n    c\n    ```\nlazy", 2, "lazy"},
      {"- :: T\n  : ~~~\n    c\n    ~~~\nlazy", 2, "lazy"},
      {"- :: T\n  : ::: note\n    x\nlazy", 1, "x\nlazy"},
      {"- :: T\n  : d\nlazy", 1, "d\nlazy"},
  };
  for (const Case& c : cases) {
    const ast::BlockList blocks = parse(c.text).children;
    EXPECT_EQ(blocks.size(), c.blocks) << c.text;
    EXPECT_EQ(innermost_of(blocks).text, c.innermost) << c.text;
  }
}

}  // namespace
}  // namespace tovel::parse::list_lazy_tests
