// What the doubling benchmarks share: best-of timing, the block parse that most of them time,
// and the line that reports a case at n and 2n. A linear path gives a ratio near 2; a ratio
// near 4 or more shows a quadratic one.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/options.h"
#include "parse/block/block_entry.h"
#include "parse/block/deferred_bodies.h"

namespace tovel::bench {

// The fastest of `rounds` runs of `work`, in seconds.
inline double best_seconds(const std::function<void()>& work, int rounds = 3) {
  double best = 1e30;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    best = std::min(best, spent.count());
  }
  return best;
}

// One document-level block parse with every deferred body resolved; the number of top-level
// blocks.
inline std::size_t parse_blocks_once(const std::string& text, const Options& options = {}) {
  std::vector<parse::PendingBody> pending;
  ast::BlockList blocks = parse::parse_blocks_with_options_at_level_into_reached_with_start(
                              text, {}, std::nullopt, options, {.document_level = true}, pending)
                              .blocks;
  parse::resolve_pending_bodies(blocks, std::move(pending), options);
  return blocks.size();
}

inline double seconds_to_parse_blocks(const std::string& text, const Options& options = {}) {
  return best_seconds([&] {
    if (parse_blocks_once(text, options) == 0 && !text.empty()) {
      std::puts("unexpected empty result");
    }
  });
}

// "name n=..: single  2n: twice  ratio .." on one line.
inline void print_doubling(const std::string& name, int n, double single, double twice) {
  std::printf("%-62s n=%d: %.4fs  2n: %.4fs  ratio %.2f\n", name.c_str(), n, single, twice,
              twice / single);
}

}  // namespace tovel::bench
