#include "render/html/layout.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/chars.h"
#include "base/unicode.h"
#include "parse/block/code_fence.h"
#include "parse/block/colon_fence.h"
#include "parse/block/definition_lines.h"
#include "parse/block/definition_list_lines.h"
#include "parse/block/heading.h"
#include "parse/block/list_marker.h"
#include "parse/block/table_rows.h"
#include "parse/inline/autolinks.h"
#include "parse/scan/lines.h"
#include "parse/scan/placeholder_lines.h"
#include "passes/heading_ids.h"
#include "passes/slug.h"
#include "common/budgets.h"
#include "common/escape.h"

namespace tovel::render::html::layout {

// The parser's line recognisers and byte classes, which decide what each line is.
using parse::FenceOpen;
using parse::HeadingLine;
using parse::LinkDefLine;
using parse::detect_container_open;
using parse::detect_fence_open;
using parse::detect_heading;
using parse::detect_thematic_break;
using parse::is_ascii_alnum;
using parse::is_ascii_digit;
using parse::is_ascii_letter;
using parse::is_blank_line;
using parse::is_definition_list_start;
using parse::is_delim_row;
using parse::is_fence_close;
using parse::is_list_marker;
using parse::is_url_autolink_target;
using parse::parse_link_def_line;
using parse::parse_link_def_line_with_value;
using parse::placeholder_kind;
using parse::scanned_autolink_end;
using parse::trim_ascii;
using parse::trim_ascii_end;
using parse::trim_ascii_start;
using parse::trim_unicode_white_space;

// `layout_inline_start` from `from` on, every byte before it being plain.
std::optional<std::size_t> layout_inline_start_from(std::string_view text, std::size_t from);

namespace {

using namespace std::string_view_literals;

// ---------------------------------------------------------------------------------------------
// Byte tables.

// What the inline writer makes of a byte: nothing special, a byte that refuses the text
// outright, a markup character the writer handles, or a byte whose meaning depends on its
// neighbours (typographic spellings and quotes, symbols and named directives).
enum class LayoutInlineByte : std::uint8_t { Plain, Refuse, Markup, Neighbours };

constexpr std::array<LayoutInlineByte, 256> make_layout_inline_bytes() {
  std::array<LayoutInlineByte, 256> table{};
  for (const char c : std::string_view("#\\^{}@")) {
    table[static_cast<unsigned char>(c)] = LayoutInlineByte::Refuse;
  }
  for (const char c : std::string_view("*/[`")) {
    table[static_cast<unsigned char>(c)] = LayoutInlineByte::Markup;
  }
  for (const char c : std::string_view("+-.:('\"!$_=<>~")) {
    table[static_cast<unsigned char>(c)] = LayoutInlineByte::Neighbours;
  }
  return table;
}
constexpr std::array<LayoutInlineByte, 256> kLayoutInlineBytes = make_layout_inline_bytes();

// The 24 ASCII characters that may not occur at all in a text holding non-ASCII characters.
constexpr std::array<bool, 256> make_layout_non_ascii_forbidden() {
  std::array<bool, 256> table{};
  for (const char c : std::string_view("!#$%'*+/:<=>[\\]^_{|}~\"`@")) {
    table[static_cast<unsigned char>(c)] = true;
  }
  return table;
}
constexpr std::array<bool, 256> kLayoutNonAsciiForbidden = make_layout_non_ascii_forbidden();

// The white space that may not open or close the text of strong, emphasis or a code span.
constexpr bool is_layout_inline_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// ---------------------------------------------------------------------------------------------
// Whole-text scans.

// Offset of the first byte at or above 0x80, or the text length. Eight bytes at a time: the
// common document is all ASCII and this is its only pass before the line work.
std::size_t layout_first_non_ascii(std::string_view text) noexcept {
  const char* data = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(data[i]) >= 0x80) return i;
  }
  return n;
}

// One or more ASCII letters or digits directly followed by "." or ")" and a space: the start
// of an ordered list item of any numbering.
bool layout_starts_with_word_marker(std::string_view line) noexcept {
  std::size_t i = 0;
  while (i < line.size() && is_ascii_alnum(line[i])) ++i;
  return i > 0 && i + 1 < line.size() && (line[i] == '.' || line[i] == ')') && line[i + 1] == ' ';
}

// A line start that could make a non-ASCII document anything but paragraphs.
bool layout_non_ascii_line_start_refused(std::string_view line) noexcept {
  if (line.empty()) return false;
  const char c = line.front();
  return c == ' ' || c == '-' || c == '.' || layout_starts_with_word_marker(line);
}

// True when the character is a control, format, surrogate, private-use, unassigned or
// separator character (general categories Cc, Cf, Cs, Co, Cn, Zs, Zl, Zp).
bool layout_is_other_or_separator(char32_t c) {
  using unicode::Category;
  switch (unicode::general_category(c)) {
    case Category::Cc:
    case Category::Cf:
    case Category::Cs:
    case Category::Co:
    case Category::Cn:
    case Category::Zs:
    case Category::Zl:
    case Category::Zp:
      return true;
    default:
      return false;
  }
}

// What the whole-text scan stops at: a line feed, a control byte the fast path never accepts
// (NUL, tab, line tabulation, form feed, carriage return: the parser rewrites or measures each
// in ways the writer does not model), a byte that may open a construct the writer never
// handles anywhere in the text, or a byte of a non-ASCII character.
enum class LayoutScanByte : std::uint8_t { Plain, LineFeed, Control, Opener, NonAscii };

constexpr std::array<LayoutScanByte, 256> make_layout_scan_bytes() {
  std::array<LayoutScanByte, 256> table{};
  for (const unsigned char c : {0x00, 0x09, 0x0B, 0x0C, 0x0D}) table[c] = LayoutScanByte::Control;
  table['\n'] = LayoutScanByte::LineFeed;
  for (const char c : std::string_view("[<%:")) {
    table[static_cast<unsigned char>(c)] = LayoutScanByte::Opener;
  }
  for (std::size_t c = 0x80; c < 0x100; ++c) table[c] = LayoutScanByte::NonAscii;
  return table;
}
constexpr std::array<LayoutScanByte, 256> kLayoutScanBytes = make_layout_scan_bytes();

// The offset of the first byte at or after `i` that the whole-text scan must look at, or `n`.
// Sixteen bytes at a time where the processor offers it: a byte below 0x0E or at or above
// 0x80 is below 0x0E as a signed byte, and the four openers are compared one by one.
std::size_t layout_skip_scan_plain(const char* data, std::size_t i, std::size_t n) noexcept {
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(0x0E);
  const __m128i openers[] = {_mm_set1_epi8('['), _mm_set1_epi8('<'), _mm_set1_epi8('%'),
                             _mm_set1_epi8(':')};
  for (; i + 16 <= n; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    __m128i hit = _mm_cmplt_epi8(chunk, below);
    for (const __m128i& opener : openers) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(chunk, opener));
    if (const int mask = _mm_movemask_epi8(hit); mask != 0) {
      return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
  }
#endif
  while (i < n && kLayoutScanBytes[static_cast<unsigned char>(data[i])] == LayoutScanByte::Plain) {
    ++i;
  }
  return i;
}

