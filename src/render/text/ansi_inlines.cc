#include "render/text/ansi_inlines.h"

#include "base/unicode.h"

namespace tovel::render_ansi {
namespace {

using common::strip_terminal_controls;

constexpr std::string_view kImageCode = "\x1b[35m";

// The byte length of the escape sequence at `at` (ESC "[" through the next "m", or to the end
// of the text), or 0 when no sequence starts there.
std::size_t escape_sequence_length(std::string_view text, std::size_t at) {
  if (text[at] != '\x1b' || at + 1 >= text.size() || text[at + 1] != '[') return 0;
  const std::size_t m = text.find('m', at + 2);
  return m == std::string_view::npos ? text.size() - at : m + 1 - at;
}

bool is_wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2329 && c <= 0x232A) ||
         (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xA000 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE10 && c <= 0xFE19) ||
         (c >= 0xFE30 && c <= 0xFE6F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
         (c >= 0x20000 && c <= 0x3FFFD);
}

// The digit and sign forms shared by both maps, then the letters only superscript has.
constexpr std::string_view kSuperscriptDigits[] = {"⁰", "¹", "²", "³", "⁴",
                                                   "⁵", "⁶", "⁷", "⁸", "⁹"};
constexpr std::string_view kSubscriptDigits[] = {"₀", "₁", "₂", "₃", "₄", "₅", "₆", "₇", "₈", "₉"};

std::string_view superscript_of(char c) {
  if (c >= '0' && c <= '9') return kSuperscriptDigits[c - '0'];
  switch (c) {
    case '(':
      return "⁽";
    case ')':
      return "⁾";
    case '+':
      return "⁺";
    case '-':
      return "⁻";
    case '=':
      return "⁼";
    case 'i':
      return "ⁱ";
    case 'n':
      return "ⁿ";
    default:
      return {};
  }
}

std::string_view subscript_of(char c) {
  if (c >= '0' && c <= '9') return kSubscriptDigits[c - '0'];
  switch (c) {
    case '(':
      return "₍";
    case ')':
      return "₎";
    case '+':
      return "₊";
    case '-':
      return "₋";
    case '=':
      return "₌";
    default:
      return {};
  }
}

// The text with each ASCII character outside escape sequences replaced by its form in `map`
// when it has one. Every mapped character is ASCII, so bytes of other characters pass as they
// are; the sequences of styled pieces nested inside are copied whole, so they stay sequences
// a terminal reads.
template <class Map>
std::string map_visible(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (const std::size_t sequence = escape_sequence_length(text, at)) {
      out.append(text.substr(at, sequence));
      at += sequence;
      continue;
    }
    const std::string_view mapped = map(text[at]);
    if (mapped.empty()) {
      out += text[at];
    } else {
      out += mapped;
    }
    ++at;
  }
  return out;
}

}  // namespace

std::string style(std::string_view code, std::string_view text) {
  std::string out;
  out.reserve(code.size() + text.size() + kReset.size());
  out += code;
  out += text;
  out += kReset;
  return out;
}

std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (const std::size_t sequence = escape_sequence_length(text, at)) {
      at += sequence;
      continue;
    }
    out += text[at++];
  }
  return out;
}

std::size_t width(std::string_view text) {
  const std::string visible = strip_ansi(text);
  std::size_t columns = 0;
  for (std::size_t at = 0; at < visible.size();) {
    const unicode::Decoded decoded = unicode::decode_utf8(visible, at);
    columns += is_wide(decoded.code_point) ? 2 : 1;
    at += decoded.length;
  }
  return columns;
}

std::string to_superscript(std::string_view text) { return map_visible(text, superscript_of); }

std::string to_subscript(std::string_view text) { return map_visible(text, subscript_of); }

std::string render_image(const ast::Image& image) {
  if (image.rare->ref && image.src.empty()) {
    return image.rare->raw_ref ? common::strip_terminal_controls(*image.rare->raw_ref) : std::string();
  }
  std::string out = style(kImageCode, "[img:");
  if (!image.rare->alt.empty()) {
    out += ' ';
    out += common::strip_terminal_controls(image.rare->alt);
  }
  out += style(kImageCode, "]");
  return out;
}

}  // namespace tovel::render_ansi
