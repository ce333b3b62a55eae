/*
 * Decides from the text of one line whether it defines a footnote, a link or an abbreviation, and
 * returns its parts. The link reader does the most: it cuts off the label, takes the destination
 * up to the first white space, then an optional title and attribute block, and refuses the line if
 * anything else is left. The yes-or-no tests further down call these same readers, so changing
 * what a reader accepts changes them too. Label, value and content slices point into the caller's
 * text, which must outlive them. The only shared state read is the placeholder pair.
 */
#include "parse/block/definition_lines.h"

#include <algorithm>

#include "base/chars.h"
#include "base/panic.h"
#include "base/unicode.h"
#include "parse/block/list_continuation.h"
#include "parse/block/list_marker.h"
#include "parse/block/term_scanners.h"
#include "parse/inline/links.h"
#include "parse/scan/attrs.h"
#include "parse/scan/lines.h"
#include "parse/scan/slots.h"

namespace tovel::parse {
namespace {

// Byte offset of the first Unicode white space character, or the text's length.
std::size_t first_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::decode_utf8(text, i);
    if (is_unicode_white_space(d.code_point)) return i;
    i += d.length;
  }
  return text.size();
}

// The destination token read as if it stood between "(" and ")": accepted only when the scan
// stops exactly at that closing parenthesis.
std::optional<std::string> scan_destination_token(std::string_view token) {
  std::string wrapped;
  wrapped.reserve(token.size() + 2);
  wrapped.push_back('(');
  wrapped.append(token);
  wrapped.push_back(')');
  auto scanned = scan_balanced_destination(wrapped, 1);
  // For the token "a(b)" the wrapped text is "(a(b))" and the scan must stop at index 5, which is
  // token.size() + 1. An earlier stop would leave part of the token outside the destination.
  if (!scanned || scanned->second != token.size() + 1 || scanned->first.empty()) {
    return std::nullopt;
  }
  return std::move(scanned->first);
}

// Offset of the first unescaped `quote` in `text` from `from` on: a backslash toggles an
// escape, and any character read while escaped clears it.
std::optional<std::size_t> closing_quote(std::string_view text, std::size_t from, char quote) {
  bool escaped = false;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    // Two backslashes before a quote cancel out, so that quote closes; after three it is still
    // escaped.
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == quote) {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<AbbreviationDefLine> detect_abbreviation_def(std::string_view line) {
  if (line.size() < 2 || !line.starts_with("*[")) return std::nullopt;
  const std::string_view after = line.substr(2);
  // In "*[HTML]: Hyper Text", `after` starts at the "H", `close` is 4, the required space is at 6
  // and the expansion starts at 7.
  const std::size_t close = after.find("]:");
  if (close == std::string_view::npos) return std::nullopt;
  // Only the first "]:" counts; a later one is never tried.
  std::size_t i = close + 2;
  if (i >= after.size() || after[i] != ' ') return std::nullopt;
  while (i < after.size() && after[i] == ' ') ++i;
  if (i == after.size()) return std::nullopt;
  const std::string_view abbr = after.substr(0, close);
  if (abbr.empty()) return std::nullopt;
  for (char c : abbr) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return std::nullopt;
  }
  return AbbreviationDefLine{std::string(abbr), std::string(trim_ascii_end(after.substr(i)))};
}

std::optional<FootnoteDefLine> parse_footnote_def_line(std::string_view line) {
  if (line.size() < 2 || !line.starts_with("[^")) return std::nullopt;
  const std::string_view after = line.substr(2);
  const std::size_t close = after.find("]: ");
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view label = after.substr(0, close);
  // The search above needs the space after the colon, so an earlier "]" can end up inside the
  // label: "[^a] b]: c" gives "a] b" and is refused.
  if (label.empty() || label.find(']') != std::string_view::npos) return std::nullopt;
  const std::string_view content = trim_ascii_start(after.substr(close + 3));
  if (content.empty()) return std::nullopt;
  return FootnoteDefLine{label, content};
}

std::string_view at_content_column(std::string_view line, std::string_view container_prefix,
                                   std::uint64_t column) {
  const bool quote_or_blank_prefix = std::ranges::all_of(
      container_prefix, [](char c) { return c == ' ' || c == '\t' || c == '>'; });
  if (!quote_or_blank_prefix || column == 0) return line;
  std::string_view rest = line;
  // All or nothing: with column 4, a line with two leading spaces keeps both, and a tab never
  // counts as a space. The size test must come first so that `begin() + column` stays inside the
  // line.
  if (line.size() >= column &&
      std::all_of(line.begin(), line.begin() + column, [](char c) { return c == ' '; })) {
    rest.remove_prefix(column);
  }
  const std::string_view text = trim_ascii_start(rest);
  if (text.empty()) return rest;
  // With column 2, five spaces and "[a]: x" give "[a]: x", while five spaces and "text" keep three
  // of them.
  if (text.front() == '[' && text.find("]: ") != std::string_view::npos) return text;
  return rest;
}

bool blank_or_plus_line(std::string_view line, std::size_t) {
  if (is_blank_line(line)) return true;
  return line.front() == '+' && is_blank_line(line.substr(1));
}

// Of the definition kinds, only a footnote line stops the block here; link and abbreviation lines
// do not.
bool blank_plus_or_definition_line(std::string_view line, std::size_t index) {
  return blank_or_plus_line(line, index) || parse_footnote_def_line(line).has_value();
}

char32_t placeholder_char(std::size_t index) {
  if (index > 1) panic("placeholder index out of range");
  return PLACEHOLDERS[index];
}

