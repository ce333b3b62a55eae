// Per-thread state of the verse recording that the definition prepasses run before they cut
// definitions out of a text.
//
// Invariants:
// - `PAUSED` is per thread. Whoever sets it keeps the previous value and puts it back on
//   every way out, a panic included (`SlotGuard`), so pauses nest.
#pragma once

#include <cstdint>
#include <vector>

namespace tovel::definition_regions {

// While set, parses record no verse lines: the line-block parser marks nothing and the
// inline parser offers positions to the extensions as outside a recording. Probe parses,
// re-parses of collected bodies and nested inline parses started by extension matchers set
// it, because the lines they see are not the recorded text's own lines.
extern thread_local bool PAUSED;

// The verse recordings in progress, innermost last: one byte per source line (index = line
// number minus 1), written by the line-block parser while the list is not empty and `PAUSED`
// is clear. The inline parser only asks whether a recording is active.
extern thread_local std::vector<std::vector<std::uint8_t>> RECORDED;

}  // namespace tovel::definition_regions