// The constructs the writer never handles, found anywhere in the text: footnote references,
// citations, closing cross-reference tags, comments and colon containers.
bool layout_opens_excluded(std::string_view rest) noexcept {
  switch (rest.front()) {
    case '[':
      return rest.size() > 1 && (rest[1] == '^' || rest[1] == '@');
    case '<':
      return rest.size() > 2 && rest[1] == '/' && rest[2] == '#';
    case '%':
      return rest.size() > 1 && rest[1] == '%';
    default:  // ':'
      return rest.size() > 2 && rest[1] == ':' && rest[2] == ':';
  }
}

// The lines of a text, and what the one pass over its bytes found on the way.
struct LayoutLines {
  // Split at every line feed; a final empty line when the text ends with one.
  std::vector<std::string_view> lines;
  bool non_ascii = false;
  // Some line ends in a space.
  bool trailing_space = false;
};

// One pass over the bytes: the line split, and nothing when the text holds a control byte the
// fast path never accepts or a construct it never writes. The common byte is looked up once.
std::optional<LayoutLines> layout_scan_lines(std::string_view text) {
  LayoutLines result;
  std::vector<std::string_view>& lines = result.lines;
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  const char* data = text.data();
  std::size_t start = 0;
  for (std::size_t i = layout_skip_scan_plain(data, 0, text.size()); i < text.size();
       i = layout_skip_scan_plain(data, i + 1, text.size())) {
    switch (kLayoutScanBytes[static_cast<unsigned char>(data[i])]) {
      case LayoutScanByte::Plain:
        break;
      case LayoutScanByte::LineFeed:
        if (i > start && data[i - 1] == ' ') result.trailing_space = true;
        lines.emplace_back(data + start, i - start);
        start = i + 1;
        break;
      case LayoutScanByte::Control:
        return std::nullopt;
      case LayoutScanByte::Opener:
        if (layout_opens_excluded(text.substr(i))) return std::nullopt;
        break;
      case LayoutScanByte::NonAscii:
        result.non_ascii = true;
        break;
    }
  }
  if (text.size() > start && text.back() == ' ') result.trailing_space = true;
  lines.emplace_back(data + start, text.size() - start);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Line helpers shared by the body writer.

std::size_t layout_leading_spaces(std::string_view line) noexcept {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  return i;
}

// Text that can only be paragraph text as far as its first bytes tell: it starts with an ASCII
// letter or digit whose run is not followed by "." or ")" (which would make an ordered list
// marker). Every other block opener, definition and placeholder line starts with another
// byte, so such a text needs none of their tests.
bool layout_starts_as_text(std::string_view text) noexcept {
  if (text.empty() || !is_ascii_alnum(text.front())) return false;
  std::size_t i = 1;
  while (i < text.size() && is_ascii_alnum(text[i])) ++i;
  return i == text.size() || (text[i] != '.' && text[i] != ')');
}

// A colon container opener needs a run of three colons after the indentation; the cheap test
// spares every other line the opener's full reading.
bool layout_opens_container(std::string_view line) {
  return trim_ascii_start(line).starts_with(":::") && detect_container_open(line);
}

// The item text of a list item may hold only paragraph text: nothing that the parser would
// read as a block inside the item.
bool layout_item_text_is_plain(std::string_view text) {
  if (layout_starts_as_text(text)) return true;
  if (text == "+") return false;
  // ":" opens definition-list terms and descriptions.
  if (!text.empty() &&
      (text.front() == '>' || text.front() == '{' || text.front() == '|' || text.front() == ':')) {
    return false;
  }
  return !detect_heading(text) && !detect_fence_open(text) && !layout_opens_container(text) &&
         !detect_thematic_break(text) && !is_list_marker(text);
}

// The two list markers the fast path takes: "- " and a decimal number with ".".
enum class LayoutListKind : std::uint8_t { Bullet, Decimal };

// A line feed and 64 spaces: indentation is copied from it in one append (appending n copies
// of one byte costs more per call).
constexpr std::string_view kLayoutLineStart =
    "\n                                                                ";

void layout_indent(std::string& out, std::size_t depth) {
  const std::string_view spaces = kLayoutLineStart.substr(1);
  std::size_t n = 2 * depth;
  for (; n > spaces.size(); n -= spaces.size()) out += spaces;
  out.append(spaces.data(), n);
}

// A line feed, then the indentation of `depth`.
void layout_line_start(std::string& out, std::size_t depth) {
  if (2 * depth < kLayoutLineStart.size()) {
    out.append(kLayoutLineStart.data(), 2 * depth + 1);
    return;
  }
  out += '\n';
  layout_indent(out, depth);
}

void layout_append_decimal(std::string& out, std::uint64_t value) {
  std::array<char, 20> digits;
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), result.ptr);
}

// ---------------------------------------------------------------------------------------------
// Inline writer.

// The offset of the first markup character at or after `from`, or the text length.
std::size_t layout_next_markup(std::string_view text, std::size_t from) noexcept {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (kLayoutInlineBytes[static_cast<unsigned char>(text[i])] == LayoutInlineByte::Markup) {
      return i;
    }
  }
  return text.size();
}

// "*/" and "/*" read as comment markers wherever they stand outside code.
bool layout_markup_pair_refused(std::string_view text, std::size_t i) noexcept {
  if (i + 1 >= text.size()) return false;
  const char c = text[i];
  const char next = text[i + 1];
  return (c == '*' && next == '/') || (c == '/' && next == '*');
}

// The closing backquote of the code span opening at `i`: single backquotes only. Longer runs
// and an unclosed one (which makes the rest of the text code) are declined.
std::optional<std::size_t> layout_code_close(std::string_view text, std::size_t i) noexcept {
  const std::size_t n = text.size();
  if (i + 1 < n && text[i + 1] == '`') return std::nullopt;
  const std::size_t close = text.find('`', i + 1);
  if (close == std::string_view::npos || (close + 1 < n && text[close + 1] == '`')) {
    return std::nullopt;
  }
  return close;
}

// Whether the byte at `i`, one whose meaning depends on its neighbours, is plain text there:
// not part of a typographic spelling ("--", "+-", "...", "(c)", "(r)", "(tm)", "!=", arrows), of
// a symbol, a named inline directive, an image, a literal inline, math, a mark, a tag or an
// autolink.
bool layout_neighbours_allow(std::string_view text, std::size_t i) noexcept {
  const std::size_t n = text.size();
  const char next = i + 1 < n ? text[i + 1] : '\0';
  switch (text[i]) {
    case '+':
    case '-':
      return next != '-';
    case '.':
      return !(next == '.' && i + 2 < n && text[i + 2] == '.');
    case ':': {
      // ":name:" may be a symbol and ":name[" (a letter first) opens a named inline directive
      // (an inline extension node); a colon before anything else is text. The name test is
      // wider than either reader's, so every spelling of both is declined.
      std::size_t name_end = i + 1;
      if (name_end < n &&
          (is_ascii_alnum(text[name_end]) || text[name_end] == '+' || text[name_end] == '-')) {
        ++name_end;
        while (name_end < n && (is_ascii_alnum(text[name_end]) || text[name_end] == '_' ||
                                text[name_end] == '+' || text[name_end] == '-')) {
          ++name_end;
        }
        if (name_end < n &&
            (text[name_end] == ':' || (text[name_end] == '[' && is_ascii_letter(text[i + 1])))) {
          return false;
        }
      }
      return true;
    }
    case '(': {
      const std::string_view rest = text.substr(i);
      return !(rest.starts_with("(c)") || rest.starts_with("(r)") || rest.starts_with("(tm)"));
    }
    case '!':
      // "![" opens an image, "!`" a literal inline and "!=" is typographic.
      return next != '[' && next != '`' && next != '=';
    case '$':
      // "$`" and "$$`" open math.
      return next != '`' && next != '$';
    case '_':
      // Inside a word ("snake_case"); elsewhere it may open or close underlining.
      return i > 0 && is_ascii_alnum(text[i - 1]) && is_ascii_alnum(next);
    case '=':
    case '<':
    case '>':
    case '~':
      // Between spaces, where none of them opens a mark, a tag, an autolink or an arrow.
      return i > 0 && text[i - 1] == ' ' && next == ' ';
    default:  // quotes: only the inline writer places them (`layout_quote_glyph`)
      return false;
  }
}

