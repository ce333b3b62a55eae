/*
 * Exercises the block parser from text to the resulting block list: paragraph splitting, thematic
 * breaks, abbreviations, the nesting cap, extension answers, titles and source-line stamps. Two
 * small extensions, handed over by pointer in Options, let a test inject a chosen block or make
 * the parse throw. NESTING_DEPTH is shared state that the parser reads, so tests preset it through
 * a SlotGuard before parsing and check it again afterwards. The last test repeats the main paths
 * with large input on a small stack.
 */
#include "parse/block/block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/extension.h"
#include "base/panic.h"
#include "parse/scan/slots.h"
#include "parse/block/definition_regions.h"
#include "parse/driver.h"
#include "parse_test_support.h"
#include "base/slot_guard.h"
#include "test_support.h"

namespace tovel::parse::block_tests {
namespace {

using testing::paragraph_text;
using testing::parse_doc;

TEST(ParseBlocks, BlankLinesSeparateParagraphs) {
  // A line holding just a space and a tab separates paragraphs like an empty one, and the trailing
  // blank lines add no empty paragraph.
  const ast::BlockList blocks = parse_doc("one\ntwo\n \t\nthree\n\n\n");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(paragraph_text(blocks[0]), "one\ntwo");
  EXPECT_EQ(paragraph_text(blocks[1]), "three");
  EXPECT_TRUE(parse_doc("").empty());
  EXPECT_TRUE(parse_doc("\n").empty());
  EXPECT_TRUE(parse_doc(" \n\t\n").empty());
}

TEST(ParseBlocks, ThematicBreaks) {
  struct Case {
    std::string line;
    bool is_break;
    std::optional<char32_t> marker;
  };
  // A break needs at least three equal markers with nothing before or between them; trailing
  // spaces and tabs are allowed. The dash is reported as no marker, while the star and underscore
  // are recorded.
  const Case cases[] = {
      {"---", true, std::nullopt},  {"***", true, U'*'},    {"___", true, U'_'},
      {"-----  \t", true, std::nullopt},
      {"- - -", false, std::nullopt}, {"--", false, std::nullopt}, {"***x", false, std::nullopt},
      {"*** *", false, std::nullopt}, {"*-*", false, std::nullopt}, {" ---", false, std::nullopt},
  };
  for (const Case& c : cases) {
    const ast::BlockList blocks = parse_doc(c.line);
    // Lines that are not breaks must still give one block, which also makes blocks[0] valid below.
    ASSERT_EQ(blocks.size(), 1u) << c.line;
    const auto* rule = std::get_if<ast::ThematicBreak>(&blocks[0]);
    EXPECT_EQ(rule != nullptr, c.is_break) << c.line;
    if (rule != nullptr) {
      EXPECT_EQ(rule->marker, c.marker) << c.line;
      EXPECT_FALSE(rule->attrs.has_value());
    }
  }
}

TEST(ParseBlocks, AbbreviationDefinitionsOnlyAtDocumentLevel) {
  const ast::BlockList blocks = parse_doc("*[HTML]: Hyper Text  \npara");
  ASSERT_EQ(blocks.size(), 2u);
  const auto* def = std::get_if<ast::AbbreviationDef>(&blocks[0]);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->abbr, "HTML");
  // The two trailing spaces are trimmed, and the definition ends at its line without needing a
  // blank line before para.
  EXPECT_EQ(def->expansion, "Hyper Text");
  EXPECT_EQ(paragraph_text(blocks[1]), "para");

  const ast::BlockList nested = testing::parse_nested_text("*[HTML]: Hyper Text", Options());
  ASSERT_EQ(nested.size(), 1u);
  EXPECT_EQ(paragraph_text(nested[0]), "*[HTML]: Hyper Text");
}

TEST(ParseBlocks, NestingCapTurnsTheListIntoOneParagraph) {
  // Starting at the cap makes the outermost list of parse_doc the one that is over the limit, so
  // no deeply nested input is needed.
  SlotGuard<std::size_t> depth(NESTING_DEPTH, kNestingCap);
  ast::BlockList blocks = parse_doc("  # not a heading\n\n---\n  last");
  ASSERT_EQ(blocks.size(), 1u);
  // Every remaining line, blank ones included, unchanged.
  EXPECT_EQ(paragraph_text(blocks[0]), "  # not a heading\n\n---\n  last");
  EXPECT_EQ(NESTING_DEPTH, kNestingCap);

  // Text with nothing but blank lines gives no block even at the cap, rather than a paragraph of
  // whitespace.
  EXPECT_TRUE(parse_doc("\n  \n").empty());
  EXPECT_EQ(NESTING_DEPTH, kNestingCap);

  // One level below the cap a block list still parses; the depth comes back.
  NESTING_DEPTH = kNestingCap - 1;
  blocks = parse_doc("a\n\n---");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ast::ThematicBreak>(blocks[1]));
  EXPECT_EQ(NESTING_DEPTH, kNestingCap - 1);
}

