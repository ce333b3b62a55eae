// Doubling benchmark of line blocks, hard-break blocks and quote blocks: each case is parsed
// at size n and 2n and the ratio of the times is printed. A linear parse gives a ratio near
// 2; a ratio near 4 or more shows a quadratic path.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVEL_BUILD_MODULE=OFF \
//         -DTOVEL_BUILD_BENCH=ON && cmake --build build/bench && build/bench/verse_quote_bench
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "bench_support.h"

namespace {

struct Case {
  const char* name;
  std::function<std::string(int)> build;
};

}  // namespace

int main() {
  const Case cases[] = {
      {"line blocks holding code fences",
       [](int n) {
         std::string text;
         for (int i = 0; i < n; ++i) text += "::: |\n```\nx\n```\nline  two\n%% c\n:::\n\n";
         return text;
       }},
      {"one verse of many lines and comments",
       [](int n) {
         std::string text = "::: |\nstart `code\n";
         for (int i = 0; i < n; ++i) text += "  kept\tspaces *a*\n%% note\n";
         return text + "end` done\n:::\n";
       }},
      {"quote blocks with captions",
       [](int n) {
         std::string text;
         for (int i = 0; i < n; ++i) text += "::: >\nquoted\ntext\n:::\n^ caption\n\n";
         return text;
       }},
      {"hard-break blocks holding quote blocks",
       [](int n) {
         std::string text;
         for (int i = 0; i < n; ++i) text += "::: \\\na\nb\n:::: >\nc\n::::\n:::\n";
         return text;
       }},
  };
  const int n = 20000;
  for (const Case& c : cases) {
    for (bool positions : {false, true}) {
      tovel::Options options;
      options.positions = positions;
      const double single = tovel::bench::seconds_to_parse_blocks(c.build(n), options);
      const double twice = tovel::bench::seconds_to_parse_blocks(c.build(2 * n), options);
      tovel::bench::print_doubling(std::string(c.name) + (positions ? ", positions" : ", plain"),
                                   n, single, twice);
    }
  }
  return 0;
}
