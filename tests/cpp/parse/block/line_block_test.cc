#include "parse/block/line_block.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "parse/block/definition_regions.h"
#include "parse/block/verse_whitespace.h"
#include "parse_inline_test_support.h"
#include "parse_test_support.h"

namespace tovel::parse::line_block_tests {
namespace {

using testing::describe;
using testing::parse_doc;

const ast::LineBlock& verse_at(const ast::BlockList& blocks, std::size_t i = 0) {
  static const ast::LineBlock kEmpty;
  if (i >= blocks.size() || !std::holds_alternative<ast::LineBlock>(blocks[i])) {
    ADD_FAILURE() << "block " << i << " is not a line block";
    return kEmpty;
  }
  return std::get<ast::LineBlock>(blocks[i]);
}

// The described inlines of each stanza.
std::vector<std::string> stanzas(const ast::LineBlock& block) {
  std::vector<std::string> out;
  for (const ast::BlockNode& child : block.children) {
    const auto* paragraph = std::get_if<ast::Paragraph>(&child);
    out.push_back(paragraph != nullptr ? describe(paragraph->children) : "not a paragraph");
  }
  return out;
}

std::vector<std::string> stanzas_of(std::string_view text, const Options& options = Options()) {
  return stanzas(verse_at(parse_doc(text, options)));
}

using Texts = std::vector<std::string>;

ast::Pos pos_or_zero(const ast::OptPos& pos) { return pos ? *pos : ast::Pos(); }

Options with_positions() {
  Options options;
  options.positions = true;
  return options;
}

TEST(ParseLineBlock, StanzasOfHardBrokenLines) {
  const ast::BlockList blocks =
      parse_doc("::: |\nroses are red\nviolets are blue\n\nsugar is sweet\n:::\nafter");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(stanzas(verse_at(blocks)),
            (Texts{"\"roses are red\" hb \"violets are blue\"", "\"sugar is sweet\""}));
  EXPECT_EQ(testing::paragraph_text(blocks[1]), "after");
  // A backslash at a line end gives the same single break.
  EXPECT_EQ(stanzas_of("::: |\na\\\nb\n:::"), (Texts{"\"a\" hb \"b\""}));
}

TEST(ParseLineBlock, WhereTheBlockEnds) {
  struct Case {
    const char* text;
    Texts stanzas;
    std::size_t blocks;
  };
  const Case cases[] = {
      // Longer runs and indented fences are verse lines.
      {"::: |\na\n::::\n  :::\nb\n:::\nc", {"\"a\" hb \"::::\" hb nbsp nbsp \":::\" hb \"b\""}, 2},
      // Trailing blanks after the closing run are fine.
      {"::: |\na\n:::  \nc", {"\"a\""}, 2},
      // Without a closing fence the block takes every remaining line.
      {"::: |\na\n\n# not a heading", {"\"a\"", "\"# not a heading\""}, 1},
      // A fence line inside a code fence opened within the verse does not close it; the code
      // fence lines themselves are verse text.
      {"::: |\n```\n:::\n```\n:::\nc", {"code(\n:::\n)"}, 2},
      // Runs of blank lines give one boundary; only blank lines give no stanza.
      {"::: |\na\n\n\n\nb\n:::", {"\"a\"", "\"b\""}, 1},
      {"::: |\n\n  \n:::", {}, 1},
      {"::: |", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ast::BlockList blocks = parse_doc(c.text);
    EXPECT_EQ(blocks.size(), c.blocks);
    EXPECT_EQ(stanzas(verse_at(blocks)), c.stanzas);
  }
}

TEST(ParseLineBlock, KeptSpacing) {
  const std::string nul(1, '\0');
  struct Case {
    std::string line;
    std::string expanded;
  };
  const Case cases[] = {
      {"  ab", nul + nul + "ab"},             // leading spaces are kept
      {"a  b", "a" + nul + nul + "b"},        // so are repeated inner spaces
      {"a b", "a b"},                         // one space between words stays a space
      {"a\tb", "a" + nul + nul + nul + "b"},  // a tab after one character reaches column 4
      {"abc\tb", "abc b"},                    // a tab that moves one column is one space
      {"a ", "a"},                            // one trailing space goes
      {"a  ", "a" + nul + nul},               // two are kept
      {" a", nul + "a"},                      // a single leading space is kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(expand_line_block_ws(c.line, nullptr), c.expanded);
  }
  // The map ties each output character to its source character; tab runs are inexact.
  VerseColumnMap map;
  EXPECT_EQ(expand_line_block_ws("\xC3\xA9\tb  c", &map),
            "\xC3\xA9" + nul + nul + nul + "b" + nul + nul + "c");
  EXPECT_EQ(map, (VerseColumnMap{{true, 0},
                                 {false, 1},
                                 {false, 2},
                                 {false, 3},
                                 {true, 2},
                                 {true, 3},
                                 {true, 4},
                                 {true, 5},
                                 {true, 6}}));

  // The parsed stanza shows the kept spaces as no-break spaces.
  EXPECT_EQ(stanzas_of("::: |\n  two  spaces \n:::"),
            (Texts{"nbsp nbsp \"two\" nbsp nbsp \"spaces\""}));
}

TEST(ParseLineBlock, CommentLines) {
  struct Case {
    const char* text;
    Texts stanzas;
  };
  const Case cases[] = {
      {"::: |\n%% note\n:::", {"comment(note)"}},
      {"::: |\n%%\n:::", {"comment()"}},
      {"::: |\n%%x  \n:::", {"comment(x)"}},
      {"::: |\n%%%\n:::", {"comment(%)"}},
      {"::: |\na\n%% note\nb\n:::", {"\"a\" hb comment(note) hb \"b\""}},
      {"::: |\na\n%% end\n:::", {"\"a\" hb comment(end)"}},
      // A comment marker indented further than the opener is verse text.
      {"::: |\n  %% x\n:::", {"nbsp nbsp \"%% x\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(stanzas_of(c.text), c.stanzas);
  }
}

TEST(ParseLineBlock, CodeSpansKeepTheirLineFeeds) {
  // An unclosed code span keeps the line feeds of the lines it runs over.
  EXPECT_EQ(stanzas_of("::: |\na `b\nc\n:::"), (Texts{"\"a \" code(b\nc)"}));
  // A comment line inside a multi-line code span follows the span, and the comments after
  // it keep their places.
  EXPECT_EQ(stanzas_of("::: |\nx `p\n%% inside\nq` y\n%% after\nz\n:::"),
            (Texts{"\"x \" code(p\n\nq) comment(inside) \" y\" hb comment(after) hb \"z\""}));
}

TEST(ParseLineBlock, Positions) {
  const ast::BlockList blocks = parse_doc("::: |\n  ab\ncd\n%% c\n\nef\n:::", with_positions());
  const ast::LineBlock& block = verse_at(blocks);
  EXPECT_EQ(pos_or_zero(block.pos), (ast::Pos{1, 7, 1, 4, 0, 0, {}}));
  ASSERT_EQ(block.children.size(), 2u);
  const auto& first = std::get<ast::Paragraph>(block.children[0]);
  // The paragraph starts where its first line's text (kept spaces included) starts and ends
  // with its last line.
  EXPECT_EQ(pos_or_zero(first.pos), (ast::Pos{2, 4, 1, 5, 0, 0, {}}));
  ASSERT_EQ(describe(first.children), "nbsp nbsp \"ab\" hb \"cd\" hb comment(c)");
  // Kept spaces stand for their own source columns.
  EXPECT_EQ(pos_or_zero(std::get<ast::NonBreakingSpace>(first.children[0]).pos),
            (ast::Pos{2, 2, 1, 2, 0, 0, {}}));
  EXPECT_EQ(pos_or_zero(std::get<ast::Text>(first.children[2]).pos),
            (ast::Pos{2, 2, 3, 5, 0, 0, {}}));
  // A break runs from the end of its line to the start of the next.
  EXPECT_EQ(pos_or_zero(std::get<ast::HardBreak>(first.children[3]).pos),
            (ast::Pos{2, 3, 5, 1, 0, 0, {}}));
  EXPECT_EQ(pos_or_zero(std::get<ast::HardBreak>(first.children[5]).pos),
            (ast::Pos{3, 4, 3, 1, 0, 0, {}}));
  EXPECT_EQ(pos_or_zero(std::get<ast::Comment>(first.children[6]).pos),
            (ast::Pos{4, 4, 1, 5, 0, 0, {}}));
  const auto& second = std::get<ast::Paragraph>(block.children[1]);
  EXPECT_EQ(pos_or_zero(second.pos), (ast::Pos{6, 6, 1, 3, 0, 0, {}}));

  // Without positions nothing is positioned and comments still land in place.
  const ast::BlockList plain = parse_doc("::: |\na\n%% c\nb\n:::");
  const auto& paragraph = std::get<ast::Paragraph>(verse_at(plain).children[0]);
  EXPECT_FALSE(paragraph.pos);
  EXPECT_EQ(describe(paragraph.children), "\"a\" hb comment(c) hb \"b\"");
  EXPECT_FALSE(std::get<ast::HardBreak>(paragraph.children[1]).pos);
}

TEST(ParseLineBlock, VerseInsideAQuoteBlockReadsItsBodysAnchors) {
  const ast::BlockList blocks =
      parse_doc("::: >\n:::: |\nab  c\n%% n\n::::\n:::", with_positions());
  const auto& quote = std::get<ast::BlockQuote>(blocks.at(0));
  const ast::LineBlock& block = verse_at(quote.children);
  EXPECT_EQ(pos_or_zero(block.pos), (ast::Pos{2, 5, 1, 5, 0, 0, {}}));
  const auto& paragraph = std::get<ast::Paragraph>(block.children.at(0));
  ASSERT_EQ(describe(paragraph.children), "\"ab\" nbsp nbsp \"c\" hb comment(n)");
  EXPECT_EQ(pos_or_zero(std::get<ast::Text>(paragraph.children[3]).pos),
            (ast::Pos{3, 3, 5, 6, 0, 0, {}}));
  EXPECT_EQ(pos_or_zero(std::get<ast::Comment>(paragraph.children[5]).pos),
            (ast::Pos{4, 4, 1, 5, 0, 0, {}}));
}

TEST(ParseLineBlock, SourceLinesStampEachStanza) {
  Options options;
  options.source_lines = true;
  const ast::BlockList blocks = parse_doc("\n::: |\na\n\nb\n:::", options);
  const ast::LineBlock& block = verse_at(blocks);
  ASSERT_TRUE(block.attrs);
  EXPECT_EQ(block.attrs->key_values.at("data-source-line"), "2");
  ASSERT_EQ(block.children.size(), 2u);
  EXPECT_EQ(std::get<ast::Paragraph>(block.children[0]).attrs->key_values.at("data-source-line"),
            "3");
  EXPECT_EQ(std::get<ast::Paragraph>(block.children[1]).attrs->key_values.at("data-source-line"),
            "5");
}

TEST(ParseLineBlock, RecordingMarksTheLinesItOwns) {
  using definition_regions::VerseLine;
  Options options;
  options.source_lines = true;
  definition_regions::VerseRecorder recorder(std::vector<VerseLine>(7, VerseLine::kNone));
  const ast::BlockList blocks = parse_doc("x\n\n::: |\n[a]: b\n\n:::\ny", options);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_TRUE(verse_at(blocks, 1).children.empty());
  EXPECT_EQ(testing::paragraph_text(blocks[2]), "y");
  EXPECT_EQ(recorder.take(),
            (std::vector<VerseLine>{VerseLine::kNone, VerseLine::kNone, VerseLine::kOpener,
                                    VerseLine::kInside, VerseLine::kInside, VerseLine::kInside,
                                    VerseLine::kNone}));

  // Verse inside a quote block is reached and marked as well.
  definition_regions::VerseRecorder nested(std::vector<VerseLine>(5, VerseLine::kNone));
  parse_doc("::: >\n:::: |\n[a]: b\n::::\n:::", options);
  EXPECT_EQ(nested.take(),
            (std::vector<VerseLine>{VerseLine::kNone, VerseLine::kOpener, VerseLine::kInside,
                                    VerseLine::kInside, VerseLine::kNone}));
}

}  // namespace
}  // namespace tovel::parse::line_block_tests
