// Validation of the carrier comments that lifting found in a Markdown text: the carried colon
// fences must nest, each payload must have one of the carried shapes and pass a small trial
// parse, and each marker must sit next to the Markdown block it annotates.
//
// Invariants:
// - A payload that fails its check drops that marker alone (and a container pair together, with
//   its caption), each with one loss; a nesting or placement failure makes the whole set
//   damaged, and then nothing of the call is kept.
// - Nothing raises: the probes only decide, and an unspellable formula is a damaged set.
// - Host, previous-block, caption and marker lookups are indexed (binary searches over the
//   block map grouped by container and over the sorted marker starts), so the cost stays near
//   linear in the number of markers and blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovel::import::carriers {

// One carrier comment found in the working text.
struct FoundMarker {
  std::string lead;      // the line's text before the comment
  std::string payload;   // as read back from the comment
  std::size_t line = 0;  // 0-based working line
  std::uint64_t level = 1;
  std::size_t start = 0;  // byte offset of the comment in the working text
  std::size_t end = 0;
  bool is_closer = false;
};

using CarrierLosses = std::vector<std::pair<std::uint64_t, std::string>>;  // (1-based line, text)

struct ValidatedMarkers {
  std::vector<FoundMarker> kept;  // valid markers and formula markers, sorted by line
  CarrierLosses losses;
  std::vector<bool> consumed;  // one flag per working line
};

// None when the marker set is damaged. `markers` are sorted by line; `lines` and `line_starts`
// are the working lines of `text`.
std::optional<ValidatedMarkers> validate_markers(std::vector<FoundMarker> markers,
                                                 std::string_view text,
                                                 const std::vector<std::string_view>& lines,
                                                 const std::vector<std::size_t>& line_starts);

// Whether the last white-space-separated word of the text is a bullet or an ordered item marker
// (digits and one "." or ")").
bool host_opens_list(std::string_view text);

}  // namespace tovel::import::carriers
