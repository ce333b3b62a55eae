/*
 * Checks the readers that classify a line beginning with a run of colons, first one line at a time
 * and then through a whole parse. The table tests pair a line with the exact result expected,
 * built by open_of for container openers, and print the line on a mismatch. The last test passes
 * multi-line text to parse_doc and counts the blocks, which shows when such a line ends a
 * paragraph and when it stays part of one.
 */
#include "parse/block/colon_fence.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "parse_test_support.h"

namespace tovel::parse::colon_fence_tests {
namespace {

using testing::paragraph_text;
using testing::parse_doc;

// Only the run is required, so a case spells out just the parts it expects and leaves the others
// empty. The title column is passed separately because it depends on the indentation as well as on
// the title.
ContainerOpen open_of(std::size_t run, std::optional<std::string> name = std::nullopt,
                      std::optional<std::string> title = std::nullopt,
                      std::optional<std::size_t> title_column = std::nullopt,
                      std::optional<std::string> label = std::nullopt, bool invalid = false) {
  ContainerOpen open;
  open.run = run;
  open.name = std::move(name);
  open.title = std::move(title);
  open.title_column = title_column;
  open.label = std::move(label);
  open.invalid_metadata = invalid;
  return open;
}

TEST(ParseColonFence, ContainerOpeners) {
  struct Case {
    std::string line;
    // An empty value means the line is refused outright, which differs from an opener that is
    // accepted with invalid_metadata set.
    std::optional<ContainerOpen> open;
  };
  // Title columns are 1-based and point at the opening quote: three colons, a space, four letters
  // and a space put it at 10, and two spaces of indentation move it to 12. Lenient reading needs a
  // complete name followed by a blank, so "::: note [lbl] more" keeps its name with the invalid
  // flag, while "::: [lbl] more" has no name to keep and is refused.
  const Case cases[] = {
      {":::", open_of(3)},
      {":::  \t", open_of(3)},
      {"  :::", open_of(3)},
      {"::::: note", open_of(5, "note")},
      {"::: 1st_a-b", open_of(3, "1st_a-b")},
      {"::: -a", std::nullopt},
      {":::note", std::nullopt},
      {"::: note!", std::nullopt},
      {"::", std::nullopt},
      {"", std::nullopt},
      {"::: note \"A title\"", open_of(3, "note", "A title", 10)},
      {"  ::: note \"A title\"", open_of(3, "note", "A title", 12)},
      {"::: n\xC3\xA9 \"t\"", std::nullopt},  // a name is ASCII only: lenient needs a stop
      {"::: note \"T\" [lbl]", open_of(3, "note", "T", 10, "lbl")},
      {"::: note \"T\"[lbl]", open_of(3, "note", "T", 10, "lbl")},
      {"::: note [a [b] c]", open_of(3, "note", std::nullopt, std::nullopt, "a [b] c")},
      {":::[lbl]", open_of(3, std::nullopt, std::nullopt, std::nullopt, "lbl")},
      {"::: [lbl]  ", open_of(3, std::nullopt, std::nullopt, std::nullopt, "lbl")},
      {"::: [lbl] more", std::nullopt},
      // Lenient reading: the name stays, the metadata goes.
      {"::: note\t\"T\"", open_of(3, "note", {}, {}, {}, true)},
      {"::: note {.x}", open_of(3, "note", {}, {}, {}, true)},
      {"::: note \xE2\x80\x9CT\xE2\x80\x9D", open_of(3, "note", {}, {}, {}, true)},
      {"::: note \"unterminated", open_of(3, "note", {}, {}, {}, true)},
      {"::: note \"T\" stray", open_of(3, "note", {}, {}, {}, true)},
      {"::: note \"T\"\"x\"", open_of(3, "note", {}, {}, {}, true)},
      {"::: note [lbl] more", open_of(3, "note", {}, {}, {}, true)},
      {"::: note [unclosed", open_of(3, "note", {}, {}, {}, true)},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_container_open(c.line), c.open) << c.line;

  // A title column counts characters, not bytes.
  const std::optional<ContainerOpen> wide = detect_container_open("::: a \"\xC3\xA9\" [x]");
  // Stops the test here on an empty result, since the next line reads through the optional.
  ASSERT_TRUE(wide);
  // Column 7 is the opening quote, after three colons, a space, the letter a and another space.
  EXPECT_EQ(wide->title_column, 7u);
}

TEST(ParseColonFence, OneLineOpeners) {
  // The pair holds whether the line opens a block and the length of its colon run. Indentation is
  // not counted in the run, so the third line still gives 3.
  EXPECT_EQ(detect_line_block_open("::::: |"), (std::pair<bool, std::size_t>{true, 5}));
  EXPECT_EQ(detect_line_block_open("::: |   "), (std::pair<bool, std::size_t>{true, 3}));
  EXPECT_EQ(detect_line_block_open("  :::   |"), (std::pair<bool, std::size_t>{true, 3}));
  // Each refusal breaks one rule: the marker needs a space before it, a tab does not serve as one,
  // nothing but blanks may follow the marker or stand before it, and the run needs three colons.
  EXPECT_FALSE(detect_line_block_open(":::|").first);
  EXPECT_FALSE(detect_line_block_open(":::\t|").first);
  EXPECT_FALSE(detect_line_block_open("::: ||").first);
  EXPECT_FALSE(detect_line_block_open("::: x |").first);
  EXPECT_FALSE(detect_line_block_open(":: |").first);
  EXPECT_TRUE(detect_hardbreaks_block_open("::: \\").first);
  EXPECT_TRUE(detect_quote_block_open("::: >").first);
  EXPECT_FALSE(detect_quote_block_open("::: > more").first);
}

// The four line tests run on the same lines so that their differences show. No row is both an
// opener shape and invalid opener text. Indentation rules out the shape, yet "  ::: !x" still
// counts as invalid text.
TEST(ParseColonFence, LineShapes) {
  struct Case {
    std::string line;
    bool shape;
    bool invalid_text;
    bool suppressed;
    // Length of a flush line made of colons alone, trailing blanks allowed. Runs below three are
    // reported too, and an empty line gives no value, not 0.
    std::optional<std::size_t> exact;
  };
  const Case cases[] = {
      {":::", true, false, true, 3},
      {":::  ", true, false, true, 3},
      {"  :::", false, false, false, std::nullopt},
      {"::", false, false, false, 2},
      {"  ::", false, false, false, std::nullopt},
      {":", false, false, false, 1},
      {"::: note", true, false, false, std::nullopt},
      {"::: note {.x}", true, false, false, std::nullopt},
      {"::: |", true, false, false, std::nullopt},
      {"::: > more", false, true, false, std::nullopt},
      {"  ::: !x", false, true, false, std::nullopt},
      {":::note", false, true, false, std::nullopt},
      {"", false, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_colon_fence_opener_shape(c.line), c.shape) << c.line;
    EXPECT_EQ(is_invalid_colon_fence_opener_text(c.line), c.invalid_text) << c.line;
    EXPECT_EQ(is_suppressed_colon_fence_line(c.line), c.suppressed) << c.line;
    EXPECT_EQ(exact_colon_fence_len(c.line), c.exact) << c.line;
  }
  // Bad metadata does not cost a line its opener shape, as the table row for this same text shows,
  // so the lint has to report it separately.
  EXPECT_TRUE(lint_invalid_container_metadata("::: note {.x}"));
  EXPECT_FALSE(lint_invalid_container_metadata("::: note"));
  EXPECT_FALSE(lint_invalid_container_metadata("text"));
}

TEST(ParseColonFence, OpenersInterruptParagraphs) {
  // Two blocks means that "text" ended and the new block took in "more"; a separate paragraph
  // after it would make three.
  EXPECT_EQ(parse_doc("text\n::: note\nmore").size(), 2u);
  EXPECT_EQ(parse_doc("text\n::: |\nmore").size(), 2u);
  // detect_container_open accepts an indented opener, but under an open paragraph the indented
  // line does not interrupt.
  EXPECT_EQ(parse_doc("text\n  ::: note").size(), 1u);
  // After an invalid opener text, a bare colon line stays paragraph text.
  const ast::BlockList kept = parse_doc("::: > x\n:::");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(paragraph_text(kept[0]), "::: > x\n:::");
}

}  // namespace
}  // namespace tovel::parse::colon_fence_tests
