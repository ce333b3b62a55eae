// Fence closer indexes over the lines of one colon container.
//
// A container's lines are parsed later through any number of views, each a window of them.
// The index is built once per container and shared by all its views, so that a closer
// question can be limited to one view's range: a range-maximum segment tree of code closer
// runs per fence character, and sorted line lists of comment fences per run.
//
// Invariants:
// - `leaves` is the smallest power of two not below the line count (1 for zero or one line);
//   `tree` has 2 * `leaves` nodes; node `leaves` + k is line k; node k (1 <= k < leaves) holds
//   the per-character maximum of nodes 2k and 2k + 1; node 1 covers every line.
// - Closer-shaped lines follow the block list indexes' rule (any indentation, any run), or
//   the stricter indentation rule the index was built for.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "parse/block/fence_closers.h"

namespace tovel::parse {

class ScopedFenceClosers {
 public:
  explicit ScopedFenceClosers(std::span<const std::string_view> lines,
                              CloserRule rule = CloserRule::kAnyIndent);

  // Whether a comment fence line of exactly run `run` lies in lines [a, b).
  bool comment_in(std::size_t a, std::size_t b, std::size_t run) const;

  // Whether a closer-shaped line of `fence` with run `n` or more lies in lines [a, b).
  bool code_in(std::size_t a, std::size_t b, char fence, std::size_t n) const;

  std::size_t leaves() const noexcept { return leaves_; }

 private:
  // Per node: the largest backtick run and the largest tilde run of its range.
  std::vector<std::array<std::size_t, 2>> tree_;
  std::unordered_map<std::size_t, std::vector<std::size_t>> comment_closers_;
  std::size_t leaves_ = 1;
};

}  // namespace tovel::parse
