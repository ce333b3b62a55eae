/*
 * Copies an SVG source into a new string that holds only permitted elements and attributes, or
 * refuses the source as a whole. `sanitize_svg` trims the text and runs one `Sanitizer`, which
 * goes from "<" to "<", writes kept tags and escaped text, and tracks open elements on two stacks,
 * one for kept and one for dropped elements. Attribute values are decoded for the checks only;
 * what is written is the authored value, escaped. A refusal returns an empty-initialised result,
 * so partial output never leaves the scan. The finders remember earlier searches, so unclosed
 * constructs are not searched again at each "<".
 */
#include "extension/svg_sanitize.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_set>
#include <vector>

#include "base/chars.h"
#include "base/unicode.h"

namespace tovel::extension {
namespace {

using parse::ascii_lowered;
using parse::is_ascii_alnum;
using parse::is_ascii_digit;
using parse::is_ascii_letter;

constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";

// Looked up first as written and then lower-cased, so "RECT" matches through "rect", while a
// camel-case row matches only its exact spelling: "clipPath" is found and "CLIPPATH" is not.
constexpr std::array<std::string_view, 45> kAllowedElements = {
    "svg",
    "g",
    "defs",
    "symbol",
    "use",
    "title",
    "desc",
    "switch",
    "path",
    "rect",
    "circle",
    "ellipse",
    "line",
    "polyline",
    "polygon",
    "text",
    "tspan",
    "textPath",
    "marker",
    "linearGradient",
    "radialGradient",
    "stop",
    "clipPath",
    "mask",
    "pattern",
    "filter",
    "feGaussianBlur",
    "feOffset",
    "feBlend",
    "feColorMatrix",
    "feComponentTransfer",
    "feFuncA",
    "feFuncR",
    "feFuncG",
    "feFuncB",
    "feComposite",
    "feFlood",
    "feMerge",
    "feMergeNode",
    "feMorphology",
    "feTile",
    "feTurbulence",
    "feDropShadow",
    "feImage",
    "feDisplacementMap",
};

// Compared with the lower-cased element name, so a row holding a capital could never match:
// "animateTransform" is found as "animatetransform".
constexpr std::array<std::string_view, 5> kAnimationElements = {
    "set", "animate", "mpath", "animatemotion", "animatetransform"};

// Looked up by lower-cased name, which is why "viewBox" stands here as "viewbox". The href names
// and "style" have rules of their own that run before this lookup, and names starting with "aria-"
// or "data-" pass without a row.
constexpr std::array<std::string_view, 92> kAllowedAttributes = {"d",
                                                                 "x",
                                                                 "y",
                                                                 "x1",
                                                                 "y1",
                                                                 "x2",
                                                                 "y2",
                                                                 "cx",
                                                                 "cy",
                                                                 "r",
                                                                 "rx",
                                                                 "ry",
                                                                 "width",
                                                                 "height",
                                                                 "viewbox",
                                                                 "points",
                                                                 "transform",
                                                                 "pathlength",
                                                                 "fill",
                                                                 "fill-opacity",
                                                                 "fill-rule",
                                                                 "stroke",
                                                                 "stroke-width",
                                                                 "stroke-linecap",
                                                                 "stroke-linejoin",
                                                                 "stroke-miterlimit",
                                                                 "stroke-dasharray",
                                                                 "stroke-dashoffset",
                                                                 "stroke-opacity",
                                                                 "opacity",
                                                                 "color",
                                                                 "offset",
                                                                 "stop-color",
                                                                 "stop-opacity",
                                                                 "gradientunits",
                                                                 "gradienttransform",
                                                                 "spreadmethod",
                                                                 "patternunits",
                                                                 "patterntransform",
                                                                 "patterncontentunits",
                                                                 "clippathunits",
                                                                 "maskunits",
                                                                 "maskcontentunits",
                                                                 "markerwidth",
                                                                 "markerheight",
                                                                 "markerunits",
                                                                 "orient",
                                                                 "refx",
                                                                 "refy",
                                                                 "preserveaspectratio",
                                                                 "font-family",
                                                                 "font-size",
                                                                 "font-weight",
                                                                 "font-style",
                                                                 "text-anchor",
                                                                 "dominant-baseline",
                                                                 "letter-spacing",
                                                                 "word-spacing",
                                                                 "clip-path",
                                                                 "clip-rule",
                                                                 "mask",
                                                                 "marker-start",
                                                                 "marker-mid",
                                                                 "marker-end",
                                                                 "stddeviation",
                                                                 "in",
                                                                 "in2",
                                                                 "result",
                                                                 "mode",
                                                                 "operator",
                                                                 "values",
                                                                 "type",
                                                                 "flood-color",
                                                                 "flood-opacity",
                                                                 "attributename",
                                                                 "begin",
                                                                 "dur",
                                                                 "from",
                                                                 "to",
                                                                 "repeatcount",
                                                                 "keytimes",
                                                                 "keysplines",
                                                                 "calcmode",
                                                                 "additive",
                                                                 "accumulate",
                                                                 "class",
                                                                 "id",
                                                                 "role",
                                                                 "xmlns",
                                                                 "xmlns:xlink",
                                                                 "xml:space",
                                                                 "version"};

// Values of these may name paint servers and values of animations: each ";"-separated piece
// is checked for a reference out of the document or any scheme.
constexpr std::array<std::string_view, 13> kPaintAttributes = {
    "fill",  "mask",       "stroke",      "clip-path", "marker-start", "marker-mid", "marker-end",
    "color", "stop-color", "flood-color", "values",    "from",         "to"};

// Compared with the whole scheme, lower-cased and without its colon, so each row must be a
// complete lower-case name. Paint and animation values do not depend on this list, since they may
// name no scheme at all.
constexpr std::array<std::string_view, 23> kDeniedSchemes = {
    "jar",         "data",         "file",         "shell",
    "javascript",  "vbscript",     "vscode",       "vscode-insiders",
    "search-ms",   "ms-spd",       "ms-cxh",       "ms-cxh-full",
    "ms-msdt",     "ms-word",      "ms-excel",     "ms-visio",
    "ms-office",   "ms-access",    "ms-search",    "ms-project",
    "ms-infopath", "ms-publisher", "ms-powerpoint"};

// Searched for as substrings of a style value that was lower-cased and stripped of white space, so
// a row must hold neither capitals nor spaces.
constexpr std::array<std::string_view, 6> kDangerousStyle = {
    "expression(", "url(", "@import", "behavior:", "-moz-binding", "javascript:"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lowered(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lowered(a[i]) != ascii_lowered(b[i])) return false;
  }
  return true;
}

// Wider than the white space of XML: vertical tab, form feed, the no-break spaces and U+FEFF count
// too. The checks that strip white space therefore also join a word that one of these splits.
bool is_markup_ws_cp(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x20 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Byte length of the markup white-space character at `pos`, or 0.
std::size_t markup_ws_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return is_markup_ws_cp(byte) ? 1 : 0;
  // Bytes 0x80 to 0xC1 never begin a valid UTF-8 character, so a position inside a character gives
  // 0 without decoding.
  if (byte < 0xC2) return 0;
  const parse::DecodedChar decoded = parse::decode_char_at(text, pos);
  return is_markup_ws_cp(decoded.cp) ? decoded.width : 0;
}

// Stops by itself at the end of the text, where `markup_ws_at` gives 0. The result may equal the
// size, so callers must compare before they read there.
std::size_t skip_markup_ws(std::string_view text, std::size_t pos) {
  while (std::size_t width = markup_ws_at(text, pos)) pos += width;
  return pos;
}

bool only_markup_ws(std::string_view text) { return skip_markup_ws(text, 0) == text.size(); }

bool is_name_continue(char c) {
  return is_ascii_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_';
}

bool is_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Surrogates and codes above 0x10FFFF have no UTF-8 form, so callers must ask here before they
// append a code. The 64-bit parameter lets `try_entity` pass its overflow value without narrowing.
bool is_scalar(std::uint64_t code) { return code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF); }

