// Carrier restoring: the last text passes of a Markdown import with carriers. Each placeholder
// line of the converted Tovel source gives way to the Tovel line its carrier kept, and what the
// Markdown round trip changed around it is repaired: closing fence indentation, blank lines,
// escaped dashes in bare containers, code fence headers and labels, letter and roman list
// markers, definition lists, and link reference definitions the Markdown never used.
//
// Invariants:
// - Both passes work line by line on text; only the continuation step re-parses the text.
// - Lines are removed through per-line flags and one compaction, never by shifting the list.
// - The restored text is capped (`limit` bytes, checked as it grows): carried leads repeat on
//   every line of a definition and grow with the definition level, so a hostile marker set
//   could otherwise multiply the text. Past the cap the result is absent and the import falls
//   back to reading the Markdown without carriers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "import/carriers/lifting.h"

namespace tovel::import::carriers {

// The larger of 1,000,000 bytes and 8 times the Markdown's length.
std::size_t restore_limit(std::size_t markdown_bytes);

// The converted source with every carried line put back; none past `limit` bytes.
std::optional<std::string> restore_carrier_markers(std::string_view converted,
                                                   const CarrierLift& lift, std::size_t limit);

// The source with the styles of nested ordered lists put back; none when one cannot be placed.
std::optional<std::string> restore_nested_list_styles(std::string_view text,
                                                      const CarrierLift& lift);

}  // namespace tovel::import::carriers
