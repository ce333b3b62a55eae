#include "common/escape.h"

#include "base/unicode.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tovel::common {
namespace {

// Byte classes for the escapers. Entity bytes carry the index of their entity; the lead byte
// 0xE2 of every bidirectional control is marked so the text escaper can check for one, and
// the lead byte 0xC2 of U+00A0 so the non-breaking-space escaper can.
enum : std::uint8_t { kPlain = 0, kAmp, kLt, kGt, kQuot, kApos, kNbsp, kBidiLead, kNbspLead };

constexpr std::array<std::string_view, 7> kEntities = {"",       "&amp;",  "&lt;",  "&gt;",
                                                       "&quot;", "&apos;", "&nbsp;"};

struct ByteTables {
  std::array<std::uint8_t, 256> text{};
  std::array<std::uint8_t, 256> text_and_bidi{};
  std::array<std::uint8_t, 256> text_nbsp{};
  std::array<std::uint8_t, 256> attr{};
};

constexpr ByteTables make_tables() {
  ByteTables t;
  for (auto* table : {&t.text, &t.text_and_bidi, &t.text_nbsp, &t.attr}) {
    (*table)['&'] = kAmp;
    (*table)['<'] = kLt;
    (*table)['>'] = kGt;
  }
  t.text_and_bidi[0xE2] = kBidiLead;
  t.text_nbsp[0xE2] = kBidiLead;
  t.text_nbsp[0xC2] = kNbspLead;
  // The line-block parser writes NUL where it keeps a space that must not collapse.
  t.text_nbsp[0x00] = kNbsp;
  t.attr['"'] = kQuot;
  t.attr['\''] = kApos;
  return t;
}

constexpr ByteTables kTables = make_tables();

// Index of the first byte at or after `from` whose class is not plain, or the text's size.
inline std::size_t find_marked(const std::array<std::uint8_t, 256>& table, std::string_view text,
                               std::size_t from) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = from;
  while (i < text.size() && table[bytes[i]] == kPlain) ++i;
  return i;
}

// U+202A..U+202E are E2 80 AA..AE, U+2066..U+2069 are E2 81 A6..A9.
inline bool is_bidi_control_at(std::string_view text, std::size_t i) {
  if (i + 2 >= text.size() || static_cast<unsigned char>(text[i]) != 0xE2) return false;
  auto second = static_cast<unsigned char>(text[i + 1]);
  auto third = static_cast<unsigned char>(text[i + 2]);
  if (second == 0x80) return third >= 0xAA && third <= 0xAE;
  if (second == 0x81) return third >= 0xA6 && third <= 0xA9;
  return false;
}

bool has_bidi_control(std::string_view text) {
  for (std::size_t i = text.find('\xE2'); i != std::string_view::npos;
       i = text.find('\xE2', i + 1)) {
    if (is_bidi_control_at(text, i)) return true;
  }
  return false;
}

// Appends `text` with entities for the bytes the table marks. When the table marks 0xE2,
// the bidirectional controls it starts are left out; when it marks 0xC2, U+00A0 becomes
// "&nbsp;".
void append_escaped(std::string& out, std::string_view text,
                    const std::array<std::uint8_t, 256>& table) {
  std::size_t run_start = 0;
  std::size_t i = find_marked(table, text, 0);
  while (i < text.size()) {
    auto cls = table[static_cast<unsigned char>(text[i])];
    if (cls == kBidiLead) {
      if (is_bidi_control_at(text, i)) {
        out.append(text.substr(run_start, i - run_start));
        run_start = i + 3;
        i = find_marked(table, text, i + 3);
      } else {
        i = find_marked(table, text, i + 1);
      }
      continue;
    }
    if (cls == kNbspLead) {
      // U+00A0 is C2 A0.
      if (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
        out.append(text.substr(run_start, i - run_start));
        out.append(kEntities[kNbsp]);
        run_start = i + 2;
        i = find_marked(table, text, i + 2);
      } else {
        i = find_marked(table, text, i + 1);
      }
      continue;
    }
    out.append(text.substr(run_start, i - run_start));
    out.append(kEntities[cls]);
    run_start = i + 1;
    i = find_marked(table, text, i + 1);
  }
  out.append(text.substr(run_start));
}

// --- Code points -------------------------------------------------------------------------

struct Decoded {
  char32_t cp;
  std::size_t width;
};

// Decodes the well-formed UTF-8 sequence at `i`; nothing for a malformed one.
std::optional<Decoded> decode_at(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t width;
  char32_t cp;
  char32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + width > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < width; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, width};
}



