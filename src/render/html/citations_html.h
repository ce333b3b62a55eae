// Small text helpers of the inline writer: percent-encoding for link templates and the plain
// text of inlines that citations carry in their attributes.
//
// Invariants:
// - `flatten_text_at` walks with the tree walk (no native recursion) and stops at the
//   writers' 432-level ceiling, recording "html" in REACHED when it leaves text out.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "model/ast.h"

namespace tovel::render::html {

// Every byte that is not an ASCII letter, digit, "-", ".", "_" or "~" as "%XX" (upper-case
// hexadecimal); the others unchanged.
std::string percent_encode(std::string_view text);
void write_percent_encoded(std::string& out, std::string_view text);

// The plain text of inlines as a citation's data attributes carry it: text, smart punctuation
// as its glyph, the content of emphasis, links, spans and inline extensions, ruby as "base
// (annotation)", a non-breaking space as U+00A0; nothing of any other kind. `depth` is the
// inline level of the list; lists past 432 are left out.
std::string flatten_text_at(std::span<const ast::InlineNode> inlines, std::size_t depth);

}  // namespace tovel::render::html
