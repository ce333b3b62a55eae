/*
 * Spells the number part of ordered list markers and decides whether two neighbouring lists would
 * be read as one. The marker functions turn a number and a style into text, with decimal used when
 * no style is given. The merge test works on the same spellings in reverse: it looks for starts
 * whose text is valid both as a letter and as a roman numeral, since a reader may then continue
 * the first list. Nothing here keeps state between calls.
 */
#include "common/list_markers.h"

#include <array>
#include <utility>

#include "base/chars.h"

namespace tovel::common {

namespace {

// An absent style equals no enumerator, so this and the two tests below answer false for a decimal
// list.
bool is_letter_style(std::optional<ast::OrderedListType> style) {
  return style == ast::OrderedListType::LowerAlpha || style == ast::OrderedListType::UpperAlpha;
}
bool is_roman_style(std::optional<ast::OrderedListType> style) {
  return style == ast::OrderedListType::LowerRoman || style == ast::OrderedListType::UpperRoman;
}
bool is_upper_style(std::optional<ast::OrderedListType> style) {
  return style == ast::OrderedListType::UpperAlpha || style == ast::OrderedListType::UpperRoman;
}

bool has_task_box(const ast::List& list) {
  for (const ast::ListItem& item : list.items) {
    if (item.checked) return true;
  }
  return false;
}

bool is_one_of(std::uint64_t n, std::initializer_list<std::uint64_t> values) {
  for (std::uint64_t v : values) {
    if (n == v) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> roman_marker(std::uint64_t number) {
  // Zero has no roman spelling and would come out as an empty string; the upper bound limits how
  // often "M" repeats.
  if (number == 0 || number > kRomanMarkerMax) return std::nullopt;
  // Values must stay in descending order for the greedy loop. The subtractive pairs such as 900
  // and 4 stop it from writing four equal letters in a row, except for "M".
  static constexpr std::array<std::pair<std::uint64_t, std::string_view>, 13> kPairs{{{1000, "M"},
                                                                                      {900, "CM"},
                                                                                      {500, "D"},
                                                                                      {400, "CD"},
                                                                                      {100, "C"},
                                                                                      {90, "XC"},
                                                                                      {50, "L"},
                                                                                      {40, "XL"},
                                                                                      {10, "X"},
                                                                                      {9, "IX"},
                                                                                      {5, "V"},
                                                                                      {4, "IV"},
                                                                                      {1, "I"}}};
  std::string out;
  for (const auto& [value, spelling] : kPairs) {
    // For 1994 the remainder goes 994, 94, 4, 0 and the text grows "M", "CM", "XC", "IV".
    while (number >= value) {
      out += spelling;
      number -= value;
    }
  }
  return out;
}

std::optional<std::string> ordered_marker(std::uint64_t number,
                                          std::optional<ast::OrderedListType> style) {
  if (!style) return std::to_string(number);
  if (is_letter_style(style)) {
    // Raising 0 to 1 keeps the unsigned `n - 1` below from wrapping round to the largest value,
    // which would give "p" instead of "a".
    const std::uint64_t n = number == 0 ? 1 : number;
    const char base = is_upper_style(style) ? 'A' : 'a';
    // 28 gives 27 % 26 = 1, hence "b".
    return std::string(1, static_cast<char>(base + (n - 1) % 26));
  }
  std::optional<std::string> roman = roman_marker(number);
  if (roman && !is_upper_style(style)) {
    for (char& c : *roman) c = parse::ascii_lowered(c);
  }
  return roman;
}

bool start_reads_back(std::uint64_t start, std::optional<ast::OrderedListType> style) {
  // Letters wrap, so a start of 27 would be written "a" and come back as 1.
  if (is_letter_style(style)) return start >= 1 && start <= 26;
  if (is_roman_style(style)) return start >= 1 && start <= kRomanMarkerMax;
  return true;
}

bool lists_would_merge(const ast::List& a, const ast::List& b) {
  if (a.ordered != b.ordered) return false;
  if (has_task_box(a) != has_task_box(b)) return false;
  // A bullet list without a recorded character counts as one written with "-", so it merges with
  // an explicit "-" list but not with a "*" list.
  if (!a.ordered) return a.bullet_char.value_or(U'-') == b.bullet_char.value_or(U'-');
  // Ambiguous spellings matter only when both lists carry a style and `b` has a first marker to
  // misread. These checks come before the delimiter comparison and can answer true on their own.
  if (!b.items.empty() && a.ol_type && b.ol_type) {
    const std::uint64_t n = b.start.value_or(1);
    const bool same_case = is_upper_style(a.ol_type) == is_upper_style(b.ol_type);
    if (same_case && is_letter_style(a.ol_type) && is_roman_style(b.ol_type)) {
      // One roman letter after a lettered list reads as the next letter of that list.
      if (is_one_of(n, {1, 5, 10, 50, 100, 500, 1000})) return true;
      // A lone letter can itself be taken for a roman numeral. A single item "c" (3) reads as 100,
      // so a following "ci" (101) continues it; each pair holds such a letter and the roman number
      // after it.
      if (a.items.size() == 1) {
        const std::uint64_t a_start = a.start.value_or(1);
        static constexpr std::array<std::pair<std::uint64_t, std::uint64_t>, 6> kFollowers{
            {{3, 101}, {4, 501}, {12, 51}, {13, 1001}, {22, 6}, {24, 11}}};
        for (const auto& [letter, follower] : kFollowers) {
          if (a_start == letter && n == follower) return true;
        }
      }
    }
    if (same_case && is_roman_style(a.ol_type) && is_letter_style(b.ol_type)) {
      // These are the positions of c, d, i, l, m, v and x, the letters that are also roman digits.
      if (is_one_of(n, {3, 4, 9, 12, 13, 22, 24})) return true;
      // A lone "i" followed by "j" reads as the letters 9 and 10.
      if (a.items.size() == 1 && n == 10 && a.start.value_or(1) == 1) return true;
    }
  }
  // Start numbers play no part here: equal style and delimiter are enough to merge, with a missing
  // delimiter counted as ".".
  return a.delim.value_or(U'.') == b.delim.value_or(U'.') && a.ol_type == b.ol_type;
}

}  // namespace tovel::common
