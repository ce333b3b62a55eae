// Links, destinations and labels of the canonical writer.
//
// Writes links and the pieces links, images and link reference definitions share:
// destinations inside "(...)", bracketed labels, reference forms that must resolve to exactly
// the same link, and cross-reference targets between "</#" and ">".
//
// Invariants:
// - A link is written as a reference only when the definition it would resolve to gives back
//   the same destination, title and attributes; otherwise it is refused and written inline.
// - `escape_destination` is exact: the reader's destination unescaping gives the input back.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "model/ast.h"
#include "render/tovel/context.h"

namespace tovel::render_tovel {

// The destination as written between "(" and ")".
std::string escape_destination(std::string_view destination);

// The byte offsets of the parentheses without a partner.
std::set<std::size_t> unbalanced_destination_chars(std::string_view destination);

// The destination with a backslash before every unpartnered parenthesis and before every
// backslash followed by "(", ")" or "\" (the bare form of definition lines).
std::string escape_destination_parentheses(std::string_view destination);

// Bracket content for "[...]": a leading "^" that would read as a note reference gets a
// backslash outside inline notes.
std::string escape_note_reference_label(std::string_view content, uint64_t note_depth);

// Whether writing a link or image as a reference to `definition` reproduces it.
bool reference_target_matches(const LinkDefinitionTarget* definition, std::string_view href,
                              const std::optional<std::string>& title, const ast::OptAttrs& attrs);

// The target unchanged; a target with no spelling between "</#" and ">" is refused.
std::string_view spell_crossref_target(std::string_view target);

}  // namespace tovel::render_tovel
