// Markdown-safe text: running text, titles, destinations and character references.
//
// Characters whose need for a backslash depends on their finished surroundings are written as
// carrier tokens (tokens.h) and resolved at the end of the pass; characters that always need
// one get it at once.
//
// Invariants:
// - `escape_text` reads IN_LINK_TEXT once per call and adds the tokens it wrote to INSERTED
//   once per call.
// - Destinations never need angle brackets: spaces, parentheses, angle brackets and pipes are
//   percent-encoded, and a denied scheme blanks the destination (recorded as a render loss).
// - Raw content (raw HTML, math) is written so that it reads back as the same visible text:
//   neither its HTML nor its Markdown syntax becomes live.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "model/ast.h"

namespace tovel::render_markdown {

// Depth of link text being escaped: inside it "[" is escaped at once, and ":", "." and "@"
// cannot start an autolink.
extern thread_local std::size_t IN_LINK_TEXT;

// Raises IN_LINK_TEXT for the guard's life.
class [[nodiscard]] LinkTextScope {
 public:
  LinkTextScope() { ++IN_LINK_TEXT; }
  ~LinkTextScope() { --IN_LINK_TEXT; }
  LinkTextScope(const LinkTextScope&) = delete;
  LinkTextScope& operator=(const LinkTextScope&) = delete;
};

// Running text.
std::string escape_text(std::string_view text);

// Raw or semi-raw content that must show as text: "&", "<" and ">" become entities and every
// other character is escaped as `escape_text` escapes it.
std::string escape_raw_text(std::string_view text);

// "&" to "&amp;", then "<" to "&lt;", then ">" to "&gt;".
std::string escape_md_html(std::string_view text);

// A title for use between double quotes.
std::string escape_md_title(std::string_view text);

// A link or image destination: controls stripped, a denied scheme blanked and recorded,
// spaces, parentheses, angle brackets and pipes percent-encoded (backslashes too when the
// destination holds a pipe), character references neutralised.
std::string encode_markdown_destination(std::string_view destination, const ast::Pos* position,
                                        bool is_image);

// The destination part of an inline link or image: the encoded destination, or "<>" when it
// is empty and a title follows (an empty destination would otherwise read the title as the
// destination).
std::string destination_before_title(std::string destination);

// Every "&" that opens a character reference becomes "&amp;".
std::string neutralize_char_refs(std::string_view text);

// Whether the text after an "&" begins with a character reference body and ";".
bool opens_char_ref(std::string_view rest);

// An inline image.
std::string render_image(const ast::Image& image);

}  // namespace tovel::render_markdown
