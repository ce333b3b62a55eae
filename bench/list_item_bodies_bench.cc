// Doubling benchmark of list item bodies: each case is parsed at size n and 2n and the ratio of
// the times is printed. A linear parse gives a ratio near 2; a ratio near 4 shows a quadratic
// path. The cases are item bodies whose collection looks ahead: code spans left open, wrapped
// attribute blocks that never close, comment fences inside a verse block, definition items.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVEL_BUILD_MODULE=OFF \
//         -DTOVEL_BUILD_BENCH=ON && cmake --build build/bench && build/bench/list_item_bodies_bench
#include <functional>
#include <string>

#include "bench_support.h"
#include "model/options.h"

namespace {

struct Case {
  const char* name;
  int n;
  std::function<std::string(int)> build;
};

}  // namespace

int main() {
  const Case cases[] = {
      {"a block item whose body lines each open a code span", 5000,
       [](int n) {
         std::string text = "- # title\n";
         for (int i = 0; i < n; ++i) text += "  text `open\n";
         return text;
       }},
      {"a code span running over many body lines", 5000,
       [](int n) {
         std::string text = "- # title\n  text `open\n";
         for (int i = 0; i < n; ++i) text += "  more\n";
         return text + "  close` end\n";
       }},
      {"an item paragraph of unclosed wrapped attribute blocks", 5000,
       [](int n) {
         std::string text = "- text\n";
         for (int i = 0; i < n; ++i) text += "  {#a\n  .b\n";
         return text;
       }},
      {"a verse item whose comment openers close outside the item", 5000,
       [](int n) {
         std::string text = "- ::: |\n";
         for (int i = 0; i < n; ++i) text += "  %%%\n  line\n";
         return text + "  :::\n\nafter\n%%%\n";
       }},
      {"a definition item whose term holds deeper fences that never close", 5000,
       [](int n) {
         std::string text = "- :: term\n";
         for (int i = 0; i < n; ++i) text += "  text\n    ```a\n";
         return text;
       }},
      {"a definition item whose descriptions open fences that never close", 5000,
       [](int n) {
         std::string text = "- :: term\n";
         for (int i = 0; i < n; ++i) text += "  : ```a\n  text\n";
         return text;
       }},
      {"an item body of many closed containers with blank lines inside", 3000,
       [](int n) {
         std::string text = "- a\n";
         for (int i = 0; i < n; ++i) text += "  ::: note\n  x\n\n  y\n  :::\n";
         return text;
       }},
      {"an item body of many definition entries", 3000,
       [](int n) {
         std::string text = "- a\n";
         for (int i = 0; i < n; ++i) text += "  :: t\n\n  : d\n";
         return text;
       }},
      {"a definition item with many descriptions", 5000,
       [](int n) {
         std::string text = "- :: term\n";
         for (int i = 0; i < n; ++i) text += "  : description\n lazy line\n";
         return text;
       }},
  };
  for (const Case& c : cases) {
    tovel::Options options;
    options.positions = true;
    const double single = tovel::bench::seconds_to_parse_blocks(c.build(c.n), options);
    const double twice = tovel::bench::seconds_to_parse_blocks(c.build(2 * c.n), options);
    tovel::bench::print_doubling(c.name, c.n, single, twice);
  }
  return 0;
}
