/*
 * Splits a leading "---" block off a text and reads its simple key lines. `split_frontmatter`
 * checks the opening line, then finds the closer, and copies the content only once both hold, so
 * every early return leaves the whole text as body. The body is a view into the caller's text and
 * must not outlive it. `has_mapping_shape` stands apart from the split and judges content by a
 * single line.
 */
#include "parse/frontmatter.h"

#include <algorithm>

#include "base/chars.h"
#include "base/unicode.h"
#include "parse/normalize.h"
#include "parse/scan/lines.h"

namespace tovel::parse {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Start of the UTF-8 character that ends at byte `end` (exclusive) of `text`.
std::size_t previous_char_start(std::string_view text, std::size_t end) {
  // Needs `end` of at least 1. It steps back over at most three continuation bytes, the most a
  // UTF-8 character can have.
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

std::string_view trim_white_space(std::string_view text) {
  text.remove_prefix(unicode_white_space_prefix(text));
  while (!text.empty()) {
    const std::size_t start = previous_char_start(text, text.size());
    const unicode::Decoded d = unicode::decode_utf8(text, start);
    // A decoded length that does not reach the end exactly means malformed bytes, so trimming
    // stops there instead of cutting into them.
    if (start + d.length != text.size() || !is_unicode_white_space(d.code_point)) break;
    text.remove_suffix(d.length);
  }
  return text;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

bool is_closing_line(std::string_view line) {
  return line.size() >= 3 && line.starts_with("---") &&
         std::ranges::all_of(line.substr(3), is_blank);
}

}  // namespace

// At most one space may stand before the word, and the word must be ASCII alphanumeric: "---yaml"
// and "--- yaml" both give "yaml", while "----" or a tab before the word gives no token. A rest
// made only of blanks is accepted at any length.
std::optional<std::string_view> frontmatter_format_token(std::string_view rest) {
  std::size_t lead = 0;
  while (lead < rest.size() && is_blank(rest[lead])) ++lead;
  if (lead == rest.size()) return std::string_view();
  std::string_view token = trim_ascii_end(rest.substr(lead));
  const std::string_view leading = rest.substr(0, lead);
  if (leading.size() > 1 || leading.find('\t') != std::string_view::npos) return std::nullopt;
  if (!std::ranges::all_of(token, is_ascii_alnum)) return std::nullopt;
  return token;
}

std::optional<std::pair<std::size_t, std::size_t>> find_frontmatter_closer(std::string_view text) {
  std::size_t a = 0;
  while (a < text.size()) {
    const std::size_t lf = text.find('\n', a);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    if (is_closing_line(text.substr(a, end - a))) {
      // The content ends before the newline that precedes the closer, and a closer on the first
      // line gives empty content. For "a: 1\n---\nbody" the result is (4, 9).
      const std::size_t content_end = a == 0 ? 0 : a - 1;
      return std::pair{content_end, lf == std::string_view::npos ? text.size() : lf + 1};
    }
    if (lf == std::string_view::npos) break;
    a = lf + 1;
  }
  return std::nullopt;
}

FrontmatterMap frontmatter_map(std::string_view format, std::string_view content) {
  FrontmatterMap map;
  if (!format.empty() && !equals_ascii_ci(format, "yaml")) return map;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t lf = content.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? content.size() : lf;
    std::string_view line = content.substr(start, end - start);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    // Only the first colon splits, so "url: a:b" gives the value "a:b"; a line without a colon is
    // skipped.
    if (colon != std::string_view::npos) {
      map.insert_or_assign(std::string(trim_white_space(line.substr(0, colon))),
                           std::string(trim_white_space(line.substr(colon + 1))));
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return map;
}

FrontmatterSplit split_frontmatter(std::string_view text, bool with_pos) {
  FrontmatterSplit split;
  split.body = text;
  if (text.size() < 3 || !text.starts_with("---")) return split;
  const std::size_t first_lf = text.find('\n');
  if (first_lf == std::string_view::npos) return split;
  const std::optional<std::string_view> token =
      frontmatter_format_token(text.substr(3, first_lf - 3));
  if (!token) return split;
  const std::string_view after = text.substr(first_lf + 1);
  const auto closer = find_frontmatter_closer(after);
  if (!closer) return split;
  const std::string_view raw = after.substr(0, closer->first);

  ast::Frontmatter fm;
  fm.format = token->empty() ? std::string("yaml") : std::string(*token);
  std::string_view content = raw;
  while (content.ends_with('\n')) content.remove_suffix(1);
  fm.content = std::string(content);
  // Gets the token as written, where empty still means YAML, and not the filled-in `fm.format`.
  split.values = frontmatter_map(*token, raw);

  const std::size_t body_start = first_lf + 1 + closer->second;
  split.body = text.substr(body_start);
  if (with_pos) {
    std::size_t end = body_start;
    while (end > 0 && text[end - 1] == '\n') --end;
    const std::string_view head = text.substr(0, end);
    const std::size_t last_lf = head.rfind('\n');
    const std::size_t line_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
    ast::Pos pos;
    pos.start_line = 1;
    pos.start_column = 1;
    pos.start_offset = 0;
    pos.end_line = 1 + static_cast<std::uint64_t>(std::ranges::count(head, '\n'));
    pos.end_column = 1 + char_count(head.substr(line_start));
    pos.end_offset = char_count(head);
    fm.pos = pos;
  }
  split.frontmatter = std::move(fm);
  return split;
}

bool opens_frontmatter(std::string_view source) {
  // Kept in a local because the split holds views of the text; only the flag leaves the function.
  const NormalizedSource normalized = normalize_source(source);
  return split_frontmatter(normalized.view(), false).frontmatter.has_value();
}

bool has_mapping_shape(std::string_view content) {
  std::size_t start = 0;
  while (start <= content.size()) {
    const std::size_t lf = content.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? content.size() : lf;
    const std::string_view line = content.substr(start, end - start);
    const std::string_view rest = trim_ascii_start(line);
    // The first line that passes this test decides the answer, and later lines are never looked
    // at.
    if (!rest.empty() && rest.front() != '#') {
      const unicode::Decoded first = unicode::decode_utf8(line, 0);
      // An indented first line is no top-level key.
      if (is_unicode_white_space(first.code_point)) return false;
      const char c = line.front();
      if (c == '-' || c == '[' || c == '{') return false;
      // A colon ends a key only before a blank or the line's end: "a: b" and "a:" pass, "a:b" does
      // not.
      const auto colon_ends_key = [&](std::size_t colon) {
        return colon + 1 == line.size() || is_blank(line[colon + 1]);
      };
      // Colons inside a quoted key are skipped by looking only behind the closing quote, so "\"a:
      // b\": c" passes. Backslash escapes are not interpreted.
      if (c == '"' || c == '\'') {
        const std::size_t close = line.find(c, 1);
        if (close == std::string_view::npos || close + 1 >= line.size() || line[close + 1] != ':') {
          return false;
        }
        return colon_ends_key(close + 1);
      }
      if (line.find(':', 1) == std::string_view::npos) return false;
      return colon_ends_key(line.find(':'));
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return false;
}

}  // namespace tovel::parse
