/*
 * Looks up short ASCII replacements for code points by binary search in a constant table. The
 * order the search relies on is checked at compile time, so a misplaced table entry stops the
 * build.
 */
#include "base/translit_map.h"

#include <algorithm>
#include <iterator>

namespace tovel {
namespace {

struct TranslitEntry {
  char32_t code_point;
  std::string_view replacement;
};

constexpr TranslitEntry kTable[] = {
#include "base/translit_map_table.inc"
};

constexpr bool well_formed() {
  for (std::size_t i = 0; i < std::size(kTable); ++i) {
    // Strict ascent also rules out duplicate code points.
    if (i > 0 && kTable[i - 1].code_point >= kTable[i].code_point) return false;
    const std::string_view r = kTable[i].replacement;
    if (r.empty() || r.size() > 4) return false;
    for (char c : r) {
      if (c < 0x20 || c > 0x7E) return false;
    }
  }
  return true;
}

static_assert(std::size(kTable) == kTranslitEntries);
static_assert(well_formed(), "the table must be sorted and hold short ASCII replacements");

}  // namespace

std::optional<std::string_view> translit(char32_t c) {
  const auto* it = std::lower_bound(
      std::begin(kTable), std::end(kTable), c,
      [](const TranslitEntry& entry, char32_t key) { return entry.code_point < key; });
  // The search yields the first entry not below `c`, which may belong to a later code point.
  if (it == std::end(kTable) || it->code_point != c) return std::nullopt;
  return it->replacement;
}

}  // namespace tovel