std::string definition_placeholder() {
  // The leading "%%" makes the line comment-shaped to the description body collector, which checks
  // for a placeholder before it applies its comment rules.
  std::string line = "%%";
  unicode::append_utf8(line, placeholder_char(0));
  return line;
}

std::optional<LinkDefLine> parse_link_def_line_with_value(std::string_view line) {
  if (line.empty() || line.front() != '[') return std::nullopt;
  const std::string_view after = line.substr(1);
  const std::size_t close = after.find("]: ");
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view label = after.substr(0, close);
  // "[@key]: ..." lines define citations, not links.
  if (label.empty() || label.front() == '@' || label.find(']') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view value = after.substr(close + 3);
  std::string_view tail = value;
  while (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
  tail = trim_ascii_end(tail);
  if (tail.empty()) return std::nullopt;

  // The token ends at any Unicode white space, but only an ASCII space may follow it, so a
  // no-break space refuses the line instead of joining the destination.
  const std::string_view token = tail.substr(0, first_white_space(tail));
  std::optional<std::string> destination = scan_destination_token(token);
  if (!destination) return std::nullopt;

  LinkDefLine result{label, value, {}};
  result.definition.destination = std::move(*destination);
  const std::string_view rest = tail.substr(token.size());
  if (rest.empty()) return result;
  if (rest.front() != ' ') return std::nullopt;  // a tab or other white space
  const std::string_view remainder = rest.substr(1);

  // If a quote opens but never closes, the candidate still starts with that quote, fails the "{"
  // test below and the line is refused.
  std::string_view candidate = remainder;
  if (remainder.size() >= 2 && (remainder.front() == '"' || remainder.front() == '\'')) {
    if (auto end = closing_quote(remainder, 1, remainder.front())) {
      // For the remainder "'T' {.c}" the closing quote is at 2, so the title is the one character
      // from 1, and the candidate becomes "{.c}".
      result.definition.title = unescape_title(remainder.substr(1, *end - 1));
      const std::string_view after_title = remainder.substr(*end + 1);
      if (after_title.empty()) return result;
      if (after_title.front() != ' ') return std::nullopt;
      candidate = after_title.substr(1);
    }
  }
  candidate = trim_ascii_end(candidate);
  if (candidate.size() < 2 || candidate.front() != '{' || candidate.back() != '}') {
    return std::nullopt;
  }
  std::optional<ast::Attrs> attrs =
      parse_attrs_with(candidate.substr(1, candidate.size() - 2), true);
  // A bad attribute block refuses the whole line, even when destination and title were read.
  if (!attrs) return std::nullopt;
  result.definition.attrs = std::move(attrs);
  return result;
}

std::optional<std::pair<std::string_view, std::string_view>> parse_link_def_line(
    std::string_view line) {
  // The full parse runs even though its definition is dropped, so a bad title or attribute block
  // is refused here too.
  auto parsed = parse_link_def_line_with_value(line);
  if (!parsed) return std::nullopt;
  return std::pair{parsed->label, parsed->value};
}

bool prepass_definition_line(std::string_view line) {
  const std::string_view rest = trim_ascii_start(line);
  // A line such as "[^n]: word" can also pass the link test, with the label "^n". The order does
  // not matter for a yes or no, but code that needs the kind must ask for a footnote first.
  if (parse_footnote_def_line(rest)) return true;
  if (auto link = parse_link_def_line_with_value(rest); link && !trim_ascii(link->value).empty()) {
    return true;
  }
  return detect_abbreviation_def(rest).has_value();
}

}  // namespace tovel::parse

namespace tovel::parse {

bool marker_line_may_be_lazy(std::string_view line) {
  std::string_view text = line;
  while (text.starts_with('>')) {
    if (text.size() == 1) {
      text = {};
      break;
    }
    // "> > - a" is reduced to "- a", but ">> - a" stops here at once and is tested with its quote
    // marks.
    if (text[1] != ' ') break;
    text.remove_prefix(2);
  }
  return list_marker_test(text).has_value();
}

bool opens_block_for_term_lint(std::string_view line) {
  std::size_t colons = 0;
  while (colons < line.size() && line[colons] == ':') ++colons;
  if (item_block_opener_with_invisible_arms(line, false)) return true;
  // This test takes ":::" and "::: note", but not ":::note" or ":: term".
  if (colons >= 3 && (colons == line.size() || line[colons] == ' ')) return true;
  if (parse_footnote_def_line(line)) return true;
  return parse_link_def_line_with_value(line).has_value();
}

std::size_t link_definition_lines(std::string_view text, std::size_t enough) {
  // The search over the whole text avoids splitting it when no line can match. Zero must return
  // here, because the count below is compared only after it has been raised and would never equal
  // it.
  if (enough == 0 || text.find("]: ") == std::string_view::npos) return 0;
  const std::vector<std::string_view> lines = split_lines(text);
  std::size_t count = 0;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->find("]: ") == std::string_view::npos) continue;
    std::string_view rest = trim_ascii_start(*it);
    // Removing one prefix can expose another, as in a list item inside a quote, so this repeats
    // until a pass removes nothing.
    for (;;) {
      const std::string_view next = trim_ascii_start(strip_container_prefixes(rest, true).content);
      if (next.size() == rest.size()) break;
      rest = next;
    }
    // The count goes up only for a line that parses, and the walk from the last line back ends as
    // soon as `enough` is reached.
    if (parse_link_def_line_with_value(rest) && ++count == enough) break;
  }
  return count;
}

bool source_may_contain_link_definition(std::string_view text) {
  return link_definition_lines(text, 1) != 0;
}

}  // namespace tovel::parse
