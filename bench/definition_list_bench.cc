// Doubling benchmark of definition lists: each case is parsed at size n and 2n and the ratio
// of the times is printed. A linear parse gives a ratio near 2; a ratio near 4 shows a
// quadratic path. Nested lists indent every level further, so doubling their depth roughly
// quadruples the input; for those rows the input ratio and the time ratio per input ratio are
// printed too.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVEL_BUILD_MODULE=OFF \
//         -DTOVEL_BUILD_BENCH=ON && cmake --build build/bench && build/bench/definition_list_bench
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "bench_support.h"
#include "model/options.h"
#include "parse/block/block_entry.h"

namespace {

// Through the entry the parser driver uses for the document body, so that the answers kept for
// the whole parse are kept here too.
double seconds_to_parse(const std::string& text) {
  tovel::Options options;
  options.positions = true;
  return tovel::bench::best_seconds([&] {
    tovel::parse::MappedSource source;
    source.text = text;
    if (tovel::parse::parse_mapped_source_at_level(source, options, true).empty()) {
      std::puts("unexpected empty result");
    }
  });
}

// Lists nested `depth` deep, each description holding the next level at its content column
// (or, with `step` a tab, one tab further in per level) and starting with `body`, followed by
// `more_lines` lines of its own.
std::string nested_descriptions(int depth, const std::string& body = "a",
                                const std::string& step = "  ", int more_lines = 0) {
  std::string text;
  std::string indent;
  for (int i = 0; i < depth; ++i) {
    text += indent + ":: T\n" + indent + ": " + body + "\n";
    for (int k = 0; k < more_lines; ++k) text += indent + "  more " + body + "\n";
    indent += step;
  }
  return text;
}

// `nested_descriptions` with a tab or extra lines per level, then `depth` flush lazy lines.
std::string shaped_then_flush_lazy(int depth, const std::string& body, const std::string& step,
                                   int more_lines) {
  std::string text = nested_descriptions(depth, body, step, more_lines);
  for (int i = 0; i < depth; ++i) text += "lazy\n";
  return text;
}

// `nested_descriptions`, then `depth` flush lazy lines.
std::string nested_then_flush_lazy(int depth, const std::string& body) {
  std::string text = nested_descriptions(depth, body);
  for (int i = 0; i < depth; ++i) text += "lazy\n";
  return text;
}

// `nested_descriptions`, then one lazy line per level, innermost first, each indented to the
// content column of the level around the one it continues.
std::string nested_then_lazy_per_level(int depth, const std::string& body) {
  std::string text = nested_descriptions(depth, body);
  for (int i = depth; i-- > 0;)
    text += std::string(2 * static_cast<std::size_t>(i), ' ') + "lazy\n";
  return text;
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
         std::string text = nested_descriptions(n);
         for (int i = n; i-- > 0;) text += std::string(2 * i, ' ') + "lazy\n";
         return text;
       }},
      {"nested n deep, then n flush lazy lines", 50,
       [](int n) {
         std::string text = nested_descriptions(n);
         for (int i = 0; i < n; ++i) text += "lazy\n";
         return text;
       }},
      // Descriptions that are not plain text: each level's trial reaches the levels below.
      {"nested '[a' descriptions, then n flush lazy lines", 50,
       [](int n) { return nested_then_flush_lazy(n, "[a"); }},
      {"nested '> a' descriptions, then n flush lazy lines", 50,
       [](int n) { return nested_then_flush_lazy(n, "> a"); }},
      {"nested '- a' descriptions, then n flush lazy lines", 50,
       [](int n) { return nested_then_flush_lazy(n, "- a"); }},
      {"nested '[a' descriptions, then a lazy line per level", 50,
       [](int n) { return nested_then_lazy_per_level(n, "[a"); }},
      {"nested '> a' descriptions, then a lazy line per level", 50,
       [](int n) { return nested_then_lazy_per_level(n, "> a"); }},
      {"nested '- a' descriptions, then a lazy line per level", 50,
       [](int n) { return nested_then_lazy_per_level(n, "- a"); }},
      // Tabs re-base differently from spaces, and a level of several lines re-bases each of
      // them at every level above it.
      {"nested 'a' descriptions a tab apart, then n flush lazy lines", 50,
       [](int n) { return shaped_then_flush_lazy(n, "a", "\t", 0); }},
      {"nested '[a' descriptions a tab apart, then n flush lazy lines", 50,
       [](int n) { return shaped_then_flush_lazy(n, "[a", "\t", 0); }},
      {"nested '- a' descriptions a tab apart, then n flush lazy lines", 25,
       [](int n) { return shaped_then_flush_lazy(n, "- a", "\t", 0); }},
      // The same chains doubled on to the nesting cap: a '- a' level nests twice, an item in
      // a description.
      {"nested 'a' descriptions a tab apart, then n flush lazy lines", 100,
       [](int n) { return shaped_then_flush_lazy(n, "a", "\t", 0); }},
      {"nested '- a' descriptions a tab apart, then n flush lazy lines", 50,
       [](int n) { return shaped_then_flush_lazy(n, "- a", "\t", 0); }},
      // Levels a space and a tab apart: every level's cut splits a tab after a space.
      {"nested '- a' descriptions ' \\t' apart, then n flush lazy lines", 25,
       [](int n) { return shaped_then_flush_lazy(n, "- a", " \t", 0); }},
      {"nested 'a' descriptions of three lines, then n flush lazy lines", 50,
       [](int n) { return shaped_then_flush_lazy(n, "a", "  ", 2); }},
      {"nested '[a' descriptions of three lines, then n flush lazy lines", 50,
       [](int n) { return shaped_then_flush_lazy(n, "[a", "  ", 2); }},
      {"indented lines alternating with comment lines", 20000,
       [](int n) {
         std::string text = ":: term\n: a\n";
         for (int i = 0; i < n; ++i) text += "  b\n%% c\n";
         return text;
       }},
  };
  for (const Case& c : cases) {
    const std::string small = c.build(c.n);
    const std::string large = c.build(2 * c.n);
    const double single = seconds_to_parse(small);
    const double twice = seconds_to_parse(large);
    tovel::bench::print_doubling(c.name, c.n, single, twice);
    const double input = static_cast<double>(large.size()) / static_cast<double>(small.size());
    if (input > 2.5) {
      std::printf("%-62s input x%.2f, time ratio per input ratio %.2f\n", "", input,
                  twice / single / input);
    }
  }
  return 0;
}
