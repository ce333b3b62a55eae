// Braced constructs at "{": editorial comments, insertions, deletions and substitutions, the
// braced en dash "{--}", and braced emphasis. Where each closer lies is the braced-closer
// index's answer; this reader checks it and builds the node.
#include "base/chars.h"
#include "model/attach_attrs.h"
#include "parse/inline/braced_closers.h"
#include "parse/inline/inline_run.h"
#include "parse/scan/slots.h"

namespace tovel::parse {

// Any byte not listed, not just "=", gives Highlight, so callers must check the marker first.
ast::EmphasisKind emphasis_marker_kind(char marker) noexcept {
  switch (marker) {
    case '/':
      return ast::EmphasisKind::Emphasis;
    case '*':
      return ast::EmphasisKind::Strong;
    case '_':
      return ast::EmphasisKind::Underline;
    case '~':
      return ast::EmphasisKind::Strike;
    case '^':
      return ast::EmphasisKind::Superscript;
    case ',':
      return ast::EmphasisKind::Subscript;
    default:
      return ast::EmphasisKind::Highlight;
  }
}

// A cheap test that lets the readers give up before the closer index is asked for, and perhaps
// built. An unknown marker answers false.
bool InlineRun::braced_slot_at_or_after(char marker, std::size_t at) const {
  const std::optional<std::size_t> kind = braced_marker_index(marker);
  if (!kind) return false;
  const std::optional<std::size_t>& slot = bounds_.braced_closers[*kind];
  return slot && *slot >= at;
}

// Dispatches on the byte after "{". When it returns false, `i` has not moved and nothing has been
// placed.
bool InlineRun::braced(std::size_t& i) {
  if (i + 1 >= text_.size()) return false;
  const char marker = text_[i + 1];
  switch (marker) {
    case '#':
      return braced_comment_construct(i);
    case '+':
      return critic_insert_or_delete(i, marker);
    case '-':
      // Must come before the deletion reader, which refuses an empty body and would leave "{--}"
      // as text.
      if (text_.substr(i).starts_with("{--}")) {
        flush_text();
        push_direct(ast::SmartPunctuation{"en_dash", "{--}", {}, pos_of(i, i + 4)});
        i += 4;
        return true;
      }
      return critic_insert_or_delete(i, marker);
    case '~':
      // Substitution goes first because strike uses the same braces; without a "~>" separator it
      // declines and strike is tried.
      return critic_substitute(i) || braced_emphasis(i, marker);
    case '/':
    case '*':
    case '_':
    case '^':
    case ',':
    case '=':
      return braced_emphasis(i, marker);
    default:
      return false;
  }
}

bool InlineRun::braced_comment_construct(std::size_t& i) {
  // Four bytes is the least that holds both delimiters; the body must also be non-empty, so "{##}"
  // is refused below.
  if (i + 4 > text_.size() || !braced_slot_at_or_after('#', i)) return false;
  const std::optional<std::size_t> close = find_seq(text_, i + 2, "#}");
  if (!close || *close == i + 2) return false;
  flush_text();
  const std::size_t end = *close + 2;
  // The body is kept as raw text and is not parsed for inlines.
  push_framed(ast::CriticComment{std::string(text_.substr(i + 2, *close - i - 2)), pos_of(i, end)});
  i = end;
  return true;
}

bool InlineRun::critic_insert_or_delete(std::size_t& i, char marker) {
  if (!braced_slot_at_or_after(marker, i)) return false;
  const std::optional<std::size_t> c = bounds_.braced_closer_index(text_).close(text_, i, marker);
  // The bracket test reads what the index remembers about its latest answer, so it must directly
  // follow the `close` call.
  if (!c || *c == i + 2 || !braced_closer_shares_the_run(bounds_, i, *c)) return false;
  ast::InlineList children = nested(text_.substr(i + 2, *c - i - 2), i + 2, in_note_);
  const std::size_t end = *c + 2;
  flush_text();
  if (marker == '+') {
    push_framed(ast::CriticInsert{std::move(children), std::nullopt, pos_of(i, end)});
  } else {
    push_framed(ast::CriticDelete{std::move(children), std::nullopt, pos_of(i, end)});
  }
  i = end;
  return true;
}

bool InlineRun::critic_substitute(std::size_t& i) {
  if (!braced_slot_at_or_after('~', i)) return false;
  const auto found = bounds_.braced_closer_index(text_).substitution(text_, i);
  if (!found) return false;
  // The pair is the closer, then the separator. "{~a~>b~}" at 0 gives 6 and 3, so the old text is
  // the byte at 2, the new text the byte at 5, and `end` is 8.
  const auto [c, s] = *found;
  if (!braced_closer_shares_the_run(bounds_, i, c)) return false;
  ast::CriticSubstitute node;
  node.old = nested(text_.substr(i + 2, s - i - 2), i + 2, in_note_);
  node.new_ = nested(text_.substr(s + 2, c - s - 2), s + 2, in_note_);
  const std::size_t end = c + 2;
  flush_text();
  node.pos = pos_of(i, end);
  push_framed(std::move(node));
  i = end;
  return true;
}

// Finds the closer, lends the nested run the closers already known, and leaves the node to
// `place_emphasis`.
bool InlineRun::braced_emphasis(std::size_t& i, char marker) {
  if (!braced_slot_at_or_after(marker, i)) return false;
  std::optional<std::size_t> c;
  if (no_extensions_) {
    // A short word closed right after it needs no index.
    std::size_t q = i + 2;
    while (q < text_.size() && q - (i + 2) <= 64 && is_ascii_alnum(text_[q])) ++q;
    // The loop stops at 65 bytes, so a longer word fails this range check and goes to the index.
    // For "{*ab*}" at 0, `q` stops at 4 with a run of 2, and 4 is the closer.
    const std::size_t run = q - (i + 2);
    if (run >= 1 && run <= 64 && q + 1 < text_.size() && text_[q] == marker &&
        text_[q + 1] == '}') {
      c = q;
    }
  }
  if (!c) c = bounds_.braced_closer_index(text_).close(text_, i, marker);
  if (!c || *c == i + 2 || !braced_closer_shares_the_run(bounds_, i, *c)) return false;

  const std::string_view content = text_.substr(i + 2, *c - i - 2);
  std::optional<BorrowedView> pairs;
  // The view can cost a full pass over the text, so it is taken only when the content will be
  // parsed and holds a braced emphasis opener.
  if (NESTING_DEPTH < kNestingCap) {
    for (std::size_t q = content.find('{'); q != std::string_view::npos;
         q = content.find('{', q + 1)) {
      if (q + 1 < content.size() && is_braced_emphasis_marker(content[q + 1])) {
        pairs = bounds_.braced_closer_index(text_).view(text_, i + 2, content.size());
        break;
      }
    }
  }
  OpenKinds kinds;
  // Unlike bare emphasis, this starts from the marker's own bit alone, so kinds open outside the
  // braces may open again inside.
  kinds.bits = OpenKinds::bit(marker);
  place_emphasis(i, emphasis_marker_kind(marker), i + 2, *c, *c + 2, kinds, std::move(pairs));
  return true;
}

}  // namespace tovel::parse
