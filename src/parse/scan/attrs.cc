/*
 * Parses brace attribute blocks into ast::Attrs, refusing a block as a whole when one part is
 * invalid. read_attrs_at_with runs a cheap pre-check, finds the closing brace outside quotes and
 * passes the inner text to parse_attrs_with. That function checks quotes and white space, cuts the
 * text into tokens and has apply_token sort each into an id, a class or a key. The order list
 * records where each kind first appeared, apart from the values. IDS_SCANNED is shared state that
 * remains set even if a later token invalidates the block.
 */
#include "parse/scan/attrs.h"

#include <string>

#include "base/chars.h"
#include "parse/scan/lines.h"
#include "parse/scan/slots.h"

namespace tovel::parse {

namespace {

constexpr bool is_name_char(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '_';
}
constexpr bool is_quote(char c) { return c == '"' || c == '\''; }
constexpr bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The last id wins but keeps the place of the first: "#a #b" yields id b with a single order slot.
void set_id(ast::Attrs& attrs, std::string_view value) {
  IDS_SCANNED = true;
  if (!attrs.id) attrs.order.push_back(ast::AttrSlot::id());
  attrs.id = std::string(value);
}

// All classes share one order slot, pushed before the first is stored; reversing the two steps
// would make the emptiness test fail and lose the slot.
void add_class(ast::Attrs& attrs, std::string value) {
  if (attrs.classes.empty()) attrs.order.push_back(ast::AttrSlot::class_());
  attrs.classes.push_back(std::move(value));
}

// A repeated key keeps its first position and takes the newest value, so "k=1 j=2 k=3" gives the
// order k, j with k set to 3.
void set_key(ast::Attrs& attrs, std::string_view key, std::string value) {
  auto it = attrs.key_values.find(std::string(key));
  if (it == attrs.key_values.end()) {
    attrs.order.push_back(ast::AttrSlot::key(std::string(key)));
    attrs.key_values.emplace(std::string(key), std::move(value));
  } else {
    it->second = std::move(value);
  }
}

// Accepts parts of one to eight letters or digits joined by single hyphens, such as "en-US". An
// empty text passes too, so a lone ":" sets lang to the empty string; "en-" and "en--US" fail on
// an empty part.
bool valid_lang(std::string_view rest) {
  if (rest.empty()) return true;
  std::size_t part = 0;
  for (char c : rest) {
    if (c == '-') {
      if (part == 0) return false;
      part = 0;
    } else if (is_ascii_letter(c) || is_ascii_digit(c)) {
      if (++part > 8) return false;
    } else {
      return false;
    }
  }
  return part > 0;
}

bool valid_key(std::string_view key) {
  if (key.empty() || !(is_ascii_letter(key.front()) || key.front() == '_')) return false;
  for (char c : key.substr(1)) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

bool valid_bare_value(std::string_view value) {
  for (char c : value) {
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case '"':
      case '\'':
      case '\\':
      case '|':
      case '}':
        return false;
      default:
        break;
    }
  }
  return true;
}

// Applies one token; false when the token makes the block invalid.
bool apply_token(ast::Attrs& attrs, std::string_view token) {
  // The token must not be empty; parse_attrs_with ensures this by starting one only at a character
  // that is not a separator.
  const char first = token.front();
  if (first == '#') {
    if (!is_css_identifier(token.substr(1))) return false;
    set_id(attrs, token.substr(1));
    return true;
  }
  if (first == '.') {
    if (!is_css_identifier(token.substr(1))) return false;
    add_class(attrs, std::string(token.substr(1)));
    return true;
  }
  if (first == ':') {
    const std::string_view rest = token.substr(1);
    if (!valid_lang(rest)) return false;
    set_key(attrs, "lang", std::string(rest));
    return true;
  }
  // The first "=" splits the token, so "k=a=b" has the value "a=b". The prefix forms are handled
  // earlier, which is why "#a=b" is judged as an identifier and rejected.
  if (const std::size_t eq = token.find('='); eq != std::string_view::npos) {
    const std::string_view key = token.substr(0, eq);
    const std::string_view raw = token.substr(eq + 1);
    if (!valid_key(key) || raw.empty()) return false;
    std::string value;
    // The size test keeps a lone quote character from serving as both the opening and the closing
    // quote.
    if (raw.size() > 1 && is_quote(raw.front()) && raw.back() == raw.front()) {
      value = unescape_title(raw.substr(1, raw.size() - 2));
    } else if (valid_bare_value(raw)) {
      value = std::string(raw);
    } else {
      return false;
    }
    if (key == "id") {
      set_id(attrs, value);
    } else if (key == "class") {
      // The value becomes one class entry even if it contains spaces; it is not split.
      add_class(attrs, std::move(value));
    } else {
      set_key(attrs, key, std::move(value));
    }
    return true;
  }
  // A bare word needs a letter in front, unlike a key with a value: "_x=1" is accepted, "_x" is
  // not.
  if (!is_ascii_letter(first)) return false;
  for (char c : token.substr(1)) {
    if (!is_name_char(c)) return false;
  }
  if (token == "class") {
    add_class(attrs, std::string());
  } else if (token == "id") {
    set_id(attrs, "");
  } else {
    set_key(attrs, token, std::string());
  }
  return true;
}

// The cheap pre-check of `read_attrs_at_with`: walks the simple tokens and refuses a block
// the full rules would refuse too; hands over to the full scan at anything it does not judge.
enum class QuickScan { kRefuse, kHandOver };

// Refusing is final, so it may happen only where the full rules would also fail. Letting a bad
// token pass is harmless, since the full scan still judges it: "a.b" gets through here and is
// rejected later.
QuickScan quick_scan(std::string_view text, std::size_t i) {
  const std::size_t n = text.size();
  while (true) {
    while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
    // Reaching the end without a "}" means the block is never closed.
    if (i >= n) return QuickScan::kRefuse;
    const char c = text[i];
    if (is_quote(c) || c == ':' || c == '\\' || c == '\n' || c == '}' ||
        static_cast<unsigned char>(c) >= 0x80) {
      return QuickScan::kHandOver;
    }
    if (c == '#' || c == '.') {
      ++i;
      if (i >= n) return QuickScan::kRefuse;
      if (!(is_ascii_letter(text[i]) || is_ascii_digit(text[i]) || text[i] == '_')) {
        return static_cast<unsigned char>(text[i]) >= 0x80 ? QuickScan::kHandOver
                                                           : QuickScan::kRefuse;
      }
      while (i < n && is_name_char(text[i])) ++i;
      continue;
    }
    if (is_ascii_letter(c) || c == '_') {
      while (i < n && is_name_char(text[i])) ++i;
      if (i < n && text[i] == '=') {
        ++i;
        if (i >= n || text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n' ||
            text[i] == '}') {
          return QuickScan::kRefuse;
        }
        // A value may hold quotes, escapes or a quoted "}", which this scan does not follow.
        return QuickScan::kHandOver;
      }
      continue;
    }
    return QuickScan::kRefuse;
  }
}

}  // namespace

bool is_css_identifier(std::string_view text) noexcept {
  if (text.empty()) return false;
  const char first = text.front();
  if (!(is_ascii_letter(first) || is_ascii_digit(first) || first == '_')) return false;
  for (char c : text.substr(1)) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

// A quote of the other kind inside an open one is plain text, so for "it's with a leading double
// quote the answer is the double quote. A backslash hides the next character both inside and
// outside quotes.
std::optional<char> open_quote_at_end(std::string_view text) noexcept {
  char quote = 0;
  bool escape = false;
  for (char c : text) {
    if (escape) {
      escape = false;
    } else if (c == '\\') {
      escape = true;
    } else if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (is_quote(c)) {
      quote = c;
    }
  }
  if (quote == 0) return std::nullopt;
  return quote;
}

// Works in two passes: the first refuses forbidden white space outside quotes, the second cuts
// tokens. A tab there is refused in both modes, a line break only when strict is set.
std::optional<ast::Attrs> parse_attrs_with(std::string_view text, bool strict) {
  // Quotes and white space of the whole text.
  {
    char quote = 0;
    bool escape = false;
    for (char c : text) {
      if (escape) {
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (is_quote(c)) {
        quote = c;
      } else if (c == '\t' || (strict && (c == '\n' || c == '\r'))) {
        return std::nullopt;
      }
    }
  }
  // An empty text has a prefix of 0 equal to its size, so "{}" is refused along with blocks of
  // white space.
  if (unicode_white_space_prefix(text) == text.size()) return std::nullopt;

  // Tokens are slices of the text: escapes and quotes stay in them as written.
  ast::Attrs attrs;
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t start = kNone;
  char quote = 0;
  bool escape = false;
  bool just_closed = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (escape) {
      escape = false;
      continue;
    }
    if (quote != 0) {
      if (c == '\\') {
        escape = true;
      } else if (c == quote) {
        quote = 0;
        just_closed = true;
      }
      continue;
    }
    if (is_separator(c)) {
      if (start != kNone) {
        if (!apply_token(attrs, text.substr(start, i - start))) return std::nullopt;
        start = kNone;
      }
      just_closed = false;
      continue;
    }
    // A closing quote must be followed by a separator or the end of the text; k="a"b is invalid.
    if (just_closed) return std::nullopt;
    if (is_quote(c)) {
      // A quote may only open a value, directly after "key=".
      if (start == kNone) return std::nullopt;
      const std::string_view token = text.substr(start, i - start);
      // The first "=" must be the token's last character when a quote opens, which refuses k=a"b"
      // and also a token without "=".
      if (token.find('=') != token.size() - 1) return std::nullopt;
      quote = c;
      continue;
    }
    if (start == kNone) start = i;
  }
  if (quote != 0 || escape) return std::nullopt;
  if (start != kNone && !apply_token(attrs, text.substr(start))) return std::nullopt;
  return attrs;
}

// The returned offset lies just past the closing brace. For "x{#a}y" with pos 1 the brace is found
// at 4, the inner text is "#a" and the offset is 5.
std::optional<std::pair<ast::Attrs, std::size_t>> read_attrs_at_with(
    std::string_view text, std::size_t pos, std::optional<std::size_t> last_close, bool strict) {
  if (pos >= text.size() || text[pos] != '{') return std::nullopt;
  if (!last_close || *last_close < pos) return std::nullopt;
  if (pos + 1 >= text.size()) return std::nullopt;
  if (quick_scan(text, pos + 1) == QuickScan::kRefuse) return std::nullopt;

  char quote = 0;
  bool escape = false;
  std::size_t close = std::string_view::npos;
  for (std::size_t i = pos + 1; i < text.size(); ++i) {
    const char c = text[i];
    // Tested before escapes and quotes, so a line break ends the attempt even within a quoted
    // value and regardless of strict.
    if (c == '\n') return std::nullopt;
    if (escape) {
      escape = false;
    } else if (c == '\\') {
      escape = true;
    } else if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (is_quote(c)) {
      quote = c;
    } else if (c == '}') {
      close = i;
      break;
    }
  }
  if (close == std::string_view::npos) return std::nullopt;
  std::optional<ast::Attrs> attrs = parse_attrs_with(text.substr(pos + 1, close - pos - 1), strict);
  if (!attrs) return std::nullopt;
  return std::pair<ast::Attrs, std::size_t>(std::move(*attrs), close + 1);
}

// Drops a backslash only before ASCII punctuation. A backslash before a letter or at the very end
// is kept, and an escaped backslash is copied without starting another escape.
std::string unescape_title(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && is_ascii_punctuation(text[i + 1])) ++i;
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace tovel::parse
