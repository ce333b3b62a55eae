/*
 * Checks the ways into the block parser that carry more than plain text: mapped source with its
 * own line numbers, nested text, and a probe that reports where blocks start. The results are
 * compared with the origins given for the source lines. Parser state lives in shared cells such as
 * UNTERMINATED_SOURCE_LINE and PROBING, so the tests also read those after a call to see that it
 * left them as it found them.
 */
#include "parse_entry.h"

#include <gtest/gtest.h>

#include "parse/scan/slots.h"
#include "parse/block/definition_regions.h"
#include "parse/driver.h"
#include "parse_test_support.h"
#include "base/slot_guard.h"

namespace tovel::parse::block_entry_tests {
namespace {

using testing::paragraph_text;

// A wrong index or block kind throws instead of returning. The reference points into the list,
// which must outlive it.
const ast::Paragraph& paragraph_at(const ast::BlockList& blocks, std::size_t i) {
  return std::get<ast::Paragraph>(blocks.at(i));
}

TEST(ParseBlockEntry, MappedSourceKeepsItsLineMap) {
  MappedSource source;
  source.text = "  alpha\nbeta\n\ngamma";
  source.line_origins = {10, 11, std::nullopt, 20};
  source.line_columns = {4, 0, std::nullopt, 2};
  Options options;
  options.positions = true;
  const ast::BlockList blocks =
      testing::parse_mapped_body(source, options, testing::BodyLevel::Document);
  ASSERT_EQ(blocks.size(), 2u);
  const ast::Pos& first = *paragraph_at(blocks, 0).pos;
  EXPECT_EQ(first.start_line, 10u);
  EXPECT_EQ(first.end_line, 11u);
  // Columns count from 1 and add the line's own offset: 4 taken off, 2 leading spaces, so alpha
  // starts at 7. The end lies one past the last character: beta has offset 0 and 4 characters,
  // giving 5.
  EXPECT_EQ(first.start_column, 7u);
  EXPECT_EQ(first.end_column, 5u);
  const ast::Pos& second = *paragraph_at(blocks, 1).pos;
  EXPECT_EQ(second.start_line, 20u);
  EXPECT_EQ(second.start_column, 3u);

  // Without positions the same source gives no positions, and line numbers only when source
  // lines are asked for.
  options.positions = false;
  EXPECT_FALSE(
      paragraph_at(testing::parse_mapped_body(source, options, testing::BodyLevel::Document), 0)
          .pos);
  options.source_lines = true;
  const ast::BlockList stamped =
      testing::parse_mapped_body(source, options, testing::BodyLevel::Document);
  // The stamp carries the mapped origin 20, not gamma's local line number 4.
  EXPECT_EQ(paragraph_at(stamped, 1).attrs->key_values.at("data-source-line"), "20");
}

TEST(ParseBlockEntry, UnterminatedLineKeepsAnchorsOnlyForTheDocument) {
  SlotGuard<std::optional<std::uint64_t>> unterminated(UNTERMINATED_SOURCE_LINE, 2);
  MappedSource source;
  source.text = "a\nb";
  source.line_origins = {1, 2};
  Options options;
  const ast::BlockList blocks =
      testing::parse_mapped_body(source, options, testing::BodyLevel::Document);
  EXPECT_EQ(paragraph_text(blocks[0]), "a\nb");
  EXPECT_FALSE(paragraph_at(blocks, 0).pos);  // anchors without positions give no span

  // A re-parse of plain text clears the marker for its length and puts it back.
  EXPECT_FALSE(paragraph_at(testing::parse_nested_text("x", options), 0).pos);
  options.positions = true;
  const ast::BlockList positioned = testing::parse_nested_text("x\ny", options);
  EXPECT_EQ(paragraph_at(positioned, 0).pos->end_line, 2u);
  EXPECT_EQ(UNTERMINATED_SOURCE_LINE, 2u);
}

TEST(ParseBlockEntry, ProbeSetsAndRestoresItsCells) {
  // Both flags must be clear beforehand, or the checks after the probe would prove nothing about
  // restoring.
  ASSERT_FALSE(PROBING);
  ASSERT_FALSE(definition_regions::PAUSED);
  const ReachedBlocks reached = testing::probe_document("*[A]: b\n\npara", Options());
  ASSERT_EQ(reached.blocks.size(), 2u);  // document level: the abbreviation is recognised
  EXPECT_TRUE(std::holds_alternative<ast::AbbreviationDef>(reached.blocks[0]));
  EXPECT_EQ(reached.last_block_start, 2u);
  EXPECT_FALSE(PROBING);
  EXPECT_FALSE(definition_regions::PAUSED);
  EXPECT_EQ(NESTING_DEPTH, 0u);
}

}  // namespace
}  // namespace tovel::parse::block_entry_tests
