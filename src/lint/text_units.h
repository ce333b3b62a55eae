// Counting code points of UTF-8 text, as every lint rule places its warnings: a code point is
// a byte that does not continue a sequence.
#pragma once

#include <cstddef>
#include <string_view>

namespace tovel::lint {

inline std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  return count;
}

// The byte length of the first `count` code points of `text` (all of it when shorter).
inline std::size_t code_point_prefix_bytes(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (; i < text.size() && count > 0; --count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

}  // namespace tovel::lint