// A search for a fixed terminator that remembers its last answer. The scan asks from
// positions that only move forward, so an answer found from `from` (or the knowledge that
// there is none) serves every later question from a position up to that answer: the text is
// searched once overall instead of once per "<".
class ForwardFinder {
 public:
  // Only a view is kept, so the needle must outlive the finder; the members of `Sanitizer` pass
  // string literals.
  explicit ForwardFinder(std::string_view needle) : needle_(needle) {}

  std::size_t find(std::string_view text, std::size_t from) {
    // If a search from 10 found 40, a question from 25 returns 40 at once and one from 41 searches
    // again. The text itself is not remembered, so one finder must be given the same text at each
    // call.
    if (asked_ && from >= from_ && from <= found_) return found_;
    asked_ = true;
    from_ = from;
    found_ = text.find(needle_, from);
    return found_;
  }

 private:
  std::string_view needle_;
  bool asked_ = false;
  std::size_t from_ = 0;
  std::size_t found_ = std::string_view::npos;  // npos compares above every position
};

// The same for the first of a set of bytes.
class ForwardAnyFinder {
 public:
  explicit ForwardAnyFinder(std::string_view bytes) : bytes_(bytes) {}

  std::size_t find(std::string_view text, std::size_t from) {
    // The reuse rule of `ForwardFinder` holds here as well, along with its demand for one
    // unchanging text per finder.
    if (asked_ && from >= from_ && from <= found_) return found_;
    asked_ = true;
    from_ = from;
    found_ = text.find_first_of(bytes_, from);
    return found_;
  }

 private:
  std::string_view bytes_;
  bool asked_ = false;
  std::size_t from_ = 0;
  std::size_t found_ = std::string_view::npos;
};

