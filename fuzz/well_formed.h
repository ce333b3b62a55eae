// Bytes from the fuzzer as the text the engine's Python entries accept: every ill-formed
// UTF-8 sequence becomes U+FFFD, so a harness tests the engine and not the decoder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/unicode.h"

namespace tovel_fuzz {

inline std::string well_formed(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const tovel::unicode::Decoded decoded = tovel::unicode::decode_utf8(bytes, at);
    tovel::unicode::append_utf8(out, decoded.code_point);
    at += decoded.length;
  }
  return out;
}

}  // namespace tovel_fuzz
