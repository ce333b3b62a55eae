// Doubling benchmark of colon containers: each case is parsed at size n and 2n and the ratio
// of the times is printed. A linear parse gives a ratio near 2; a ratio near 4 or more shows
// a quadratic path.
//
// The chains of unclosed openers are parsed twice: through the end-of-input ladder, and
// through the block loop that opens the containers one by one; both must stay linear in the
// number of openers, also past the nesting cap where the rest of the chain becomes text.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVEL_BUILD_MODULE=OFF
//         -DTOVEL_BUILD_BENCH=ON && cmake --build build/bench && build/bench/colon_ladder_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "model/options.h"
#include "parse/block/colon_container.h"

namespace {

using Parser = std::function<std::size_t(const std::string&)>;

std::size_t regular_parse(const std::string& text) {
  return tovel::bench::parse_blocks_once(text);
}

std::size_t ladder_parse(const std::string& text) {
  const std::optional<tovel::ast::BlockList> blocks =
      tovel::parse::parse_eof_closed_colon_ladder(text, tovel::Options());
  if (!blocks) std::puts("the ladder declined its text");
  return blocks ? blocks->size() : 0;
}

// The best of several rounds, each parsing the text `repeat` times.
double seconds_to_parse(const Parser& parse, const std::string& text, int repeat) {
  return tovel::bench::best_seconds(
      [&] {
        std::size_t blocks = 0;
        for (int k = 0; k < repeat; ++k) blocks += parse(text);
        if (blocks == 0) std::puts("unexpected empty result");
      },
      5);
}

std::string unclosed_chain(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += i % 5 == 2 ? "::: figure\n" : "::: note \"Title\" [label]\n";
  return text + "the text inside\n";
}

struct Case {
  const char* name;
  Parser parse;
  std::function<std::string(int)> build;
  int n;
  int repeat;
};

}  // namespace

int main() {
  const Case cases[] = {
      // At 250 and 500 openers the first 200 become containers in both texts, and the rest
      // (50 against 300 lines) becomes one flat paragraph, so the two sizes do not double the
      // same work; the longer chains show the growth.
      {"unclosed openers, ladder", ladder_parse, unclosed_chain, 250, 50},
      {"unclosed openers, ladder", ladder_parse, unclosed_chain, 2000, 5},
      {"unclosed openers, one by one", regular_parse, unclosed_chain, 250, 20},
      {"unclosed openers, one by one", regular_parse, unclosed_chain, 2000, 2},
      {"unclosed openers, one by one (long body)", regular_parse,
       [](int n) {
         std::string text = unclosed_chain(n);
         for (int i = 0; i < 20 * n; ++i) text += "body line\n";
         return text;
       },
       250, 5},
      {"closed nesting 150 deep, code in every level", regular_parse,
       [](int n) {
         std::string text;
         for (int level = 0; level < 150; ++level) {
           text += std::string(3 + level % 2, ':') + " note\n```\n";
           for (int i = 0; i < n; ++i) text += "code\n  ```\n";
           text += "```\n";
         }
         for (int level = 150; level-- > 0;) text += std::string(3 + level % 2, ':') + "\n";
         return text;
       },
       20, 5},
      {"sibling containers with code, in one container", regular_parse,
       [](int n) {
         std::string text = ":::: outer\n";
         for (int i = 0; i < n; ++i) text += "::: note\n```\n:::\n  ```\n```\n:::\n";
         return text + "::::\n";
       },
       5000, 3},
      {"unclosed code fences above indented closers, in containers", regular_parse,
       [](int n) {
         std::string text;
         for (int i = 0; i < n; ++i) text += "::: note\n```\nx\n  ```\n:::\n";
         return text;
       },
       5000, 3},
  };
  for (const Case& c : cases) {
    const double single = seconds_to_parse(c.parse, c.build(c.n), c.repeat);
    const double twice = seconds_to_parse(c.parse, c.build(2 * c.n), c.repeat);
    tovel::bench::print_doubling(c.name, c.n, single, twice);
  }
  return 0;
}