constexpr bool is_ascii_alpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view lower_b) {
  if (a.size() != lower_b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != lower_b[i]) return false;
  }
  return true;
}

// --- URL schemes -------------------------------------------------------------------------

constexpr std::size_t kMaxSchemeLength = 15;

bool is_denied_scheme(std::string_view scheme) {
  // Grouped by length so that a scheme is compared only with names of its own length.
  switch (scheme.size()) {
    case 3:
      return scheme == "jar";
    case 4:
      return scheme == "data" || scheme == "file";
    case 5:
      return scheme == "shell";
    case 6:
      return scheme == "ms-spd" || scheme == "ms-cxh" || scheme == "vscode";
    case 7:
      return scheme == "ms-msdt" || scheme == "ms-word";
    case 8:
      return scheme == "vbscript" || scheme == "ms-excel" || scheme == "ms-visio";
    case 9:
      return scheme == "ms-office" || scheme == "ms-access" || scheme == "ms-search" ||
             scheme == "search-ms";
    case 10:
      return scheme == "javascript" || scheme == "ms-project";
    case 11:
      return scheme == "ms-infopath" || scheme == "ms-cxh-full";
    case 12:
      return scheme == "ms-publisher";
    case 13:
      return scheme == "ms-powerpoint";
    case 15:
      return scheme == "vscode-insiders";
    default:
      return false;
  }
}

// Non-ASCII characters the scheme scan passes over: C1 controls, White_Space, U+FEFF.
constexpr bool is_skipped_non_ascii(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || unicode::is_white_space(c) || c == 0xFEFF;
}

// --- URL lists ---------------------------------------------------------------------------

struct UrlListRow {
  std::string_view name;
  UrlListSeparator separator;
};

// Whether any separator-delimited item of `value` has a denied scheme. Every separator is
// ASCII, so the split works on bytes.
bool has_denied_item(std::string_view value, UrlListSeparator separator) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i == value.size() || separator(static_cast<unsigned char>(value[i]))) {
      if (i > start && has_denied_url_scheme(value.substr(start, i - start))) return true;
      start = i + 1;
    }
  }
  return false;
}

}  // namespace

std::string escape_text(std::string_view text) {
  if (find_marked(kTables.text, text, 0) == text.size() && !has_bidi_control(text)) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size() + 8);
  write_escaped_text(out, text);
  return out;
}

void write_escaped_text(std::string& out, std::string_view text) {
  // One pass drops the controls and escapes the rest, so no control-free copy is needed.
  append_escaped(out, text, kTables.text_and_bidi);
}

void write_escaped_text_nbsp(std::string& out, std::string_view text) {
  append_escaped(out, text, kTables.text_nbsp);
}

void write_escaped_text_inner(std::string& out, std::string_view text) {
  append_escaped(out, text, kTables.text);
}

