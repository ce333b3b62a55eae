// The SVG sanitizer: turns an author's SVG source into markup that is safe to put into a page,
// or refuses it.
//
// One forward scan over the text with two name stacks (elements written, elements whose
// content is being dropped), an element allow-list, an attribute allow-list and value checks
// that catch script URLs, references to other documents and dangerous style. No tree is built
// and broken nesting is never repaired: any structural fault refuses the whole picture.
//
// Invariants:
// - An accepted result holds exactly one `svg` root, written with the SVG namespace, and
//   nothing after it but markup white space. A refusal is the empty text.
// - Script elements, event attributes ("on..."), links to denied schemes (in any spelling the
//   checks can decode: character references, CSS escapes, embedded controls and white space,
//   any case) and "url(" references out of the document never survive. Disallowed elements,
//   attributes and values are left out silently; they never refuse the picture.
// - The checks read a decoded copy of each value; what is written is the value as the author
//   wrote it, escaped.
// - Time is linear in the input: each terminator search ("-->", "]]>", "?>", ">", a tag's end)
//   remembers where it last failed, so an unterminated construct is scanned once, not once for
//   every "<" after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovel::extension {

// What the image fence lets a picture keep beyond the defaults. The sanitizer reads the first
// four; `allow_inline_svg` only selects the image fence's output form.
struct SvgPermissions {
  bool allow_style = false;            // `style` attributes (without dangerous CSS)
  bool allow_links = false;            // `a` elements and their link targets
  bool allow_animation = false;        // set, animate, mpath, animateMotion, animateTransform
  bool allow_external_images = false;  // `image` elements and their targets
  bool allow_inline_svg = false;
};

enum class SvgVerdict : std::uint8_t { Refused, Accepted };

struct SanitizedSvg {
  std::string text;  // empty when refused
  SvgVerdict verdict = SvgVerdict::Refused;
};

SanitizedSvg sanitize_svg(std::string_view source, const SvgPermissions& permissions);

// Pieces of the scan, exposed for their own tests.

// A name starting at `pos`: an ASCII letter, then ASCII letters, digits, "-", ".", ":", "_".
struct TagName {
  std::string_view name;
  std::size_t end = 0;  // the position after the name
};
std::optional<TagName> parse_tag_name(std::string_view text, std::size_t pos);

// The decoded form of a value that the checks read: character references, then CSS escapes,
// each decoded in one pass whose output is not rescanned.
std::string normalize_for_check(std::string_view value);

// True when a style value must be dropped: after its CSS comments go and it is decoded,
// lower-cased and stripped of markup white space, it holds "expression(", "url(", "@import",
// "behavior:", "-moz-binding" or "javascript:".
bool style_is_dangerous(std::string_view value);

// The value without control characters (U+0000..U+0020, U+007F..U+009F) and markup white
// space.
std::string strip_scheme_ws(std::string_view value);

// False when the value, stripped as above, starts with one of the denied URL schemes.
bool scheme_is_safe(std::string_view value);

// True when the value holds a "url(" reference that does not point into the document ("#").
bool has_nonlocal_url(std::string_view value);

// The sanitizer's own escaping. `escape_amp` keeps "&" that already begins an entity the
// sanitizer recognises ("&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#digits;",
// "&#xhex;") and writes every other one as "&amp;".
std::string escape_amp(std::string_view text);
// Text: `escape_amp`, then "<" and ">" as entities. Attribute values: `escape_amp`, then '"',
// "<" and ">" as entities (apostrophes stay: values are always written in double quotes).
// Distinct from the page writer's escaping, which escapes every "&".
std::string escape_text(std::string_view text);
std::string escape_attr(std::string_view text);

}  // namespace tovel::extension
