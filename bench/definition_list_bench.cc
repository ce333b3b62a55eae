// Doubling benchmark of definition lists: each case is parsed at size n and 2n and the ratio
// of the times is printed. A linear parse gives a ratio near 2; a ratio near 4 shows a
// quadratic path.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVEL_BUILD_MODULE=OFF \
//         -DTOVEL_BUILD_BENCH=ON && cmake --build build/bench && build/bench/definition_list_bench
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "options.h"
#include "parse/block_entry.h"

namespace {

double seconds_to_parse(const std::string& text) {
  tovel::Options options;
  options.positions = true;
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
  int n;
  std::function<std::string(int)> build;
};

}  // namespace

int main() {
  const Case cases[] = {
      {"entries of one term and one description", 20000,
       [](int n) {
         std::string text;
         for (int i = 0; i < n; ++i) text += ":: term\n: description text\n\n";
         return text;
       }},
      {"a term folding many lines", 20000,
       [](int n) {
         std::string text = ":: term\n";
         for (int i = 0; i < n; ++i) text += "more of the term\n";
         return text + ": d\n";
       }},
      {"a description continued by lazy lines", 20000,
       [](int n) {
         std::string text = ":: term\n: a\n";
         for (int i = 0; i < n; ++i) text += "lazy line\n";
         return text;
       }},
      {"fence openers with no closer inside the body", 20000,
       [](int n) {
         std::string text = ":: term\n: a\n";
         for (int i = 0; i < n; ++i) text += "  ~~~a\n";
         return text + "\nout\n~~~\n";
       }},
      {"indented lines alternating with lazy lines", 20000,
       [](int n) {
         std::string text = ":: term\n: a\n";
         for (int i = 0; i < n; ++i) text += "  b\nlazy\n";
         return text;
       }},
      {"nested descriptions each continued by a lazy line", 50,
       [](int n) {
         std::string text;
         std::string indent;
         for (int i = 0; i < n; ++i) {
           text += indent + ":: T\n" + indent + ": a\n";
           indent += "  ";
         }
         for (int i = n; i-- > 0;) text += std::string(2 * i, ' ') + "lazy\n";
         return text;
       }},
      {"indented lines alternating with comment lines", 20000,
       [](int n) {
         std::string text = ":: term\n: a\n";
         for (int i = 0; i < n; ++i) text += "  b\n%% c\n";
         return text;
       }},
  };
  for (const Case& c : cases) {
    const double single = seconds_to_parse(c.build(c.n));
    const double twice = seconds_to_parse(c.build(2 * c.n));
    std::printf("%-50s n=%d: %.4fs  2n: %.4fs  ratio %.2f\n", c.name, c.n, single, twice,
                twice / single);
  }
  return 0;
}