// The end of an opening tag: the first ">" outside matching quotes. From a position outside
// quotes the answer depends only on the next quote or ">" after it. Every quote that a scan
// running off the end opened is marked, and a later scan that opens the same quote fails at
// once instead of walking the same chain of quoted runs again. So each quote is opened by at
// most one failing scan, each search between two quotes runs once, and the scans' first
// searches start from positions that only move forward (one remembered answer serves them).
class TagEndFinder {
 public:
  explicit TagEndFinder(std::string_view text) : text_(text) {}

  std::optional<std::size_t> find(std::size_t from) {
    // In `<g id="a>b">` a scan from offset 2 meets the quote at 6, jumps to its partner at 10 and
    // returns the ">" at 11; the ">" at 8 lies inside the quotes and is never looked at.
    constexpr std::string_view kSpecials = "\"'>";
    std::vector<std::size_t> opened;
    std::size_t special = first_special_.find(text_, from);
    while (special != std::string_view::npos) {
      if (text_[special] == '>') return special;
      // An earlier scan that opened this quote ran off the end, and the chain of quotes from here
      // on would be the same, so this scan fails too.
      if (!failed_.empty() && failed_[special]) break;
      opened.push_back(special);
      // Only the same quote character closes a run, so an apostrophe inside double quotes is
      // passed over. With no partner left the tag has no end.
      const std::size_t close = text_.find(text_[special], special + 1);
      if (close == std::string_view::npos) break;
      special = text_.find_first_of(kSpecials, close + 1);
    }
    // The table has one flag per byte of the text and is made at the first failing scan that
    // opened a quote, so input whose tags all end never pays for it.
    if (failed_.empty() && !opened.empty()) failed_.assign(text_.size(), false);
    for (std::size_t at : opened) failed_[at] = true;
    return std::nullopt;
  }

 private:
  std::string_view text_;
  ForwardAnyFinder first_special_{"\"'>"};
  std::vector<bool> failed_;
};

// --- Value checks ---------------------------------------------------------------------------

// A character reference at `pos` ("&..."): the decoded text and the length, or nothing.
std::optional<std::pair<std::string, std::size_t>> try_entity(std::string_view text,
                                                              std::size_t pos) {
  std::size_t i = pos + 1;
  if (i < text.size() && text[i] == '#') {
    ++i;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    // Remembered so that a reference without digits, such as "&#;" or "&#x;", can be told from one
    // that has some.
    const std::size_t digits = i;
    std::uint64_t code = 0;
    bool overflow = false;
    while (i < text.size() && (hex ? is_hex(text[i]) : is_ascii_digit(text[i]))) {
      const char c = text[i];
      const unsigned digit = is_ascii_digit(c) ? c - '0' : (ascii_lowered(c) - 'a' + 10);
      code = code * (hex ? 16 : 10) + digit;
      if (code > std::numeric_limits<std::uint32_t>::max()) overflow = true;
      // Past 32 bits the code is held at 2^32, so a long run of digits cannot wrap the 64-bit
      // value round to a small one. The digits are still consumed, which lets the ";" test below
      // look at the right place.
      if (overflow) code = std::numeric_limits<std::uint32_t>::max() + std::uint64_t{1};
      ++i;
    }
    // The closing ";" is required: "&#65" yields nothing and its "&" is then copied as an ordinary
    // character.
    if (i == digits || i >= text.size() || text[i] != ';') return std::nullopt;
    if (overflow || !is_scalar(code)) return std::nullopt;
    std::string out;
    unicode::append_utf8(out, static_cast<char32_t>(code));
    // The length runs from the "&" through the ";": "&#x41;" gives "A" and 6, which is how far the
    // caller moves on.
    return std::pair{std::move(out), i + 1 - pos};
  }
  if (i >= text.size() || !is_ascii_letter(text[i])) return std::nullopt;
  const std::size_t name_start = i;
  while (i < text.size() && is_ascii_alnum(text[i])) ++i;
  if (i >= text.size() || text[i] != ';') return std::nullopt;
  // Keys are lower-case because the name is lowered before the comparison, so "&Tab;" and
  // "&NewLine;" match. A name without a row, "&lt;" among them, stays as it was written.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kNames = {{
      {"sol", "/"},
      {"tab", "\t"},
      {"amp", "&"},
      {"semi", ";"},
      {"lpar", "("},
      {"rpar", ")"},
      {"quot", "\""},
      {"apos", "'"},
      {"nbsp", " "},
      {"colon", ":"},
      {"newline", "\n"},
  }};
  const std::string name = ascii_lower(text.substr(name_start, i - name_start));
  for (const auto& [known, character] : kNames) {
    if (name == known) return std::pair{std::string(character), i + 1 - pos};
  }
  return std::nullopt;
}

std::string decode_references(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // Makes a single pass: the text that a reference yields is not read again, so "&amp;colon;"
  // becomes "&colon;" and not ":".
  for (std::size_t i = 0; i < value.size();) {
    if (value[i] == '&') {
      if (auto entity = try_entity(value, i)) {
        out += entity->first;
        i += entity->second;
        continue;
      }
    }
    out += value[i++];
  }
  return out;
}

