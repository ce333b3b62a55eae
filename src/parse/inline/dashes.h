// Dash allocation: a run of hyphens spent as em dashes (three hyphens each) and en dashes (two
// each), em dashes first.
//
// It lives with the HTML writer's helpers, but its caller is the inline parser's typographic
// step, which asks for every run of two or more hyphens that becomes punctuation.
#pragma once

#include <cstddef>
#include <string>

namespace tovel::render {

// The dashes of `n` hyphens (n >= 2) as UTF-8: em dashes (U+2014) followed by en dashes
// (U+2013). A multiple of 3 gives only em dashes, else an even count only en dashes; an odd
// count leaves one or two en dashes after the em dashes.
std::string allocate_dashes(std::size_t n);

// The counts behind `allocate_dashes`: (em dashes, en dashes).
struct DashCounts {
  std::size_t em = 0;
  std::size_t en = 0;
};
DashCounts dash_counts(std::size_t n) noexcept;

}  // namespace tovel::render
