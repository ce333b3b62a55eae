// Recognisers of the one-line definitions that the definition prepasses and the block parser
// must agree on.
//
// No recogniser skips indentation: callers remove container prefixes and indentation first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovel::parse {

struct AbbreviationDefLine {
  std::string abbr;
  std::string expansion;
  friend bool operator==(const AbbreviationDefLine&, const AbbreviationDefLine&) = default;
};

// "*[", an abbreviation of ASCII letters and digits, "]:", a space, optional further spaces
// and the expansion (trailing blanks removed); nothing for any other line.
std::optional<AbbreviationDefLine> detect_abbreviation_def(std::string_view line);

}  // namespace tovel::parse
