// Time of the direct-to-HTML fast path on documents it accepts and on documents it declines
// only at their end, and the time ratio when the document doubles: accepted or declined, the
// fast path is meant to stay linear, so every ratio should stay near 2.
//
//   build/dev/layout_bench
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "bench_support.h"
#include "model/options.h"
#include "render/html/layout.h"

namespace {

// The verdict a case must get. `seconds_to_layout` takes a returned string as accepted and an
// empty optional as declined.
enum class Expect { Accepted, Declined };

// One measured document family. `build` is called with `n` and with `2 * n`, so its text has to
// grow in proportion to its argument, or the printed ratio says nothing about the fast path.
struct Case {
  const char* name;
  int n;
  Expect expect;
  std::function<std::string(int)> build;
};

// One section of a project's read-me: every construct the fast path writes.
std::string readme(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    // The number gives each section its own heading and link target, while the "Install" heading
    // repeats in all of them.
    const std::string k = std::to_string(i);
    text += "# Section " + k +
            "\n\nSome *strong* text and /emphasis/ with `code`, a [link](https://example.com/" + k +
            ") and a [reference][ref].\nA second line of the same paragraph.\n\n"
            "## Install\n\n- item one\n- item two\n  - nested item\n\n1. first\n2. second\n\n"
            "> quoted text\n> and more\n\n```python\nprint(" +
            k + ")\n```\n\n| a | b |\n|:---|---:|\n| 1 | 2 |\n\n---\n\n";
  }
  // The definition comes after all the sections, so each `[reference][ref]` stands before the line
  // that defines it.
  return text + "[ref]: https://example.com/ref \"Title\"\n";
}

std::string repeat(std::string_view unit, int n) {
  std::string text;
  // `n` must not be negative: the cast would wrap it to a huge size.
  text.reserve(unit.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) text += unit;
  return text;
}

// A bullet list nested `levels` deep, one item per level.
std::string deep_list(int levels) {
  std::string text;
  // Level i is indented by 2 * i spaces, so the text grows with the square of `levels`: 199 levels
  // already take 40795 bytes. The case that uses this list therefore keeps the depth fixed and
  // scales the blank lines after it.
  for (int i = 0; i < levels; ++i) text += std::string(2 * i, ' ') + "- item\n";
  return text;
}

double seconds_to_layout(const std::string& text, Expect expect) {
  const tovel::Options options;
  return tovel::bench::best_seconds([&] {
    const std::optional<std::string> html =
        tovel::render::html::layout::try_layout_html(text, options);
    // A wrong verdict only prints a line, once per timed run; the timing goes on and the exit
    // status stays 0, so the output has to be read.
    if (html.has_value() != (expect == Expect::Accepted)) std::puts("unexpected verdict");
  });
}

}  // namespace

int main() {
  // In the declined cases `n` scales the body, and the text that follows it stays the same or
  // nearly the same length, so doubling `n` roughly doubles what comes before the end.
  const Case cases[] = {
      {"accepted: read-me sections", 2000, Expect::Accepted, readme},
      {"accepted: the same heading again and again", 20000, Expect::Accepted,
       [](int n) { return repeat("# Same\n\ntext\n\n", n); }},
      {"accepted: one line of links, strong and code", 20000, Expect::Accepted,
       [](int n) { return "x " + repeat("*a* [b](u) `d` ", n) + "end"; }},
      {"accepted: non-ASCII prose", 20000, Expect::Accepted,
       [](int n) {
         return repeat("Caf\u00e9 cr\u00e8me, d\u00e9j\u00e0 vu (tr\u00e8s) bien.\n", n);
       }},
      {"accepted: plain lines with trailing spaces", 50000, Expect::Accepted,
       [](int n) { return repeat("a plain line  \n", n); }},
      {"declined at the end: read-me, then an apostrophe", 2000, Expect::Declined,
       [](int n) { return readme(n) + "\nit's"; }},
      {"declined at the end: read-me, then an open fence", 2000, Expect::Declined,
       [](int n) { return readme(n) + "\n```\nx"; }},
      {"declined at the end: definition-like lines in an open fence", 50000, Expect::Declined,
       [](int n) { return "```\n" + repeat("[x]: /y\n", n); }},
      {"declined at the end: deep list, blank lines, another item", 50000, Expect::Declined,
       [](int n) { return deep_list(199) + repeat("\n", n) + "- item"; }},
      {"declined at the end: definitions, the last under a paragraph", 20000, Expect::Declined,
       [](int n) {
         std::string text;
         // Each label is distinct (d0, d1, ...), so no definition repeats an earlier one.
         for (int i = 0; i < n; ++i) text += "[d" + std::to_string(i) + "]: /u\n";
         return text + "\ntext\n[z]: /u";
       }},
      {"declined at the end: numbered list with a gap", 50000, Expect::Declined,
       [](int n) {
         std::string text;
         // Numbers run from 1 to n without a break, and the last item skips one: for n = 3 the
         // items are 1, 2, 3 and then 5.
         for (int i = 1; i <= n; ++i) text += std::to_string(i) + ". item\n";
         return text + std::to_string(n + 2) + ". gap";
       }},
      {"declined at the end: table whose last row is short", 50000, Expect::Declined,
       [](int n) { return "|a|b|\n|---|---|\n" + repeat("|1|2|\n", n) + "|1|"; }},
      {"declined at the end: long line, apostrophe last", 50000, Expect::Declined,
       [](int n) { return "x " + repeat("*a* [b](u) `d` ", n) + "it's"; }},
  };
  for (const Case& c : cases) {
    // The text is built before the call, so building it is not part of the measured time.
    const double single = seconds_to_layout(c.build(c.n), c.expect);
    const double twice = seconds_to_layout(c.build(2 * c.n), c.expect);
    tovel::bench::print_doubling(c.name, c.n, single, twice);
  }
  return 0;
}
