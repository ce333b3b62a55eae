// Nested one-line bullets at growing depth: every level is a paragraph item holding the next
// level's list. Each level's body is parsed once by the deferred-body worklist; a probe that
// re-parsed the levels below on every level would double the time per level.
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

std::string nested_bullets(int levels) {
  std::string text;
  for (int k = 0; k < levels; ++k) text += std::string(2 * k, ' ') + "- item\n";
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
  double previous = 0;
  for (int levels : {5, 10, 20, 40, 80, 160, 200}) {
    const double spent = seconds_to_parse(nested_bullets(levels));
    std::printf("nesting %3d: %.6fs", levels, spent);
    if (previous > 0) std::printf("  (x%.2f over the previous row)", spent / previous);
    std::printf("\n");
    previous = spent;
  }
  return 0;
}
