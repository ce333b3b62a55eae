// Time of cutting one run of text at its include directives, on texts made of many "{{" whose
// scans for a quoted target or for the closing braces run far and fail, at n openings and at
// 2n. The search is linear, so the ratio should stay near 2.
//
//   build/bench/include_directives_bench [openings]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "model/ast.h"
#include "passes/include_directives.h"

namespace {

// Openings whose closing braces sit inside quotes that close again, then openings with an
// escaped quote as their target: no directive at all (a later one would close the first
// opening and end the search at once).
tovel::ast::InlineList run(int openings) {
  std::string text;
  for (int i = 0; i < openings; ++i) text += "{{ a ' }} ' ";
  for (int i = 0; i < openings; ++i) text += "{{ \"\\\" ";
  return tovel::ast::InlineList{tovel::ast::InlineNode(tovel::ast::Text{text, {}})};
}

std::size_t pieces(const tovel::ast::InlineList& list) {
  const auto split = tovel::passes::split_run_directives(list);
  return split ? split->size() : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int openings = argc > 1 ? std::atoi(argv[1]) : 20000;
  const tovel::ast::InlineList single = run(openings);
  const tovel::ast::InlineList twice = run(2 * openings);
  std::size_t sink = 0;
  const double t1 = tovel::bench::best_seconds([&] { sink += pieces(single); });
  const double t2 = tovel::bench::best_seconds([&] { sink += pieces(twice); });
  tovel::bench::print_doubling("split_run_directives, failing openings", openings, t1, t2);
  return sink == 0 ? 1 : 0;
}
