#include "parse/inline/dashes.h"

#include <string_view>

namespace tovel::render {

DashCounts dash_counts(std::size_t n) noexcept {
  if (n % 3 == 0) return {n / 3, 0};
  if (n % 2 == 0) return {0, n / 2};
  // Odd and not a multiple of 3: n = 3k + 1 spends k - 1 em dashes and two en dashes (k >= 2
  // since n is odd and at least 7), n = 3k + 2 spends k em dashes and one en dash.
  if (n % 3 == 1) return {n / 3 - 1, 2};
  return {n / 3, 1};
}

std::string allocate_dashes(std::size_t n) {
  static constexpr std::string_view kEm = "\u2014";
  static constexpr std::string_view kEn = "\u2013";
  const DashCounts counts = dash_counts(n);
  std::string out;
  out.reserve((counts.em + counts.en) * 3);
  for (std::size_t k = 0; k < counts.em; ++k) out.append(kEm);
  for (std::size_t k = 0; k < counts.en; ++k) out.append(kEn);
  return out;
}

}  // namespace tovel::render
