/*
 * Small string helpers for working on a text line by line. Lines come back as views with a
 * parallel list of start offsets, and the offset lookup searches that same list; the views point
 * into the caller's text, which must outlive them.
 */
#include "import/carriers/text_lines.h"

#include <algorithm>

#include "base/unicode.h"

namespace tovel::import::carriers {

std::string unique_token(std::string_view stem, std::string_view text) {
  std::size_t longest = 0;
  bool found = false;
  for (std::size_t at = text.find(stem); at != std::string_view::npos;
       at = text.find(stem, at + 1)) {
    found = true;
    std::size_t run = 0;
    const std::size_t after = at + stem.size();
    while (after + run < text.size() && text[after + run] == 'X') ++run;
    longest = std::max(longest, run);
    // The stems used here hold no "X", so a run never contains the next occurrence.
    at = after + run - 1;
  }
  std::string token(stem);
  // With stem "ab" and text "abXX ab" the longest run is 2, so the token becomes "abXXX"; one or
  // two "X" would still occur in the text.
  if (found) token.append(longest + 1, 'X');
  return token;
}

std::string_view rest_after_lead(std::string_view line, std::string_view lead) {
  if (lead.empty()) return line;
  if (line.starts_with(lead)) return line.substr(lead.size());
  // With lead "> " a bare ">" line misses the exact match but still yields an empty rest, so it
  // counts as blank.
  const std::size_t cut = line.find_first_not_of(" \t>");
  return cut == std::string_view::npos ? std::string_view() : line.substr(cut);
}

bool is_white_space_only(std::string_view text) {
  return unicode::white_space_prefix(text) == text.size();
}

std::string_view trim_trailing_blanks(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::size_t line_of(const std::vector<std::size_t>& starts, std::size_t offset) {
  const auto after = std::upper_bound(starts.begin(), starts.end(), offset);
  return after == starts.begin() ? 0 : static_cast<std::size_t>(after - starts.begin()) - 1;
}

SplitLines split_lines(std::string_view text) {
  SplitLines split;
  std::size_t from = 0;
  while (true) {
    const std::size_t lf = text.find('\n', from);
    // A start is recorded before looking at the line feed, so "a\n" gives starts 0 and 2, and an
    // empty text gives one empty line.
    split.starts.push_back(from);
    if (lf == std::string_view::npos) {
      split.lines.push_back(text.substr(from));
      break;
    }
    split.lines.push_back(text.substr(from, lf - from));
    from = lf + 1;
  }
  return split;
}

}  // namespace tovel::import::carriers
