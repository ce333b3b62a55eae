// Links and images: inline and reference links and images, bracketed spans, the grammar of a
// link target (destination and title), and the small predicates that writers and importers
// use to decide how a link can be spelled in source.
//
// Invariants:
// - Offsets are byte offsets; no reader looks past the end of its text, and every offset it
//   returns lies on a character boundary.
// - A reader that does not apply returns none; the inline parser then reads the bytes as text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ast.h"
#include "parse/inline_bounds.h"

namespace tovel::parse {

// A backslash before one of the 32 ASCII punctuation characters is dropped and the character
// kept; every other backslash, a trailing one included, stays. Used for titles, image
// alternative text and quoted attribute values.
std::string unescape_title(std::string_view text);

// A link target read from the source.
struct LinkTarget {
  std::string destination;
  std::optional<std::string> title;
  std::size_t end = 0;  // just after the ")"
};

// The target that starts at `d`, just after the "(" of "](". `last_paren` is the offset of the
// text's last ")", or none.
std::optional<LinkTarget> read_link_target(std::string_view text, std::size_t d,
                                           std::optional<std::size_t> last_paren);

// The balanced destination at `d`: parentheses nest, a backslash before "(", ")" or "\" keeps
// only that character; the destination and the offset where it ends.
std::optional<std::pair<std::string, std::size_t>> scan_balanced_destination(
    std::string_view text, std::size_t d);

// The parts of an inline image "![alt](target)" starting at `i`, with an optional attribute
// block after it.
struct ImageParts {
  std::string alt;
  std::string destination;
  std::optional<std::string> title;
  std::optional<ast::Attrs> attrs;
  std::size_t consumed = 0;
};
std::optional<ImageParts> parse_image_at(std::string_view text, std::size_t i,
                                         const InlineBounds& bounds);

// True when a text starting with "(" reads as a link target (its first 4096 bytes are
// considered).
bool opens_inline_link_target(std::string_view s);

// True when the link's reference spelling ends in an empty bracket pair ("[text][]").
bool is_collapsed_reference(const ast::Link& link);

}  // namespace tovel::parse
