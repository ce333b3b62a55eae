/*
 * Checks which lines end an open paragraph, how a paragraph's lines are trimmed and joined, which
 * positions it records and which lines can start one. The earlier tests run a whole parse and read
 * the resulting blocks, while the last two call the line predicates directly. Each test builds its
 * own input, so their order does not matter.
 */
#include "parse/block/paragraph.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_test_support.h"

namespace tovel::parse::paragraph_tests {
namespace {

using testing::paragraph_text;
using testing::parse_doc;

// The text of the first paragraph of a document.
std::string first_paragraph(std::string_view text) {
  const ast::BlockList blocks = parse_doc(text);
  // The marker keeps an empty parse from indexing blocks[0] and shows up in the failure message.
  if (blocks.empty()) return "<none>";
  return paragraph_text(blocks[0]);
}

TEST(ParseParagraph, InterruptingLines) {
  struct Case {
    std::string next;  // the line after "para"
    bool interrupts;
  };
  // A heading here needs one to six # signs, then a space and some text; a tab or blanks alone
  // leave the line in the paragraph.
  const Case cases[] = {
      {"# Head", true},
      {"###### Head", true},
      {"#Head", false},
      {"####### Head", false},
      {"#\tHead", false},
      {"#   ", false},
      {"***", true},
      {"- - -", false},
      {"* item", false},  // list markers do not interrupt at this level
      {"> quoted", true},
      {">", true},
      {">quoted", false},
      {" > quoted", false},
      {":: term", true},
      {"::", false},
      {"::   ", false},
      {"  %% comment", true},
      {"*[A]: b", true},  // at document level
      {"text", false},
  };
  for (const Case& c : cases) {
    const std::string first = first_paragraph("para\n" + c.next);
    // A line that joins stays in the text, so "#Head" yields "para\n#Head"; exactly "para" means
    // the paragraph ended before it.
    EXPECT_EQ(first == "para", c.interrupts) << c.next << " gave " << first;
  }
}

TEST(ParseParagraph, AbbreviationInterruptsOnlyAtDocumentLevel) {
  const ast::BlockList blocks = testing::parse_nested_text("para\n*[A]: b", Options());
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(paragraph_text(blocks[0]), "para\n*[A]: b");
}

TEST(ParseParagraph, LinesAreTrimmedAndJoined) {
  const ast::BlockList blocks = parse_doc("  first  \n\t   second\t\nthird");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(paragraph_text(blocks[0]), "first\nsecond\nthird");
  // The flag reflects the source line, whose two leading blanks are already gone from the joined
  // text.
  EXPECT_FALSE(std::get<ast::Paragraph>(blocks[0]).starts_unindented);
  EXPECT_TRUE(std::get<ast::Paragraph>(parse_doc("x")[0]).starts_unindented);
}

TEST(ParseParagraph, PositionsPerLine) {
  Options options;
  options.positions = true;
  const ast::BlockList blocks = parse_doc("\n\n  foo\nbar baz\n", options);
  ASSERT_EQ(blocks.size(), 1u);
  const auto& paragraph = std::get<ast::Paragraph>(blocks[0]);
  ASSERT_TRUE(paragraph.pos.has_value());
  EXPECT_EQ(paragraph.pos->start_line, 3u);
  EXPECT_EQ(paragraph.pos->end_line, 4u);
  EXPECT_EQ(paragraph.pos->start_column, 3u);
  // Lines and columns count from 1 and the end is exclusive: "bar baz" fills columns 1 to 7,
  // giving 8.
  EXPECT_EQ(paragraph.pos->end_column, 8u);
}

TEST(ParseParagraph, SliceFormOfTheInterruptionTest) {
  const std::vector<std::string_view> none;
  EXPECT_TRUE(interrupts_paragraph_with_rest("%% c", none));
  EXPECT_TRUE(interrupts_paragraph_with_rest("## x", none));
  EXPECT_TRUE(interrupts_paragraph_with_rest("___", none));
  EXPECT_TRUE(interrupts_paragraph_with_rest(">", none));
  EXPECT_TRUE(interrupts_paragraph_with_rest(":: t", none));
  EXPECT_FALSE(interrupts_paragraph_with_rest("::\tt", none));
  // The slice form has no abbreviation test.
  EXPECT_FALSE(interrupts_paragraph_with_rest("*[A]: b", none));
  EXPECT_FALSE(interrupts_paragraph_with_rest("  # x", none));
  EXPECT_FALSE(interrupts_paragraph_with_rest("words", none));
}

// This is not the inverse of interruption: ">quoted" cannot interrupt a paragraph, yet it does not
// start one either.
TEST(ParseParagraph, LineStartsParagraph) {
  EXPECT_FALSE(line_starts_paragraph(" \t"));
  EXPECT_TRUE(line_starts_paragraph("  > quoted"));  // indented lines open nothing else
  EXPECT_TRUE(line_starts_paragraph("  %% indented"));
  EXPECT_FALSE(line_starts_paragraph("> quoted"));
  EXPECT_FALSE(line_starts_paragraph(">quoted"));
  EXPECT_FALSE(line_starts_paragraph("# Head"));
  EXPECT_FALSE(line_starts_paragraph("***"));
  EXPECT_FALSE(line_starts_paragraph(":: term"));
  EXPECT_FALSE(line_starts_paragraph("%% note"));
  EXPECT_TRUE(line_starts_paragraph("#Head"));
  EXPECT_TRUE(line_starts_paragraph("words"));
}

}  // namespace
}  // namespace tovel::parse::paragraph_tests