std::string decode_css_escapes(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    // A backslash that is the last byte has nothing to escape and is copied like any other
    // character.
    if (value[i] != '\\' || i + 1 >= value.size()) {
      out += value[i++];
      continue;
    }
    std::size_t j = i + 1;
    if (!is_hex(value[j])) {
      // The escaped character stands for itself.
      const std::size_t width = std::min(parse::utf8_width(value[j]), value.size() - j);
      // The width was cut to the bytes that remain, so a multi-byte character broken off at the
      // end of the value is not read past it.
      out.append(value.substr(j, width));
      i = j + width;
      continue;
    }
    std::uint32_t code = 0;
    // A CSS escape has at most six hex digits, so the code stays below 2^24 and the 32-bit value
    // cannot overflow.
    const std::size_t digits_end = std::min(value.size(), j + 6);
    while (j < digits_end && is_hex(value[j])) {
      const char c = value[j];
      code = code * 16 + (is_ascii_digit(c) ? c - '0' : (ascii_lowered(c) - 'a' + 10));
      ++j;
    }
    // One white-space character after the digits belongs to the escape and goes with it: "\6a
    // avascript" becomes "javascript". A second one would stay.
    j += markup_ws_at(value, j);
    // A code that is no scalar value adds nothing, but its digits are still consumed.
    if (is_scalar(code)) unicode::append_utf8(out, static_cast<char32_t>(code));
    i = j;
  }
  return out;
}

// The space counts as a control here, and so do DEL and the range 0x80 to 0x9F.
bool is_control(char32_t c) { return c <= 0x20 || (c >= 0x7F && c <= 0x9F); }

// The leading "scheme:" of a stripped value, when there is one.
std::optional<std::string_view> leading_scheme(std::string_view stripped) {
  // The result is a view into `stripped`, so the caller must keep that string alive while using
  // it. White space and controls have to be gone already, because either of them would end the
  // scan below before the colon.
  if (parse::char_count(stripped) < 2 || !is_ascii_letter(stripped[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < stripped.size() && (is_ascii_alnum(stripped[i]) || stripped[i] == '+' ||
                                 stripped[i] == '-' || stripped[i] == '.')) {
    ++i;
  }
  // The colon must follow the scheme characters directly: "a:b" gives "a", while "a/b:c" stops at
  // the slash and gives nothing.
  if (i >= stripped.size() || stripped[i] != ':') return std::nullopt;
  return stripped.substr(0, i);
}

std::string remove_css_comments(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  std::size_t i = 0;
  while (i < value.size()) {
    const std::size_t open = value.find("/*", i);
    if (open == std::string_view::npos) {
      out.append(value.substr(i));
      break;
    }
    out.append(value.substr(i, open - i));
    const std::size_t close = value.find("*/", open + 2);
    // An unclosed comment swallows the rest of the value, as CSS has it.
    if (close == std::string_view::npos) break;
    i = close + 2;
  }
  return out;
}

std::string strip_markup_ws(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    if (const std::size_t width = markup_ws_at(value, i)) {
      i += width;
      continue;
    }
    // Copying byte by byte keeps multi-byte characters whole, because `markup_ws_at` gives 0 on
    // their continuation bytes.
    out += value[i++];
  }
  return out;
}

// One ";"-separated piece of a paint or animation value fails when it refers out of the
// document, names any scheme, or is a path.
bool paint_piece_fails(std::string_view piece) {
  piece = parse::trim_unicode_white_space(piece);
  if (has_nonlocal_url(piece)) return true;
  const std::string stripped = strip_scheme_ws(piece);
  // Any scheme fails here, not only the denied ones: a paint or animation value has no use for an
  // address.
  if (leading_scheme(stripped)) return true;
  // The slash test covers "/x" as well as "//x". A piece that is left empty, as after a trailing
  // ";", passes.
  return !stripped.empty() && stripped[0] == '/';
}

// Expects the result of `normalize_for_check`, since the ";" that ends a character reference would
// otherwise split a value in the wrong place. For "red;url(#a);/x" the pieces "red" and "url(#a)"
// pass and "/x" fails the whole value.
bool paint_value_is_safe(std::string_view normalized) {
  std::size_t start = 0;
  while (true) {
    const std::size_t semi = normalized.find(';', start);
    const std::string_view piece = normalized.substr(
        start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    if (paint_piece_fails(piece)) return false;
    if (semi == std::string_view::npos) return true;
    start = semi + 1;
  }
}

// --- Attributes -----------------------------------------------------------------------------

struct RawAttribute {
  // Both views point into the tag's text, and the name keeps the case it was written in.
  std::string_view name;
  // Nothing means that no value was read, which differs from an empty one: `a` is written back as
  // a bare name and `a=""` with its quotes.
  std::optional<std::string_view> value;
};

// The attributes of a tag's attribute text, in order.
std::vector<RawAttribute> scan_attributes(std::string_view text) {
  std::vector<RawAttribute> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // Whatever cannot start a name is stepped over one byte at a time: white space, slashes,
    // digits and stray quotes.
    if (!(is_ascii_letter(c) || c == ':' || c == '_')) {
      ++i;
      continue;
    }
    const std::size_t name_start = i;
    while (i < text.size() && is_name_continue(text[i])) ++i;
    RawAttribute attribute{text.substr(name_start, i - name_start), std::nullopt};
    // Looking for "=" moves only `j`. Unless a value is read, `i` stays right behind the name, and
    // the next round continues from there.
    const std::size_t after_name = i;
    std::size_t j = skip_markup_ws(text, i);
    if (j < text.size() && text[j] == '=') {
      j = skip_markup_ws(text, j + 1);
      if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
        const std::size_t close = text.find(text[j], j + 1);
        if (close == std::string_view::npos) {
          i = after_name;  // an unclosed quote gives no value
        } else {
          attribute.value = text.substr(j + 1, close - j - 1);
          i = close + 1;
        }
      } else {
        // An unquoted value ends at white space, a quote or ">". It may be empty, as for "x=" at
        // the end of the text, and still counts as a value.
        std::size_t end = j;
        while (end < text.size() && markup_ws_at(text, end) == 0 && text[end] != '"' &&
               text[end] != '\'' && text[end] != '>') {
          ++end;
        }
        attribute.value = text.substr(j, end - j);
        i = end;
      }
    }
    out.push_back(attribute);
  }
  return out;
}

