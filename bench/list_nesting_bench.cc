// Nested lists, in these families of shapes:
// - plain: one-line bullets, each level a paragraph item holding the next level's list;
// - probing: the same, with a comment line after each nested list at its item's indentation,
//   so that every level asks whether the level below still ends in open text, answered by a
//   trial parse of the levels below;
// - tabs, three lines per level, a lazy line per level, two paragraphs per level: the same
//   nesting with tab indentation, with paragraphs that go on at the content column or lazily
//   at column 0, and with a second paragraph in each item. A line at depth j is part of the
//   body of every level above it, so each level must read its lines at a cost that does not
//   grow with their indentation;
// - one line of nested markers ("- - - x", "> - > - x", ...), the shape that nests fastest per
//   byte: the nesting cap of 200 levels is reached within a few hundred bytes, and the rest of
//   the line must cost about its length;
// - a line of nested markers below the cap, then lazy lines: every level asks whether the
//   levels below still end in open text, and each answer must be read once per parse, not
//   re-derived by every level above (which costs the cube of the depth per line);
// - fixed depth, doubling length: ten levels with 2^k sibling items at each level, which must
//   be linear.
// Each level's body is parsed once by the deferred-body worklist, and each trial answer is
// kept for the rest of the parse; without that, every level would re-parse the levels below
// it and the time would double per level.
//
// The nested shapes grow with the square of the depth (each level is indented further), so a
// row that doubles the depth roughly quadruples the input; the last column is the time ratio
// divided by the input ratio. The other shapes print the ratio of each doubling of the input.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVEL_BUILD_MODULE=OFF \
//         -DTOVEL_BUILD_BENCH=ON && cmake --build build/bench && build/bench/list_nesting_bench
//   build/bench/list_nesting_bench '"> - "' 800      # only the series named so, up to n=800
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "model/options.h"
#include "parse/block/block_entry.h"
#include "parse/driver.h"
#include "render/html/pass.h"

