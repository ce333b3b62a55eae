// Doubling benchmark of bracket pairing: the time of one inline run over texts of doubling
// size, with the ratio to the previous size. Linear work shows ratios near 2.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVEL_BUILD_MODULE=OFF \
//     -DTOVEL_BUILD_BENCH=ON && cmake --build build/bench && build/bench/inline_brackets_bench
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "model/options.h"
#include "parse/inline/inline.h"
#include "parse/scan/brackets.h"

namespace {

double seconds_of(const std::function<void()>& work) {
  double best = 1e30;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

void series(const char* name, const std::function<std::string(std::size_t)>& make,
            std::size_t top) {
  const tovel::Options options;
  double previous_pairs = 0;
  double previous_parse = 0;
  for (std::size_t size = top / 8; size <= top; size *= 2) {
    const std::string text = make(size);
    const double pairs = seconds_of([&] { tovel::parse::compute_bracket_matches(text); });
    const double parse = seconds_of(
        [&] { tovel::parse::parse_inline_context_with_pairs(text, options, {}, nullptr, 0); });
    std::printf("%-28s size %8zu  pairing %9.6f s", name, size, pairs);
    if (previous_pairs > 0) std::printf(" (x%.2f)", pairs / previous_pairs);
    std::printf("  inline run %9.6f s", parse);
    if (previous_parse > 0) std::printf(" (x%.2f)", parse / previous_parse);
    std::printf("\n");
    previous_pairs = pairs;
    previous_parse = parse;
  }
}

}  // namespace

int main() {
  series(
      "nested [ then ]", [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); },
      50000);
  series(
      "unmatched [", [](std::size_t n) { return std::string(n, '['); }, 100000);
  series(
      "[x]( links",
      [](std::size_t n) {
        std::string text;
        while (text.size() < n) text += "[x](y) ";
        return text;
      },
      100000);
  // Each "[](" opens a balanced destination that only the last ")" could close.
  series(
      "[](x open destinations",
      [](std::size_t n) {
        std::string text;
        while (text.size() < n) text += "[](x";
        return text + ")";
      },
      100000);
  return 0;
}