// A typographic spelling the fast path writes as the reader does: "..." anywhere, and a run of
// two or three hyphens between spaces (an en or em dash). Other dashes, and hyphen runs that
// touch a word (which may stay literal as option dashes), are left to `layout_neighbours_allow`,
// which declines them.
struct LayoutSubstitution {
  std::string_view glyph;
  std::size_t length = 0;
};

std::optional<LayoutSubstitution> layout_substitution_at(std::string_view text,
                                                         std::size_t i) noexcept {
  const std::size_t n = text.size();
  if (text[i] == '.') {
    if (i + 2 < n && text[i + 1] == '.' && text[i + 2] == '.') {
      return LayoutSubstitution{"\u2026"sv, 3};
    }
    return std::nullopt;
  }
  if (text[i] != '-' || i == 0 || text[i - 1] != ' ') return std::nullopt;
  std::size_t end = i;
  while (end < n && text[end] == '-') ++end;
  const std::size_t run = end - i;
  if ((run != 2 && run != 3) || end >= n || text[end] != ' ') return std::nullopt;
  return LayoutSubstitution{run == 2 ? "\u2013"sv : "\u2014"sv, run};
}

// The typographic quote the reader makes of the straight quote at `i`, for the few places the
// fast path takes one; nothing elsewhere. A single quote between two ASCII letters or digits is
// an apostrophe, whatever the quotes around it. A double quote is decided by the character
// before it alone: after a space, or at the start of a text the writer was given whole (no
// character before it: a line or a cell), it opens; after a letter, a digit or ".", ",", "!",
// "?", it closes. After markup or any other character it is declined, as is every other single
// quote (those take part in the reader's pairing across the paragraph).
std::optional<std::string_view> layout_quote_glyph(std::string_view text, std::size_t i,
                                                   bool whole_text) noexcept {
  const char before = i > 0 ? text[i - 1] : '\0';
  if (text[i] == '\'') {
    if (i > 0 && i + 1 < text.size() && is_ascii_alnum(before) && is_ascii_alnum(text[i + 1])) {
      return "\u2019"sv;
    }
    return std::nullopt;
  }
  if ((i == 0 && whole_text) || before == ' ') return "\u201C"sv;
  if (i > 0 && (is_ascii_alnum(before) || before == '.' || before == ',' || before == '!' ||
                before == '?')) {
    return "\u201D"sv;
  }
  return std::nullopt;
}

// The closing parenthesis of an inline destination opening at `open`: a destination of at
// least one byte holding no parenthesis, blank, backquote, bracket or control, and nothing the
// text may not hold either (the reader takes a backquote for the start of a code span, and a
// bracket in an image's destination changes how the link around the image pairs its brackets).
std::optional<std::size_t> layout_destination_close(std::string_view text, std::size_t open) {
  const std::size_t close = text.find(')', open + 1);
  if (close == std::string_view::npos || close == open + 1) return std::nullopt;
  const std::string_view destination = text.substr(open + 1, close - open - 1);
  for (const char c : destination) {
    if (c == '(' || c == ' ' || c == '`' || c == '[' || c == ']' || (c >= 0x09 && c <= 0x0D)) {
      return std::nullopt;
    }
  }
  if (!layout_inline_start(destination)) return std::nullopt;
  return close;
}

// The bytes an image description may hold on the fast path: none opens a construct that could
// hold a "]" (the reader writes the description as it stands, for the alternative text).
constexpr std::array<bool, 256> make_layout_alt_bytes() {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (const char c : std::string_view(" .,;?'\"&-+/()*#=_~")) {
    table[static_cast<unsigned char>(c)] = true;
  }
  return table;
}
constexpr std::array<bool, 256> kLayoutAltBytes = make_layout_alt_bytes();

// An inline image "![description](destination)" at `at`.
struct LayoutImage {
  std::string_view alt;
  std::string_view destination;
  // The offset after its closing parenthesis.
  std::size_t end = 0;
};

std::optional<LayoutImage> layout_image_at(std::string_view text, std::size_t at) {
  const std::size_t alt_end = text.find(']', at + 2);
  if (alt_end == std::string_view::npos || alt_end + 1 >= text.size() || text[alt_end + 1] != '(') {
    return std::nullopt;
  }
  const std::string_view alt = text.substr(at + 2, alt_end - at - 2);
  for (const char c : alt) {
    if (!kLayoutAltBytes[static_cast<unsigned char>(c)]) return std::nullopt;
  }
  const std::optional<std::size_t> close = layout_destination_close(text, alt_end + 1);
  if (!close) return std::nullopt;
  const std::string_view destination = text.substr(alt_end + 2, *close - alt_end - 2);
  if (common::has_denied_url_scheme(destination)) return std::nullopt;
  return LayoutImage{alt, destination, *close + 1};
}

void write_layout_image(std::string& out, const LayoutImage& image) {
  out += "<img src=\""sv;
  common::write_escaped_attr(out, image.destination);
  out += "\" alt=\""sv;
  common::write_escaped_attr(out, image.alt);
  out += "\">"sv;
}

// The bytes an autolink's body may hold on the fast path. The reader pairs brackets, braces
// and backquotes over the whole text before it reads any autolink, so one inside a body still
// changes how strong or emphasis around it pairs: those bodies are declined.
bool layout_autolink_body_is_plain(std::string_view body) noexcept {
  return body.find_first_of("[]{}`") == std::string_view::npos;
}

// What the inline writer writes: the HTML of the text, or its plain text (what the heading-id
// slug is made from: the text of every construct without its markup, code as it stands).
enum class LayoutInlineTarget : std::uint8_t { Html, Plain };

// Writes one inline text (a paragraph or quote line, a list item, a table cell, a heading
// title or the inside of a construct). Nesting is bounded by construction: a closer is always
// the next occurrence of its character, so strong holds no strong and emphasis no emphasis,
// and a link's text ends at the first "]" so no link holds a link. Both targets accept and
// decline exactly the same texts.
class LayoutInlineWriter {
 public:
  // `references` is charged for the reference links written as HTML; the plain text of a
  // heading (its slug's source) writes none and needs none.
  LayoutInlineWriter(std::string& out, LayoutInlineTarget target,
                     common::abbr_budget::ExpansionBudget* references = nullptr)
      : out_(out), target_(target), references_(references) {}

  bool write(std::string_view text);

