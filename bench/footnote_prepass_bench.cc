// Doubling benchmark of the footnote definition prepass: each case runs at size n and 2n and
// the ratio of the times is printed. A linear pass gives a ratio near 2; a ratio near 4 or
// more shows a quadratic path.
//
// The cases are list-item lines that hold footnote definitions under an open paragraph:
// each may be a lazy continuation, so each asks for a probe parse, and the probe text holds
// further such lines.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVEL_BUILD_MODULE=OFF \
//         -DTOVEL_BUILD_BENCH=ON && cmake --build build/bench && build/bench/footnote_prepass_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "bench_support.h"
#include "model/options.h"
#include "parse/prepass/footnote_prepass.h"

namespace {

double seconds_to_extract(const std::string& text) {
  const tovel::Options options;
  return tovel::bench::best_seconds([&] {
    const auto result = tovel::parse::extract_footnote_defs(text, 1, {}, options);
    if (result.remaining.text.empty() && !text.empty()) std::puts("unexpected empty result");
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
         for (int i = 0; i < n; ++i) text += "- [^n" + std::to_string(i) + "]: note\n";
         return text;
       }},
      {"quoted ordered definitions under a quoted paragraph",
       [](int n) {
         std::string text = "> para\n";
         for (int i = 0; i < n; ++i) text += "> 1. [^n" + std::to_string(i) + "]: note\n";
         return text;
       }},
      {"blank lines inside a note body",
       [](int n) {
         std::string text = "[^a]: note\n";
         for (int i = 0; i < 200 * n; ++i) text += "\n";
         return text + "  more\n";
       }},
      {"definitions under a long paragraph",
       [](int n) {
         std::string text;
         for (int i = 0; i < n; ++i) text += "word word word word\n";
         for (int i = 0; i < 50; ++i) text += "- [^n" + std::to_string(i) + "]: note\n";
         return text;
       }},
  };
  for (const Case& c : cases) {
    const int n = 2000;
    const double small = seconds_to_extract(c.build(n));
    const double large = seconds_to_extract(c.build(2 * n));
    tovel::bench::print_doubling(c.name, n, std::max(small, 1e-9), large);
  }
}
