// Doubling benchmark of the braced-closer index and the bare emphasis scans: the time over
// texts of doubling size, with the ratio to the previous size. Linear work shows ratios near 2.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVEL_BUILD_MODULE=OFF \
//     -DTOVEL_BUILD_BENCH=ON && cmake --build build/bench && build/bench/inline_closers_bench
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include "model/options.h"
#include "parse/inline/braced_closers.h"
#include "parse/inline/inline.h"
#include "parse/inline/inline_bounds.h"

namespace {

double seconds_of(const std::function<void()>& work, int rounds) {
  double best = 1e30;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

// The series whose name holds this text run (all of them without an argument).
const char* g_only = nullptr;

void series(const char* name, const std::function<std::string(std::size_t)>& make,
            const std::function<void(const std::string&)>& work, std::size_t top) {
  if (g_only != nullptr && std::string_view(name).find(g_only) == std::string_view::npos) return;
  double previous = 0;
  for (std::size_t size = top / 8; size <= top; size *= 2) {
    const std::string text = make(size);
    const double took = seconds_of([&] { work(text); }, size >= top / 2 ? 1 : 3);
    std::printf("%-34s bytes %9zu  %9.6f s", name, text.size(), took);
    if (previous > 0) std::printf(" (x%.2f)", took / previous);
    std::printf("\n");
    std::fflush(stdout);
    previous = took;
  }
}

// `bytes` of openers alternating between two markers, "x", then their closers.
std::string nested_openers(std::size_t bytes, char first, char second) {
  const std::size_t depth = bytes / 4;
  std::string text;
  text.reserve(depth * 4 + 1);
  for (std::size_t k = 0; k < depth; ++k) (text += '{') += k % 2 == 0 ? first : second;
  text += 'x';
  for (std::size_t k = depth; k-- > 0;) (text += k % 2 == 0 ? first : second) += '}';
  return text;
}

// `bytes` of openers taking their markers from `markers` in turn (or at random, with a fixed
// seed, when `shuffled`), each followed by `between`, then "x", then the closers of a share
// `closed` of them, innermost first.
std::string nested_markers(std::size_t bytes, std::string_view markers, std::string_view between,
                           bool shuffled = false, double closed = 1.0) {
  const std::size_t depth = bytes / (4 + between.size());
  std::mt19937 random(20261216);
  std::uniform_int_distribution<std::size_t> any(0, markers.size() - 1);
  std::string kinds;
  for (std::size_t k = 0; k < depth; ++k)
    kinds += markers[shuffled ? any(random) : k % markers.size()];
  std::string text;
  text.reserve(bytes + 1);
  for (const char m : kinds) ((text += '{') += m) += between;
  text += 'x';
  const auto closers = static_cast<std::size_t>(static_cast<double>(depth) * closed);
  for (std::size_t k = depth; k-- > depth - closers;) (text += kinds[k]) += '}';
  return text;
}

// `unit` repeated until the text holds at least `bytes` bytes.
std::string repeated(const std::string& unit, std::size_t bytes) {
  std::string text;
  text.reserve(bytes + unit.size());
  while (text.size() < bytes) text += unit;
  return text;
}

// `pairs` nested levels of `open` around "x", closed by `close`.
std::string nested_unit(std::string_view open, std::string_view close, std::size_t pairs) {
  std::string unit;
  for (std::size_t k = 0; k < pairs; ++k) unit += open;
  unit += 'x';
  for (std::size_t k = 0; k < pairs; ++k) unit += close;
  return unit;
}

// `text` with about `rate` of its bytes changed, in equal shares: a byte from `kMarks` inserted
// before it, the byte deleted, or the byte doubled (a fixed seed per call).
std::string mutated(const std::string& text, double rate, unsigned seed) {
  static constexpr std::string_view kMarks = "*/_~=[](){}<>!^`'\"%:|#>-+.$\\\n \t&@";
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> roll(0.0, 1.0);
  std::uniform_int_distribution<std::size_t> mark(0, kMarks.size() - 1);
  std::string out;
  out.reserve(text.size() + text.size() / 64);
  for (const char c : text) {
    const double x = roll(random);
    if (x < rate / 3) {
      (out += kMarks[mark(random)]) += c;
    } else if (x < 2 * rate / 3) {
      continue;
    } else if (x < rate) {
      (out += c) += c;
    } else {
      out += c;
    }
  }
  return out;
}

// Every opener of the text asked of one index.
void close_every_opener(const std::string& text) {
  tovel::parse::InlineBounds bounds = tovel::parse::prescan_inline_bounds(text);
  tovel::parse::BracedClosers& index = bounds.braced_closer_index(text);
  std::size_t found = 0;
  for (std::size_t o = 0; o + 1 < text.size(); ++o) {
    if (text[o] == '{' && index.close(text, o, text[o + 1])) ++found;
  }
  if (found == 0 && text.size() > 4) std::printf("  (no closer found)\n");
}

void parse(const std::string& text) {
  static const tovel::Options options;
  tovel::parse::parse_inline_context_with_pairs(text, options, {}, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_only = argv[1];
  constexpr std::size_t kMegabyte = 1 << 20;
  series(
      "close: nested {+ {- (1 MB)", [](std::size_t n) { return nested_openers(n, '+', '-'); },
      close_every_opener, kMegabyte);
  series(
      "close: nested {* {_ (1 MB)", [](std::size_t n) { return nested_openers(n, '*', '_'); },
      close_every_opener, kMegabyte);
  series(
      "parse: nested {* {_ (1 MB)", [](std::size_t n) { return nested_openers(n, '*', '_'); },
      parse, kMegabyte);
  series(
      "parse: nested {+ {- (1 MB)", [](std::size_t n) { return nested_openers(n, '+', '-'); },
      parse, kMegabyte);
  // Variations of the nested insertions and deletions: the other marker first, text between
  // the levels, three markers, markers in random order, and half the closers missing.
  series(
      "parse: nested {- {+ (1 MB)", [](std::size_t n) { return nested_markers(n, "-+", ""); },
      parse, kMegabyte);
  series(
      "parse: nested {+a {-a (1 MB)", [](std::size_t n) { return nested_markers(n, "+-", "a"); },
      parse, kMegabyte);
  series(
      "parse: nested {+ {- {~ (1 MB)", [](std::size_t n) { return nested_markers(n, "+-~", ""); },
      parse, kMegabyte);
  series(
      "parse: nested {+ {- at random (1 MB)",
      [](std::size_t n) { return nested_markers(n, "+-", "", true); }, parse, kMegabyte);
  series(
      "parse: nested {+ {-, half closed (1 MB)",
      [](std::size_t n) { return nested_markers(n, "+-", "", false, 0.5); }, parse, kMegabyte);
  series(
      "parse: nested {+ {- {~ at random (256 KB)",
      [](std::size_t n) { return nested_markers(n, "+-~", "", true); }, parse, kMegabyte / 4);
  series(
      "parse: nested {+ {- {~ {= at random (256 KB)",
      [](std::size_t n) { return nested_markers(n, "+-~=", "", true); }, parse, kMegabyte / 4);
  series(
      "parse: nested {~a~> (1 MB)",
      [](std::size_t n) {
        const std::size_t depth = n / 7;
        std::string text;
        text.reserve(depth * 7 + 1);
        for (std::size_t k = 0; k < depth; ++k) text += "{~a~>";
        text += 'x';
        for (std::size_t k = 0; k < depth; ++k) text += "~}";
        return text;
      },
      parse, kMegabyte);
  // Nesting as deep as the parser follows it, repeated: every level is a nested run of its own.
  series(
      "parse: {+{- 200 deep, repeated (1 MB)",
      [](std::size_t n) { return repeated(nested_unit("{+{-", "-}+}", 100), n); }, parse,
      kMegabyte);
  // Escapes among the openers: the answers of every nested run differ from the enclosing run's
  // nearly everywhere, so each of the ~200 nested levels builds a dense table of its own, each
  // starting from a layer the enclosing build kept (about 9 s per MB in all).
  series(
      "parse: nested {+ {- with an escape every 37 openers (256 KB)",
      [](std::size_t n) {
        const std::size_t levels = n / 4;
        std::string text;
        text.reserve(n + n / 64 + 1);
        for (std::size_t k = 0; k < levels; ++k) {
          text += k % 2 == 0 ? "{+" : "{-";
          if (k % 37 == 36) text += '\\';
        }
        text += 'x';
        for (std::size_t k = levels; k-- > 0;) text += k % 2 == 0 ? "+}" : "-}";
        return text;
      },
      parse, kMegabyte / 4);
  // Nested {+ {- with 1 % of their bytes changed: ~200 nested levels each build a dense table
  // of their own, from the outermost build's histories: each level computes only the cells whose
  // searches reach its end, and passes over its text a few times (the time depends much on where
  // the changes fall).
  series(
      "parse: nested {+ {-, 1 % of bytes changed (256 KB)",
      [](std::size_t n) { return mutated(nested_openers(n, '+', '-'), 0.01, 2); }, parse,
      kMegabyte / 4);
  series(
      "parse: {+{- 400 deep, repeated (256 KB)",
      [](std::size_t n) { return repeated(nested_unit("{+{-", "-}+}", 200), n); }, parse,
      kMegabyte / 4);
  series(
      "parse: {+ 400 deep, repeated (256 KB)",
      [](std::size_t n) { return repeated(nested_unit("{+", "+}", 400), n); }, parse,
      kMegabyte / 4);
  series(
      "parse: {~a~> 200 deep, repeated (1 MB)",
      [](std::size_t n) { return repeated(nested_unit("{~a~>", "~}", 200), n); }, parse, kMegabyte);
  series(
      "parse: \"*a \" * n",
      [](std::size_t n) {
        std::string text;
        for (std::size_t k = 0; k < n; ++k) text += "*a ";
        return text;
      },
      parse, 400000);
  series(
      "parse: \"[*a] \" * n",
      [](std::size_t n) {
        std::string text;
        for (std::size_t k = 0; k < n; ++k) text += "[*a] ";
        return text;
      },
      parse, 200000);
  series(
      "parse: \"*x \" + \"[a](\" * n",
      [](std::size_t n) {
        std::string text = "*x ";
        for (std::size_t k = 0; k < n; ++k) text += "[a](";
        return text;
      },
      parse, 40000);
  series(
      "close: \"[a](\" * n + \")\" * n {+",
      [](std::size_t n) {
        std::string text = "{+";
        for (std::size_t k = 0; k < n; ++k) text += "[a](";
        text += std::string(n, ')') + "+}";
        return text;
      },
      close_every_opener, 100000);
  return 0;
}
