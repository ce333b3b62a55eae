/*
 * Adjusts the levels and source positions of included blocks to the document they land in. Level
 * changes and position checks share one filtered block walk, in a const and a mutable form that
 * must enter the same lists. Position shifting relies on LineStarts, which scans a text once and
 * then answers where a line starts, counted in code points.
 */
#include "includes/heading_shift.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "includes/state.h"
#include "model/walk.h"

namespace tovel::includes {

namespace {

// The lists the heading walk enters: the blocks of list items, quotes, divisions, sections,
// admonitions, directives, table cells, definitions, and a figure's quote or table; not those of
// line blocks, figure groups, extension containers or block extensions.
constexpr walk::WalkFilter kHeadingLists = walk::WalkFilter{}
                                               .leave_out_inlines()
                                               .leave_out<ast::LineBlock>()
                                               .leave_out<ast::FigureGroup>()
                                               .leave_out<ast::ExtensionContainer>()
                                               .leave_out<ast::BlockExtension>();

}  // namespace

// Only Enter and Leaf steps reach the visitor, and events that carry no block are passed over.
void walk_blocks(const ast::BlockList& blocks,
                 const std::function<void(const ast::BlockNode&)>& visit) {
  walk::TreeWalk walk(blocks, {.filter = &kHeadingLists});
  while (const walk::WalkEvent* event = walk.next()) {
    if (event->step != walk::Step::Enter && event->step != walk::Step::Leaf) continue;
    if (const ast::BlockNode* block = event->block()) visit(*block);
  }
}

void walk_blocks_mut(ast::BlockList& blocks, const std::function<void(ast::BlockNode&)>& visit) {
  // The visit changes fields of the block it is given, never its child lists.
  walk::MutableTreeWalk walk(blocks, {.filter = &kHeadingLists});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    if (event->step != walk::Step::Enter && event->step != walk::Step::Leaf) continue;
    if (ast::BlockNode* block = event->block()) visit(*block);
  }
}

// The result is the smallest level itself, not a difference; turning it into a shift is left to
// the caller.
std::optional<std::int64_t> auto_shift(const ast::BlockList& blocks) {
  std::optional<std::int64_t> smallest;
  walk_blocks(blocks, [&](const ast::BlockNode& block) {
    if (const auto* heading = std::get_if<ast::Heading>(&block)) {
      if (!smallest || heading->level < *smallest) smallest = heading->level;
    }
  });
  return smallest;
}

void shift_blocks(ast::BlockList& blocks, std::int64_t shift, State& state) {
  walk_blocks_mut(blocks, [&](ast::BlockNode& block) {
    auto* heading = std::get_if<ast::Heading>(&block);
    if (heading == nullptr) return;
    const std::int64_t moved = std::int64_t{heading->level} + shift;
    // A level 5 heading moved by 3 gives 8 and becomes 6; a level 2 heading moved by -4 gives -2
    // and becomes 1. A sum of exactly 1 equals its clamped value, so it raises no warning.
    const std::int64_t clamped = moved < 2 ? 1 : std::min<std::int64_t>(moved, 6);
    if (moved != clamped) {
      state.warn(IncludeRule::HeadingClamp,
                 fmt::format("Included heading level {} was clamped to {}.", moved, clamped));
    }
    heading->level = static_cast<std::uint8_t>(clamped);
  });
}

bool doc_carries_positions(const ast::BlockList& blocks) {
  bool found = false;
  walk_blocks(blocks, [&](const ast::BlockNode& block) {
    // The visitor cannot stop the walk, so the remaining blocks are still visited after the first
    // hit.
    if (ast::block_pos(block)) found = true;
  });
  return found;
}

LineStarts::LineStarts(std::string_view text) {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // UTF-8 continuation bytes have the top bits 10 and are not counted, so each code point counts
    // once, at its first byte.
    if ((c & 0xC0) != 0x80) ++count;
    // A CR directly before an LF is skipped so that the pair makes one break, recorded at the LF.
    // For "a\r\nb\nc" the table holds 3 and 5, and the length is 6.
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      after_break_.push_back(count);
    }
  }
  length_ = count;
}

std::uint64_t LineStarts::at(std::uint64_t line) const {
  if (line < 2) return 0;
  if (line - 1 > after_break_.size()) return length_;
  return after_break_[line - 2];
}

std::uint64_t line_start_offset(std::string_view text, std::uint64_t line) {
  return LineStarts(text).at(line);
}

void ShiftPositions::position_slot(ast::OptPos& pos) {
  if (!pos) return;
  // The old lines are saved because the fragment's table is asked in fragment coordinates, while
  // the full text's table needs the shifted lines.
  const std::uint64_t old_start = pos->start_line;
  const std::uint64_t old_end = pos->end_line;
  pos->start_line += line_shift_;
  pos->end_line += line_shift_;
  // Unsigned arithmetic wraps, so the difference comes out right whichever side is larger.
  pos->start_offset += full_.at(pos->start_line) - fragment_.at(old_start);
  pos->end_offset += full_.at(pos->end_line) - fragment_.at(old_end);
}

}  // namespace tovel::includes
