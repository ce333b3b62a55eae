/*
 * Turns backtick-delimited text into code, raw, literal and math nodes. parse_inline_code does the
 * scanning and reports how many bytes it used; the InlineRun methods check the bytes before or
 * after the span to choose the node, then push it and move the cursor `i` past the whole
 * construct. The methods that return bool decide before they flush or push, so on false `i` and
 * the node output are unchanged and the caller can read the same bytes another way.
 */
#include "parse/inline/code_spans.h"

#include <cstring>

#include "parse/inline/inline_run.h"
#include "parse/inline/table_cell.h"
#include "parse/scan/slots.h"

namespace tovel::parse {

// An all-space value keeps its spaces, so a span holding only blanks does not become empty. The
// result is a view into the bytes of `s`.
std::string_view strip_verbatim_padding(std::string_view s) noexcept {
  if (s.size() >= 2 && s.front() == ' ' && s.back() == ' ' &&
      s.find_first_not_of(' ') != std::string_view::npos) {
    return s.substr(1, s.size() - 2);
  }
  return s;
}

std::optional<InlineCode> parse_inline_code(std::string_view text, std::size_t end,
                                            std::size_t pos) {
  if (end > text.size()) end = text.size();
  if (pos >= end || text[pos] != '`') return std::nullopt;
  std::size_t run = 0;
  while (pos + run < end && text[pos + run] == '`') ++run;
  const std::size_t content_start = pos + run;

  std::size_t j = content_start;
  // Only a run of exactly the opening length closes the span. Other runs are skipped whole, so
  // part of a longer run never matches. In "``a`b``" the single backtick at 3 is passed over, the
  // run at 5 closes, the value is "a`b" and 7 bytes are consumed.
  while (j < end) {
    const void* hit = std::memchr(text.data() + j, '`', end - j);
    if (hit == nullptr) break;
    j = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    std::size_t length = 0;
    while (j + length < end && text[j + length] == '`') ++length;
    if (length == run) {
      const std::string_view content = text.substr(content_start, j - content_start);
      return InlineCode{std::string(strip_verbatim_padding(content)), j + run - pos};
    }
    j += length;
  }

  // Unclosed: the span runs to the end, without the trailing blanks. A line block keeps its
  // line breaks, so only spaces and tabs go there.
  std::string_view content = text.substr(content_start, end - content_start);
  const char* trailing = IN_LINE_BLOCK ? " \t" : "\t\n\r ";
  // Blank-only content finds no last byte and becomes empty. Both sets include the space, so the
  // padding step below finds none at the end and a leading space stays: "` a " gives " a".
  const std::size_t last = content.find_last_not_of(trailing);
  content = last == std::string_view::npos ? std::string_view() : content.substr(0, last + 1);
  return InlineCode{std::string(strip_verbatim_padding(content)), end - pos};
}

namespace {

constexpr bool is_format_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
constexpr bool is_format_byte(char c) {
  return is_format_start(c) || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

ast::CellWraps InlineRun::verbatim_wraps(std::size_t start, std::string_view value) const {
  if (CELL_WRAPS.empty()) return {};
  return verbatim_cell_wraps(text_, base_, start, value);
}

// Needs a backtick at `i`, since the result is dereferenced without a check.
void InlineRun::code_span(std::size_t& i) {
  std::optional<InlineCode> code = parse_inline_code(text_, text_.size(), i);
  const std::size_t k = i + code->consumed;
  if (k + 1 < text_.size() && text_[k] == '{' && text_[k + 1] == '=' &&
      raw_inline_after_code(i, *code)) {
    return;
  }
  flush_text();
  ast::Code node;
  // The wraps are computed from the value, so this must come before the move below.
  node.cell_wraps = verbatim_wraps(i, code->value);
  node.value = std::move(code->value);
  node.pos = pos_of(i, k);
  push_direct(std::move(node));
  i = k;
}

bool InlineRun::raw_inline_after_code(std::size_t& i, InlineCode& code) {
  const std::size_t k = i + code.consumed;
  // The format name runs from its first byte to the "}"; no "}" is a format byte, so the
  // name is read up to the first byte that is not one, never searching the rest of the text
  // for a brace (a code span before every unclosed "{=" would cost the text's length each).
  const std::size_t start = k + 2;
  // The name needs a letter or underscore first, so "{=}" and "{=1x}" are refused and the span
  // falls back to plain code.
  if (start >= text_.size() || !is_format_start(text_[start])) return false;
  std::size_t close = start + 1;
  while (close < text_.size() && is_format_byte(text_[close])) ++close;
  if (close >= text_.size() || text_[close] != '}') return false;
  const std::string_view format = text_.substr(start, close - start);
  flush_text();
  ast::RawInline node;
  node.format = std::string(format);
  if (auto wraps = verbatim_wraps(i, code.value)) node.rare.mut().cell_wraps = std::move(wraps);
  node.content = std::move(code.value);
  node.pos = pos_of(i, close + 1);
  push_framed(std::move(node));
  // For "`a`{=html}" from 0, the name starts at 5, the brace is at 9 and `i` becomes 10.
  i = close + 1;
  return true;
}

bool InlineRun::literal_inline(std::size_t& i) {
  if (i + 1 >= text_.size() || text_[i + 1] != '`') return false;
  // The backtick was checked just above, so a result is certain, even for an unclosed span.
  std::optional<InlineCode> code = parse_inline_code(text_, text_.size(), i + 1);
  flush_text();
  const std::size_t end = i + 1 + code->consumed;
  ast::LiteralInline node;
  node.content = std::move(code->value);
  node.pos = pos_of(i, end);
  push_framed(std::move(node));
  i = end;
  return true;
}

bool InlineRun::math(std::size_t& i) {
  const bool display = i + 1 < text_.size() && text_[i + 1] == '$';
  const std::size_t at = i + (display ? 2 : 1);
  if (at >= text_.size() || text_[at] != '`') return false;
  std::optional<InlineCode> code = parse_inline_code(text_, text_.size(), at);
  // An opening run with nothing after it, as in "$`", is not math.
  if (code->value.empty()) return false;
  std::size_t end = at + code->consumed;
  ast::Math node;
  // "{=" is not tried as attributes; it stays after the node as unread text. When attributes are
  // read, `end` moves past them so the node's position covers them.
  if (end + 1 < text_.size() && text_[end] == '{' && text_[end + 1] != '=') {
    if (auto attrs = attrs_at(end)) {
      node.attrs = std::move(attrs->first);
      end = attrs->second;
    }
  }
  flush_text();
  if (auto wraps = verbatim_wraps(at, code->value)) node.rare.mut().cell_wraps = std::move(wraps);
  node.content = std::move(code->value);
  node.display = display;
  node.pos = pos_of(i, end);
  push_framed(std::move(node));
  i = end;
  return true;
}

}  // namespace tovel::parse
