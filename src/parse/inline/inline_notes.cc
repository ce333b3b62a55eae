// Footnote references "[^label]", inline footnotes "^[content]" and named inline directives
// ":name[content]", built by the inline run itself.
#include "parse/inline/inline_run.h"
#include "base/chars.h"
#include "parse/inline/quote_state.h"

namespace tovel::parse {

std::size_t InlineRun::first_stop_at_or_after(StopMemo& memo, std::size_t from,
                                              std::string_view stops) const {
  // Scans start at increasing offsets; a start inside the last scanned stretch has the same
  // stop, so a text full of unclosed openers is scanned once.
  if (memo.valid && from >= memo.from && from <= memo.stop) return memo.stop;
  const std::size_t stop = std::min(text_.find_first_of(stops, from), text_.size());
  memo = {from, stop, true};
  return stop;
}

bool InlineRun::footnote_reference(std::size_t& i) {
  if (in_note_ || i + 2 >= text_.size() || text_[i + 1] != '^') return false;
  if (!bounds_.last_bracket || *bounds_.last_bracket < i) return false;
  const std::size_t close =
      first_stop_at_or_after(reference_stops_, i + 2, std::string_view("]\n\r", 3));
  if (close >= text_.size() || text_[close] != ']' || close == i + 2) return false;
  ast::Footnote node;
  node.label = std::string(text_.substr(i + 2, close - i - 2));
  std::size_t end = close + 1;
  place_framed_with_attrs(std::move(node), i, end);
  return true;
}

bool InlineRun::inline_note(std::size_t& i) {
  if (in_note_ || i + 1 >= text_.size() || text_[i + 1] != '[') return false;
  if (!bounds_.last_bracket || *bounds_.last_bracket < i) return false;
  // The pairing pass met this "[" as a bracket: its partner is what a bracketed read finds.
  std::size_t close = 0;
  const std::size_t open = i + 1;
  if (bounds_.brackets.counted(open)) {
    const std::optional<std::size_t> partner = bounds_.closer_of(open);
    if (!partner) return false;
    close = *partner;
  } else {
    const auto read = read_bracketed(text_, open);
    if (!read) return false;
    close = read->second - 1;
  }
  const std::string_view content = text_.substr(i + 2, close - i - 2);
  if (!has_non_white_space(content)) return false;
  std::size_t end = close + 1;
  ast::Footnote node;
  if (auto attrs = attrs_at(end)) {
    node.attrs = std::move(attrs->first);
    end = attrs->second;
  }
  flush_text();
  {
    // Quotes inside a note never pair with quotes of the paragraph around it.
    const quote_state::Scope scope = quote_state::Scope::enter();
    node.inline_ = nested(content, i + 2, /*in_note=*/true);
  }
  node.pos = pos_of(i, end);
  push_framed(std::move(node));
  i = end;
  return true;
}

bool InlineRun::named_directive(std::size_t& i) {
  if (!bounds_.last_bracket || *bounds_.last_bracket < i || i + 1 >= text_.size()) return false;
  if (!is_ascii_letter(text_[i + 1]) && text_[i + 1] != '_') return false;
  std::size_t name_end = i + 1;
  while (name_end < text_.size() &&
         (is_ascii_alnum(text_[name_end]) || text_[name_end] == '_' || text_[name_end] == '-')) {
    ++name_end;
  }
  if (name_end >= text_.size() || text_[name_end] != '[') return false;
  const std::size_t close = first_stop_at_or_after(directive_stops_, name_end + 1, "]");
  if (close >= text_.size()) return false;
  ast::InlineExtension node;
  node.name = std::string(text_.substr(i + 1, name_end - i - 1));
  std::size_t end = close + 1;
  if (auto attrs = attrs_at(end)) {
    node.attrs = std::move(attrs->first);
    end = attrs->second;
  }
  flush_text();
  node.content = nested(text_.substr(name_end + 1, close - name_end - 1), name_end + 1, in_note_);
  node.pos = pos_of(i, end);
  push_framed(std::move(node));
  i = end;
  return true;
}

}  // namespace tovel::parse
