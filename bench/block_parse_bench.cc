// Doubling benchmark of the block parser: each case is parsed at size n and 2n and the ratio
// of the times is printed. A linear parse gives a ratio near 2; a ratio near 4 or more shows
// a quadratic path.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVEL_BUILD_MODULE=OFF \
//         -DTOVEL_BUILD_BENCH=ON && cmake --build build/bench && build/bench/block_parse_bench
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
      {"fence openers above an indented closer",
       [](int n) {
         std::string text = "para\n";
         for (int i = 0; i < n; ++i) text += "~~~a\n";
         return text + "  ~~~\n";
       }},
      {"comment fence openers",
       [](int n) {
         std::string text;
         for (int i = 0; i < n; ++i) text += "%%% note\n";
         return text;
       }},
      {"unclosed wrapped attribute lines in a paragraph",
       [](int n) {
         std::string text = "para\n";
         for (int i = 0; i < n; ++i) text += "{#a\nword word\n";
         return text;
       }},
      {"quotes whose item comments look past the quote",
       [](int n) {
         std::string text;
         for (int i = 0; i < n; ++i) text += "> - a\n>   %%%\nlazy\n\n";
         return text;
       }},
      {"paragraphs, headings and breaks",
       [](int n) {
         std::string text;
         for (int i = 0; i < n; ++i) text += "# Head\nsome text\nmore text\n\n---\n";
         return text;
       }},
  };
  const int n = 50000;
  for (const Case& c : cases) {
    const double single = tovel::bench::seconds_to_parse_blocks(c.build(n));
    const double twice = tovel::bench::seconds_to_parse_blocks(c.build(2 * n));
    tovel::bench::print_doubling(c.name, n, single, twice);
  }
  return 0;
}
