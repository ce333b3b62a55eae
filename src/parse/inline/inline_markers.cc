// Short markers recognised by a leading punctuation byte (caption numbers, tags, mentions,
// symbols, cross references) and the two inline comment forms, built by the inline run itself.
#include "base/chars.h"
#include "parse/inline/inline.h"
#include "parse/inline/inline_run.h"

namespace tovel::parse {

namespace {

// Letters, digits and "_": a marker after one of them is part of a word, not a marker.
constexpr bool is_word_byte(char c) noexcept { return is_ascii_alnum(c) || c == '_'; }

}  // namespace

// Inside a caption, a "#" that ends the text or has no name byte behind it becomes the caption
// number, whatever byte stands before it. Every other "#" goes to `name_marker`. Once the flag is
// cleared, a second lone "#" finds no name there, so it is refused and `i` stays put.
bool InlineRun::caption_number_or_tag(std::size_t& i) {
  if (in_caption_ && (i + 1 >= text_.size() || !is_name_byte(text_[i + 1]))) {
    flush_text();
    push_direct(ast::CaptionNumber{std::nullopt, pos_of(i, i + 1)});
    // Only the first lone "#" of a caption is its number.
    in_caption_ = false;
    ++i;
    return true;
  }
  return name_marker(i, /*tag=*/true);
}

// Reads the name with `name_run_len`, so a dot joins the name only when a name byte follows it:
// "#v1.2." gives "v1.2", moves `i` by 5 and leaves the last dot to the text. A word byte in front
// refuses the marker, so "a#b" stays text.
bool InlineRun::name_marker(std::size_t& i, bool tag) {
  if (i > 0 && is_word_byte(text_[i - 1])) return false;
  const std::size_t n = name_run_len(text_.substr(i + 1));
  if (n == 0) return false;
  std::string name(text_.substr(i + 1, n));
  flush_text();
  const std::optional<ast::Pos> pos = pos_of(i, i + 1 + n);
  if (tag) {
    push_framed(ast::Tag{std::move(name), {}, pos});
  } else {
    push_framed(ast::Mention{std::move(name), {}, pos});
  }
  i += 1 + n;
  return true;
}

// Accepts ":name:" whose first byte is a letter, digit, "-" or "+"; "_" counts only from the
// second byte on. ":+1:" gives the name "+1".
bool InlineRun::symbol(std::size_t& i) {
  if (i > 0 && is_word_byte(text_[i - 1])) return false;
  if (i + 2 >= text_.size()) return false;
  const char first = text_[i + 1];
  if (!is_ascii_alnum(first) && first != '-' && first != '+') return false;
  std::size_t p = i + 2;
  while (p < text_.size() &&
         (is_ascii_alnum(text_[p]) || text_[p] == '_' || text_[p] == '+' || text_[p] == '-')) {
    ++p;
  }
  if (p >= text_.size() || text_[p] != ':') return false;
  ast::Symbol node;
  node.name = std::string(text_.substr(i + 1, p - i - 1));
  std::size_t end = p + 1;
  place_framed_with_attrs(std::move(node), i, end);
  return true;
}

// Reads "</#target>"; the target may not be empty or hold a space or line break.
bool InlineRun::cross_reference(std::size_t& i) {
  if (!bounds_.last_angle || *bounds_.last_angle < i) return false;
  if (text_.substr(i, 3) != "</#" || i + 3 >= text_.size()) return false;
  const std::size_t start = i + 3;
  // A start inside the remembered range would run into the same white space. In "</#</#</#x y>"
  // the first scan records [3, 10], so the openers with starts 6 and 9 are refused without a scan.
  if (const auto& failed = bounds_.failed_crossref;
      failed && failed->first <= start && start <= failed->second) {
    return false;
  }
  const std::size_t stop = text_.find_first_of(std::string_view("\n\r >", 4), start);
  if (stop == std::string_view::npos) return false;
  if (text_[stop] != '>') {
    bounds_.failed_crossref = std::pair{start, stop};
    return false;
  }
  if (stop == start) return false;
  ast::CrossRef node;
  node.target = std::string(text_.substr(start, stop - start));
  flush_text();
  node.pos = pos_of(i, stop + 1);
  push_framed(std::move(node));
  i = stop + 1;
  return true;
}

// Turns the table's `kNoBracket` into none. The opener found has a partner, which lets
// `line_comment` dereference `closer_of` unchecked.
std::optional<std::size_t> InlineRun::closing_pair_around(std::size_t i) {
  const std::size_t open = bounds_.brackets.paired_opener_around(i);
  if (open == kNoBracket) return std::nullopt;
  return open;
}

bool InlineRun::line_comment(std::size_t& i) {
  if (i + 1 >= text_.size() || text_[i + 1] != '%') return false;
  const std::optional<std::size_t> pair = closing_pair_around(i);
  const bool at_start =
      i == 0 || (pair && i == *pair + 1) || text_[i - 1] == '\n' || text_[i - 1] == ' ';
  if (!at_start) return false;
  while (!pending_.empty() && pending_.back() == ' ') pending_.pop_back();
  // Spaces before the comment are dropped first, because flushing turns the pending text into a
  // node.
  flush_text();
  std::size_t end = text_.find('\n', i + 2);
  if (end == std::string_view::npos) end = text_.size();
  // A comment inside brackets stops before their "]"; otherwise it would swallow the closer of the
  // construct around it.
  if (pair) end = std::min(end, *bounds_.closer_of(*pair));
  std::string_view content = text_.substr(i + 2, end - i - 2);
  if (!content.empty() && (content.front() == ' ' || content.front() == '\t')) {
    content.remove_prefix(1);
  }
  while (!content.empty() && (content.back() == ' ' || content.back() == '\t')) {
    content.remove_suffix(1);
  }
  push_direct(ast::Comment{std::string(content), false, false, pos_of(i, end)});
  // The line feed or "]" that ended the comment is not consumed and is read next by the run.
  i = end;
  return true;
}

bool InlineRun::braced_comment(std::size_t& i) {
  if (i + 4 > text_.size() || text_[i + 1] != '%') return false;
  if (!bounds_.last_comment_close || *bounds_.last_comment_close < i + 2) return false;
  // The search starts behind the opening "{%", so "{%}" cannot close itself. It does not stop at
  // line feeds, so this form may span lines.
  const std::size_t close = text_.find("%}", i + 2);
  if (close == std::string_view::npos) return false;
  flush_text();
  std::string_view content = text_.substr(i + 2, close - i - 2);
  if (content.starts_with(' ')) content.remove_prefix(1);
  if (content.ends_with(' ')) content.remove_suffix(1);
  push_direct(ast::Comment{std::string(content), false, true, pos_of(i, close + 2)});
  i = close + 2;
  return true;
}

}  // namespace tovel::parse
