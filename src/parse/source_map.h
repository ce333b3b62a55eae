// Texts cut out of the source, with the map back to the source lines they came from.
//
// The block, list and body parsers never parse the source directly: they parse document
// bodies, footnote bodies, item bodies and quote contents that were cut out, re-indented and
// joined. `MappedSource` carries such a text together with, per line, the source line it came
// from and how many characters of that source line precede the line's first character, so
// that nodes get positions in the original source.
//
// Invariants:
// - `text` holds lines separated by LF.
// - `line_origins` is empty (no line has an origin) or has one entry per line; an absent
//   entry is a line without origin. Lookups past the end of any per-line list read as "no
//   origin" / "no column" / flag 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovel::parse {

struct MappedSource {
  std::string text;
  std::vector<std::optional<std::uint64_t>> line_origins;  // 1-based source line per line
  std::vector<std::optional<std::uint64_t>> line_columns;  // characters before the line's text
  std::vector<std::uint8_t> line_flags;                     // collector marks, 0 by default
  std::optional<std::uint64_t> body_value;                  // describes the first line
  std::array<bool, 4> body_flags{};                         // set by the body collectors

  friend bool operator==(const MappedSource&, const MappedSource&) = default;
};

}  // namespace tovel::parse