bool attribute_name_allowed(std::string_view lower) {
  return contains(kAllowedAttributes, lower) || lower.starts_with("aria-") ||
         lower.starts_with("data-");
}

bool keeps_attribute(const RawAttribute& attribute, std::string_view lower,
                     bool link_or_image_element, const SvgPermissions& permissions) {
  // Event handler names such as "onload" start this way, and no row of the attribute table does,
  // so the prefix test takes away no listed attribute.
  if (lower.starts_with("on")) return false;
  if (lower == "href" || lower == "xlink:href") {
    if (!attribute.value) return false;
    const std::string normalized = normalize_for_check(*attribute.value);
    // The test runs on the decoded value, so a "#" written as a character reference counts as
    // well.
    const bool in_document = !normalized.empty() && normalized[0] == '#';
    // A target inside the document is kept on every element. Any other, an empty one included,
    // needs an element that the permissions opened for links or images. The scheme check applies
    // to both.
    return (in_document || link_or_image_element) && scheme_is_safe(normalized);
  }
  if (lower == "style") {
    // A style needs the permission, a value, and a value without any of the listed fragments;
    // failing one of these drops the attribute and leaves its element.
    return permissions.allow_style && attribute.value && !style_is_dangerous(*attribute.value);
  }
  if (!attribute_name_allowed(lower)) return false;
  // A bare name has nothing that could refer anywhere, so the value checks are skipped.
  if (!attribute.value) return true;
  const std::string normalized = normalize_for_check(*attribute.value);
  // These values may hold lists such as "#a;#b" in an animation, so each piece is checked by
  // itself and more strictly than in the general case below.
  if (contains(kPaintAttributes, lower)) return paint_value_is_safe(normalized);
  return !has_nonlocal_url(normalized) && scheme_is_safe(normalized);
}

// Writes the kept attributes of an element. The root loses every "xmlns" that has a value:
// the namespace is written in front by the caller.
void write_attributes(std::string& out, std::string_view attribute_text, std::string_view element,
                      bool is_root, const SvgPermissions& permissions) {
  const std::string element_lower = ascii_lower(element);
  const bool link_or_image = (permissions.allow_links && element_lower == "a") ||
                             (permissions.allow_external_images && element_lower == "image");
  std::unordered_set<std::string_view> seen;
  for (const RawAttribute& attribute : scan_attributes(attribute_text)) {
    // The first attribute of a name decides, even when it is then dropped: a later one of the same
    // name is not tried. Names are compared as written, so "x" and "X" count as two.
    if (!seen.insert(attribute.name).second) continue;
    const std::string lower = ascii_lower(attribute.name);
    if (!keeps_attribute(attribute, lower, link_or_image, permissions)) continue;
    if (is_root && lower == "xmlns" && attribute.value) continue;
    out += ' ';
    out += attribute.name;
    if (attribute.value) {
      out += "=\"";
      // The raw value is written, not the decoded form that was checked. Escaping turns its double
      // quotes into references, so it cannot end the quoted value early.
      out += escape_attr(*attribute.value);
      out += '"';
    }
  }
}

bool element_allowed(std::string_view name, const SvgPermissions& permissions) {
  const std::string lower = ascii_lower(name);
  if (contains(kAllowedElements, name) || contains(kAllowedElements, lower)) return true;
  // Links, animation and images have no row in the element table, and each opens only through its
  // own permission.
  if (permissions.allow_links && lower == "a") return true;
  if (permissions.allow_animation && contains(kAnimationElements, lower)) return true;
  return permissions.allow_external_images && lower == "image";
}