namespace {

std::string nested_bullets(int levels, bool probing) {
  std::string text;
  for (int k = 0; k < levels; ++k) text += std::string(2 * k, ' ') + "- item\n";
  if (probing) {
    for (int k = levels; k > 0; --k) text += std::string(2 * (k - 1), ' ') + "%% note\n";
  }
  return text;
}

// The other ways a level holds more than its marker line: indentation written with tabs, and
// levels that carry more lines of their own.
enum class Shape {
  kTabs,       // each level four columns deeper, the indentation written as tabs
  kLines,      // each item's paragraph goes on for two lines at its content column
  kLazy,       // each item's paragraph goes on for a lazy line at column 0
  kParagraphs  // each item holds a second paragraph after a blank line, then the next level
};

std::string nested_shape(int levels, Shape shape) {
  std::string text;
  for (int k = 0; k < levels; ++k) {
    const std::string indent = shape == Shape::kTabs
                                   ? std::string(static_cast<std::size_t>(k), '\t')
                                   : std::string(2 * static_cast<std::size_t>(k), ' ');
    const std::string inner = shape == Shape::kTabs ? indent + "\t" : indent + "  ";
    text += indent + (shape == Shape::kTabs ? "-   item\n" : "- item\n");
    switch (shape) {
      case Shape::kTabs:
        break;
      case Shape::kLines:
        text += inner + "more text of the item\n" + inner + "and its last words\n";
        break;
      case Shape::kLazy:
        text += "lazy text of the item\n";
        break;
      case Shape::kParagraphs:
        text += "\n" + inner + "a second paragraph\n\n";
        break;
    }
  }
  return text;
}

// `unit` repeated n times on one line, then the line's text.
std::string one_line(const std::string& unit, int n) {
  std::string text;
  text.reserve(unit.size() * static_cast<std::size_t>(n) + 3);
  for (int k = 0; k < n; ++k) text += unit;
  return text + "x\n";
}

// `lines` lines of `unit` * n, each ending in its own word, so that no two lines are alike.
std::string distinct_lines(const std::string& unit, int n, int lines) {
  std::string text;
  for (int k = 0; k < lines; ++k) {
    for (int j = 0; j < n; ++j) text += unit;
    text += "x" + std::to_string(k) + "\n";
  }
  return text;
}

// `lines` lines of `unit` * n, each ending in its own word and followed by a lazy line and a
// blank line.
std::string distinct_lazy_lines(const std::string& unit, int n, int lines) {
  std::string text;
  for (int k = 0; k < lines; ++k) {
    for (int j = 0; j < n; ++j) text += unit;
    text += "x" + std::to_string(k) + "\nlazy\n\n";
  }
  return text;
}

// `depth` levels of bullets with `width` sibling items at each level; every item but the last
// of a level is a plain paragraph item, the last holds the next level.
std::string wide_tree(int depth, int width) {
  std::string text;
  std::function<void(int)> level = [&](int d) {
    const std::string indent(2 * static_cast<std::size_t>(d), ' ');
    for (int k = 0; k < width; ++k) text += indent + "- item " + std::to_string(k) + "\n";
    if (d + 1 < depth) level(d + 1);
  };
  level(0);
  return text;
}

// Only the series whose name holds this text run (all when empty): `list_nesting_bench "> -"`.
std::string FILTER;
// The largest n a series runs to; a smaller one measures a slow build without waiting for it.
int LIMIT = 1 << 30;

// Throughput of ordinary lists next to prose, through the whole parse (every pass, positions
// on): MB/s of the best of several rounds on about 400 KB, and the ratio to prose per byte.
void throughput_rows() {
  const std::pair<const char*, std::string> units[] = {
      {"prose paragraphs",
       "Lorem ipsum dolor sit amet, consectetur *adipiscing* elit, sed do eiusmod tempor.\n\n"},
      {"flat list", "- a\n"},
      {"nested lists, 2 levels", "- a\n  - b\n"},
      {"nested lists, 5 levels", "- a\n  - b\n    - c\n      - d\n        - e\n"},
      {"nested lists, 2 levels, words", "- alpha beta gamma\n  - delta epsilon\n"},
  };
  std::printf("throughput, whole parse with positions (MB/s, prose / shape)\n");
  double prose = 0;
  for (const auto& [name, unit] : units) {
    if (prose != 0 && ("throughput " + std::string(name)).find(FILTER) == std::string::npos) {
      continue;
    }
    std::string text;
    while (text.size() < 400000) text += unit;
    tovel::Options options;
    options.positions = true;
    const double spent = tovel::bench::best_seconds(
        [&] {
          const tovel::parse::ParsedDocument parsed =
              tovel::parse::parse_with_steps(text, options, tovel::render::html::kOwnParseSteps);
          if (parsed.document.children.empty()) std::puts("unexpected empty result");
        },
        5);
    const double rate = static_cast<double>(text.size()) / spent / 1e6;
    if (prose == 0) prose = rate;
    std::printf("%-40s %8.2f MB/s  x%.1f\n", name, rate, prose / rate);
  }
}

double seconds_to_parse(const std::string& text) {
  const tovel::Options options;
  return tovel::bench::best_seconds([&] {
    tovel::parse::MappedSource source;
    source.text = text;
    const tovel::ast::BlockList blocks =
        tovel::parse::parse_mapped_source_at_level(source, options, true);
    if (blocks.empty()) std::puts("unexpected empty result");
  });
}

void nesting_rows(const std::string& name, const std::function<std::string(int)>& build) {
  if (name.find(FILTER) == std::string::npos) return;
  std::printf("%s\n", name.c_str());
  double previous = 0;
  std::size_t previous_bytes = 0;
  for (int levels : {5, 10, 20, 40, 80, 160, 200}) {
    const std::string text = build(levels);
    const double spent = seconds_to_parse(text);
    std::printf("nesting %3d: %7zu bytes %.6fs (%.3f ms per KB)", levels, text.size(), spent,
                spent * 1e3 * 1024.0 / static_cast<double>(text.size()));
    if (previous > 0) {
      const double ratio = spent / previous;
      const double bytes = static_cast<double>(text.size()) / static_cast<double>(previous_bytes);
      std::printf("  (x%.2f time, x%.2f input, %.2f per input)", ratio, bytes, ratio / bytes);
    }
    std::printf("\n");
    previous = spent;
    previous_bytes = text.size();
  }
}

// A doubling series of `build(n)` from `first` to `last`, one row per doubling.
void doubling_rows(const std::string& name, int first, int last,
                   const std::function<std::string(int)>& build) {
  if (name.find(FILTER) == std::string::npos) return;
  double previous = 0;
  for (int n = first; n <= std::min(last, LIMIT); n *= 2) {
    const std::string text = build(n);
    const double spent = seconds_to_parse(text);
    std::printf("%-40s n=%6d %8zu bytes %.6fs (%.3f ms per KB)", name.c_str(), n, text.size(),
                spent, spent * 1e3 * 1024.0 / static_cast<double>(text.size()));
    if (previous > 0) std::printf("  ratio %.2f", spent / previous);
    std::printf("\n");
    previous = spent;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) FILTER = argv[1];
  if (argc > 2) LIMIT = std::stoi(argv[2]);
  if (FILTER.starts_with("throughput") || FILTER.empty()) throughput_rows();
  nesting_rows("plain", [](int levels) { return nested_bullets(levels, false); });
  nesting_rows("probing", [](int levels) { return nested_bullets(levels, true); });
  nesting_rows("tabs", [](int levels) { return nested_shape(levels, Shape::kTabs); });
  nesting_rows("three lines per level",
               [](int levels) { return nested_shape(levels, Shape::kLines); });
  nesting_rows("lazy line per level",
               [](int levels) { return nested_shape(levels, Shape::kLazy); });
  nesting_rows("two paragraphs per level",
               [](int levels) { return nested_shape(levels, Shape::kParagraphs); });

  std::printf("one line of nested markers\n");
  const std::pair<const char*, std::string> units[] = {
      {"\"- \" * n", "- "},
      {"\"> - \" * n", "> - "},
      {"\"- > \" * n", "- > "},
      {"\"1. \" * n", "1. "},
      {"\"a) \" * n", "a) "},
      {"\"- [ ] \" * n", "- [ ] "},
      {"\"> 1. - [x] \" * n", "> 1. - [x] "},
  };
  for (const auto& [name, unit] : units) {
    doubling_rows(name, 100, 12800, [&](int n) { return one_line(unit, n); });
  }
  std::printf("one line of nested markers, then a lazy line\n");
  for (const auto& [name, unit] : units) {
    doubling_rows(std::string(name) + ", lazy line", 100, 12800,
                  [&](int n) { return one_line(unit, n) + "lazy\n"; });
  }
  std::printf("a line of nested markers below the cap, then lazy lines (ms per KB)\n");
  std::printf("%-40s %5s %9s %9s %9s %9s %9s %9s\n", "", "depth", "1 lazy", "1, blank", "2 lazy",
              "2, blank", "16 lazy", "16, blank");
  for (const auto& [name, unit] : units) {
    if (std::string(name).find(FILTER) == std::string::npos) continue;
    for (int depth : {50, 100, 150, 199}) {
      std::printf("%-40s %5d", name, depth);
      for (int lazy : {1, 2, 16}) {
        for (const char* tail : {"", "\n"}) {
          std::string text = one_line(unit, depth);
          for (int k = 0; k < lazy; ++k) text += "lazy\n";
          text += tail;
          const double spent = seconds_to_parse(text);
          std::printf(" %9.3f", spent * 1e3 * 1024.0 / static_cast<double>(text.size()));
        }
      }
      std::printf("\n");
    }
  }
  std::printf("distinct lines of nested markers below the cap, each with a lazy line\n");
  for (const auto& [name, unit] : units) {
    doubling_rows(std::string(name) + ", n=150, lazy lines", 16, 4096,
                  [&](int lines) { return distinct_lazy_lines(unit, 150, lines); });
  }
  std::printf("many distinct lines of nested markers\n");
  for (const auto& [name, unit] : units) {
    doubling_rows(std::string(name) + ", n=250, lines", 8, 256,
                  [&](int lines) { return distinct_lines(unit, 250, lines); });
  }

  std::printf("fixed depth, doubling length\n");
  doubling_rows("depth 10, n sibling items per level", 16, 1024,
                [](int width) { return wide_tree(10, width); });
  return 0;
}
