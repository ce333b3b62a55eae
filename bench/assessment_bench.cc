// The Markdown assessment and the HTML structure outline on hostile inputs, at n and 2n: each
// row must stay near a ratio of 2 (at most 2.5).
//
//   build/bench/assessment_bench [n]   (default 150000; every input stays under the
//                                       assessment's 1,000,000-byte cap at 2n)
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "import/html_outline.h"
#include "import/markdown_assessment.h"

namespace {

using namespace tovel;

std::string repeat(const std::string& unit, int n) {
  std::string out;
  out.reserve(unit.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

// A Markdown source and the Tovel source it is assessed against.
using Inputs = std::pair<std::string, std::string>;

const std::vector<std::pair<const char*, std::function<Inputs(int)>>>& rows() {
  static const std::vector<std::pair<const char*, std::function<Inputs(int)>>> list = {
      // Half as many text events as backslashes; each counts the run before it.
      {"assess: a run of backslashes", [](int n) { return Inputs{std::string(2 * n, '\\'), ""}; }},
      // An HTML line of n "a" and a "b", looked up in a Tovel source of 2n "a".
      {"assess: an HTML line against a near miss",
       [](int n) {
         return Inputs{"<div>\n" + std::string(n, 'a') + "b\n</div>\n", std::string(2 * n, 'a')};
       }},
      // One HTML block line of nested divs held verbatim by the Tovel source, so both outlines
      // are built and compared.
      {"assess: nested divs in one HTML line",
       [](int n) {
         const std::string line = repeat("<div>", n / 4);
         return Inputs{line + "\n", "``` =html\n" + line + "\n```\n"};
       }},
  };
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc >= 2 ? std::atoi(argv[1]) : 150000;
  for (const auto& [name, make] : rows()) {
    const Inputs single = make(n);
    const Inputs twice = make(2 * n);
    const auto time = [](const Inputs& inputs) {
      return bench::best_seconds([&] {
        if (import::assess(inputs.first, inputs.second).diagnostics.size() > inputs.first.size()) {
          std::puts("more records than bytes");
        }
      });
    };
    bench::print_doubling(name, n, time(single), time(twice));
  }
  const std::string divs = repeat("<div>", n);
  const std::string divs2 = repeat("<div>", 2 * n);
  const auto outline = [](const std::string& html) {
    return bench::best_seconds([&] {
      if (import::shape(html, std::nullopt).empty()) std::puts("empty outline");
    });
  };
  bench::print_doubling("outline: nested divs", n, outline(divs), outline(divs2));
  return 0;
}