bool tail_ok(std::string_view out, bool root_self_closing) {
  std::size_t end = out.size();
  // Trailing markup white space is ignored; it is ASCII or a multi-byte character.
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && !parse::is_char_boundary(out, start)) --start;
    // The whole character between `start` and the end must be white space; otherwise it is the
    // last one that counts.
    if (markup_ws_at(out, start) != end - start) break;
    end = start;
  }
  const std::string_view body = out.substr(0, end);
  if (root_self_closing) return body.ends_with("/>");
  // Text after the root is written to the output like any other, so this is where "<svg></svg>abc"
  // is refused. Such text cannot imitate the ending, because its brackets were escaped.
  return body.size() >= 6 && ascii_iequals(body.substr(body.size() - 6), "</svg>");
}

// --- The scan -------------------------------------------------------------------------------

class Sanitizer {
 public:
  // Holds a view and a reference, not copies: the text and the permissions must both outlive the
  // object.
  Sanitizer(std::string_view text, const SvgPermissions& permissions)
      : text_(text), permissions_(permissions), tag_ends_(text) {}

  SanitizedSvg run() {
    // `text_start` marks where text not yet handled begins, and `pos` where the next "<" is looked
    // for. They differ after a "<" that starts no token: in "a < b<g>" inside a kept element, "a <
    // b" is handled as one text.
    std::size_t text_start = 0;
    std::size_t pos = 0;
    while (true) {
      const std::size_t lt = less_than_.find(text_, pos);
      if (lt == std::string_view::npos) break;
      const std::optional<std::size_t> token_end = token_at(lt, text_start);
      // Has to come before the test of `token_end`, because a failed text also returns without a
      // position and would otherwise pass for a plain "<".
      if (refused_) return {};
      if (!token_end) {
        pos = lt + 1;  // not a token: the "<" stays in the text
        continue;
      }
      text_start = *token_end;
      pos = *token_end;
    }
    if (!root_seen_) return {};
    if (!handle_text(text_.substr(text_start)) || refused_) return {};
    // An element still open at the end, kept or dropped, refuses the whole input; no end tag is
    // ever supplied for it.
    if (!kept_.empty() || !dropped_.empty()) return {};
    // From here on the finished output is examined, not the input: it must begin with an svg tag
    // whose name ends right there and must end with the matching form of the root.
    if (out_.size() < 5 || !ascii_iequals(std::string_view(out_).substr(0, 4), "<svg")) return {};
    const char after = out_[4];
    if (!(after == '>' || after == '/' || markup_ws_at(out_, 4) > 0)) return {};
    if (!tail_ok(out_, root_self_closing_)) return {};
    return {std::move(out_), SvgVerdict::Accepted};
  }

