// Bracket reading shared by the inline parser and the block-level readers of bracketed
// labels.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tovel::parse {

// Reads the bracketed text whose "[" stands at byte `pos`: the inner text (as written) and
// the offset just after the matching "]". Brackets nest; a backslash skips the byte after it;
// a backtick run opens a code span skipped up to the next run of the same length (none: no
// result); "{#" with a later "#}" is skipped as a unit. No matching "]" gives no result.
std::optional<std::pair<std::string, std::size_t>> read_bracketed(std::string_view text,
                                                                 std::size_t pos);

}  // namespace tovel::parse
