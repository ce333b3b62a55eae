// Carrier comment lines: the HTML comment lines in which the Markdown writer keeps the Tovel
// spelling of what Markdown cannot spell, so that the Markdown import can rebuild it.
//
// A line is "<!-- tovel: " payload " -->" at level 1, "<!-- tovel:N " payload " -->" at a level
// N of 2 or more; an empty payload closes with "-->" right after the opener's space.
//
// Invariants:
// - A written payload never holds "-->": every run of two or more "-" followed by backslashes
//   and ">" gains one backslash before the ">", and reading takes one away again.
// - Every function is pure; the code-fence and container spellings come from the canonical
//   writer, and its refusal gives no carrier at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ast.h"

namespace tovel::carriers {

enum class TerminatorRewrite : unsigned char { Escape, Unescape };

// The payload with every comment terminator escaped (or unescaped when reading).
std::string rewrite_terminator(std::string_view text, TerminatorRewrite rewrite);

// One carrier comment line, without a line break. `level` is at least 1.
std::string carrier_line_at(std::string_view payload, std::uint64_t level);

// A carrier line read back: its payload (unescaped) and level.
struct CarrierPayload {
  std::string payload;
  std::uint64_t level = 1;
  friend bool operator==(const CarrierPayload&, const CarrierPayload&) = default;
};

// Reads one line exactly as given (nothing trimmed); none when it is not a well-formed carrier
// line: a level spelled with digits must be 2 or more and fit 64 bits, and the payload must
// hold no "-->".
std::optional<CarrierPayload> carrier_payload_at(std::string_view line);

// For a fence opener line whose Tovel reading has a header or a label: the line's text after
// the fence and after the language; none for any other line.
std::optional<std::string> code_fence_marker_info(std::string_view line);

// The carrier line keeping a code block's Tovel fence opener, when the block has a header or a
// non-empty label that Markdown's info string would lose.
std::optional<std::string> code_fence_marker(const ast::CodeBlock& block);

// The carried fence lines of one colon container.
struct CarrierMarkers {
  std::vector<std::string> leading_lines;  // before the opener, typically an attribute block
  std::string opener;
  std::string closer;
};

// The fence lines of an admonition, directive, division, line block or figure group, the fences
// lengthened by `depth` (the carried containers around it); none for any other block or when
// the canonical writer refuses the container.
std::optional<CarrierMarkers> spell_carrier_markers(const ast::BlockNode& block,
                                                    std::uint64_t depth);

}  // namespace tovel::carriers
