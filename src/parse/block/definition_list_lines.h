// The line tests by which every block-level reader recognises definition-list syntax.
//
// Neither test skips a lazy-line marker.
#pragma once

#include <optional>
#include <string_view>

namespace tovel::parse {

// A term line: "::" and one space at the very start of the line (no indentation; a tab in
// third place does not count) followed by text that is not blank.
bool is_definition_list_start(std::string_view line) noexcept;

// A description line as the lenient readers see it: any indentation, ":", at least one space
// or tab, then text that is not blank. Answers that text, from its first non-blank character
// to the end of the line (trailing blanks kept). The definition-list reader itself is
// stricter (spaces only after the colon, no indentation).
std::optional<std::string_view> strip_description_prefix(std::string_view line) noexcept;

}  // namespace tovel::parse