 private:
  bool html() const noexcept { return target_ == LayoutInlineTarget::Html; }
  void markup(std::string_view tag) {
    if (html()) out_ += tag;
  }
  void text(std::string_view s) {
    if (html()) {
      common::write_escaped_text(out_, s);
    } else {
      out_ += s;
    }
  }
  bool emphasis(std::string_view text, std::size_t at, std::size_t& end);
  bool code(std::string_view text, std::size_t at, std::size_t& end);
  bool link(std::string_view text, std::size_t at, std::size_t& end);
  // "<body>": a URL, or an e-mail address linked with "mailto:".
  bool autolink(std::string_view body) {
    const bool url = is_url_autolink_target(body);
    if (common::has_denied_url_scheme(body) && url) return false;
    if (html()) {
      out_ += "<a href=\""sv;
      if (!url) out_ += "mailto:"sv;
      common::write_escaped_attr(out_, body);
      out_ += "\">"sv;
      common::write_escaped_text(out_, body);
      out_ += "</a>"sv;
    } else {
      out_ += body;
    }
    return true;
  }
  // The alternative text is the description as written; in plain text it is all there is.
  void image(const LayoutImage& image) {
    if (html()) {
      write_layout_image(out_, image);
    } else {
      out_ += image.alt;
    }
  }

  std::string& out_;
  LayoutInlineTarget target_;
  common::abbr_budget::ExpansionBudget* references_;
  // Constructs open around the text being written (strong, emphasis, a link's text).
  std::size_t nested_ = 0;
  // The text being written is (inside) a link's text.
  bool in_link_ = false;
};

// Strong ("*") or emphasis ("/") opening at `at`; on success `end` is the offset after the
// closer.
bool LayoutInlineWriter::emphasis(std::string_view text, std::size_t at, std::size_t& end) {
  const char mark = text[at];
  const std::size_t close = text.find(mark, at + 1);
  if (close == std::string_view::npos || close == at + 1) return false;
  if (at > 0 && (text[at - 1] == mark || is_ascii_alnum(text[at - 1]))) return false;
  if (close + 1 < text.size() && is_ascii_alnum(text[close + 1])) return false;
  if (layout_markup_pair_refused(text, close)) return false;
  const std::string_view inner = text.substr(at + 1, close - at - 1);
  if (is_layout_inline_space(inner.front()) || is_layout_inline_space(inner.back())) return false;
  const bool strong = mark == '*';
  markup(strong ? "<strong>"sv : "<em>"sv);
  ++nested_;
  const bool written = write(inner);
  --nested_;
  if (!written) return false;
  markup(strong ? "</strong>"sv : "</em>"sv);
  end = close + 1;
  return true;
}

// A code span of single backquotes. Its content is verbatim and not looked at.
bool LayoutInlineWriter::code(std::string_view text, std::size_t at, std::size_t& end) {
  const std::optional<std::size_t> found = layout_code_close(text, at);
  if (!found) return false;
  const std::size_t close = *found;
  const std::string_view content = text.substr(at + 1, close - at - 1);
  if (!content.empty() &&
      (is_layout_inline_space(content.front()) || is_layout_inline_space(content.back()))) {
    return false;
  }
  markup("<code>"sv);
  this->text(content);
  markup("</code>"sv);
  end = close + 1;
  return true;
}

// An inline link "[text](destination)" or a full reference link "[text][label]" whose label
// names a plain definition. A backquote in the destination or label is declined: the reader
// may take it as the start of a code span.
bool LayoutInlineWriter::link(std::string_view text, std::size_t at, std::size_t& end) {
  // The text ends at the first "]" outside the images it holds.
  std::size_t text_end = text.find(']', at + 1);
  for (std::size_t image = text.find("![", at + 1);
       image != std::string_view::npos && image < text_end; image = text.find("![", image)) {
    const std::optional<LayoutImage> found = layout_image_at(text, image);
    if (!found) return false;
    image = found->end;
    text_end = text.find(']', image);
  }
  if (text_end == std::string_view::npos || text_end + 1 >= text.size()) return false;
  const std::string_view link_text = text.substr(at + 1, text_end - at - 1);
  const std::size_t open = text_end + 1;

  std::string_view destination;
  std::optional<std::pair<std::string, std::optional<std::string>>> defined;
  if (text[open] == '(') {
    const std::optional<std::size_t> close = layout_destination_close(text, open);
    if (!close) return false;
    destination = text.substr(open + 1, *close - open - 1);
    end = *close + 1;
  } else if (text[open] == '[') {
    const std::size_t close = text.find(']', open + 1);
    if (close == std::string_view::npos) return false;
    const std::string_view label = text.substr(open + 1, close - open - 1);
    // An empty label is a collapsed reference, which may resolve to a heading instead.
    if (label.empty() || label.find_first_of("\n\r`[") != std::string_view::npos ||
        !layout_inline_start(label)) {
      return false;
    }
    defined = passes::reference_resolution::active_plain_link_destination(label);
    if (!defined) return false;
    // Past the budget the parse leaves the reference unresolved, which this road does not
    // write: decline, and the parse writes the reference's source text. A plain definition
    // has no attributes, so it costs what `definition_copy_cost` counts for it.
    if (html()) {
      const std::size_t cost =
          defined->first.size() + (defined->second ? defined->second->size() : 0);
      if (references_ == nullptr || !references_->charge(cost)) return false;
    }
    destination = defined->first;
    end = close + 1;
  } else {
    return false;
  }
  if (common::has_denied_url_scheme(destination)) return false;

  if (html()) {
    out_ += "<a href=\""sv;
    common::write_escaped_attr(out_, destination);
    out_ += '"';
    if (defined && defined->second) {
      out_ += " title=\""sv;
      common::write_escaped_attr(out_, *defined->second);
      out_ += '"';
    }
    out_ += '>';
  }
  ++nested_;
  in_link_ = true;
  const bool written = write(link_text);
  in_link_ = false;
  --nested_;
  if (!written) return false;
  markup("</a>"sv);
  return true;
}

