// Time of the formatter (`to_tovel`: parse, canonical write, read-back check) on a constructed
// document, at n units and at 2n. Formatting is linear, so the ratio should stay near 2.
//
//   build/bench/tovel_format_bench [units]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "engine/tovel_entries.h"

namespace {

// One unit: prose with marks, links, code and escapable punctuation, a list, a quote and a
// table, roughly a page of a real document.
std::string unit(int n) {
  const std::string k = std::to_string(n);
  return "## Section " + k + " {#s" + k +
         "}\n\n"
         "Plain words with *strong* and /emphasis/, a [link](https://example.org/" +
         k +
         "), `code` and 3 * 4 = 12 [sic] _under_.\n"
         "A second line with a footnote[^n" +
         k +
         "] and a \\* literal star.\n\n"
         "- item one\n- item two with `x`\n\n"
         "> quoted text " +
         k +
         "\n\n"
         "| a | b |\n|---|---|\n| 1 | 2 |\n\n"
         "[^n" +
         k + "]: The note of unit " + k + ".\n\n";
}

std::string document(int units) {
  std::string text;
  for (int i = 0; i < units; ++i) text += unit(i);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int units = argc > 1 ? std::atoi(argv[1]) : 400;
  const std::string single = document(units);
  const std::string twice = document(2 * units);
  std::size_t sink = 0;
  const double t1 =
      tovel::bench::best_seconds([&] { sink += tovel::engine::to_tovel(single).size(); });
  const double t2 =
      tovel::bench::best_seconds([&] { sink += tovel::engine::to_tovel(twice).size(); });
  tovel::bench::print_doubling("to_tovel, mixed prose units", units, t1, t2);
  return sink == 0 ? 1 : 0;
}
