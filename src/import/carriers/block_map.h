// The Markdown block map that carrier lifting and its validation read: one record per Markdown
// block (paragraphs, headings, quotes, code blocks, lists, items, footnote definitions, tables,
// thematic breaks), in the order the blocks open, with the containers that enclose each one.
//
// Invariants:
// - A block's container chain is represented by its innermost enclosing container (`parent`, an
//   index into the map, or `kNoParent` at the top): two chains are equal exactly when their
//   innermost containers are, so chains are compared in constant time and never copied.
// - The map is built in one pass over the CommonMark event stream; each event does constant
//   work besides appending its block, whatever the nesting depth.
// - HTML blocks make no block: carrier comment lines are HTML blocks, so the map holds only the
//   Markdown around them.
// - Every function is pure; `list_style` runs the Tovel parser on a small probe only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ast.h"

namespace tovel::import::carriers {

inline constexpr std::size_t kNoParent = std::numeric_limits<std::size_t>::max();

struct MarkdownBlock {
  std::size_t parent = kNoParent;   // innermost enclosing container block, or none
  std::size_t depth = 0;            // number of enclosing containers
  std::optional<std::string> math;  // the last display formula directly in the block
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t media = 0;  // images and display formulas directly in the block
  bool is_paragraph = false;
  bool is_ordered = false;
  bool is_item = false;
  bool captionable = false;
  bool is_container = false;
  bool has_inline = false;
};

using BlockMap = std::vector<MarkdownBlock>;

// The block map of a Markdown text (tables, footnotes, strikethrough, task lists and math on).
BlockMap markdown_blocks(std::string_view text);

// The start offsets of the containers that enclose block `index`, outermost first (the chain
// as a list; for tests and messages).
std::vector<std::size_t> parents_of(const BlockMap& blocks, std::size_t index);

// A container chain in the map's representation: the innermost container (`kNoParent` for the
// top level). The chain of a block is its `parent`.
using Chain = std::size_t;

// The container chain of byte positions: the innermost container whose range holds the
// position. Queries in ascending order cost amortised constant time; a smaller position than
// the last one asked restarts the sweep.
class ContainerIndex {
 public:
  explicit ContainerIndex(const BlockMap& blocks);
  Chain chain_at(std::size_t position);

 private:
  const BlockMap& blocks_;
  std::vector<std::size_t> containers_;  // container indexes, in map (start) order
  std::size_t next_ = 0;                 // next container not yet pushed
  std::vector<std::size_t> open_;        // containers whose range may still hold positions
  std::size_t last_position_ = 0;
};

// The container chain of one position (a fresh sweep).
Chain marker_parent(std::size_t position, const BlockMap& blocks);

// The letter style a carried list marker such as "i." or "a)" names. With `roman_first`, a
// single letter that is a roman numeral equal to `number` is read as roman first.
std::optional<ast::OrderedListType> list_style(std::string_view marker, bool roman_first,
                                               std::uint64_t number);

}  // namespace tovel::import::carriers
