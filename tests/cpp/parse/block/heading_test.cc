/*
 * Checks which lines count as headings and thematic breaks. Heading lines go through both the line
 * test and a whole parse, and the two must agree; thematic breaks are checked by the line test
 * alone.
 */
#include "parse/block/heading.h"

#include <gtest/gtest.h>

#include <string>

#include "parse_test_support.h"

namespace tovel::parse::heading_tests {
namespace {

using testing::parse_doc;
using testing::text_of;

TEST(ParseHeading, HeadingLines) {
  struct Case {
    std::string line;
    int level;  // 0: no heading
    std::string text;
  };
  const Case cases[] = {
      {"# Title", 1, "Title"},
      {"###### Title", 6, "Title"},
      {"####### Title", 0, ""},
      {"#Title", 0, ""},
      {"#\tTitle", 0, ""},
      {" # Title", 0, ""},
      {"#   Title  ", 1, "Title"},
      {"## Title ##", 2, "Title ##"},  // no closing run is removed
      {"# \tTitle", 1, "\tTitle"},     // a tab after the spaces stays in the text
      {"# ", 0, ""},
      {"#  \t ", 0, ""},
      {"#", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(heading_content_starts(c.line), c.level != 0) << c.line;
    const ast::BlockList blocks = parse_doc(c.line);
    // Rejected lines must still give one block, of another kind; the assertion also guards the
    // access to blocks[0] below.
    ASSERT_EQ(blocks.size(), 1u) << c.line;
    const auto* heading = std::get_if<ast::Heading>(&blocks[0]);
    ASSERT_EQ(heading != nullptr, c.level != 0) << c.line;
    if (heading != nullptr) {
      EXPECT_EQ(heading->level, c.level) << c.line;
      EXPECT_EQ(text_of(heading->children), c.text) << c.line;
    }
  }
}

TEST(ParseHeading, HeadingIsOneLineWithAttributesFromBefore) {
  Options options;
  options.positions = true;
  const ast::BlockList blocks = parse_doc("{#intro}\n## Title  \ntext", options);
  ASSERT_EQ(blocks.size(), 2u);
  const auto& heading = std::get<ast::Heading>(blocks[0]);
  EXPECT_EQ(*heading.attrs->id, "intro");
  ASSERT_TRUE(heading.pos.has_value());
  EXPECT_EQ(heading.pos->start_line, 2u);
  EXPECT_EQ(heading.pos->end_line, 2u);
  EXPECT_EQ(heading.pos->start_column, 1u);
  // The end column is exclusive and counts trailing blanks: "## Title  " has 10 characters, so it
  // ends at 11.
  EXPECT_EQ(heading.pos->end_column, 11u);
  EXPECT_TRUE(std::holds_alternative<ast::Paragraph>(blocks[1]));
}

TEST(ParseHeading, ThematicBreakLines) {
  for (const char* line : {"---", "***", "___", "-----   ", "***\t"}) {
    EXPECT_TRUE(detect_thematic_break(line)) << line;
  }
  // A break needs at least three of one marker character, unspaced and starting at column 0, with
  // nothing but blanks after the run.
  for (const char* line : {"--", "- - -", "***bold***", "*-*", "", " ---", "--- x"}) {
    EXPECT_FALSE(detect_thematic_break(line)) << line;
  }
}

}  // namespace
}  // namespace tovel::parse::heading_tests
