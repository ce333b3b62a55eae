/*
 * Tests for a term line; the size check guarantees that `substr(3)` stays in range.
 */
#include "parse/definition_list_lines.h"

#include "parse/lines.h"

namespace tovel::parse {

bool is_definition_list_start(std::string_view line) noexcept {
  return line.size() >= 3 && line.starts_with(":: ") && !is_blank_line(line.substr(3));
}

}  // namespace tovel::parse