bool LayoutInlineWriter::write(std::string_view text) {
  // One pass: runs of plain bytes are skipped, every other byte is judged where it stands,
  // and each construct checks the texts it consumes (its inner text through this function).
  // A refusal anywhere declines the whole document, so what was written before it is moot.
  const std::size_t n = text.size();
  std::size_t copied = 0;
  std::size_t i = 0;
  for (;;) {
    while (i < n &&
           kLayoutInlineBytes[static_cast<unsigned char>(text[i])] == LayoutInlineByte::Plain) {
      ++i;
    }
    if (i == n) break;
    switch (kLayoutInlineBytes[static_cast<unsigned char>(text[i])]) {
      case LayoutInlineByte::Plain:
        break;
      case LayoutInlineByte::Refuse:
        return false;
      case LayoutInlineByte::Neighbours: {
        if (text[i] == '\'' || text[i] == '"') {
          const std::optional<std::string_view> glyph = layout_quote_glyph(text, i, nested_ == 0);
          if (!glyph) return false;
          this->text(text.substr(copied, i - copied));
          out_ += *glyph;
          copied = ++i;
          break;
        }
        if (text[i] == '<' && i + 1 < n && text[i + 1] != ' ') {
          // An autolink; outside a link's text, where it would be a link in a link.
          if (in_link_) return false;
          const std::optional<std::size_t> close = scanned_autolink_end(text, i);
          if (!close || !layout_autolink_body_is_plain(text.substr(i + 1, *close - i - 1))) {
            return false;
          }
          this->text(text.substr(copied, i - copied));
          if (!autolink(text.substr(i + 1, *close - i - 1))) return false;
          copied = i = *close + 1;
          break;
        }
        if (text[i] == '!' && i + 1 < n && text[i + 1] == '[') {
          // An image opening a line, an item or a cell may stand alone there, where the
          // reader makes it a block image: declined.
          if (i == 0 && nested_ == 0) return false;
          const std::optional<LayoutImage> image = layout_image_at(text, i);
          if (!image) return false;
          this->text(text.substr(copied, i - copied));
          this->image(*image);
          copied = i = image->end;
          break;
        }
        if (const std::optional<LayoutSubstitution> sub = layout_substitution_at(text, i)) {
          this->text(text.substr(copied, i - copied));
          out_ += sub->glyph;
          copied = i = i + sub->length;
          break;
        }
        if (!layout_neighbours_allow(text, i)) return false;
        ++i;
        break;
      }
      case LayoutInlineByte::Markup: {
        if (layout_markup_pair_refused(text, i)) return false;
        this->text(text.substr(copied, i - copied));
        std::size_t end = i;
        bool done = false;
        switch (text[i]) {
          case '*':
          case '/':
            done = emphasis(text, i, end);
            break;
          case '`':
            done = code(text, i, end);
            break;
          default:  // '['
            done = link(text, i, end);
            break;
        }
        if (!done) return false;
        copied = i = end;
        break;
      }
    }
  }
  this->text(text.substr(copied));
  return true;
}

bool render_layout_inline(std::string& out, std::string_view text, Typography typography,
                          common::abbr_budget::ExpansionBudget& references) {
  if (typography != Typography::Glyphs) return false;
  return LayoutInlineWriter(out, LayoutInlineTarget::Html, &references).write(text);
}

// ---------------------------------------------------------------------------------------------
// Body writer.

class LayoutBodyWriter {
 public:
  LayoutBodyWriter(std::span<const std::string_view> lines, std::string& out,
                   const Options& options, std::size_t source_size)
      : lines_(lines),
        out_(out),
        references_(common::abbr_budget::amount_for_size(source_size)),
        heading_ids_(options.heading_id_settings()),
        typography_(options.typography) {}

  bool run();

 private:
  std::size_t depth() const noexcept { return sections_.size(); }
  std::size_t next_non_blank(std::size_t i);
  bool inline_text(std::string_view text) {
    return render_layout_inline(out_, text, typography_, references_);
  }

  void close_sections_from(std::uint64_t level);
  bool heading(std::uint8_t level, std::string_view text);
  std::optional<std::size_t> fenced_code(std::size_t i, const FenceOpen& open);
  // The list whose first item stands at `i`, at `column`, written at indentation `depth`.
  std::optional<std::size_t> list(std::size_t i, std::size_t column, std::size_t depth);
  std::optional<std::size_t> block_quote(std::size_t i);
  std::optional<std::size_t> table(std::size_t i);
  std::optional<std::size_t> table_rows(std::size_t i, std::span<const std::string_view> aligns);
  std::optional<std::size_t> block_image(std::size_t i);
  bool paragraph_line_text(std::string_view text, bool continued);
  std::optional<std::size_t> paragraph(std::size_t i);

  std::span<const std::string_view> lines_;
  std::string& out_;
  // What the reference links written so far copied from their definitions, charged as the
  // parse's reference resolution charges it.
  common::abbr_budget::ExpansionBudget references_;
  // Heading levels of the open sections, innermost last.
  std::vector<std::uint64_t> sections_;
  passes::IdCounters used_ids_;
  // Cells of the table row being written; one vector for the whole document.
  std::vector<std::string_view> cells_;
  // The last answer of `next_non_blank`: every level of a nested list that a blank line ends
  // asks for the same run, which is then walked once.
  std::size_t blank_run_start_ = SIZE_MAX;
  std::size_t blank_run_end_ = 0;
  bool written_ = false;
  HeadingIdSettings heading_ids_;
  Typography typography_;
};

// The first line at or after `i` that is not blank, or the line count.
std::size_t LayoutBodyWriter::next_non_blank(std::size_t i) {
  if (i != blank_run_start_) {
    blank_run_start_ = i;
    while (i < lines_.size() && is_blank_line(lines_[i])) ++i;
    blank_run_end_ = i;
  }
  return blank_run_end_;
}

// Closes, innermost first, every open section whose heading level is at least `level`.
void LayoutBodyWriter::close_sections_from(std::uint64_t level) {
  while (!sections_.empty() && sections_.back() >= level) {
    sections_.pop_back();
    out_ += '\n';
    layout_indent(out_, sections_.size());
    out_ += "</section>"sv;
  }
}

bool LayoutBodyWriter::heading(std::uint8_t level, std::string_view text) {
  close_sections_from(level);
  if (written_) out_ += '\n';
  const std::string_view title = trim_ascii_end(text);
  // The slug is made from the title's plain text: without markup, with typographic quotes and
  // dashes.
  std::string plain;
  if (!LayoutInlineWriter(plain, LayoutInlineTarget::Plain).write(title)) return false;
  const std::string slug = passes::slugify_parse(plain, heading_ids_);
  const std::string id =
      passes::allocate_heading_id(slug, passes::HeadingIdOrigin::Generated, used_ids_,
                                  [](std::string_view) { return false; });
  const std::size_t d = depth();
  layout_indent(out_, d);
  out_ += "<section id=\""sv;
  common::write_escaped_attr(out_, id);
  out_ += "\">\n"sv;
  layout_indent(out_, d + 1);
  const char digit = static_cast<char>('0' + level);
  out_ += "<h"sv;
  out_ += digit;
  out_ += '>';
  if (!inline_text(title)) return false;
  out_ += "</h"sv;
  out_ += digit;
  out_ += '>';
  sections_.push_back(level);
  written_ = true;
  return true;
}

std::optional<std::size_t> LayoutBodyWriter::fenced_code(std::size_t i, const FenceOpen& open) {
  const std::string_view opener = lines_[i];
  if (open.fence != '`' || opener.front() == ' ' || opener.front() == '>') return std::nullopt;
  if (i + 1 >= lines_.size()) return std::nullopt;
  std::size_t close = i + 1;
  while (close < lines_.size() && !is_fence_close(lines_[close], open.run, '`')) ++close;
  if (close == lines_.size()) return std::nullopt;

  const std::string_view info = trim_ascii(opener.substr(open.run));
  for (const char c : info) {
    if (!is_ascii_alnum(c) && c != '-') return std::nullopt;
  }
  layout_indent(out_, depth());
  out_ += "<pre><code"sv;
  if (!info.empty()) {
    out_ += " class=\"language-"sv;
    out_ += info;
    out_ += '"';
  }
  out_ += '>';
  for (std::size_t k = i + 1; k < close; ++k) {
    common::write_escaped_text(out_, lines_[k]);
    out_ += '\n';
  }
  out_ += "</code></pre>"sv;
  return close + 1;
}