TEST(ParseBlocks, OverCapParagraphHasPositions) {
  SlotGuard<std::size_t> depth(NESTING_DEPTH, kNestingCap);
  Options options;
  options.positions = true;
  const ast::BlockList blocks = parse_doc("x\ny\n\n", options);
  ASSERT_EQ(blocks.size(), 1u);
  const auto& paragraph = std::get<ast::Paragraph>(blocks[0]);
  ASSERT_TRUE(paragraph.pos.has_value());
  EXPECT_EQ(paragraph.pos->start_line, 1u);
  EXPECT_EQ(paragraph.pos->end_line, 3u);
}

// A matcher that claims lines starting with "@" and builds whatever the test asks for.
class ClaimingExtension final : public extension::TovelExtension {
 public:
  // The line count is handed back unchecked on a match, so a test can answer with zero or with
  // more lines than exist.
  ClaimingExtension(std::size_t lines, ast::BlockNode block)
      : lines_(lines), block_(std::move(block)) {}
  std::string_view name() const override { return "claiming"; }
  std::optional<extension::BlockMatch> match_block(
      std::span<const std::string_view> lines, std::size_t index,
      const extension::MatcherContext& context) const override {
    ++calls;
    if (!lines[index].starts_with('@')) return std::nullopt;
    // The method is const, so the block is copied out and the same extension can match repeatedly.
    return extension::BlockMatch{block_, lines_};
  }
  // Counts calls that end without a match too; mutable because match_block is const.
  mutable int calls = 0;

 private:
  std::size_t lines_;
  ast::BlockNode block_;
};

TEST(ParseBlocks, ExtensionAnswersMustConsumeLinesWithinTheList) {
  ast::CodeBlock code;
  code.content = "claimed";
  ClaimingExtension none(0, ast::BlockNode(code));
  ClaimingExtension too_many(4, ast::BlockNode(code));
  ClaimingExtension two(2, ast::BlockNode(code));
  Options options;
  // Extensions are asked in this order. At "@a" the answer of 0 lines consumes nothing and 4
  // exceeds the 3 available, so both are passed over and the third one takes "@a" and "@b". The
  // pointers refer to locals that must outlive the parse.
  options.extensions = {&none, &too_many, &two};

  const ast::BlockList blocks = parse_doc("@a\n@b\n@c", options);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(std::get<ast::CodeBlock>(blocks[0]).content, "claimed");
  // Two lines remain for the last "@c": the answers of 3 and 2 lines reach past the end.
  EXPECT_EQ(paragraph_text(blocks[1]), "@c");
  // Asked once at "@a" and once at "@c"; "@b" was consumed by the match and is not offered.
  EXPECT_EQ(none.calls, 2);
}

TEST(ParseBlocks, CodeBlockTitleBecomesAnAttribute) {
  ast::CodeBlock titled;
  titled.header = std::string("main.rs");
  ast::CodeBlock has_title = titled;
  // The odd casing checks that an existing title is found regardless of case; otherwise a second
  // key would appear and the size below would be 2.
  has_title.attrs.emplace().key_values["TiTlE"] = "own";

  ClaimingExtension first(1, ast::BlockNode(titled));
  Options options;
  options.extensions = {&first};
  ast::BlockList blocks = parse_doc("@", options);
  // This reference points into blocks and dangles once blocks is assigned again below.
  const auto& code = std::get<ast::CodeBlock>(blocks[0]);
  EXPECT_EQ(code.attrs->key_values.at("title"), "main.rs");
  EXPECT_TRUE(code.attrs->order.empty());  // no slot: the title was not written as attribute
  EXPECT_EQ(*code.header, "main.rs");

  ClaimingExtension second(1, ast::BlockNode(has_title));
  options.extensions = {&second};
  blocks = parse_doc("@", options);
  EXPECT_EQ(std::get<ast::CodeBlock>(blocks[0]).attrs->key_values.size(), 1u);

  // A figure with its own title drops the code block's fence title.
  ast::Figure figure;
  figure.target = ast::FigureTarget(titled);
  figure.attrs.emplace().key_values["title"] = "fig";
  ClaimingExtension third(1, ast::BlockNode(figure));
  options.extensions = {&third};
  blocks = parse_doc("@", options);
  const auto& target = std::get<ast::CodeBlock>(*std::get<ast::Figure>(blocks[0]).target);
  // The title is dropped altogether: neither left in the header nor moved into the code block's
  // attributes.
  EXPECT_FALSE(target.header.has_value());
  EXPECT_FALSE(target.attrs.has_value());
}