 private:
  // Tries the token kinds at a "<". Text before it is handled once a token is found. Returns
  // the position after the token, or nothing when the "<" starts none.
  std::optional<std::size_t> token_at(std::size_t lt, std::size_t text_start) {
    const std::string_view rest = text_.substr(lt);
    std::optional<std::size_t> end;
    if (rest.starts_with("<!--")) {
      const std::size_t close = comment_end_.find(text_, lt + 4);
      // An unclosed comment is no token, so its "<" stays text: inside a kept element it comes out
      // as "&lt;", and before the root it refuses the input.
      if (close == std::string_view::npos) return std::nullopt;
      return drop_construct(lt, text_start, close + 3);
    }
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t close = cdata_end_.find(text_, lt + 9);
      if (close == std::string_view::npos) return std::nullopt;
      // A CDATA section goes together with its content, which is not turned into text.
      return drop_construct(lt, text_start, close + 3);
    }
    if (rest.starts_with("<!DOCTYPE") || rest.starts_with("<!doctype")) {
      // Both spellings have nine bytes. The first ">" ends the construct, and any other mixture of
      // case is no token, since "!" cannot start a tag name.
      const std::size_t close = greater_than_.find(text_, lt + 9);
      if (close == std::string_view::npos) return std::nullopt;
      return drop_construct(lt, text_start, close + 1);
    }
    if (rest.starts_with("<?")) {
      const std::size_t close = instruction_end_.find(text_, lt + 2);
      if (close == std::string_view::npos) return std::nullopt;
      return drop_construct(lt, text_start, close + 2);
    }
    if (rest.starts_with("</")) {
      const std::optional<TagName> name = parse_tag_name(text_, lt + 2);
      if (!name) return std::nullopt;
      const std::size_t close = skip_markup_ws(text_, name->end);
      // Only white space may stand between the name and ">", so "</g x>" is no end tag and remains
      // text.
      if (close >= text_.size() || text_[close] != '>') return std::nullopt;
      if (!handle_text(text_.substr(text_start, lt - text_start))) return fail();
      close_tag(name->name);
      return close + 1;
    }
    const std::optional<TagName> name = parse_tag_name(text_, lt + 1);
    if (!name) return std::nullopt;
    const std::optional<std::size_t> close = tag_ends_.find(name->end);
    if (!close) return std::nullopt;
    // In "<g/>" the name ends at offset 2 and ">" is at 3, so the byte before it is the slash. The
    // slash is then kept out of the attribute text.
    const bool self_closing = *close > name->end && text_[*close - 1] == '/';
    const std::size_t attributes_end = self_closing ? *close - 1 : *close;
    // The text must be handled before `open_tag`, which changes the root flag and the stacks that
    // decide whether this text is refused, dropped or written.
    if (!handle_text(text_.substr(text_start, lt - text_start))) return fail();
    open_tag(name->name, text_.substr(name->end, attributes_end - name->end), self_closing);
    return *close + 1;
  }

  std::optional<std::size_t> drop_construct(std::size_t lt, std::size_t text_start,
                                            std::size_t end) {
    // Only the text before the construct is written: "a<!--x-->b" inside a kept element comes out
    // as "ab".
    if (!handle_text(text_.substr(text_start, lt - text_start))) return fail();
    return end;
  }

  // Returns the same nothing as a "<" that starts no token; `refused_` is what tells the two apart
  // in `run`.
  std::optional<std::size_t> fail() {
    refused_ = true;
    return std::nullopt;
  }

  // Text between tokens: before the root only white space may stand; inside a dropped
  // element it goes; elsewhere it is written escaped.
  bool handle_text(std::string_view text) {
    if (text.empty()) return true;
    if (!root_seen_) return !parse::has_non_white_space(text);
    if (!dropped_.empty()) return true;
    out_ += escape_text(text);
    return true;
  }

  void close_tag(std::string_view name) {
    // While an element is being dropped, end tags belong to it and its descendants, so the kept
    // stack is not consulted. Even there the tags must nest properly, or the input is refused.
    if (!dropped_.empty()) {
      if (dropped_.back() != name) refused_ = true;
      dropped_.pop_back();
      return;
    }
    // Covers an end tag without a start tag as well as one that closes the wrong element. Names
    // are compared exactly, so "</G>" does not close "<g>".
    if (kept_.empty() || kept_.back() != name) {
      refused_ = true;
      return;
    }
    kept_.pop_back();
    out_ += "</";
    out_ += name;
    out_ += '>';
  }

  void open_tag(std::string_view name, std::string_view attributes, bool self_closing) {
    const bool allowed = element_allowed(name, permissions_);
    const bool top_level = kept_.empty() && dropped_.empty();
    // There is one root, and it must be written "svg" in lower case. "<SVG>" is refused here
    // although the element table accepts that name further down.
    if (top_level && (root_seen_ || name != "svg")) {
      refused_ = true;
      return;
    }
    // Everything below a dropped element is dropped too, and allowed names are pushed as well so
    // that the end tags pair up. For "<foo><g></g></foo>" the stack grows to foo, g and is empty
    // again afterwards. A self-closing tag has no end tag and is not pushed.
    if (!allowed || !dropped_.empty()) {
      if (!self_closing) dropped_.push_back(name);
      return;
    }
    out_ += '<';
    out_ += name;
    if (top_level) {
      root_seen_ = true;
      root_self_closing_ = self_closing;
      // Written for each root, whether or not the author gave a namespace; `write_attributes`
      // leaves out the authored one, so the attribute does not appear twice.
      out_ += " xmlns=\"";
      out_ += kSvgNamespace;
      out_ += '"';
    }
    write_attributes(out_, attributes, name, top_level, permissions_);
    out_ += self_closing ? "/>" : ">";
    if (!self_closing) kept_.push_back(name);
  }

  std::string_view text_;
  const SvgPermissions& permissions_;
  std::string out_;
  // Open elements, innermost last, as views into the source text. While `dropped_` is empty, the
  // last name here is the one the next end tag must match.
  std::vector<std::string_view> kept_;
  // When this is not empty, nothing is written: text, start tags and end tags are all swallowed
  // until the outermost dropped element closes.
  std::vector<std::string_view> dropped_;
  // Stays set after the root has closed, which is how a second root is recognised.
  bool root_seen_ = false;
  // Tells `tail_ok` whether the output must end in "/>" or in "</svg>".
  bool root_self_closing_ = false;
  bool refused_ = false;
  // Each terminator has its own finder, since a finder remembers the answer for one mark only.
  ForwardFinder less_than_{"<"};
  ForwardFinder comment_end_{"-->"};
  ForwardFinder cdata_end_{"]]>"};
  ForwardFinder greater_than_{">"};
  ForwardFinder instruction_end_{"?>"};
  TagEndFinder tag_ends_;
};

}  // namespace

std::optional<TagName> parse_tag_name(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || !is_ascii_letter(text[pos])) return std::nullopt;
  std::size_t end = pos + 1;
  while (end < text.size() && is_name_continue(text[end])) ++end;
  // A colon belongs to the name, so "svg:g" is one name that the element table does not hold.
  // `end` is an offset into the whole text, not into the name.
  return TagName{text.substr(pos, end - pos), end};
}

