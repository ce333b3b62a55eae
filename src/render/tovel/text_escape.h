// Text escaping of the canonical writer: what the writer takes from a document's text (quoted
// titles and values, raw-block format names, attribute keys, comment bodies) is spelled here
// so that the reader gives the same text back.
//
// Invariants:
// - None of these functions fails or allocates more than a constant factor of its input.
// - `escape_quoted_run` is exact: unescaping its result as a quoted title gives the input.
// - `escape_format` and `escape_attr_key` always return a name the reader accepts; they drop
//   what a name cannot hold, so their result equals the input only when the input was already
//   a valid name (the writer's read-back check refuses a document whose names were cut).
#pragma once

#include <string>
#include <string_view>

namespace tovel::render_tovel {

// The text with a backslash before every character of `specials` (UTF-8 characters, up to
// seven), and every backslash that could read as an escape (before ASCII punctuation or at
// the end) doubled.
std::string escape_quoted_run(std::string_view text, std::string_view specials);

// The format name with everything but ASCII letters, digits, "_" and "-" dropped; "text"
// when nothing is left.
std::string escape_format(std::string_view format);

// The key from its first ASCII letter or "_" on, keeping only ASCII letters, digits, "-" and
// "_"; "x" when nothing is left.
std::string escape_attr_key(std::string_view key);

// A delimited comment body: unchanged when it starts with a line feed, else one space in
// front.
std::string pad_delimited(std::string_view text);

}  // namespace tovel::render_tovel
