// The plain `to_html` road with and without the direct-to-HTML fast path, on a project's
// read-me (every construct the fast path writes) and on plain prose: the time of the engine's
// `to_html`, which takes the fast path, against `to_html_by_parse`, the parse and render it
// replaces, and how many times faster the fast path is. Both write the same HTML.
//
//   build/dev/html_road_bench
#include <cstdio>
#include <string>

#include "bench_support.h"
#include "engine/engine.h"

namespace {

std::string readme(int sections) {
  std::string text = "A short introduction to the project, what it does and for whom.\n\n";
  for (int i = 0; i < sections; ++i) {
    const std::string k = std::to_string(i);
    text += "# Section " + k +
            "\n\nSome *strong* text and /emphasis/ with `code`, a [link](https://example.com/" + k +
            ") and a [reference][ref].\nA second line of the same paragraph.\n\n"
            "## Install\n\n- item one\n- item two\n  - nested item\n\n1. first\n2. second\n\n"
            "> quoted text\n> and more\n\n```python\nprint(" +
            k + ")\n```\n\n| a | b |\n|:---|---:|\n| 1 | 2 |\n\n---\n\n";
  }
  return text + "[ref]: https://example.com/ref \"Title\"\n";
}

std::string prose(int paragraphs) {
  std::string text;
  for (int i = 0; i < paragraphs; ++i) {
    text +=
        "Plain prose of a paragraph, with nothing in it but words and a few commas, as\n"
        "most of a long document is; the second line ends here.\n\n";
  }
  return text;
}

void compare(const char* name, const std::string& source) {
  std::size_t bytes = 0;
  const double fast =
      tovel::bench::best_seconds([&] { bytes = tovel::engine::to_html(source).size(); }, 5);
  const double parsed = tovel::bench::best_seconds(
      [&] { bytes = tovel::engine::to_html_by_parse(source).size(); }, 5);
  if (tovel::engine::to_html(source) != tovel::engine::to_html_by_parse(source)) {
    std::puts("the two roads differ");
  }
  std::printf("%-34s %8zu bytes: fast path %.4fs  parse and render %.4fs  %.1fx\n", name,
              source.size(), fast, parsed, parsed / fast);
  (void)bytes;
}

}  // namespace

int main() {
  compare("read-me, 20 sections", readme(20));
  compare("read-me, 2000 sections", readme(2000));
  compare("plain prose, 20000 paragraphs", prose(20000));
  return 0;
}
