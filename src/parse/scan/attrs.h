// The grammar of attribute blocks: «{#id .class :lang key=value key='quoted value' word}».
//
// Every reader of attributes (standalone attribute lines, list markers, table rows and cells,
// link reference definitions, inline spans, images and emphasis) goes through these
// functions, so the grammar exists once. All of them are pure: they keep no state, allocate
// only their result and never report an error. A block that breaks any rule is simply not an
// attribute block; there is no partial result, and the caller reads the braces as text.
//
// Invariants of a parsed `Attrs`:
// - `order` holds each slot once, where the block first set that thing: the id slot when the
//   id was first set, the class slot when the first class was added, a key slot when the key
//   was first set. A later setting replaces the value (id, key) or appends (class) and adds
//   no slot.
// - A successful parse holds at least one slot.
//
// Offsets are byte offsets into UTF-8 text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model/ast.h"

namespace tovel::parse {

// Parses the inside of a block (the text between the braces). With `strict`, a line feed or
// carriage return outside quotes makes the block invalid; without it they separate tokens
// like spaces, which lets a wrapped block be parsed from its joined lines.
std::optional<ast::Attrs> parse_attrs_with(std::string_view text, bool strict);

// Reads one block that starts with "{" at byte `pos` of `text`: its attributes and the offset
// just after its closing "}". `last_close` is the offset of the last "}" of the text (or of
// the region searched), found once by the caller so that repeated reads fail fast.
std::optional<std::pair<ast::Attrs, std::size_t>> read_attrs_at_with(
    std::string_view text, std::size_t pos, std::optional<std::size_t> last_close, bool strict);

// A backslash before one of the 32 ASCII punctuation characters is dropped and the character
// kept; every other backslash, a trailing one included, stays. Used for titles, image
// alternative text and quoted attribute values.
std::string unescape_title(std::string_view text);

// Non-empty; first an ASCII letter, digit or "_"; then ASCII letters, digits, "-" or "_".
bool is_css_identifier(std::string_view text) noexcept;

// The quote character (U+0022 or U+0027) still open at the end of `text`, if any.
std::optional<char> open_quote_at_end(std::string_view text) noexcept;

}  // namespace tovel::parse
