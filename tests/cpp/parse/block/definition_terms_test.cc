#include "parse/block/definition_terms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse/scan/lines.h"
#include "parse_test_support.h"

namespace tovel::parse::definition_terms_tests {
namespace {

using namespace std::string_literals;
using testing::text_of;

// A cursor over the lines of `text` standing on line 1 (line 0 is the term line), with every
// line known as source line i + 1 starting at column 0.
LineCursor cursor_after_term(const std::string& text) {
  LineCursor cursor;
  cursor.lines = CursorLines(split_lines(text));
  const std::size_t count = cursor.lines.size();
  LineNumbers numbers(count);
  for (std::size_t i = 0; i < count; ++i) numbers[i] = i + 1;
  cursor.line_numbers = numbers;
  cursor.line_columns = LineNumbers(count, std::uint64_t{0});
  cursor.pos = 1;
  cursor.document_level = true;
  return cursor;
}

struct Folded {
  ast::InlineList inlines;
  std::size_t pos = 0;
};

Folded fold(const std::string& text, const Options& options = Options()) {
  LineCursor cursor = cursor_after_term(text);
  Folded out;
  std::optional<LineAnchor> anchor;
  if (options.positions) anchor = LineAnchor{1, 3};
  fold_term(out.inlines, cursor, options, std::string(trim_ascii(cursor.lines.at(0).substr(3))),
            anchor);
  out.pos = cursor.pos;
  return out;
}

TEST(ParseDefinitionTerms, LinesThatStartSomethingEndTheTerm) {
  struct Case {
    std::string next;
    const char* why;
  };
  const std::vector<Case> cases = {
      {": A fruit.", "a description line"},
      {":   spaced", "a description line with more spaces"},
      {":: ", "a second term line, even without text"},
      {"", "a blank line"},
      {"   ", "a blank line of spaces"},
      {"- item", "a list item"},
      {"1. item", "an ordered item"},
      {"# Heading", "an ATX heading"},
      {"```", "a fence opener"},
      {"***", "a thematic break"},
      {"^ Caption", "a caption line"},
      {"%% note", "a comment line at column 0"},
      {"> quoted", "a blockquote"},
      {"\0L\0: lazy description"s, "a description after a lazy-line marker"},
  };
  for (const Case& c : cases) {
    const Folded folded = fold(":: Apple\n" + c.next + "\nrest");
    EXPECT_EQ(text_of(folded.inlines), "Apple") << c.why;
    EXPECT_EQ(folded.pos, 1u) << c.why;
  }
}

TEST(ParseDefinitionTerms, PlainLinesFoldIntoOneInlineText) {
  struct Case {
    std::string lines;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"more", "Apple\nmore"},
      {"more  \nstill", "Apple\nmore\nstill"},
      {"  indented", "Apple\n  indented"},  // leading blanks of a folded line stay
      {"\0L\0   lazy  "s, "Apple\nlazy"},   // the marker goes with the blanks after it
      {":text", "Apple\n:text"},            // no space after the colon
      {":\ttabbed", "Apple\n:\ttabbed"},    // a tab after the colon is no description
      {"^   ", "Apple\n^"},                 // a caption mark with nothing after it
      {"*[HTML]: Hyper Text", "Apple\n*[HTML]: Hyper Text"},  // also at document level
  };
  for (const Case& c : cases) {
    const Folded folded = fold(":: Apple\n" + c.lines);
    EXPECT_EQ(text_of(folded.inlines), c.text) << c.lines;
    EXPECT_EQ(folded.pos, split_lines(":: Apple\n" + c.lines).size()) << c.lines;
  }
  // One run is one inline text: constructs may span the folded lines.
  const Folded link = fold(":: Apple [a\nb](u) `c\nd`  ");
  EXPECT_EQ(link.inlines, testing::parse_inline_run("Apple [a\nb](u) `c\nd`", Options()));
}

TEST(ParseDefinitionTerms, IndentedCommentLinesStayApartFromTheText) {
  const Folded folded = fold(":: Apple\n  %% a note\nmore\n: desc");
  EXPECT_EQ(folded.pos, 3u);
  ASSERT_EQ(folded.inlines.size(), 5u);
  EXPECT_EQ(text_of({folded.inlines[0]}), "Apple");
  EXPECT_TRUE(std::holds_alternative<ast::SoftBreak>(folded.inlines[1]));
  const auto* comment = std::get_if<ast::Comment>(&folded.inlines[2]);
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(comment->content, "a note");
  EXPECT_FALSE(comment->block);
  EXPECT_TRUE(std::holds_alternative<ast::SoftBreak>(folded.inlines[3]));
  EXPECT_EQ(text_of({folded.inlines[4]}), "more");

  // A comment fence with its closer is one comment; a term may end right after it.
  const Folded fenced = fold(":: Apple\n  %%%\n  hidden\n  %%%\n\nnext");
  EXPECT_EQ(fenced.pos, 4u);
  ASSERT_EQ(fenced.inlines.size(), 3u);
  const auto* block = std::get_if<ast::Comment>(&fenced.inlines[2]);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(block->block);
  EXPECT_EQ(block->content, "  hidden");

  // Inline constructs never span a comment line.
  const Folded split = fold(":: *Apple\n  %% x\nmore*");
  for (const ast::InlineNode& node : split.inlines) {
    EXPECT_FALSE(std::holds_alternative<ast::Emphasis>(node));
  }
}

TEST(ParseDefinitionTerms, SeparatorsArePositionedOnlyBetweenPositionedNeighbours) {
  Options positioned;
  positioned.positions = true;
  const Folded folded = fold(":: Apple\n  %% a note\nmore", positioned);
  ASSERT_EQ(folded.inlines.size(), 5u);
  const ast::Pos* before = folded.inlines[0].pos();
  const ast::Pos* comment = folded.inlines[2].pos();
  const ast::Pos* separator = folded.inlines[1].pos();
  ASSERT_NE(before, nullptr);
  ASSERT_NE(comment, nullptr);
  ASSERT_NE(separator, nullptr);
  EXPECT_EQ(separator->start_line, before->end_line);
  EXPECT_EQ(separator->start_column, before->end_column);
  EXPECT_EQ(separator->end_line, comment->start_line);
  EXPECT_EQ(separator->end_column, comment->start_column);
  // The folded line is anchored at its own characters.
  const ast::Pos* more = folded.inlines[4].pos();
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->start_line, 3u);
  EXPECT_EQ(more->start_column, 1u);

  // A lazy line loses its marker and the blanks after it; its text keeps its own columns.
  const Folded lazy = fold(":: Apple\n\0L\0  more"s, positioned);
  ASSERT_EQ(lazy.inlines.size(), 3u);
  const ast::Pos* lazy_more = lazy.inlines[2].pos();
  ASSERT_NE(lazy_more, nullptr);
  EXPECT_EQ(lazy_more->start_line, 2u);
  EXPECT_EQ(lazy_more->start_column, 3u);

  Options unpositioned;
  unpositioned.positions = false;
  const Folded bare = fold(":: Apple\n  %% a note\nmore", unpositioned);
  ASSERT_EQ(bare.inlines.size(), 5u);
  for (const ast::InlineNode& node : bare.inlines) EXPECT_EQ(node.pos(), nullptr);
}

}  // namespace
}  // namespace tovel::parse::definition_terms_tests
