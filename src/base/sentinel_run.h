// Private-use sentinel runs and numbered marker cores.
//
// Several passes splice temporary markers into text and find them again later: the parser
// marks placeholders with a pair of private-use characters, the Markdown writer carries
// constructs with ten token characters and numbered "m{}:" cores, and the HTML render pass
// marks the footnote placement point. A marker that already occurs in the author's text
// would be taken for one of the engine's, so callers compute the occupied set from the very
// text the markers go into and pick their characters and nonces around it.
//
// Invariants:
// - The private-use range here is U+E001..U+F8FF. U+E000 is outside it: never occupied,
//   never chosen by the scan.
// - A run is N consecutive code points in ascending order. It is free of the occupied set
//   unless the range holds no N consecutive free code points; then the caller's preferred
//   run comes back and `collides` says so, so the caller can mend the clash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

namespace tovel {

inline constexpr char32_t kPrivateUseFirst = 0xE001;
inline constexpr char32_t kPrivateUseLast = 0xF8FF;
// Code points in U+E001..U+F8FF.
inline constexpr std::size_t kPrivateUseCount = kPrivateUseLast - kPrivateUseFirst + 1;

// The code points of the private-use range that occur in a text.
using OccupiedSet = std::set<char32_t>;

// Numbers of the "m{}:" marker cores found in texts.
using NonceSet = std::set<std::uint64_t>;

template <std::size_t N>
struct SentinelRun {
  std::array<char32_t, N> chars;
  // True only when no free run exists and `chars` is the preferred run despite a clash.
  bool collides = false;
};

// Every code point from U+E001 to U+F8FF that occurs in the text.
OccupiedSet occupied_private_use(std::string_view text);

// N consecutive code points none of which is occupied: the run from `preferred_start` when
// it is free, else the first free run scanning up from U+E001, else the preferred run
// marked as colliding. A preferred run that is not made of Unicode scalar values is a
// defect. Instantiated for N = 2 (the parser's pair) and N = 10 (the Markdown writer's
// tokens).
template <std::size_t N>
SentinelRun<N> pick_sentinel_run(const OccupiedSet& occupied, char32_t preferred_start);

extern template SentinelRun<2> pick_sentinel_run<2>(const OccupiedSet&, char32_t);
extern template SentinelRun<10> pick_sentinel_run<10>(const OccupiedSet&, char32_t);

// Adds to `nonces` the number of every marker core in the text: an "m" (anywhere, also
// inside a word), one or more ASCII digits and ":". Numbers beyond 64 bits are skipped;
// leading zeros do not matter.
void collect_marker_nonce_cores(std::string_view text, NonceSet& nonces);

}  // namespace tovel
