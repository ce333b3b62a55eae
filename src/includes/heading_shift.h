// Fitting included content where it lands: its headings move to the depth of the include site
// (with a clamp to levels 1 to 6), the positions of a line-range fragment move into the whole
// file's coordinates, and included positions get the included file's name.
//
// Invariants:
// - `walk_blocks` visits blocks in pre-order through one fixed descent (list items, quote,
//   div, section, admonition and directive bodies, cell blocks, definitions, a figure's quote
//   or table target); line blocks, figure groups, block extensions and extension containers
//   are not entered. It keeps its place on an explicit stack.
// - Levels, shifts and their sums are signed 64-bit: no shift the directive grammar allows,
//   nested any number of times, overflows; a heading's level never leaves 1 to 6.
// - Both visitors only touch positions that are present; columns are left as they are. A
//   position that already names a file (content of a nested include) keeps it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "model/ast.h"
#include "model/walk_slots.h"

namespace tovel::includes {

struct State;

// Calls `visit` on every block of the list and of the lists below it, in pre-order.
void walk_blocks(const ast::BlockList& blocks,
                 const std::function<void(const ast::BlockNode&)>& visit);
void walk_blocks_mut(ast::BlockList& blocks, const std::function<void(ast::BlockNode&)>& visit);

// The smallest heading level in the fragment, or none without headings.
std::optional<std::int64_t> auto_shift(const ast::BlockList& blocks);

// Moves every heading of the fragment by `shift`, clamping to 1..6 with an
// "include-heading-clamp" warning for the state's current file.
void shift_blocks(ast::BlockList& blocks, std::int64_t shift, State& state);

// Whether any block of the list (as `walk_blocks` reaches them) has a position.
bool doc_carries_positions(const ast::BlockList& blocks);

// The code point offset at which a line (from 1) starts; LF, CR LF and a lone CR end a line.
// Lines below 2 start at 0; a line past the end starts at the text's length.
std::uint64_t line_start_offset(std::string_view text, std::uint64_t line);

// The offsets `line_start_offset` gives, for one text, answered from a table.
class LineStarts {
 public:
  explicit LineStarts(std::string_view text);
  std::uint64_t at(std::uint64_t line) const;

 private:
  std::vector<std::uint64_t> after_break_;  // the offset after each line break, in order
  std::uint64_t length_ = 0;                // code points in the text
};

// Moves the positions of a fragment parsed from a line range into the coordinates of the
// whole file: lines by `line_shift`, offsets re-based onto the same lines of the whole text.
class ShiftPositions {
 public:
  ShiftPositions(std::string_view full_text, std::string_view fragment_text,
                 std::uint64_t line_shift)
      : full_(full_text), fragment_(fragment_text), line_shift_(line_shift) {}

  // Every position of the blocks and of everything below them.
  void blocks(ast::BlockList& list) { walk::visit_slots_of(list, *this); }
  void position_slot(ast::OptPos& pos);
  void attributes(ast::OptAttrs& /*attrs*/, bool /*on_inline*/) {}

 private:
  LineStarts full_;
  LineStarts fragment_;
  std::uint64_t line_shift_;
};

// Gives every position that names no file yet the included file's name.
class Stamp {
 public:
  explicit Stamp(ast::SourceFile file) : file_(std::move(file)) {}

  // Every position of the blocks and of everything below them.
  void blocks(ast::BlockList& list) { walk::visit_slots_of(list, *this); }
  void position_slot(ast::OptPos& pos) {
    if (pos && !pos->file) pos->file = file_;
  }
  void attributes(ast::OptAttrs& /*attrs*/, bool /*on_inline*/) {}

 private:
  ast::SourceFile file_;
};

}  // namespace tovel::includes
