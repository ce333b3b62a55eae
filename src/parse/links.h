// Text helpers of links and images that other readers share.
#pragma once

#include <string>
#include <string_view>

namespace tovel::parse {

// A backslash before one of the 32 ASCII punctuation characters is dropped and the character
// kept; every other backslash, a trailing one included, stays. Used for titles, image
// alternative text and quoted attribute values.
std::string unescape_title(std::string_view text);

}  // namespace tovel::parse