// A list item line standing at exactly `column`: "- " or a decimal number with ".", one space,
// then plain item text. Its content column is where a list nested in the item must start.
struct LayoutListItem {
  LayoutListKind kind = LayoutListKind::Bullet;
  std::uint64_t number = 0;
  std::size_t content_column = 0;
  std::string_view text;
};

// The item of a line whose leading spaces (`lead`) are already counted.
std::optional<LayoutListItem> layout_list_item_at(std::string_view line, std::size_t column,
                                                  std::size_t lead) {
  if (lead != column) return std::nullopt;
  const std::string_view rest = line.substr(column);
  LayoutListItem item;
  if (rest.size() >= 2 && rest[0] == '-' && rest[1] == ' ') {
    item.content_column = column + 2;
    item.text = rest.substr(2);
    if (item.text.empty() || item.text.front() == ' ') return std::nullopt;
  } else if (const std::optional<DecimalListItem> decimal = decimal_list_item(rest)) {
    item.kind = LayoutListKind::Decimal;
    item.number = decimal->number;
    item.text = decimal->text;
    item.content_column = line.size() - item.text.size();
  } else {
    return std::nullopt;
  }
  if (!layout_item_text_is_plain(item.text)) return std::nullopt;
  return item;
}

std::optional<LayoutListItem> layout_list_item(std::string_view line, std::size_t column) {
  return layout_list_item_at(line, column, layout_leading_spaces(line));
}

std::optional<std::size_t> LayoutBodyWriter::list(std::size_t i, std::size_t column,
                                                  std::size_t depth) {
  // Each level of nesting is one call; the column bound keeps the recursion short.
  if (column > 399) return std::nullopt;
  std::optional<LayoutListItem> item = layout_list_item(lines_[i], column);
  if (!item) return std::nullopt;
  const LayoutListKind kind = item->kind;
  layout_indent(out_, depth);
  if (kind == LayoutListKind::Bullet) {
    out_ += "<ul>"sv;
  } else {
    out_ += "<ol"sv;
    if (item->number != 1) {
      out_ += " start=\""sv;
      layout_append_decimal(out_, item->number);
      out_ += '"';
    }
    out_ += '>';
  }
  std::uint64_t expected = item->number;
  const std::size_t n = lines_.size();
  for (;;) {
    // Every item of the list stands at `column` with the list's marker; numbers count up by
    // one (the reader would otherwise keep the written numbers in ways not modelled here).
    if (kind == LayoutListKind::Decimal) {
      if (item->number != expected || expected == UINT64_MAX) return std::nullopt;
      ++expected;
    }
    layout_line_start(out_, depth + 1);
    out_ += "<li>"sv;
    if (!inline_text(item->text)) return std::nullopt;
    ++i;

    // The line under the item, its leading spaces counted once. Blank lines are all spaces:
    // the scan declined tabs.
    std::size_t lead = i < n ? layout_leading_spaces(lines_[i]) : 0;
    // A deeper line right under the item must open a list at the item's content column.
    if (i < n && lead > column && !lines_[i].empty()) {
      if (lead != item->content_column) return std::nullopt;
      out_ += '\n';
      const std::optional<std::size_t> after = list(i, item->content_column, depth + 2);
      if (!after) return std::nullopt;
      i = *after;
      layout_line_start(out_, depth + 1);
      lead = i < n ? layout_leading_spaces(lines_[i]) : 0;
    }
    out_ += "</li>"sv;

    if (i >= n) break;
    if (lead == lines_[i].size()) {
      // A blank line ends the list; an item at this column after the gap would make it loose
      // (or start a list the reader might join to this one).
      const std::size_t k = next_non_blank(i);
      if (k < n && layout_list_item(lines_[k], column)) return std::nullopt;
      break;
    }
    if (lead < column) break;
    // Exactly `column` spaces now, and it must be an item line of this list.
    item = layout_list_item_at(lines_[i], column, lead);
    if (!item || item->kind != kind) return std::nullopt;
  }
  layout_line_start(out_, depth);
  out_ += kind == LayoutListKind::Bullet ? "</ul>"sv : "</ol>"sv;
  return i;
}

// One line of a paragraph's text. A backslash ending a line that another line of the paragraph
// follows is a hard break; one ending the paragraph's last line is left to the parser (the
// inline writer refuses backslashes).
bool LayoutBodyWriter::paragraph_line_text(std::string_view text, bool continued) {
  const bool hard_break = continued && text.ends_with('\\');
  if (hard_break) text.remove_suffix(1);
  if (!inline_text(text)) return false;
  if (hard_break) out_ += "<br>"sv;
  return true;
}

std::optional<std::size_t> LayoutBodyWriter::block_quote(std::size_t i) {
  layout_indent(out_, depth());
  out_ += "<blockquote><p>"sv;
  const std::size_t first = i;
  while (i < lines_.size() && lines_[i].size() >= 2 && lines_[i][0] == '>' && lines_[i][1] == ' ') {
    const std::string_view content = trim_ascii_start(lines_[i].substr(2));
    if (!is_layout_quote_line(content)) return std::nullopt;
    if (i != first) out_ += '\n';
    if (!paragraph_line_text(content, i + 1 < lines_.size() && lines_[i + 1].starts_with("> "))) {
      return std::nullopt;
    }
    ++i;
  }
  if (i < lines_.size() && !is_blank_line(lines_[i])) return std::nullopt;
  out_ += "</p></blockquote>"sv;
  return i;
}

// The alignment a delimiter cell gives its column ("" for none), or nothing when the cell is
// not three or more "-" with at most one colon glued to either end: the table reader takes no
// second colon and no space between a colon and the dashes.
std::optional<std::string_view> layout_column_alignment(std::string_view cell) {
  const bool left = cell.starts_with(':');
  const bool right = cell.size() > 1 && cell.ends_with(':');
  const std::string_view dashes = cell.substr(left, cell.size() - left - right);
  if (dashes.size() < 3 || dashes.find_first_not_of('-') != std::string_view::npos) {
    return std::nullopt;
  }
  if (left && right) return "center";
  if (left) return "left";
  if (right) return "right";
  return "";
}

void layout_cell_style(std::string& out, std::string_view align) {
  if (align.empty()) return;
  out += " style=\"text-align: "sv;
  out += align;
  out += ";\""sv;
}

// Cells whose text the table reader takes as more than text: "<" and "^" alone are span
// markers that merge cells, and a leading "?" may begin a vertical alignment marker ("?v ").
// The other cell heads ("=", "<", ">", "^", "~", "{") never pass the inline writer.
bool layout_has_cell_head(std::span<const std::string_view> cells) {
  for (const std::string_view cell : cells) {
    if (cell == "<" || cell == "^" || cell.starts_with('?')) return true;
  }
  return false;
}

