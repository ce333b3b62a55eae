#include "import/markdown_links.h"

#include <algorithm>
#include <optional>

#include "base/chars.h"

namespace tovel::import {

namespace {

bool is_destination_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

// The bytes a destination keeps as they are.
bool keeps(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
    case '_':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string markdown_destination(std::string_view text, bool is_email) {
  if (std::all_of(text.begin(), text.end(), is_destination_white_space)) return std::string(text);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + (is_email ? 7 : 0));
  if (is_email) out += "mailto:";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (keeps(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool tasklist_extension_reaches(std::string_view source, std::size_t start, std::size_t end) {
  end = std::min(end, source.size());
  if (start >= end) return false;
  const std::size_t bracket = source.substr(start, end - start).find('[');
  if (bracket == std::string_view::npos) return false;
  const std::size_t open = start + bracket;
  const std::size_t feed = open == 0 ? std::string_view::npos : source.rfind('\n', open - 1);
  std::size_t at = feed == std::string_view::npos ? 0 : feed + 1;
  while (at < open && is_space_or_tab(source[at])) ++at;
  // The list marker.
  if (at < open && (source[at] == '-' || source[at] == '*' || source[at] == '+')) {
    ++at;
  } else {
    const std::size_t digits = at;
    while (at < open && parse::is_ascii_digit(source[at])) ++at;
    if (at == digits || at == open || (source[at] != '.' && source[at] != ')')) return false;
    ++at;
  }
  // At least one blank, and only blanks, up to the "[".
  if (at == open) return false;
  for (; at < open; ++at) {
    if (!is_space_or_tab(source[at])) return false;
  }
  if (open + 1 >= source.size()) return false;
  const char inside = source[open + 1];
  if (inside != ' ' && inside != 'x' && inside != 'X') return false;
  return end < source.size() && is_space_or_tab(source[end]);
}

std::optional<std::string_view> fence_language(std::string_view info) {
  std::size_t begin = 0;
  while (begin < info.size() && is_space_or_tab(info[begin])) ++begin;
  std::size_t end = begin;
  while (end < info.size() && !is_space_or_tab(info[end])) ++end;
  const std::string_view token = info.substr(begin, end - begin);
  if (token.empty()) return std::nullopt;
  for (const char c : token) {
    const bool kept = parse::is_ascii_letter(c) || parse::is_ascii_digit(c) || c == '#' ||
                      c == '+' || c == '-' || c == '.' || c == '/' || c == '_';
    if (!kept) return std::nullopt;
  }
  return token;
}

ast::InlineNode literal_bare_link(std::string_view text, std::string_view prefix) {
  ast::Link link;
  std::string target(prefix);
  target += text;
  link.href = markdown_destination(target, false);
  link.children.push_back(ast::Text{.value = std::string(text)});
  return link;
}

namespace {

bool is_title_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Removes up to `depth` block quote prefixes (blanks, ">", one optional blank) from a line.
std::string_view strip_quote_prefixes(std::string_view line, std::size_t depth) {
  for (std::size_t n = 0; n < depth; ++n) {
    std::size_t at = 0;
    while (at < line.size() && is_space_or_tab(line[at])) ++at;
    if (at == line.size() || line[at] != '>') break;
    ++at;
    if (at < line.size() && is_space_or_tab(line[at])) ++at;
    line.remove_prefix(at);
  }
  return line;
}

}  // namespace

bool has_empty_inline_title(std::string_view link_source, std::size_t quote_depth) {
  const std::string_view s = link_source;
  std::size_t end = s.size();
  while (end > 0 && is_title_blank(s[end - 1])) --end;
  if (end < 2 || s[end - 1] != ')') return false;
  std::size_t at = end - 1;  // the ")"
  while (at > 0 && is_title_blank(s[at - 1])) --at;
  if (at < 2) return false;
  const char first = s[at - 2];
  const char second = s[at - 1];
  const bool empty_title = (first == '"' && second == '"') || (first == '\'' && second == '\'') ||
                           (first == '(' && second == ')');
  if (!empty_title) return false;
  // The head is s[0, head). With quotes open, every line after the first loses up to
  // `quote_depth` block quote prefixes. Only the head's tail is read: the blanks and prefix
  // characters at its end, so nested links do not read each other's text again.
  const std::size_t head = at - 2;
  if (head == 0) return false;
  const auto is_prefix_char = [](char c) { return c == ' ' || c == '\t' || c == '>'; };
  // The start and kept part of the line that ends at `line_end`, whose byte at `last` is ">"
  // and follows only prefix characters: such a later line may lose all of them. None for the
  // first line and for a line that holds more.
  struct KeptLine {
    std::size_t start;
    std::string_view kept;
  };
  const auto kept_line = [&](std::size_t line_end, std::size_t last) -> std::optional<KeptLine> {
    std::size_t j = last;
    while (j > 0 && is_prefix_char(s[j - 1])) --j;
    if (j == 0 || s[j - 1] != '\n') return std::nullopt;
    return KeptLine{j, strip_quote_prefixes(s.substr(j, line_end - j), quote_depth)};
  };
  // The rebuilt head must end with a blank.
  const char tail = s[head - 1];
  if (!is_title_blank(tail)) {
    if (quote_depth == 0 || tail != '>') return false;
    const std::optional<KeptLine> line = kept_line(head, head - 1);
    if (!line || !line->kept.empty()) return false;  // an emptied line leaves its line feed last
  }
  // The last character before the final run of blanks must not be "(".
  std::size_t line_end = head;
  while (true) {
    std::size_t i = line_end;
    while (i > 0 && (s[i - 1] == ' ' || s[i - 1] == '\t' || s[i - 1] == '\r')) --i;
    if (i == 0) return true;  // only blanks
    if (s[i - 1] == '\n') {
      line_end = i - 1;
      continue;
    }
    char c = s[i - 1];
    if (quote_depth > 0 && c == '>') {
      if (const std::optional<KeptLine> line = kept_line(line_end, i - 1)) {
        std::size_t k = line->kept.size();
        while (k > 0 && is_title_blank(line->kept[k - 1])) --k;
        if (k == 0) {
          // Blank once its prefixes are gone: go on before its line feed.
          line_end = line->start - 1;
          continue;
        }
        c = line->kept[k - 1];
      }
    }
    return c != '(';
  }
}

}  // namespace tovel::import
