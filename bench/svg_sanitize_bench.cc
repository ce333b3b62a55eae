// Doubling benchmark of the SVG sanitizer on unterminated constructs: each case is sanitized
// at size n and 2n and the ratio of the times is printed. A linear scan gives a ratio near 2;
// a ratio near 4 shows that a terminator is searched for again from every "<".
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVEL_BUILD_MODULE=OFF \
//         -DTOVEL_BUILD_BENCH=ON && cmake --build build/bench && build/bench/svg_sanitize_bench
#include <cstdio>
#include <functional>
#include <string>

#include "bench_support.h"
#include "extension/svg_sanitize.h"

namespace {

struct Case {
  const char* name;
  std::function<std::string(int)> build;
};

std::string repeated(std::string_view piece, int n) {
  std::string text = "<svg><text>";
  for (int i = 0; i < n; ++i) text += piece;
  return text + "</text></svg>";
}

double seconds_to_sanitize(const std::string& text) {
  std::size_t written = 0;
  const double seconds = tovel::bench::best_seconds(
      [&] { written += tovel::extension::sanitize_svg(text, {}).text.size(); });
  if (written == 1) std::puts("");  // keeps the call
  return seconds;
}

}  // namespace

int main() {
  const Case cases[] = {
      {"unclosed comments", [](int n) { return repeated("<!--", n); }},
      {"unclosed CDATA sections", [](int n) { return repeated("<![CDATA[", n); }},
      // No ">" may follow, so the picture is left unclosed (and refused at the end).
      {"unclosed declarations",
       [](int n) {
         std::string text = "<svg><text>";
         for (int i = 0; i < n; ++i) text += "<!DOCTYPE";
         return text;
       }},
      {"unclosed instructions", [](int n) { return repeated("<?", n); }},
      {"tags without an end", [](int n) { return repeated("<a ", n); }},
      {"tags with quoted values and no end", [](int n) { return repeated("<a x=\"1\" ", n); }},
      {"tags inside an unclosed quote",
       [](int n) { return "<svg><a x=\"" + repeated("<b y='1' ", n); }},
      {"closing tags without an end", [](int n) { return repeated("</a ", n); }},
      {"lone ampersands and references", [](int n) { return repeated("&#1234 & &amp; ", n); }},
  };
  const int n = 500000;  // a few MB of input per case
  for (const Case& c : cases) {
    const double single = seconds_to_sanitize(c.build(n));
    const double twice = seconds_to_sanitize(c.build(2 * n));
    tovel::bench::print_doubling(c.name, n, single, twice);
  }
}