std::optional<std::size_t> LayoutBodyWriter::table(std::size_t i) {
  if (i + 1 >= lines_.size()) return std::nullopt;
  std::vector<std::string_view> header;
  if (!layout_pipe_cells(lines_[i], header) || header.empty() || layout_has_cell_head(header)) {
    return std::nullopt;
  }
  // A first row that reads as a delimiter row is no header: the reader then takes no
  // delimiter row at all. Table rows stand flush at the line start.
  if (is_delim_row(lines_[i]) || !lines_[i + 1].starts_with('|') ||
      !layout_pipe_cells(lines_[i + 1], cells_) || cells_.size() != header.size()) {
    return std::nullopt;
  }
  std::vector<std::string_view> aligns;
  aligns.reserve(cells_.size());
  for (const std::string_view cell : cells_) {
    const std::optional<std::string_view> align = layout_column_alignment(cell);
    if (!align) return std::nullopt;
    aligns.push_back(*align);
  }

  const std::size_t d = depth();
  layout_indent(out_, d);
  out_ += "<table>\n"sv;
  layout_indent(out_, d + 1);
  out_ += "<thead>\n"sv;
  layout_indent(out_, d + 2);
  out_ += "<tr>"sv;
  for (std::size_t c = 0; c < header.size(); ++c) {
    out_ += "<th scope=\"col\""sv;
    layout_cell_style(out_, aligns[c]);
    out_ += '>';
    if (!inline_text(header[c])) return std::nullopt;
    out_ += "</th>"sv;
  }
  out_ += "</tr>\n"sv;
  layout_indent(out_, d + 1);
  out_ += "</thead>"sv;
  return table_rows(i + 2, aligns);
}

std::optional<std::size_t> LayoutBodyWriter::table_rows(std::size_t i,
                                                        std::span<const std::string_view> aligns) {
  const std::size_t d = depth();
  out_ += '\n';
  layout_indent(out_, d + 1);
  out_ += "<tbody>"sv;
  const std::size_t first = i;
  // The table ends at the first line that does not begin with "|"; an indented row line is
  // not a row.
  while (i < lines_.size() && lines_[i].starts_with('|')) {
    if (!layout_pipe_cells(lines_[i], cells_) || cells_.size() != aligns.size() ||
        layout_has_cell_head(cells_)) {
      return std::nullopt;
    }
    out_ += '\n';
    layout_indent(out_, d + 2);
    out_ += "<tr>"sv;
    for (std::size_t c = 0; c < cells_.size(); ++c) {
      out_ += "<td"sv;
      layout_cell_style(out_, aligns[c]);
      out_ += '>';
      if (!inline_text(cells_[c])) return std::nullopt;
      out_ += "</td>"sv;
    }
    out_ += "</tr>"sv;
    ++i;
  }
  if (i == first) return std::nullopt;
  out_ += '\n';
  layout_indent(out_, d + 1);
  out_ += "</tbody>\n"sv;
  layout_indent(out_, d);
  out_ += "</table>"sv;
  return i;
}

// A paragraph of one line that is one image is a block image, written without a paragraph.
std::optional<std::size_t> LayoutBodyWriter::block_image(std::size_t i) {
  const std::optional<LayoutImage> image = layout_image_at(lines_[i], 0);
  if (!image || image->end != lines_[i].size()) return std::nullopt;
  layout_indent(out_, depth());
  write_layout_image(out_, *image);
  return i + 1;
}

std::optional<std::size_t> LayoutBodyWriter::paragraph(std::size_t i) {
  layout_indent(out_, depth());
  out_ += "<p>"sv;
  const std::size_t first = i;
  while (i < lines_.size() && !is_blank_line(lines_[i])) {
    if (!is_layout_paragraph_line(lines_[i])) return std::nullopt;
    if (i != first) out_ += '\n';
    if (!paragraph_line_text(lines_[i], i + 1 < lines_.size() && !is_blank_line(lines_[i + 1]))) {
      return std::nullopt;
    }
    ++i;
  }
  out_ += "</p>"sv;
  return i;
}

bool LayoutBodyWriter::run() {
  std::size_t i = 0;
  while (i < lines_.size()) {
    const std::string_view line = lines_[i];
    // Lines that leave nothing in the output: blanks, cut-definition placeholders and link
    // definitions (collected before the writer started).
    if (is_blank_line(line) || placeholder_kind(line) || parse_link_def_line(line)) {
      ++i;
      continue;
    }
    // Attribute blocks and definition-list or container syntax.
    if (line.front() == '{' || (line.size() >= 2 && line.starts_with("::"))) return false;

    if (const std::optional<HeadingLine> found = detect_heading(line)) {
      if (!heading(found->level, found->text)) return false;
      ++i;
      continue;
    }

    if (written_) out_ += '\n';
    std::optional<std::size_t> next;
    if (const std::optional<FenceOpen> open = detect_fence_open(line)) {
      next = fenced_code(i, *open);
    } else if (line.size() >= 2 && line[0] == '-' && line[1] == ' ') {
      next = list(i, 0, depth());
    } else if (detect_thematic_break(line)) {
      layout_indent(out_, depth());
      out_ += "<hr>"sv;
      next = i + 1;
    } else if (decimal_list_item(line)) {
      next = list(i, 0, depth());
    } else if (line.size() >= 2 && line[0] == '>' && line[1] == ' ') {
      next = block_quote(i);
    } else if (line.front() == '|') {
      next = table(i);
    } else if (line.size() >= 2 && line[0] == '!' && line[1] == '[' &&
               (i + 1 == lines_.size() || is_blank_line(lines_[i + 1]))) {
      next = block_image(i);
    } else {
      next = paragraph(i);
    }
    if (!next) return false;
    i = *next;
    written_ = true;
  }
  close_sections_from(0);
  return true;
}

bool layout_options_allow(const Options& options) noexcept {
  return options.extensions.empty() && !options.profile && !options.source_lines &&
         !options.carriers && options.sections && !options.static_mode &&
         options.typography == Typography::Glyphs;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Eligibility.

bool eligible_layout_text(std::string_view text) {
  const std::size_t first_non_ascii = layout_first_non_ascii(text);
  if (first_non_ascii == text.size()) return true;

  if (layout_non_ascii_line_start_refused(text)) return false;
  for (const char c : text) {
    if (kLayoutNonAsciiForbidden[static_cast<unsigned char>(c)]) return false;
  }
  for (std::size_t at = text.find('\n'); at != std::string_view::npos && at + 1 < text.size();
       at = text.find('\n', at + 1)) {
    if (layout_non_ascii_line_start_refused(text.substr(at + 1))) return false;
  }
  for (std::size_t i = first_non_ascii; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const unicode::Decoded decoded = unicode::decode_utf8(text, i);
    // A malformed byte decodes as U+FFFD; the engine's own input never holds one, but the
    // fast path takes no guess at how normalisation would treat it.
    if (decoded.code_point == unicode::kReplacementCharacter &&
        text.substr(i, 3) != "\xEF\xBF\xBD") {
      return false;
    }
    if (layout_is_other_or_separator(decoded.code_point)) return false;
    i += decoded.length;
  }
  return true;
}

std::optional<LayoutLinkDefs> layout_link_defs(std::span<const std::string_view> lines) {
  LayoutLinkDefs result;
  bool any = false;
  for (const std::string_view line : lines) {
    if (line.find("]:") != std::string_view::npos) {
      any = true;
      break;
    }
  }
  if (!any) return result;

  // The open fence's character (0 outside a fence) and run length.
  char fence = 0;
  std::size_t fence_run = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (fence != 0) {
      if (is_fence_close(line, fence_run, fence)) fence = 0;
      continue;
    }
    if (const std::optional<FenceOpen> open = detect_fence_open(line)) {
      fence = open->fence;
      fence_run = open->run;
      continue;
    }
    if (line.find("]:") == std::string_view::npos) continue;

    std::optional<LinkDefLine> def = parse_link_def_line_with_value(line);
    if (!def || def->label.starts_with('@') || is_blank_line(def->definition.destination) ||
        def->definition.attrs) {
      return std::nullopt;
    }
    // A definition stands alone or in a run of definitions: under a paragraph line it would
    // be read as that paragraph's text, and a line under it could continue it.
    const bool after_taken = !result.lines.empty() && result.lines.back() + 1 == i;
    if (i > 0 && !is_blank_line(lines[i - 1]) && !after_taken) return std::nullopt;
    if (i + 1 < lines.size() && !is_blank_line(lines[i + 1]) &&
        !(lines[i + 1].starts_with('[') && lines[i + 1].find("]:") != std::string_view::npos)) {
      return std::nullopt;
    }
    passes::reference_resolution::LinkDef definition = std::move(def->definition);
    definition.label = std::string(def->label);
    result.defs.insert_or_assign(label_key(def->label), std::move(definition));
    result.lines.push_back(i);
  }
  return result;
}

