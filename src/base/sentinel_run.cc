#include "base/sentinel_run.h"

#include <cstring>
#include <limits>

#include "base/panic.h"

namespace tovel {
namespace {

struct RunStart {
  char32_t start;
  bool collides;
};

// Whether none of the `n` code points from `start` on is occupied.
bool is_free(const OccupiedSet& occupied, char32_t start, std::size_t n) {
  auto first = occupied.lower_bound(start);
  return first == occupied.end() || *first >= std::uint64_t{start} + n;
}

RunStart pick_run_start(const OccupiedSet& occupied, char32_t preferred, std::size_t n) {
  // Callers' preferred runs are normally free: ordinary texts hold no private-use characters.
  if (is_free(occupied, preferred, n)) return {preferred, false};
  // Moving the candidate just past its first occupied code point is the same as testing
  // each code point in turn and restarting after the first clash.
  std::uint64_t start = kPrivateUseFirst;
  while (start + n - 1 <= kPrivateUseLast) {
    auto clash = occupied.lower_bound(static_cast<char32_t>(start));
    if (clash == occupied.end() || *clash >= start + n) {
      return {static_cast<char32_t>(start), false};
    }
    start = std::uint64_t{*clash} + 1;
  }
  return {preferred, true};
}

}  // namespace

OccupiedSet occupied_private_use(std::string_view text) {
  // U+E001..U+F8FF encode as EE 80 81 .. EF A3 BF, so only the lead bytes EE and EF can
  // start one; a text without them is answered by the scan alone.
  OccupiedSet occupied;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    unsigned char lead = bytes[i];
    if (lead != 0xEE && lead != 0xEF) continue;
    unsigned char second = bytes[i + 1];
    unsigned char third = bytes[i + 2];
    if ((second & 0xC0) != 0x80 || (third & 0xC0) != 0x80) continue;
    char32_t cp = (char32_t{lead & 0x0Fu} << 12) | (char32_t{second & 0x3Fu} << 6) |
                  char32_t{third & 0x3Fu};
    if (cp >= kPrivateUseFirst && cp <= kPrivateUseLast) occupied.insert(cp);
    i += 2;
  }
  return occupied;
}

template <std::size_t N>
SentinelRun<N> pick_sentinel_run(const OccupiedSet& occupied, char32_t preferred_start) {
  static_assert(N > 0 && N <= kPrivateUseCount);
  RunStart picked = pick_run_start(occupied, preferred_start, N);
  SentinelRun<N> run;
  run.collides = picked.collides;
  for (std::size_t k = 0; k < N; ++k) {
    std::uint64_t cp = std::uint64_t{picked.start} + k;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) panic("private-use code point");
    run.chars[k] = static_cast<char32_t>(cp);
  }
  return run;
}

template SentinelRun<2> pick_sentinel_run<2>(const OccupiedSet&, char32_t);
template SentinelRun<10> pick_sentinel_run<10>(const OccupiedSet&, char32_t);

void collect_marker_nonce_cores(std::string_view text, NonceSet& nonces) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const void* hit = std::memchr(data + i, 'm', size - i);
    if (hit == nullptr) break;
    std::size_t m = static_cast<const char*>(hit) - data;
    std::size_t j = m + 1;
    std::uint64_t value = 0;
    bool overflow = false;
    while (j < size && data[j] >= '0' && data[j] <= '9') {
      auto digit = static_cast<std::uint64_t>(data[j] - '0');
      if (value > (kMax - digit) / 10) overflow = true;
      if (!overflow) value = value * 10 + digit;
      ++j;
    }
    if (j > m + 1 && j < size && data[j] == ':' && !overflow) nonces.insert(value);
    // Digits cannot hold an "m", so the next core can only start after them.
    i = j;
  }
}

}  // namespace tovel
