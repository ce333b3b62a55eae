// Doubling benchmark of the link reference definition prepass (and the term folding it runs
// first): each case runs at size n and 2n and the ratio of the times is printed. A linear
// pass gives a ratio near 2; a ratio near 4 or more shows a quadratic path.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVEL_BUILD_MODULE=OFF \
//         -DTOVEL_BUILD_BENCH=ON && cmake --build build/bench && build/bench/link_ref_prepass_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "bench_support.h"
#include "model/options.h"
#include "parse/prepass/link_ref_prepass.h"

namespace {

double seconds_to_extract(const std::string& text) {
  const tovel::Options options;
  return tovel::bench::best_seconds([&] {
    std::uint64_t budget = tovel::parse::prepass_work_budget(text.size());
    const auto result = tovel::parse::extract_link_defs_with_guard(text, options, &budget);
    if (result.text.empty() && !text.empty()) std::puts("unexpected empty result");
  });
}

struct Case {
  const char* name;
  std::function<std::string(int)> build;
};

}  // namespace

int main() {
  const Case cases[] = {
      {"bullet definitions under a paragraph",
       [](int n) {
         std::string text = "para\n";
         for (int i = 0; i < n; ++i) text += "- [a" + std::to_string(i) + "]: /u\n";
         return text;
       }},
      {"unclosed attribute lines under a term",
       [](int n) {
         std::string text = ":: Term\n";
         for (int i = 0; i < n; ++i) text += "{#a\n";
         return text + "[a]: /u\n";
       }},
      {"fences at the column of terms in items",
       [](int n) {
         std::string text;
         for (int i = 0; i < n; ++i) text += "- :: Term\n  ```\n  [a]: /u\n  ```\n";
         return text;
       }},
      {"terms in items under separate paragraphs",
       [](int n) {
         std::string text;
         for (int i = 0; i < n; ++i) {
           text += "para " + std::to_string(i) + "\n- :: Term\n  ```\n  [a]: /u\n  ```\n\n";
         }
         return text;
       }},
      {"quoted paragraph with lazy lines",
       [](int n) {
         std::string text = "> para\n";
         for (int i = 0; i < n; ++i) text += "lazy\n> - [a]: /u\n";
         return text;
       }},
  };
  for (const Case& c : cases) {
    const int n = 20000;
    const double small = seconds_to_extract(c.build(n));
    const double large = seconds_to_extract(c.build(2 * n));
    tovel::bench::print_doubling(c.name, n, std::max(small, 1e-9), large);
  }
}
