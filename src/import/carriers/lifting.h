// Carrier lifting: before a Markdown text written with carriers is imported, every carrier
// comment that validation accepts is replaced by a placeholder built from a token the text does
// not otherwise hold; the placeholders survive the import, and restoring puts the carried lines
// back in their place.
//
// Invariants:
// - The lift never fails. It is not lifted (the input exactly as passed in, nothing else) when
//   no comment reads as a carrier line, damaged (the input as passed in, `damaged` set) when
//   the set cannot be trusted, and lifted otherwise; a dropped marker stays in `source` as the
//   HTML comment it is, with one loss.
// - Line numbers and offsets refer to the working text: line endings normalised to "\n" and
//   multi-line carrier comments joined, the break token standing for each joined line break.
// - The cost is linear in the text apart from the per-marker probes: a multi-line comment is
//   judged from per-line facts computed once, so a window of openers never rescans its lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "import/carriers/validation.h"

namespace tovel::import::carriers {

// One lifted marker: the number in its placeholder is its position in `CarrierLift::markers`.
struct LiftedMarker {
  std::string payload;
  bool is_closer = false;
  std::uint64_t level = 1;
  std::string lead;
};

struct CarrierLift {
  std::string source;  // the lifted Markdown
  std::vector<LiftedMarker> markers;
  std::string token;                       // "TOVELCARRIER" and "X"s; empty when nothing lifted
  std::vector<std::string> nested_styles;  // list-style payloads moved into nested items
  CarrierLosses losses;                    // one per dropped marker
  std::string break_token;                 // stands for a line break inside a joined comment
  bool damaged = false;
};

CarrierLift lift_carrier_markers(std::string_view markdown);

}  // namespace tovel::import::carriers
