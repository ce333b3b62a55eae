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

#include "options.h"
#include "parse/block_entry.h"

namespace {

double seconds_to_parse(const std::string& text) {
  const tovel::Options options;
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<tovel::parse::PendingBody> pending;
    tovel::ast::BlockList blocks =
        tovel::parse::parse_blocks_with_options_at_level_into_reached_with_start(
            text, {}, std::nullopt, options, true, false, pending)
            .blocks;
    tovel::parse::resolve_pending_bodies(blocks, std::move(pending), options);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    if (blocks.empty() && !text.empty()) std::puts("unexpected empty result");
    best = std::min(best, spent.count());
  }
  return best;
}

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
    const double single = seconds_to_parse(c.build(n));
    const double twice = seconds_to_parse(c.build(2 * n));
    std::printf("%-50s n=%d: %.4fs  2n: %.4fs  ratio %.2f\n", c.name, n, single, twice,
                twice / single);
  }
  return 0;
}