std::string normalize_for_check(std::string_view value) {
  // References are decoded first because one of them can yield the backslash of a CSS escape:
  // "&#92;6a" becomes "\6a" and then "j". The result serves comparison and is never written out.
  return decode_css_escapes(decode_references(value));
}

bool style_is_dangerous(std::string_view value) {
  const std::string decoded = normalize_for_check(remove_css_comments(value));
  const std::string lowered = strip_markup_ws(unicode::to_lowercase(decoded));
  return std::any_of(
      kDangerousStyle.begin(), kDangerousStyle.end(),
      [&](std::string_view fragment) { return lowered.find(fragment) != std::string::npos; });
}

std::string strip_scheme_ws(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    if (const std::size_t width = markup_ws_at(value, i)) {
      i += width;
      continue;
    }
    const parse::DecodedChar decoded = parse::decode_char_at(value, i);
    // Moves on by at least one byte, so a decoder width of 0 could not stall the loop.
    const std::size_t width = std::max<std::size_t>(decoded.width, 1);
    // White space and controls are left out wherever they stand, not only at the ends, so a scheme
    // with a tab in its middle is read as one word. The remaining characters keep their original
    // bytes.
    if (!is_control(decoded.cp)) out.append(value.substr(i, width));
    i += width;
  }
  return out;
}

bool scheme_is_safe(std::string_view value) {
  const std::string stripped = strip_scheme_ws(value);
  const std::optional<std::string_view> scheme = leading_scheme(stripped);
  // A value without a scheme passes, such as "#a" or a relative path. `scheme` points into
  // `stripped`, which must stay alive until this line.
  return !scheme || !contains(kDeniedSchemes, ascii_lower(*scheme));
}

bool has_nonlocal_url(std::string_view value) {
  // Shorter than "url(" cannot hold a reference.
  if (parse::char_count(value) < 4) return false;
  for (std::size_t i = 0; i + 4 <= value.size(); ++i) {
    if (ascii_lowered(value[i]) != 'u' || ascii_lowered(value[i + 1]) != 'r' ||
        ascii_lowered(value[i + 2]) != 'l' || value[i + 3] != '(') {
      continue;
    }
    std::size_t j = skip_markup_ws(value, i + 4);
    if (j < value.size() && (value[j] == '"' || value[j] == '\'')) ++j;
    j = skip_markup_ws(value, j);
    // White space and one quote may stand before the "#", so "url( '#a')" stays in the document. A
    // "url(" with nothing behind it counts as leading out. After a local reference the loop goes
    // on, because a later one may still lead out.
    if (j >= value.size() || value[j] != '#') return true;
  }
  return false;
}

std::string escape_amp(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const std::string_view rest = text.substr(i);
    // These five are the names XML predefines. They stay as written so that escaped text is not
    // escaped twice, while "&nbsp;" becomes "&amp;nbsp;".
    bool entity = rest.starts_with("&amp;") || rest.starts_with("&lt;") ||
                  rest.starts_with("&gt;") || rest.starts_with("&quot;") ||
                  rest.starts_with("&apos;");
    if (!entity && rest.starts_with("&#")) {
      // XML knows only the lower-case "x", so "&#X41;" is no reference here and its "&" is
      // escaped.
      const bool hex = rest.size() > 2 && rest[2] == 'x';
      std::size_t j = hex ? 3 : 2;
      const std::size_t digits = j;
      while (j < rest.size() && (hex ? is_hex(rest[j]) : is_ascii_digit(rest[j]))) ++j;
      entity = j > digits && j < rest.size() && rest[j] == ';';
    }
    // Only the ampersand is written; the rest of a reference follows through the ordinary copying
    // of the next rounds.
    out += entity ? "&" : "&amp;";
  }
  return out;
}

namespace {

// `escape_amp`, then "<" and ">" as entities, and '"' too when `quote` is set.
std::string escape_amp_and_brackets(std::string_view text, bool quote) {
  const std::string amp = escape_amp(text);
  std::string out;
  out.reserve(amp.size());
  // Working on single bytes leaves UTF-8 intact, since every byte of a multi-byte character is
  // 0x80 or above.
  for (char c : amp) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"' && quote) {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string escape_text(std::string_view text) { return escape_amp_and_brackets(text, false); }

// Apostrophes stay as they are, because `write_attributes` puts every value in double quotes.
std::string escape_attr(std::string_view text) { return escape_amp_and_brackets(text, true); }

SanitizedSvg sanitize_svg(std::string_view source, const SvgPermissions& permissions) {
  const std::string_view text = parse::trim_unicode_white_space(source);
  // Source that is empty or all white space takes the same exit as a refusal.
  if (text.empty()) return {};
  // The scan works on views into `source`, but the result owns its string and does not depend on
  // the source afterwards.
  return Sanitizer(text, permissions).run();
}

}  // namespace tovel::extension
