// Doubling benchmark of the HTML writer's render-wide inlines and tables: each case renders a
// parsed document of size n and 2n and prints the ratio of the times. A linear render gives a
// ratio near 2; a ratio near 4 or more shows a quadratic path.
//
// The cases repeat what draws on render-wide state: applied abbreviations (the output
// budget), mentions and tags with link templates, footnote references to a few notes (every
// reference an id of its own), cross-references to one heading (its title written again each
// time, and a title that writes nothing and so costs no budget), abbreviations, mentions and
// footnote references mixed in one paragraph, semantic spans; and tables with many rows and row
// spans.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVEL_BUILD_MODULE=OFF \
//         -DTOVEL_BUILD_BENCH=ON && cmake --build build/bench && build/bench/html_inlines_bench
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "bench_support.h"
#include "model/options.h"
#include "parse/driver.h"
#include "render/html/pass.h"

namespace {

double seconds_to_render(const std::string& text, const tovel::Options& options) {
  const tovel::ast::Document document = tovel::parse::parse_with_options(text, options);
  return tovel::bench::best_seconds([&] {
    const auto html = tovel::render::html::render_html_with_options(document, options);
    if (!html || html->empty()) std::puts("unexpected empty result");
  });
}

struct Case {
  const char* name;
  std::function<std::string(int)> build;
};

}  // namespace

int main(int argc, char** argv) {
  const Case cases[] = {
      {"abbreviations in one paragraph",
       [](int n) {
         std::string text = "*[HTML]: Hyper Text Markup Language\n\n";
         for (int i = 0; i < n; ++i) text += "HTML ";
         return text;
       }},
      {"mentions and tags with templates",
       [](int n) {
         std::string text;
         for (int i = 0; i < n; ++i) text += "@user" + std::to_string(i) + " #tag ";
         return text;
       }},
      {"footnote references to three notes",
       [](int n) {
         std::string text;
         for (int i = 0; i < n; ++i) text += "a[^" + std::to_string(i % 3) + "] ";
         return text + "\n\n[^0]: zero\n\n[^1]: one\n\n[^2]: two\n";
       }},
      {"cross-references to one heading",
       [](int n) {
         std::string text = "# A *long* heading title\n\n";
         for (int i = 0; i < n; ++i) text += "</#A-long-heading-title> ";
         return text;
       }},
      {"cross-references to a title that writes nothing",
       [](int n) {
         // Raw inlines of another format are dropped: the title costs no budget.
         std::string text = "# T";
         for (int i = 0; i < n; ++i) text += "`x`{=latex}";
         text += "\n\n";
         for (int i = 0; i < n; ++i) text += "</#T> ";
         return text;
       }},
      {"abbreviations, mentions and footnote references together",
       [](int n) {
         std::string text = "*[HTML]: Hyper Text Markup Language\n\n";
         for (int i = 0; i < n; ++i) {
           text += "HTML @u" + std::to_string(i) + " a[^" + std::to_string(i % 3) + "] ";
         }
         return text + "\n\n[^0]: zero\n\n[^1]: one\n\n[^2]: two\n";
       }},
      {"semantic spans",
       [](int n) {
         std::string text;
         for (int i = 0; i < n; ++i) text += "[k]{kbd time=1 #x" + std::to_string(i) + "} ";
         return text;
       }},
      {"table rows with row spans",
       [](int n) {
         std::string text = "|= a |= b |\n";
         for (int i = 0; i < n / 2; ++i) text += "| x | y |\n| ^ | z |\n";
         return text;
       }},
  };
  tovel::Options options;
  options.mention_url = "/u/{user}";
  options.tag_url = "/t/{name}";
  // The smaller size; a size given on the command line checks linearity at other scales.
  const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
  for (const Case& c : cases) {
    const double single = seconds_to_render(c.build(n), options);
    const double twice = seconds_to_render(c.build(2 * n), options);
    tovel::bench::print_doubling(c.name, n, single, twice);
  }
  return 0;
}
