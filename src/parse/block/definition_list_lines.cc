/*
 * Both tests slice the caller's line without copying, so a returned view lives only as long as
 * that line's storage.
 */
#include "parse/block/definition_list_lines.h"

#include "parse/scan/lines.h"

namespace tovel::parse {

bool is_definition_list_start(std::string_view line) noexcept {
  return line.size() >= 3 && line.starts_with(":: ") && !is_blank_line(line.substr(3));
}

std::optional<std::string_view> strip_description_prefix(std::string_view line) noexcept {
  const std::string_view rest = trim_ascii_start(line);
  if (rest.size() < 2 || rest[0] != ':' || !is_blank_char(rest[1])) return std::nullopt;
  // Only the colon is cut; the trim takes the blanks, so "  :  a " gives "a ".
  const std::string_view text = trim_ascii_start(rest.substr(1));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace tovel::parse
