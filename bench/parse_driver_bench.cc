// Time of whole parses through the parse entry (every pass, positions on) on constructed
// documents, and the time ratio when the document doubles: the parse is meant to stay linear,
// so the ratio should stay near 2.
//
//   build/dev/parse_driver_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "bench_support.h"
#include "model/options.h"
#include "parse/driver.h"
#include "render/html/pass.h"

namespace {

// The caller builds the text before the clock starts, so string building is not part of the
// measured time.
double seconds_to_parse(const std::string& text, tovel::parse::ParseSteps steps) {
  tovel::Options options;
  options.positions = true;
  return tovel::bench::best_seconds([&] {
    const tovel::parse::ParsedDocument parsed =
        tovel::parse::parse_with_steps(text, options, steps);
    // Reading the result also checks it: only an empty text may give no children. A failure prints
    // a line but the timing row still appears.
    if (parsed.document.children.empty() && !text.empty()) std::puts("unexpected empty result");
  });
}

// build(n) must give text that grows in step with n, or the time ratio says nothing about the
// parser.
struct Case {
  const char* name;
  std::function<std::string(int)> build;
};

}  // namespace

int main() {
  const Case cases[] = {
      {"headings, references, notes, definitions",
       [](int n) {
         std::string text = "*[HTML]: Hyper Text\n\n";
         for (int i = 0; i < n; ++i) {
           const std::string k = std::to_string(i);
           // The counter keeps each unit's labels distinct, so the sets of definitions and ids
           // grow with n. For k = 7, "[a link][d7]" and "[^n7]" come before their definitions, and
           // "</#Part-7>" points back at the heading.
           text += "# Part " + k + "\n\nSome HTML with [a link][d" + k + "] and [Part " + k +
                   "][], a note[^n" + k + "] and </#Part-" + k + ">.\r\n\n[d" + k + "]: /u/" + k +
                   " \"T\"\n[^n" + k + "]: The note " + k + ".\n\n";
         }
         return text;
       }},
      {"captions and block images",
       [](int n) {
         std::string text;
         for (int i = 0; i < n; ++i) {
           const std::string k = std::to_string(i);
           text +=
               "{#f" + k + "}\n![a](i.png)\n^ Figure # Number " + k + "\n\nSee </#f" + k + ">.\n\n";
         }
         return text;
       }},
      {"same labels everywhere (duplicate ids, one definition)",
       [](int n) {
         std::string text = "[d]: /u\n\n";
         // Every heading wants the same id. Trying suffixes from the start for each one would take
         // about 12.5 million tries at n = 5000, and four times that at 2n.
         for (int i = 0; i < n; ++i) text += "# Same\n\n[x][d] [Same][]\n\n";
         return text;
       }},
  };
  const int n = 5000;
  // The names end in a space because they are joined directly to the case name.
  const std::pair<const char*, tovel::parse::ParseSteps> roads[] = {
      {"whole order ", tovel::parse::ParseSteps{}},
      {"HTML writer's own ", tovel::render::html::kOwnParseSteps},
  };
  for (const auto& [road, steps] : roads) {
    for (const Case& c : cases) {
      const double single = seconds_to_parse(c.build(n), steps);
      const double twice = seconds_to_parse(c.build(2 * n), steps);
      tovel::bench::print_doubling(road + std::string(c.name), n, single, twice);
    }
  }
  return 0;
}
