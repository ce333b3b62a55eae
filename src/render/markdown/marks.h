// Inline carrier marks: carrier comments written inside a paragraph's text, each wrapped
// between two copies of the pass's marker so that the writers can tell them from the text.
//
// Marks are invisible to every text test (emphasis flanking and padding, line-start
// protection): they never take part in a test and are never moved outside a delimiter pair.
// The end of the pass removes the markers and keeps the comments.
//
// Invariants:
// - Marks exist only when the pass writes carriers; with no marker installed every function
//   here returns at once and `visible_inline` is the identity.
// - The marker is chosen per pass so that it occurs nowhere in the document's own text, so a
//   marker pair always wraps a comment the writer made.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::render_markdown {

// The marker of the pass when it writes inline carriers; none otherwise. Reset at the start of
// every pass.
extern thread_local std::optional<std::string> INLINE_CARRIER_PREFIX;

struct MarkRange {
  std::size_t start = 0;
  std::size_t end = 0;
};

// Every mark of the text (marker, "<!--", the shortest run up to "-->", marker), leftmost first,
// not overlapping.
std::vector<MarkRange> inline_marker_ranges(std::string_view text);

// The text without its marks.
std::string visible_inline(std::string_view text);

// One inline carrier comment wrapped in the pass's marker.
std::string inline_carrier_line(std::string_view payload);

// Every mark replaced by its comment alone.
std::string unwrap_inline_carriers(std::string_view text);

// Applies to `marked` the edit that turns `before` (marked without its marks) into `after`;
// marks inside the edited stretch stay, in front of the replacement.
std::string restore_inline_change(std::string_view marked, std::string_view before,
                                  std::string_view after);

// The first marker "§tovel-inline-{n}§" that does not occur in `document_text`.
std::string choose_inline_marker(std::string_view document_text);

}  // namespace tovel::render_markdown
