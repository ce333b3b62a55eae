// Ordered list markers and the test that keeps two adjacent lists apart. Shared by the
// canonical writer, the Markdown writer and the carrier code.
//
// Invariants:
// - Every marker text is bounded: a roman numeral is spelled only up to `kRomanMarkerMax`
//   (at most 15 letters), so no start number, however large, makes the writer allocate more
//   than a few bytes per item.
// - A start number is spellable in a style exactly when the reader gives that number back
//   from the first item's marker; the list writer refuses the other lists instead of
//   renumbering them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/ast.h"

namespace tovel::common {

// The largest number written as a roman numeral ("MMMMMMMMMCMXCIX").
inline constexpr std::uint64_t kRomanMarkerMax = 9999;

// The number in upper-case roman numerals; none for 0 and above `kRomanMarkerMax`.
std::optional<std::string> roman_marker(std::uint64_t number);

// The number text of an ordered marker in `style` (absent: decimal). Letters wrap after "z"
// (27 gives "a"; 0 counts as 1), which keeps later items of a long lettered list in their
// style; none for a roman number that `roman_marker` does not spell.
std::optional<std::string> ordered_marker(std::uint64_t number,
                                          std::optional<ast::OrderedListType> style);

// Whether an item marker spelled for `start` in `style` reads back as that start: one letter
// holds 1 to 26, a roman numeral 1 to `kRomanMarkerMax`, decimal any number.
bool start_reads_back(std::uint64_t start, std::optional<ast::OrderedListType> style);

// Whether list `b`, written right after list `a`, would read back as part of `a`.
bool lists_would_merge(const ast::List& a, const ast::List& b);

}  // namespace tovel::common
