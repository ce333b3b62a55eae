// Nested lists at growing depth, in two shapes:
// - plain: one-line bullets, each level a paragraph item holding the next level's list;
// - probing: the same, with a comment line after each nested list at its item's indentation,
//   so that every level asks whether the level below still ends in open text, answered by a
//   trial parse of the levels below.
// Each level's body is parsed once by the deferred-body worklist, and each trial answer is
// kept for the rest of the parse; without that, every level would re-parse the levels below
// it and the time would double per level.
//
// The input grows with the square of the depth (each level is indented further), so a row
// that doubles the depth roughly quadruples the input; the last column is the time ratio
// divided by the input ratio.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVEL_BUILD_MODULE=OFF \
//         -DTOVEL_BUILD_BENCH=ON && cmake --build build/bench && build/bench/list_nesting_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "options.h"
#include "parse/block_entry.h"

namespace {

std::string nested_bullets(int levels, bool probing) {
  std::string text;
  for (int k = 0; k < levels; ++k) text += std::string(2 * k, ' ') + "- item\n";
  if (probing) {
    for (int k = levels; k > 0; --k) text += std::string(2 * (k - 1), ' ') + "%% note\n";
  }
  return text;
}

double seconds_to_parse(const std::string& text) {
  const tovel::Options options;
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    tovel::parse::MappedSource source;
    source.text = text;
    const tovel::ast::BlockList blocks =
        tovel::parse::parse_mapped_source_at_level(source, options, true);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    if (blocks.empty()) std::puts("unexpected empty result");
    best = std::min(best, spent.count());
  }
  return best;
}

}  // namespace

int main() {
  for (bool probing : {false, true}) {
    std::printf("%s\n", probing ? "probing" : "plain");
    double previous = 0;
    std::size_t previous_bytes = 0;
    for (int levels : {5, 10, 20, 40, 80, 160, 200}) {
      const std::string text = nested_bullets(levels, probing);
      const double spent = seconds_to_parse(text);
      std::printf("nesting %3d: %7zu bytes %.6fs", levels, text.size(), spent);
      if (previous > 0) {
        const double ratio = spent / previous;
        const double bytes = static_cast<double>(text.size()) / static_cast<double>(previous_bytes);
        std::printf("  (x%.2f time, x%.2f input, %.2f per input)", ratio, bytes, ratio / bytes);
      }
      std::printf("\n");
      previous = spent;
      previous_bytes = text.size();
    }
  }
  return 0;
}
