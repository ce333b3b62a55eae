/*
 * Recognises an abbreviation definition by cutting the line at its first "]:" and checking both
 * sides, giving nothing as soon as a part does not fit. For "*[HTML]: Hyper Text", `close` is 4
 * and the expansion starts at 7, both counted after the "*[".
 */
#include "parse/definition_lines.h"

#include "parse/lines.h"

namespace tovel::parse {

std::optional<AbbreviationDefLine> detect_abbreviation_def(std::string_view line) {
  if (line.size() < 2 || !line.starts_with("*[")) return std::nullopt;
  const std::string_view after = line.substr(2);
  const std::size_t close = after.find("]:");
  if (close == std::string_view::npos) return std::nullopt;
  // Only the first "]:" counts; a later one is never tried.
  std::size_t i = close + 2;
  if (i >= after.size() || after[i] != ' ') return std::nullopt;
  while (i < after.size() && after[i] == ' ') ++i;
  // Spaces alone after the colon define nothing.
  if (i == after.size()) return std::nullopt;
  const std::string_view abbr = after.substr(0, close);
  if (abbr.empty()) return std::nullopt;
  // This also rejects a stray "]" or a space inside the brackets.
  for (char c : abbr) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return std::nullopt;
  }
  return AbbreviationDefLine{std::string(abbr), std::string(trim_ascii_end(after.substr(i)))};
}

}  // namespace tovel::parse
