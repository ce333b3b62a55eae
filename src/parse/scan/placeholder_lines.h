// The lines that the definition prepasses leave where they cut a definition out of the text:
// "%%" followed by one of the per-parse placeholder characters.
#pragma once

#include <optional>
#include <string_view>

namespace tovel::parse {

// 0 or 1 for a placeholder line of the first or second placeholder character (leading and
// trailing spaces and tabs allowed), nothing for any other line.
std::optional<int> placeholder_kind(std::string_view line);

}  // namespace tovel::parse
