// Citations: bracketed "@" keys such as "[see @smith2020, p. 4; @doe]".
//
// This module holds the scanners the citation matcher relies on: the key reader and the
// bracket-pair map that lets the matcher find the "]" closing a citation bracket without
// rescanning the text for every "[".
//
// Invariants:
// - Offsets are byte offsets into the text given; every function is pure and never fails.
// - `bracket_pairs` makes one left-to-right pass and holds every bracket that could be a
//   citation group, paired with the same "]" that a plain nesting scan from its "[" finds.
//   A bracket that cannot be one may be missing.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace tovel::citations {

// A citation key and the offset just after it.
struct ParsedKey {
  std::string_view key;
  std::size_t end = 0;
};

// Reads a key at `start`: "_" or an ASCII letter or digit, then ASCII letters, digits and
// any of "#$%&+-./:<>?_~". A key may end in "." or ":"; "]", ";", ",", white space and
// non-ASCII characters end it. Nothing when the first character cannot start a key.
std::optional<ParsedKey> parse_key(std::string_view text, std::size_t start);

// Offset of a "[" to the offset of its matching "]".
using BracketPairs = std::unordered_map<std::size_t, std::size_t>;

// The citation brackets of a text. A backslash escapes the next character; an unescaped "["
// opens a bracket and an unescaped "]" closes the innermost open one (a "]" with none open
// is ignored). A closed bracket is entered when every ";"-separated segment of its content
// (every ";" counts, escaped or not, also inside nested brackets) holds an unescaped "@"
// whose key is followed directly by "," or ends at the segment's last character that is not
// white space.
BracketPairs bracket_pairs(std::string_view text);

}  // namespace tovel::citations
