/*
 * Checks how a `^` line after a block becomes that block's caption. The parse tests put text
 * behind a fixed code block and read the caption off the figure that results. The remaining tests
 * call two helpers alone, one on a single line and one on a line cursor.
 */
#include "parse/captions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_test_support.h"

namespace tovel::parse {
namespace {

using testing::paragraph_text;
using testing::parse_doc;
using testing::text_of;

// The caption of a code block followed by `after`, or "<none>".
std::string caption_after_code(const std::string& after) {
  const ast::BlockList blocks = parse_doc("~~~\nx\n~~~\n" + after);
  const auto* figure = blocks.empty() ? nullptr : std::get_if<ast::Figure>(&blocks[0]);
  return figure == nullptr ? "<none>" : text_of(figure->caption);
}

TEST(ParseCaptions, CaptionLines) {
  struct Case {
    std::string after;
    std::string caption;
  };
  // One blank line may stand between block and caption; two detach it. Trailing blanks are dropped
  // from each line, while the leading blanks of a continuation line stay.
  const Case cases[] = {
      {"^ Listing 1", "Listing 1"},
      {"\n^ Listing 1", "Listing 1"},
      {"\n\n^ Listing 1", "<none>"},
      {"^    spaced  \t", "spaced"},
      {"^ First\nsecond line  \n   third", "First\nsecond line\n   third"},
      {"^ First\n\nnot caption", "First"},
      {"^ First\n^ Second", "First"},
      {"^ First\n# Heading", "First"},
      {"^ First\n~~~\ny\n~~~", "First"},  // a fence with its closer interrupts
      {"^ First\n~~~", "First\n~~~"},     // one without a closer continues the caption
      {"^", "<none>"},
      {"^   ", "<none>"},
      {"^text", "<none>"},
      {" ^ indented", "<none>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(caption_after_code(c.after), c.caption) << c.after;
  }
}

TEST(ParseCaptions, NextCaptionIsLeftForTheNextBlock) {
  const ast::BlockList blocks = parse_doc("~~~\nx\n~~~\n^ One\n^ Two");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(paragraph_text(blocks[1]), "^ Two");
}

TEST(ParseCaptions, CaptionContent) {
  // The result is the offset of the first non-blank after the marker: in "^   x " blanks fill
  // offsets 1 to 3, giving 4.
  EXPECT_EQ(caption_content("^ x"), 2u);
  EXPECT_EQ(caption_content("^   x "), 4u);
  EXPECT_FALSE(caption_content("^ \t"));
  EXPECT_FALSE(caption_content("^"));
}

TEST(ParseCaptions, ImageIsBlock) {
  struct Case {
    std::vector<std::string_view> lines;
    bool block;
  };
  const Case cases[] = {
      {{"![a](b.png)"}, true},
      {{"![a](b.png)", ""}, true},
      {{"![a](b.png)", "^ Caption"}, true},
      {{"![a](b.png)", "# Heading"}, true},
      {{"![a](b.png)", "more text"}, false},
  };
  for (const Case& c : cases) {
    LineCursor cursor;
    cursor.lines = CursorLines(c.lines);
    EXPECT_EQ(image_is_block(cursor), c.block) << c.lines.back();
    // The check only looks ahead: the cursor must still stand on the image line, whatever the
    // answer.
    EXPECT_EQ(cursor.pos, 0u);
  }
}

}  // namespace
}  // namespace tovel::parse
