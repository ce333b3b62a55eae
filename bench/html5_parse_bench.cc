// The HTML parser alone: throughput and retained memory on given pages, or the time ratio of
// hostile shapes when their size doubles (parse only, without the test hook's tree text).
//
//   build/bench/html5_parse_bench PAGE.html...   per page, tab-separated: path, bytes, MB/s
//                                                (median of 7), peak resident growth and bytes
//                                                kept, each per source byte
//   build/bench/html5_parse_bench --doubling [n] [name filter]
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "html5/parser.h"

namespace {

using namespace tovel;

std::string repeat(const std::string& unit, int n) {
  std::string out;
  out.reserve(unit.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

const std::vector<std::pair<const char*, std::function<std::string(int)>>>& shapes() {
  static const std::vector<std::pair<const char*, std::function<std::string(int)>>> list = {
      {"nested div", [](int n) { return repeat("<div>", n) + "x" + repeat("</div>", n); }},
      {"nested span", [](int n) { return repeat("<span>", n) + "x"; }},
      {"nested ul li", [](int n) { return repeat("<ul><li>", n); }},
      {"nested table cells", [](int n) { return repeat("<table><tr><td>", n); }},
      {"nested b", [](int n) { return repeat("<b>", n) + "x"; }},
      {"misnested b div", [](int n) { return repeat("<b><div></b>x", n); }},
      {"a div a", [](int n) { return repeat("<a><div><a>", n); }},
      {"many attributes",
       [](int n) {
         std::string s = "<p";
         for (int i = 0; i < n; ++i) s += " a" + std::to_string(i) + "=1";
         return s + ">";
       }},
      {"huge comment", [](int n) { return "<!--" + std::string(10 * n, 'x') + "-->"; }},
      {"character references", [](int n) { return repeat("&amp;&notit;&#x41;", n); }},
      {"deep svg", [](int n) { return "<svg>" + repeat("<g>", n) + repeat("</x>", n); }},
      {"table stray text", [](int n) { return "<table>" + repeat("x<tr>y<td>z</td>w", n); }},
      {"formatting reopened per paragraph",
       [](int n) {
         std::string s = "<p>";
         for (int i = 0; i < 30; ++i) s += "<b id=" + std::to_string(i) + ">";
         return s + repeat("</p>x<p>x", n);
       }},
      {"b over deep divs, then </b>",
       [](int n) { return "<b>" + repeat("<div>", n) + repeat("</b>", n); }},
  };
  return list;
}

double parse_seconds(const std::string& text) {
  return bench::best_seconds([&] {
    const html5::Document d = html5::parse(text);
    if (d.root()->first_child() == nullptr) std::puts("unexpected empty document");
  });
}

int doubling(int n, const char* filter) {
  for (const auto& [name, build] : shapes()) {
    if (filter != nullptr && std::strstr(name, filter) == nullptr) continue;
    const double single = parse_seconds(build(n));
    const double twice = parse_seconds(build(2 * n));
    bench::print_doubling(name, n, single, twice);
  }
  return 0;
}

// The process's resident size and its high-water mark, in bytes (from /proc/self/status).
std::size_t status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, length, field) == 0) return std::stoull(line.substr(length)) * 1024;
  return 0;
}

// Lowers the high-water mark to the present resident size, so that the peak measured next is
// the parse's own and not that of reading the file; where the kernel refuses, the peak since
// the start counts, and the growth may read as 0.
std::size_t reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_bytes("VmRSS:");
}

// Per page: bytes, the median parse time of seven as MB/s, the peak resident growth of the
// first parse per source byte, and the bytes the finished document keeps per source byte.
int pages(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t resident_before = reset_peak();
    const std::size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
    std::size_t kept = 0;
    std::size_t peak = 0;
    {
      const html5::Document d = html5::parse(text);
      kept = mallinfo2().uordblks + mallinfo2().hblkhd - before;
      const std::size_t high = status_bytes("VmHWM:");
      peak = high > resident_before ? high - resident_before : 0;
    }
    std::vector<double> rounds;
    for (int round = 0; round < 7; ++round)
      rounds.push_back(bench::best_seconds([&] { html5::parse(text); }, 1));
    std::sort(rounds.begin(), rounds.end());
    const double bytes = static_cast<double>(text.size());
    std::printf("%s\t%zu\t%.1f\t%.2f\t%.2f\n", argv[i], text.size(), bytes / rounds[3] / 1e6,
                static_cast<double>(peak) / bytes, static_cast<double>(kept) / bytes);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--doubling") == 0)
    return doubling(argc >= 3 ? std::atoi(argv[2]) : 100000, argc >= 4 ? argv[3] : nullptr);
  if (argc < 2) {
    std::fprintf(stderr, "usage: html5_parse_bench PAGE.html... | --doubling [n] [filter]\n");
    return 2;
  }
  return pages(argc, argv);
}
