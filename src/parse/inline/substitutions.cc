/*
 * Recognises ASCII spellings at one offset and finds the "~>" that splits a range, both by plain
 * byte tests. The typographic functions keep no state: one recognises hyphens that stay as typed,
 * the other turns a dash run or a table spelling into marks and a resume offset. The scanner keeps
 * state for one text. Its find() settles what it can from the last "~>" and the first answer, then
 * runs scan(), which consults the skip map, the code span index and cached comment closers. Its
 * caches are never cleared, so a scanner must keep getting the same text, code spans and skip map.
 */
#include "parse/inline/substitutions.h"

#include <algorithm>

#include "parse/inline/braced_closers.h"
#include "base/chars.h"
#include "parse/inline/dashes.h"

namespace tovel::parse {

// The first row that is a prefix wins, so a longer spelling must stand before any shorter one it
// begins with. Were "<-" above "<--", the text "<--" would give the short arrow and leave a hyphen
// behind.
const std::array<SubstitutionRow, 17> kSubstitutionTable = {{
    {"<-->", "left_right_arrow"},
    {"<->", "left_right_arrow"},
    {"-->", "rightwards_arrow"},
    {"<--", "leftwards_arrow"},
    {"<=>", "left_right_double_arrow"},
    {"==>", "rightwards_double_arrow"},
    {"<==", "leftwards_double_arrow"},
    {"(tm)", "trademark"},
    {"...", "ellipsis"},
    {"->", "rightwards_arrow"},
    {"<-", "leftwards_arrow"},
    {"<=", "less_than_or_equal"},
    {">=", "greater_than_or_equal"},
    {"!=", "not_equal"},
    {"+-", "plus_minus"},
    {"(c)", "copyright"},
    {"(r)", "registered"},
}};

namespace {

// Blank for the option-dash rule: a kept line-block space (NUL), tab, line feed, carriage
// return, space or U+00A0.
bool is_blank_char(char32_t c) noexcept {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == 0xA0;
}

std::size_t hyphen_run_end(std::string_view text, std::size_t i) noexcept {
  while (i < text.size() && text[i] == '-') ++i;
  return i;
}

}  // namespace

std::optional<std::size_t> literal_option_dashes_end(std::string_view text,
                                                     std::size_t i) noexcept {
  // The length test comes first because substr throws when its offset is past the end, and a throw
  // out of a noexcept function terminates the program.
  if (i + 1 >= text.size() || text[i] != '-' || text[i + 1] != '-') return std::nullopt;
  if (text.substr(i).starts_with("-->")) return std::nullopt;
  const std::size_t end = hyphen_run_end(text, i);
  if (end >= text.size() || is_blank_char(decode_char_at(text, end).cp)) return std::nullopt;
  if (i > 0) {
    const std::optional<char32_t> before = last_char(text.substr(0, i));
    if (before && !is_blank_char(*before)) return std::nullopt;
  }
  // In "--name" with i = 0 the run ends at 2, which is returned. "a--b" gives none because of the
  // "a" before it, and an offset inside a run gives none because a hyphen precedes it.
  return end;
}

std::optional<TypographicMatch> typographic_substitution_at(std::string_view text, std::size_t i) {
  // `i` may equal the text size, which leaves an empty rest and no match, but must not exceed it,
  // or substr throws.
  const std::string_view rest = text.substr(i);
  // "-->" is left to the table as an arrow. "--->" starts with three hyphens, so it is taken here
  // as a dash run and the ">" stays behind.
  if (rest.starts_with("--") && !rest.starts_with("-->")) {
    const std::size_t end = hyphen_run_end(text, i);
    const render::DashCounts counts = render::dash_counts(end - i);
    TypographicMatch match;
    match.marks.reserve(counts.em + counts.en);
    for (std::size_t k = 0; k < counts.em; ++k) match.marks.push_back({"em_dash", "---"});
    for (std::size_t k = 0; k < counts.en; ++k) match.marks.push_back({"en_dash", "--"});
    match.end = end;
    return match;
  }
  for (const SubstitutionRow& row : kSubstitutionTable) {
    if (rest.starts_with(row.spelling)) {
      return TypographicMatch{{{row.kind, row.spelling}}, i + row.spelling.size()};
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The separator search.

std::optional<std::size_t> SubstitutionScanner::first_at_or_after(std::string_view text,
                                                                  SeqCursor& cursor,
                                                                  std::string_view needle,
                                                                  std::size_t from) const {
  // A cached answer holds for every query between the offset it was searched from and the
  // occurrence it found (or the end, when there was none).
  if (cursor.valid && cursor.from <= from && (!cursor.at || *cursor.at >= from)) return cursor.at;
  // With a search from 10 that found 40, a query at 25 is answered from the cache, while one at 41
  // or at 5 searches again. A miss is cached too and answers every later offset.
  cursor.valid = true;
  cursor.from = from;
  const std::size_t at = from <= text.size() ? text.find(needle, from) : std::string_view::npos;
  cursor.at = at == std::string_view::npos ? std::nullopt : std::optional<std::size_t>(at);
  return cursor.at;
}

void SubstitutionScanner::build_arrow_index(std::string_view text, const SkipMap& skip) {
  const std::size_t n = text.size();
  // The extra entry at `n` means "no further event" and lets the backward pass read p + 1 at the
  // last byte.
  next_event_.assign(n + 1, n);
  std::vector<bool> event(n, false);
  for (std::size_t p = 0; p < n; ++p) {
    const char c = text[p];
    if (c == '\\' || c == '`') event[p] = true;
    if (p + 1 < n && ((c == '~' && text[p + 1] == '>') ||
                      (c == '{' && (text[p + 1] == '#' || text[p + 1] == '%')))) {
      event[p] = true;
    }
  }
  // Without these starts a jump could land inside a hidden span, beyond its start, and the scan
  // would then read its content.
  for (const auto& [start, end] : skip) {
    if (start < n) event[start] = true;
  }
  // Filled from the end: with n = 4 and a single event at 2, the entries become 2, 2, 2, 4, 4.
  for (std::size_t p = n; p-- > 0;) next_event_[p] = event[p] ? p : next_event_[p + 1];
  arrow_index_built_ = true;
}

std::optional<std::size_t> SubstitutionScanner::scan(std::string_view text, std::size_t s,
                                                     std::size_t e, const CodeSpanIndex& code_spans,
                                                     const SkipMap& skip,
                                                     const std::vector<std::size_t>* next_event) {
  const std::size_t n = text.size();
  bool comment_flagged = false;
  bool inline_comment_flagged = false;
  std::size_t p = s;
  // The scan only moves forward, and so does its place in the skip map.
  auto span = std::lower_bound(skip.begin(), skip.end(), p,
                               [](const auto& entry, std::size_t at) { return entry.first < at; });
  // Both bytes of a pair must lie before `e` and inside the text, which also keeps every text[p +
  // 1] below in range.
  while (p + 1 < e && p + 1 < n) {
    if (next_event != nullptr) {
      p = (*next_event)[p];
      if (p + 1 >= e || p + 1 >= n) break;
    }
    while (span != skip.end() && span->first < p) ++span;
    if (span != skip.end() && span->first == p) {
      // Moves at least one byte on, so an empty span cannot stall the loop.
      p = std::max(span->second, p + 1);
      continue;
    }
    const char c = text[p];
    if (c == '\\') {
      // The escaped byte is passed unread, so a backslash before "~>" hides that separator.
      p += 2;
      continue;
    }
    if (c == '~' && text[p + 1] == '>') return p;
    if (c == '`') {
      const std::optional<std::size_t> closed = code_spans.end(p);
      // A backtick for which the index has no end stops the whole search, even if a "~>" follows.
      if (!closed) return std::nullopt;
      p = *closed;
      continue;
    }
    if (c == '{' && (text[p + 1] == '#' || text[p + 1] == '%')) {
      const bool hash = text[p + 1] == '#';
      bool& flagged = hash ? comment_flagged : inline_comment_flagged;
      if (!flagged) {
        SeqCursor& cursor = hash ? comment_close_ : inline_comment_close_;
        // Searching from p + 2 keeps the "#" or "%" of the opener from also serving as part of the
        // closer, as in "{#}".
        if (const auto close = first_at_or_after(text, cursor, hash ? "#}" : "%}", p + 2)) {
          if (*close < e) {
            p = *close + 2;
            continue;
          }
          // The first closer from here lies at or past `e`, so no later opener of this kind can
          // close inside the range either, and the rest are stepped over as plain text.
          flagged = true;
        }
      }
    }
    ++p;
  }
  return std::nullopt;
}

std::optional<std::size_t> SubstitutionScanner::find(std::string_view text, std::size_t start,
                                                     std::size_t end,
                                                     const CodeSpanIndex& code_spans,
                                                     const SkipMap& skip) {
  if (!looked_for_last_) {
    looked_for_last_ = true;
    const std::size_t at = text.rfind("~>");
    if (at != std::string_view::npos) last_arrow_ = at;
  }
  // When even the last "~>" starts before `start`, no range from there on can hold one.
  if (!last_arrow_ || *last_arrow_ < start) return std::nullopt;
  // The first query scans directly, since the index costs a pass over the whole text. Only a
  // second, different range pays for building it.
  if (!first_query_) {
    first_query_ = {start, end};
    first_answer_ = scan(text, start, end, code_spans, skip, nullptr);
    return first_answer_;
  }
  if (*first_query_ == std::pair{start, end}) return first_answer_;
  if (!arrow_index_built_) build_arrow_index(text, skip);
  return scan(text, start, end, code_spans, skip, &next_event_);
}

}  // namespace tovel::parse
