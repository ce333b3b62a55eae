/*
 * Recognises a URL or an e-mail address between "<" and ">" and turns it into a link node. The
 * run's reader and the lookahead used by the bare emphasis scan cut the body with the same walk to
 * the first stop byte and put it through the same two tests, so both agree on what an autolink is.
 * The tests look at the body alone and keep no state; only the reader moves the offset and places
 * a node.
 */
#include "parse/inline/autolinks.h"

#include "parse/inline/inline_run.h"
#include "base/chars.h"

namespace tovel::parse {

namespace {

// General category Cf.
constexpr bool is_format_char(char32_t c) noexcept {
  return c == 0xAD || (c >= 0x600 && c <= 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F ||
         c == 0x890 || c == 0x891 || c == 0x8E2 || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
         c == 0x110BD || c == 0x110CD || (c >= 0x13430 && c <= 0x1343F) ||
         (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001 ||
         (c >= 0xE0020 && c <= 0xE007F);
}

// Double quotes, backslashes, "^", backquotes, braces and "|" are not in the set, so one of them
// anywhere after the scheme fails the URL test.
constexpr bool is_url_ascii(char c) noexcept {
  constexpr std::string_view kAllowed = "!#$%&'()*+,-./:;=?@[]_~";
  return is_ascii_alnum(c) || kAllowed.find(c) != std::string_view::npos;
}

constexpr bool is_email_byte(char c) noexcept {
  return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '_';
}

// The end of the autolink body that starts at `from`, when the byte stopping it is ">".
std::optional<std::size_t> body_end(std::string_view text, std::size_t from) noexcept {
  for (std::size_t p = from; p < text.size(); ++p) {
    const char c = text[p];
    if (c == '>') return p;
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '<') return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool is_url_autolink_target(std::string_view s) noexcept {
  const std::size_t colon = s.find(':');
  // An empty scheme or nothing after the colon fails: in "a:" the colon is at 1 and 1 + 1 reaches
  // the size 2.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= s.size()) return false;
  if (!is_ascii_letter(s[0])) return false;
  for (char c : s.substr(1, colon - 1)) {
    if (!is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  // Walks whole characters, not bytes: ASCII goes by the allowed set, while anything above it
  // passes unless it is a control, white space or format character.
  for (std::size_t p = colon + 1; p < s.size();) {
    const DecodedChar c = decode_char_at(s, p);
    if (c.cp < 0x80) {
      if (!is_url_ascii(static_cast<char>(c.cp))) return false;
    } else if ((c.cp >= 0x80 && c.cp <= 0x9F) || is_unicode_white_space(c.cp) ||
               is_format_char(c.cp)) {
      return false;
    }
    p += c.width;
  }
  return true;
}

bool is_email_autolink_target(std::string_view s) noexcept {
  const std::size_t at = s.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 >= s.size()) return false;
  for (char c : s.substr(0, at)) {
    if (!is_email_byte(c)) return false;
  }
  const std::string_view domain = s.substr(at + 1);
  for (char c : domain) {
    if (!is_email_byte(c)) return false;
  }
  const std::size_t dot = domain.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == domain.size()) return false;
  for (char c : domain.substr(dot + 1)) {
    if (!is_ascii_letter(c)) return false;
  }
  return true;
}

std::optional<std::size_t> scanned_autolink_end(std::string_view text, std::size_t i) noexcept {
  if (i + 1 >= text.size()) return std::nullopt;
  const std::optional<std::size_t> end = body_end(text, i + 1);
  if (!end) return std::nullopt;
  const std::string_view body = text.substr(i + 1, *end - i - 1);
  if (!is_url_autolink_target(body) && !is_email_autolink_target(body)) return std::nullopt;
  return end;
}

bool InlineRun::autolink(std::size_t& i) {
  // With no ">" at or after `i` the body cannot close, so the walk is spared.
  if (i + 1 >= text_.size() || !bounds_.last_angle || *bounds_.last_angle < i) return false;
  const std::optional<std::size_t> close = body_end(text_, i + 1);
  if (!close) return false;
  const std::string_view body = text_.substr(i + 1, *close - i - 1);
  ast::AutoLink node;
  if (is_url_autolink_target(body)) {
    node.href = std::string(body);
  } else if (is_email_autolink_target(body)) {
    // Only the target gets the scheme; the shown text stays as typed.
    node.href = "mailto:" + std::string(body);
  } else {
    return false;
  }
  node.text = std::string(body);
  std::size_t end = *close + 1;
  place_framed_with_attrs(std::move(node), i, end);
  return true;
}

}  // namespace tovel::parse
