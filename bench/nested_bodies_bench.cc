// Doubling benchmark of nested bodies: blockquotes nested ever deeper (past the nesting cap the
// rest becomes one paragraph), long quotes whose every line asks the fence replay, quoted list
// items that ask the paragraph probe, list-item bodies that the re-basing pass rewrites, and
// descriptions nested ever deeper whose innermost paragraph goes on in lazy lines.
// Each case is parsed at size n and 2n and the ratio of the times is printed: near 2 is linear.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVEL_BUILD_MODULE=OFF \
//         -DTOVEL_BUILD_BENCH=ON && cmake --build build/bench && build/bench/nested_bodies_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "bench_support.h"
#include "model/options.h"
#include "parse/block/nested_body.h"

namespace {

double seconds_to_rebase(const std::string& text) {
  return tovel::bench::best_seconds([&] {
    tovel::parse::MappedSource body;
    body.text = text;
    tovel::parse::rebase_body_blocks(body, {}, tovel::Options());
  });
}

struct Case {
  const char* name;
  int n;
  std::function<std::string(int)> build;
  bool rebase = false;
};

std::string quotes(int depth) {
  std::string prefix;
  for (int i = 0; i < depth; ++i) prefix += "> ";
  return prefix;
}

}  // namespace

int main() {
  const Case cases[] = {
      {"n quote lines, depth climbing to 200 and back", 20000,
       [](int n) {
         std::string text;
         for (int i = 0; i < n; ++i)
           text += quotes(1 + (i % 400 < 200 ? i % 200 : 199 - i % 200)) + "text\n";
         return text;
       }},
      {"quote nested n deep, then lazy lines", 5000,
       [](int n) { return quotes(n) + "deep\n" + std::string("lazy\n") + "lazy\n"; }},
      {"quote 200 deep, n lazy lines", 5000,
       [](int n) {
         std::string text = quotes(200) + "deep\n";
         for (int i = 0; i < n; ++i) text += "lazy line\n";
         return text;
       }},
      {"quote of n lines with fences, items and lazy lines", 20000,
       [](int n) {
         std::string text;
         for (int i = 0; i < n; ++i) {
           text += "> - item ```\n> > nested\n> ```\n> code\n> ```\n> para\nlazy\n";
         }
         return text;
       }},
      {"quoted list items, each asking the paragraph probe", 20000,
       [](int n) {
         std::string text;
         for (int i = 0; i < n; ++i) text += "> - item\n";
         return text + "lazy\n";
       }},
      {"descriptions nested n deep, then n flush lazy lines", 50,
       [](int n) {
         std::string text;
         std::string indent;
         for (int i = 0; i < n; ++i) {
           text += indent + ":: T\n" + indent + ": a\n";
           indent += "  ";
         }
         for (int i = 0; i < n; ++i) text += "lazy\n";
         return text;
       }},
      {"list item body with indented fences and quotes", 20000,
       [](int n) {
         std::string text = "para\n";
         for (int i = 0; i < n; ++i) {
           text += "\n  ~~~\n  code\n  ~~~\n\n> quoted\n  lazy\n\n  ::: note\n  x\n  :::\n";
         }
         return text;
       },
       true},
  };
  for (const Case& c : cases) {
    const auto time = [&](int size) {
      const std::string text = c.build(size);
      return c.rebase ? seconds_to_rebase(text) : tovel::bench::seconds_to_parse_blocks(text);
    };
    const double single = time(c.n);
    const double twice = time(2 * c.n);
    tovel::bench::print_doubling(c.name, c.n, single, twice);
  }
  return 0;
}
