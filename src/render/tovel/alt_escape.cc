#include "render/tovel/alt_escape.h"

#include "base/chars.h"
#include "parse/scan/attrs.h"
#include "parse/scan/brackets.h"

namespace tovel::render_tovel {

namespace {

std::size_t skip_spaces_and_tabs(std::string_view text, std::size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i;
}

bool line_end_or_blank(std::string_view text, std::size_t i) {
  return i == text.size() || text[i] == ' ' || text[i] == '\t' || text[i] == '\n';
}

// "[", a label of at least one character without "]" or a line feed, "]" and ":".
bool opens_definition_label(std::string_view text, std::size_t i) {
  if (i >= text.size() || text[i] != '[') return false;
  std::size_t k = i + 1;
  while (k < text.size() && text[k] != ']' && text[k] != '\n') ++k;
  return k > i + 1 && k + 1 < text.size() && text[k] == ']' && text[k + 1] == ':';
}

std::size_t run_of(std::string_view text, std::size_t i, char c) {
  std::size_t k = i;
  while (k < text.size() && text[k] == c) ++k;
  return k - i;
}

// Something at `i` (the first non-blank byte of a continuation line) that would open a
// block there: a heading, quote, bullet or rule, colon fence or definition, code fence,
// table pipe, caption, attribute block, comment or link definition.
bool opens_block_at(std::string_view text, std::size_t i) {
  if (i >= text.size()) return false;
  const char c = text[i];
  switch (c) {
    case '#': {
      const std::size_t n = run_of(text, i, '#');
      return n <= 6 && line_end_or_blank(text, i + n);
    }
    case '>':
    case '^':
      return line_end_or_blank(text, i + 1);
    case '-':
    case '*': {
      if (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) return true;
      return i + 2 < text.size() && (text[i + 1] == '-' || text[i + 1] == '*') &&
             (text[i + 2] == '-' || text[i + 2] == '*');
    }
    case ':':
      return line_end_or_blank(text, i + 1) || (i + 1 < text.size() && text[i + 1] == ':');
    case '`':
    case '~':
      return run_of(text, i, c) >= 3;
    case '|':
    case '{':
      return true;
    case '%':
      return i + 1 < text.size() && text[i + 1] == '%';
    case '[':
      return opens_definition_label(text, i);
    default:
      return false;
  }
}

// The plain check: the text may keep its brackets, backslashes and backticks as they are.
bool alt_reads_back_plain(std::string_view alt) {
  std::string bracketed = "[";
  bracketed.append(alt);
  bracketed += ']';
  if (!parse::raw_bracket_run_closes(bracketed)) return false;
  if (parse::unescape_title(alt) != alt) return false;
  std::size_t nl = alt.find('\n');
  while (nl != std::string_view::npos) {
    const std::size_t i = skip_spaces_and_tabs(alt, nl + 1);
    if (alt.compare(i, 3, "```") == 0 || opens_definition_label(alt, i)) return false;
    nl = alt.find('\n', i);
  }
  return true;
}

// A backslash after the leading blanks of every continuation line that opens a block.
std::string guard_block_openers(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t done = 0;
  std::size_t nl = text.find('\n');
  while (nl != std::string_view::npos) {
    const std::size_t i = skip_spaces_and_tabs(text, nl + 1);
    if (opens_block_at(text, i)) {
      out.append(text.substr(done, i - done));
      out += '\\';
      done = i;
    }
    nl = text.find('\n', nl + 1);
  }
  out.append(text.substr(done));
  return out;
}

bool all_of_class(std::string_view word, bool (*pred)(char)) {
  for (char c : word) {
    if (!pred(c)) return false;
  }
  return true;
}
bool is_lower_roman(char c) {
  return std::string_view("ivxlcdm").find(c) != std::string_view::npos;
}
bool is_upper_roman(char c) {
  return std::string_view("IVXLCDM").find(c) != std::string_view::npos;
}
bool is_digit_char(char c) { return parse::is_ascii_digit(c); }

// A backslash before the delimiter of every continuation line that reads as an ordered
// marker; a bare ")" is no marker and stays.
std::string guard_ordered_markers(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t done = 0;
  std::size_t nl = text.find('\n');
  while (nl != std::string_view::npos) {
    const std::size_t begin = skip_spaces_and_tabs(text, nl + 1);
    std::size_t end = begin;
    while (end < text.size() && parse::is_ascii_alnum(text[end])) ++end;
    const std::string_view body = text.substr(begin, end - begin);
    const bool marker_body =
        body.empty() || all_of_class(body, is_digit_char) || all_of_class(body, is_lower_roman) ||
        all_of_class(body, is_upper_roman) || (body.size() == 1 && parse::is_ascii_letter(body[0]));
    if (marker_body && end + 1 < text.size() && (text[end] == '.' || text[end] == ')') &&
        (text[end + 1] == ' ' || text[end + 1] == '\t') && !(body.empty() && text[end] == ')')) {
      out.append(text.substr(done, end - done));
      out += '\\';
      done = end;
    }
    nl = text.find('\n', nl + 1);
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace

std::string escape_image_alt(std::string_view alt, InTableCell in_cell) {
  std::string text;
  if (alt_reads_back_plain(alt)) {
    text = alt;
  } else {
    text.reserve(alt.size() + alt.size() / 4);
    for (char c : alt) {
      if (c == '\\' || c == '[' || c == ']' || c == '`') text += '\\';
      text += c;
    }
  }
  if (in_cell == InTableCell::Yes) {
    std::string piped;
    piped.reserve(text.size() + 4);
    for (char c : text) {
      if (c == '|') piped += '\\';
      piped += c;
    }
    text = std::move(piped);
  }
  return guard_ordered_markers(guard_block_openers(text));
}

}  // namespace tovel::render_tovel
