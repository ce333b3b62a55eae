// The line tests by which every block-level reader recognises definition-list syntax.
//
// Neither test skips a lazy-line marker.
#pragma once

#include <string_view>

namespace tovel::parse {

// A term line: "::" and one space at the very start of the line (no indentation; a tab in
// third place does not count) followed by text that is not blank.
bool is_definition_list_start(std::string_view line) noexcept;

}  // namespace tovel::parse