std::string escape_attr(std::string_view text) {
  if (find_marked(kTables.attr, text, 0) == text.size()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  write_escaped_attr(out, text);
  return out;
}

void write_escaped_attr(std::string& out, std::string_view text) {
  append_escaped(out, text, kTables.attr);
}

bool has_denied_url_scheme(std::string_view url) {
  char scheme[kMaxSchemeLength];
  std::size_t length = 0;
  std::size_t i = 0;
  while (i < url.size()) {
    auto b = static_cast<unsigned char>(url[i]);
    if (b >= 0x80) {
      // Outside ASCII only skipped characters may stand before the colon.
      auto d = decode_at(url, i);
      if (!d || !is_skipped_non_ascii(d->cp)) return false;
      i += d->width;
      continue;
    }
    ++i;
    if (b <= 0x20 || b == 0x7F) continue;
    if (b == ':') return is_denied_scheme(std::string_view(scheme, length));
    bool allowed = length == 0 ? is_ascii_alpha(b)
                               : is_ascii_alpha(b) || is_ascii_digit(b) || b == '+' ||
                                     b == '-' || b == '.';
    if (!allowed || length == kMaxSchemeLength) return false;
    scheme[length++] = ascii_lower(static_cast<char>(b));
  }
  return false;
}

bool ascii_ws(char32_t c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool ascii_ws_or_comma(char32_t c) { return ascii_ws(c) || c == ','; }

UrlListSeparator url_list_separators(std::string_view name) {
  static constexpr std::array<UrlListRow, 4> kRows = {{
      {"srcset", ascii_ws_or_comma},
      {"imagesrcset", ascii_ws_or_comma},
      {"ping", ascii_ws},
      {"attributionsrc", ascii_ws},
  }};
  for (const auto& row : kRows) {
    if (equals_ignoring_ascii_case(name, row.name)) return row.separator;
  }
  return nullptr;
}

std::string_view sanitize_attr_value(std::string_view name, std::string_view value) {
  if (has_denied_url_scheme(value)) return {};
  // No URL-list or style name is this long.
  if (name.size() > 15) return value;
  if (UrlListSeparator separator = url_list_separators(name)) {
    return has_denied_item(value, separator) ? std::string_view{} : value;
  }
  if (equals_ignoring_ascii_case(name, "style") && has_dangerous_css(value)) return {};
  return value;
}

std::string decoded_style_value(std::string_view style) {
  // Every character with a meaning here is ASCII, and ASCII bytes never occur inside a
  // multi-byte sequence, so the pass walks bytes and copies everything else as it stands.
  std::string out;
  out.reserve(style.size());
  std::size_t i = 0;
  while (i < style.size()) {
    char c = style[i];
    if (c == '/' && i + 1 < style.size() && style[i + 1] == '*') {
      // The "*" of "/*" cannot also close the comment: "/*/" stays open.
      std::size_t close = style.find("*/", i + 2);
      if (close == std::string_view::npos) break;
      i = close + 2;
      continue;
    }
    if (c != '\\') {
      std::size_t next = i + 1;
      while (next < style.size() && style[next] != '/' && style[next] != '\\') ++next;
      out.append(style.substr(i, next - i));
      i = next;
      continue;
    }
    if (i + 1 == style.size()) break;  // a lone final backslash writes nothing
    std::size_t j = i + 1;
    std::uint32_t value = 0;
    while (j < style.size() && j - (i + 1) < 6) {
      auto h = static_cast<unsigned char>(style[j]);
      std::uint32_t digit;
      if (is_ascii_digit(h)) {
        digit = h - '0';
      } else if (h >= 'a' && h <= 'f') {
        digit = h - 'a' + 10;
      } else if (h >= 'A' && h <= 'F') {
        digit = h - 'A' + 10;
      } else {
        break;
      }
      value = value * 16 + digit;
      ++j;
    }
    if (j == i + 1) {
      // Any other escaped character stands for itself; the following bytes of a multi-byte
      // character are copied by the plain branch.
      out.push_back(style[i + 1]);
      i += 2;
      continue;
    }
    j += unicode::white_space_length_at(style, j);
    if (value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) unicode::append_utf8(out, value);
    i = j;
  }
  return out;
}

bool has_dangerous_css(std::string_view style) {
  std::string decoded = decoded_style_value(style);
  // Compact in place: drop White_Space, lower-case ASCII letters. Lower-casing only ASCII
  // gives the same answer as full Unicode lower-casing: the fragments are ASCII, the only
  // non-ASCII characters whose lower-case form holds ASCII letters are U+212A (to "k", in no
  // fragment) and U+0130 (to "i" and U+0307, and every "i" of a fragment is followed by a
  // letter), and no other character lower-cases to ASCII.
  std::size_t write = 0;
  std::size_t i = 0;
  while (i < decoded.size()) {
    auto b = static_cast<unsigned char>(decoded[i]);
    if (b < 0x80) {
      ++i;
      if (!unicode::is_white_space(b)) decoded[write++] = ascii_lower(static_cast<char>(b));
      continue;
    }
    std::size_t width = unicode::white_space_length_at(decoded, i);
    if (width > 0) {
      i += width;
      continue;
    }
    decoded[write++] = decoded[i++];
  }
  std::string_view text(decoded.data(), write);
  for (std::string_view fragment : {"expression(", "url(", "@import", "behavior:",
                                    "-moz-binding"}) {
    if (text.find(fragment) != std::string_view::npos) return true;
  }
  return false;
}

bool is_dangerous_attr_name(std::string_view name) {
  if (name.size() >= 2 && ascii_lower(name[0]) == 'o' && ascii_lower(name[1]) == 'n') return true;
  return equals_ignoring_ascii_case(name, "formaction") ||
         equals_ignoring_ascii_case(name, "srcdoc");
}

bool is_valid_attr_name(std::string_view name) {
  if (name.empty()) return false;
  auto first = static_cast<unsigned char>(name[0]);
  if (!is_ascii_alpha(first) && first != '_' && first != ':') return false;
  for (char ch : name.substr(1)) {
    auto c = static_cast<unsigned char>(ch);
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '-' && c != '.' && c != ':' &&
        c != '_') {
      return false;
    }
  }
  return true;
}

}  // namespace tovel::common
