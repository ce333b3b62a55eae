// The memory of one inline run's bare emphasis scans ("*strong*", "/emphasis/", "_underline_",
// "~strike~", "=highlight=" and "/*bold italic*/").
//
// Invariants:
// - A 1 in a mark's table at offset p means that a scan for that mark reached p and found no
//   closer; every later scan for the mark that reaches p stops there. A scan never leaves the
//   bracket group of its opener (it jumps over nested groups and stops at the group's "]"), and
//   every offset it visits lies in that group, so an entry only ever answers scans from the
//   same group, for which the walk from p on is the same.
// - Each scan either finds a closer or marks every offset it visited, so the failed scans of a
//   run visit each offset at most once per mark.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tovel::parse {

struct EmphasisMemo {
  // Per memory slot ("/" 0, "*" 1, "_" 2, "~" 3, "=" 4): one bit per offset (and one past
  // the end; bits, since nested runs each keep their own), absent until a scan fails.
  std::array<std::vector<bool>, 5> failed;
  // The "*/" closers of bold italic by bracket group, ascending; built on first use.
  std::optional<std::unordered_map<std::size_t, std::vector<std::size_t>>> bold_italic_closers;
  // Link destination walks by the offset of a "(" stepped on outside quotes: the ")" that
  // brings the walk back to the depth before that "(", or none when the walk ends first (a line
  // feed, a blank not followed by a quote, an unclosed quote, the end of the text). A walk
  // from there is the same walk, so later walks reuse the answer instead of walking again.
  std::unordered_map<std::size_t, std::optional<std::size_t>> paren_close;
  // The first "%}" at or after some offset, remembered while scans move forward.
  std::size_t comment_from = 0;
  std::optional<std::size_t> comment_at;
  bool comment_valid = false;
};

// The memory slot of a bare mark, or none.
std::optional<std::size_t> bare_memo_slot(char mark) noexcept;

}  // namespace tovel::parse
