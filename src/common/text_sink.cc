/*
 * Edits the tail of one growing string and cleans the whole when the writer is done. Marks are
 * byte offsets, so an edit leaves marks at or before its region's start valid and may make those
 * inside it stale. Prefixes are popped innermost first, so an inner prefix is already plain text
 * when the outer one is applied. Each push needs its pop before finish, which does not apply
 * prefixes still on the stack.
 */
#include "common/text_sink.h"

#include <algorithm>
#include <utility>

#include "base/unicode.h"

namespace tovel::common {
namespace {

template <class Trimmed>
std::string_view trim_bytes(std::string_view text, Trimmed trimmed) noexcept {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && trimmed(text[begin])) ++begin;
  while (end > begin && trimmed(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string_view trim_white_space_end(std::string_view text) noexcept {
  // The end of the last character that is not White_Space, found walking forwards: UTF-8 is
  // decoded reliably only in that direction.
  std::size_t kept_end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t space = unicode::white_space_length_at(text, at);
    if (space > 0) {
      // Inner white space moves only the scan: for "a b " kept_end goes from 1 to 3 and the last
      // space is cut.
      at += space;
      continue;
    }
    at += unicode::decode_utf8(text, at).length;
    kept_end = at;
  }
  return text.substr(0, kept_end);
}

}  // namespace

std::string_view trimmed(std::string_view text, Trim trim) noexcept {
  switch (trim) {
    case Trim::SpacesAndLineFeeds:
      return trim_bytes(text, [](char c) { return c == ' ' || c == '\n'; });
    case Trim::LineSpace:
      return trim_bytes(text,
                        [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
    case Trim::WhiteSpace:
      return unicode::trim_white_space(text);
    case Trim::WhiteSpaceEnd:
      return trim_white_space_end(text);
  }
  return text;
}

void TextSink::append_repeated(std::string_view piece, std::size_t count) {
  out_.reserve(out_.size() + piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out_ += piece;
}

std::string TextSink::take(Mark mark) {
  // A region that is the whole output is handed over without copying.
  if (mark == 0) return std::exchange(out_, std::string());
  std::string region = out_.substr(mark);
  out_.resize(mark);
  return region;
}

void TextSink::trim(Mark mark, Trim trim) {
  // Both views point into out_, so begin and size are computed before the string changes. The
  // subtraction needs trimmed to return a part of its input, even when empty. For " ab\n" at mark
  // 5, one byte is erased and the size becomes 7.
  const std::string_view region = since(mark);
  const std::string_view kept = trimmed(region, trim);
  const std::size_t begin = static_cast<std::size_t>(kept.data() - region.data());
  const std::size_t size = kept.size();
  if (begin > 0) out_.erase(mark, begin);
  out_.resize(mark + size);
}

// Needs mark <= tail <= size: with mark 0 and tail 2, "abCD" becomes "CDab".
void TextSink::move_to_front(Mark mark, Mark tail) {
  std::rotate(out_.begin() + static_cast<std::ptrdiff_t>(mark),
              out_.begin() + static_cast<std::ptrdiff_t>(tail), out_.end());
}

void TextSink::push_prefix(std::string prefix, PrefixStyle style) {
  prefixes_.push_back({.mark = mark(), .text = std::move(prefix), .style = style});
}

void TextSink::pop_prefix() {
  const Prefix prefix = std::move(prefixes_.back());
  prefixes_.pop_back();
  const std::string region = take(prefix.mark);
  std::string_view text = region;
  out_.reserve(out_.size() + text.size() + text.size() / 8 + prefix.text.size());
  const bool every_line = prefix.style != PrefixStyle::NonEmptyLines;
  const bool strip_spaces = prefix.style == PrefixStyle::EveryLine;
  std::string_view bare = prefix.text;
  while (!bare.empty() && bare.back() == ' ') bare.remove_suffix(1);
  std::size_t start = 0;
  // A region ending in a line feed has one more, empty line after it: under EveryLine with "> ",
  // "a\n" becomes "> a\n>".
  while (true) {
    const std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (every_line) {
      while (strip_spaces && !line.empty() && line.back() == ' ') line.remove_suffix(1);
      if (line.empty()) {
        out_ += bare;
      } else {
        out_ += prefix.text;
        out_ += line;
      }
    } else if (!line.empty()) {
      out_ += prefix.text;
      out_ += line;
    }
    if (end == std::string_view::npos) break;
    out_ += '\n';
    start = end + 1;
  }
}

std::string TextSink::finish(LeadingTrim leading) {
  std::string out;
  out.reserve(out_.size() + 1);
  // Blank lines: the third and later line feeds of an unbroken run are dropped; any other
  // character, a space included, ends a run.
  std::size_t run = 0;
  for (char c : out_) {
    if (c == '\n') {
      if (++run > 2) continue;
    } else {
      run = 0;
    }
    out += c;
  }
  out_.clear();
  const std::size_t first = leading == LeadingTrim::LineFeeds ? out.find_first_not_of('\n')
                                                              : out.find_first_not_of(" \n");
  // When nothing but trimmed characters is left, everything goes and the result is a single line
  // feed.
  out.erase(0, first == std::string::npos ? out.size() : first);
  while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
  out += '\n';
  // This must follow the trims, or a non-breaking space at either end would be removed as an
  // ordinary one.
  for (char& c : out) {
    if (c == '\0') c = ' ';
  }
  return out;
}

}  // namespace tovel::common