TEST(ParseBlocks, SourceLinesStampBlocks) {
  Options options;
  options.source_lines = true;
  const ast::BlockList blocks = parse_doc("\n*[A]: b\npara\n\n---", options);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_FALSE(std::get<ast::AbbreviationDef>(blocks[0]).pos.has_value());
  const auto& paragraph = std::get<ast::Paragraph>(blocks[1]);
  EXPECT_EQ(paragraph.attrs->key_values.at("data-source-line"), "3");
  EXPECT_EQ(paragraph.attrs->order.back(), ast::AttrSlot::key("data-source-line"));
  EXPECT_FALSE(paragraph.pos.has_value());  // source lines alone give no positions
  EXPECT_EQ(std::get<ast::ThematicBreak>(blocks[2]).attrs->key_values.at("data-source-line"),
            "5");

  ast::Attrs attrs;
  attrs.key_values["data-source-line"] = "9";
  // A value already present wins over the stamp, and no order slot is added for it.
  stamp_source_line_attr(attrs, 3);
  EXPECT_EQ(attrs.key_values.at("data-source-line"), "9");
  EXPECT_TRUE(attrs.order.empty());
}

TEST(ParseBlocks, LastBlockStartIsReported) {
  const ReachedBlocks reached =
      testing::parse_body("a\n\nb\nc\n\n", Options(), {.level = testing::BodyLevel::Nested});
  // Index 2, counted from 0, is the line of b. Neither its continuation c nor the trailing blank
  // line moves it.
  EXPECT_EQ(reached.last_block_start, 2u);
  EXPECT_FALSE(reached.caption_start.has_value());
}

// A matcher that stops the engine, to check what the parser restores while unwinding.
class PanickingExtension final : public extension::TovelExtension {
 public:
  std::string_view name() const override { return "panicking"; }
  std::optional<extension::BlockMatch> match_block(
      std::span<const std::string_view> lines, std::size_t index,
      const extension::MatcherContext& context) const override {
    // Needs no return value, since panic leaves by throwing; the test below sees it as
    // EngineDefect.
    panic("stop here");
  }
};

TEST(ParseBlocks, CellsAreRestoredWhenAParseUnwinds) {
  PanickingExtension stop;
  Options options;
  options.extensions = {&stop};
  // A nonzero start value tells restoring the old depth apart from merely resetting it to 0.
  SlotGuard<std::size_t> depth(NESTING_DEPTH, 17);
  EXPECT_THROW(parse_doc("x", options), EngineDefect);
  EXPECT_EQ(NESTING_DEPTH, 17u);
  EXPECT_THROW(testing::probe_document("x", options), EngineDefect);
  EXPECT_FALSE(PROBING);
  EXPECT_FALSE(definition_regions::PAUSED);
  EXPECT_EQ(NESTING_DEPTH, 17u);
}

TEST(ParseBlocks, LongDocumentOnASmallStack) {
  std::string text;
  // Every third line is blank, so 20000 rounds give 6666 two-line paragraphs plus a final one from
  // the last two rounds, 6667 in all. The long line of x below makes 6668.
  for (int i = 0; i < 20000; ++i) text += i % 3 == 2 ? "\n" : "line of text\n";
  text += "\n" + std::string(100000, 'x');
  for (int i = 0; i < 2000; ++i) {
    // Each repeat is expected to add five blocks, hence 2000 * 5 in the totals.
    text += "\n\n{#a\n.b}\n# Head\n%%%\nc\n%%%\n~~~rs\ncode\n~~~\n^ Caption\n---\n%% note";
  }
  // With this many lines and blocks, recursion per line or per block would exhaust the stack, so
  // the parser has to loop over them.
  tovel::testing::run_on_small_stack([&] {
    Options options;
    options.positions = true;
    options.source_lines = true;
    const ast::BlockList blocks = parse_doc(text, options);
    EXPECT_EQ(blocks.size(), 6668u + 2000u * 5u);
    // Close to the nesting cap, the block list and its paragraphs still fit.
    SlotGuard<std::size_t> depth(NESTING_DEPTH, kNestingCap - 1);
    EXPECT_EQ(parse_doc(text, options).size(), 6668u + 2000u * 5u);
    NESTING_DEPTH = kNestingCap;
    // At the cap the same text collapses into a single paragraph, which must not cost stack by its
    // length either.
    EXPECT_EQ(parse_doc(text, options).size(), 1u);
  });
}

}  // namespace
}  // namespace tovel::parse::block_tests