std::optional<std::size_t> layout_inline_start(std::string_view text) {
  return layout_inline_start_from(text, 0);
}

std::optional<std::size_t> layout_inline_start_from(std::string_view text, std::size_t from) {
  const std::size_t n = text.size();
  std::size_t first_markup = n;
  for (std::size_t i = from; i < n; ++i) {
    const char c = text[i];
    switch (kLayoutInlineBytes[static_cast<unsigned char>(c)]) {
      case LayoutInlineByte::Plain:
        break;
      case LayoutInlineByte::Refuse:
        return std::nullopt;
      case LayoutInlineByte::Markup:
        if (layout_markup_pair_refused(text, i)) return std::nullopt;
        if (first_markup == n) first_markup = i;
        if (c == '`') {
          // A code span of single backquotes: its content is verbatim, so nothing in it is
          // looked at.
          const std::optional<std::size_t> close = layout_code_close(text, i);
          if (!close) return std::nullopt;
          i = *close;
        }
        break;
      case LayoutInlineByte::Neighbours:
        if (!layout_neighbours_allow(text, i)) return std::nullopt;
        break;
    }
  }
  return first_markup;
}

bool is_layout_paragraph_line(std::string_view line) {
  if (layout_starts_as_text(line)) return true;
  if (line.empty()) return false;
  // The cheap byte tests first.
  switch (line.front()) {
    case '*':
      // Strong at the start of a line ("*word*"); a star before anything else may be a
      // bullet, a break or an abbreviation definition.
      if (line.size() < 2 || !is_ascii_alnum(line[1])) return false;
      break;
    case ' ':
    case '#':
    case '+':
    case '>':
    case '|':
    case '{':
      return false;
    default:
      break;
  }
  if (trim_ascii_start(line).starts_with("$$`")) return false;
  return !detect_thematic_break(line) && !is_list_marker(line) && !is_definition_list_start(line) &&
         !detect_heading(line) && !detect_fence_open(line) && !layout_opens_container(line) &&
         !parse_link_def_line(line);
}

bool is_layout_quote_line(std::string_view content) {
  if (layout_starts_as_text(content)) return true;
  if (!content.empty() && (content.front() == '>' || content.front() == '|' ||
                           content.front() == '{' || content.front() == ':')) {
    return false;
  }
  return !detect_heading(content) && !detect_fence_open(content) &&
         !layout_opens_container(content) && !detect_thematic_break(content) &&
         !is_list_marker(content);
}

std::optional<DecimalListItem> decimal_list_item(std::string_view line) {
  const std::size_t dot = line.find('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::uint64_t number = 0;
  const auto parsed = std::from_chars(line.data(), line.data() + dot, number);
  // from_chars takes no sign other than "-", which is no digit either: every byte before the
  // dot must have been read as a digit.
  if (parsed.ec != std::errc() || parsed.ptr != line.data() + dot || !is_ascii_digit(line[0])) {
    return std::nullopt;
  }
  if (number == 0) return std::nullopt;
  if (dot + 2 >= line.size() || line[dot + 1] != ' ' || line[dot + 2] == ' ') {
    return std::nullopt;
  }
  return DecimalListItem{number, line.substr(dot + 2)};
}

bool layout_pipe_cells(std::string_view line, std::vector<std::string_view>& cells) {
  cells.clear();
  const std::string_view row = trim_unicode_white_space(line);
  if (row.size() < 2 || row.front() != '|' || row.back() != '|' ||
      row.find("\\|") != std::string_view::npos) {
    return false;
  }
  const std::string_view inside = row.substr(1, row.size() - 2);
  // The table reader splits only at bars outside code spans: a backquote run opens one,
  // which runs to the next run of the same length or to the row's end. A bar inside one
  // belongs to its cell there; such a row is left to the reader.
  bool in_code = false;
  std::size_t open_run = 0;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < inside.size()) {
    if (inside[i] == '`') {
      const std::size_t run_start = i;
      while (i < inside.size() && inside[i] == '`') ++i;
      const std::size_t run = i - run_start;
      if (!in_code) {
        in_code = true;
        open_run = run;
      } else if (run == open_run) {
        in_code = false;
      }
      continue;
    }
    if (inside[i] == '|') {
      if (in_code) return false;
      cells.push_back(trim_unicode_white_space(inside.substr(start, i - start)));
      start = i + 1;
    }
    ++i;
  }
  cells.push_back(trim_unicode_white_space(inside.substr(start)));
  return true;
}

std::optional<std::string> try_layout_html(std::string_view source, const Options& options) {
  // Cheapest first: the options, then whole-text byte scans, then the line work.
  if (!layout_options_allow(options)) return std::nullopt;
  if (source.starts_with("---")) return std::nullopt;  // front matter
  std::optional<LayoutLines> scanned = layout_scan_lines(source);
  if (!scanned) return std::nullopt;
  if (scanned->non_ascii && !eligible_layout_text(source)) return std::nullopt;
  std::vector<std::string_view>& lines = scanned->lines;

  // Trailing spaces: the parser drops them at a paragraph line's end, but what they do
  // elsewhere is not modelled, so they are taken only in plain paragraphs without markup.
  if (scanned->trailing_space) {
    for (std::string_view& line : lines) {
      line = trim_ascii_end(line);
      if (line.empty()) continue;
      if (!is_layout_paragraph_line(line)) return std::nullopt;
      const std::optional<std::size_t> markup = layout_inline_start(line);
      if (!markup || *markup != line.size()) return std::nullopt;
    }
  }

  // Definitions are looked for line by line only in a text that holds "]:" at all.
  std::optional<LayoutLinkDefs> defs =
      source.find("]:") == std::string_view::npos ? LayoutLinkDefs{} : layout_link_defs(lines);
  if (!defs) return std::nullopt;

  std::string out;
  // Lists and tables write several times their source per line; pages reserved and never
  // written cost no memory, so the estimate errs high rather than copy the text as it grows.
  const std::size_t estimate = source.size() + 48 * lines.size();
  out.reserve(std::min(estimate, 8 * source.size() + 4096));
  const bool accepted =
      passes::reference_resolution::with_active_link_defs(std::move(defs->defs), [&] {
        return LayoutBodyWriter(lines, out, options, source.size()).run();
      }).result;
  if (!accepted) return std::nullopt;
  return out;
}

}  // namespace tovel::render::html::layout
