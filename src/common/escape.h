// HTML safety shared by every producer of HTML in the engine.
//
// Escaping of element text and attribute values, the test for URL schemes that must never
// reach a link or a resource, the blanking of dangerous attribute values, and the two tests
// on attribute names. The attribute writers apply them in a fixed order: a name that fails
// `is_valid_attr_name` or passes `is_dangerous_attr_name` is never written; otherwise the
// name goes out through `escape_attr`, and the value as `escape_attr` of
// `sanitize_attr_value(name, value)`.
//
// Invariants:
// - Every function is pure: no state, no failure, safe on any thread.
// - Text is UTF-8. Rules that name ASCII characters work byte by byte; rules that name other
//   code points decode only where a byte could start one of them.
// - The escapers copy the input whole when nothing needs an entity and otherwise append the
//   runs between entity bytes; nothing allocates per character.
// - `sanitize_attr_value` never copies: it returns the value itself or the empty view.
#pragma once

#include <string>
#include <string_view>

namespace tovel::common {

// Element text: "&", "<", ">" become entities and the nine bidirectional embedding,
// override and isolate controls (U+202A..U+202E, U+2066..U+2069) are removed, so authored
// text cannot reorder the rendering of what follows it. Quotation marks stay as they are.
std::string escape_text(std::string_view text);
void write_escaped_text(std::string& out, std::string_view text);

// Element text as the inline writer writes text and code: like `write_escaped_text`, and
// U+00A0 becomes "&nbsp;", so a hard space stays recognisable in the markup. U+0000 becomes
// "&nbsp;" as well: it is what the line-block parser writes for a space that must be kept.
void write_escaped_text_nbsp(std::string& out, std::string_view text);

// Element text with "&", "<", ">" escaped and nothing removed.
void write_escaped_text_inner(std::string& out, std::string_view text);

// Attribute values: "&", "<", ">", '"' and "'" become entities; bidirectional controls are
// kept.
std::string escape_attr(std::string_view text);
void write_escaped_attr(std::string& out, std::string_view text);

// True when the URL's scheme is one of the schemes a document may never link to or load
// ("javascript", "data", "file", "vscode", the "ms-" handlers, ...). Control characters,
// white space and U+FEFF are skipped wherever they stand before the ":", since browsers
// drop or tolerate them there; a scheme is at most 15 characters long.
bool has_denied_url_scheme(std::string_view url);

// The value unchanged, or the empty text when keeping it would be unsafe: a value with a
// denied scheme under any name, a URL-list attribute ("srcset", "imagesrcset", "ping",
// "attributionsrc") with a denied item, or a style value with dangerous CSS.
std::string_view sanitize_attr_value(std::string_view name, std::string_view value);

// The CSS text a style reader would see: comments removed and backslash escapes resolved.
std::string decoded_style_value(std::string_view style);

// True when the decoded style text, with white space dropped and lower-cased, contains
// "expression(", "url(", "@import", "behavior:" or "-moz-binding".
bool has_dangerous_css(std::string_view style);

// Event handlers (any name of two or more characters starting with "on", ASCII case
// ignored), "formaction" and "srcdoc".
bool is_dangerous_attr_name(std::string_view name);

// An ASCII letter, "_" or ":" first, then ASCII letters, digits, "-", ".", ":" or "_".
bool is_valid_attr_name(std::string_view name);

// Item separators of the URL-list attributes. Vertical tab separates in neither set.
bool ascii_ws_or_comma(char32_t c);
bool ascii_ws(char32_t c);

// The separator test of a URL-list attribute (name matched without regard to ASCII case),
// or null for any other attribute.
using UrlListSeparator = bool (*)(char32_t);
UrlListSeparator url_list_separators(std::string_view name);

}  // namespace tovel::common
