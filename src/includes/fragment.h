// Choosing part of an included file: a range of its lines, cut from the text before the
// child parse, or one section of the parsed child (a heading with what follows it up to the
// next heading at or above its level, or one block carrying an id).
//
// Invariants:
// - A line range never sizes an allocation: the slice is a stretch of the text found by one
//   scan, whatever the numbers.
// - Section names compare byte for byte; a heading's key is its id when it has one (the id the
//   parser gave it included), else the slug of its text.
// - The searches recurse once per nesting level of the child document, which the parser's
//   nesting cap bounds.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ast.h"

namespace tovel::includes {

// Lines `first` to `last` (from 1, inclusive; first 0 counts as 1) of the text, split at line
// feeds (a final line feed adds no line; carriage returns stay), joined by line feeds; empty
// when the range holds no line.
std::string_view slice_lines(std::string_view text, std::uint64_t first, std::uint64_t last);

// The child block lists of a block, in order, as the section search enters them.
std::vector<std::span<const ast::BlockNode>> block_sequences(const ast::BlockNode& block);

// Depth first, pre-order: the list that holds the first block matching `matches`, and its
// index there.
std::optional<std::pair<std::span<const ast::BlockNode>, std::size_t>> first_block(
    std::span<const ast::BlockNode> blocks,
    const std::function<bool(const ast::BlockNode&)>& matches);

// Copies of the section's blocks: the heading keyed `section` and its section, else the one
// block (no heading or definition) whose id is `section`; none when neither exists.
std::optional<ast::BlockList> select_fragment(const ast::BlockList& blocks,
                                              std::string_view section);

}  // namespace tovel::includes
