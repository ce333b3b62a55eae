// Bare emphasis: one mark byte on each side ("*strong*", "/emphasis/", "_underline_",
// "~strike~", "=highlight=") and bold italic ("/*text*/").
#include "parse/inline/bare_emphasis.h"

#include <algorithm>
#include <unordered_map>

#include "base/chars.h"
#include "model/attach_attrs.h"
#include "parse/inline/autolinks.h"
#include "parse/inline/braced_closers.h"
#include "parse/inline/inline_run.h"
#include "parse/scan/slots.h"

namespace tovel::parse {

namespace {}  // namespace

// `bare_closer` dereferences the answer unchecked, so it may be called only with one of these five
// marks.
std::optional<std::size_t> bare_memo_slot(char mark) noexcept {
  switch (mark) {
    case '/':
      return 0;
    case '*':
      return 1;
    case '_':
      return 2;
    case '~':
      return 3;
    case '=':
      return 4;
    default:
      return std::nullopt;
  }
}

// A "[" that never closes counts as no group, so offsets behind it compare equal to those outside
// brackets.
std::size_t InlineRun::bracket_group(std::size_t at) const {
  const std::size_t open = bounds_.brackets.enclosing(at);
  if (open == kNoBracket || bounds_.brackets.closer(open) == kNoBracket) return kNoBracket;
  return open;
}

ast::InlineList InlineRun::emphasis_children(std::size_t start, std::size_t end, OpenKinds kinds,
                                             std::optional<BorrowedView> pairs) {
  // The open kinds travel beside the call, not as an argument, so they must be set right before
  // the nested run starts.
  PASSED_KINDS = kinds;
  return nested_with_pairs(text_.substr(start, end - start), start, in_note_, std::move(pairs));
}

// Builds the node once the content is parsed, then moves `i` past the construct and its
// attributes. Pending text is flushed before the push to keep source order, and the position is
// taken while `i` still names the opener.
void InlineRun::finish_emphasis(std::size_t& i, ast::EmphasisKind kind, bool capped,
                                ast::InlineList children, std::size_t end_of_construct) {
  ast::InlineNode node;
  if (capped) {
    // At the cap the construct stays as typed: its content would need a further level.
    node = ast::Text{std::string(text_.substr(i, end_of_construct - i)), std::nullopt};
  } else {
    ast::Emphasis emphasis;
    emphasis.kind = kind;
    emphasis.children = std::move(children);
    node = std::move(emphasis);
  }
  std::size_t stop = end_of_construct;
  // Attributes are read at the cap too and then apply to the plain text node; in both cases the
  // node's position covers them.
  if (auto attrs = attrs_at(stop)) {
    apply_attrs_to_inline(node, std::move(attrs->first));
    stop = attrs->second;
  }
  flush_text();
  set_inline_node_pos(node, pos_of(i, stop));
  push_framed(std::move(node));
  i = stop;
}

void InlineRun::place_emphasis(std::size_t& i, ast::EmphasisKind kind, std::size_t start,
                               std::size_t end, std::size_t end_of_construct, OpenKinds kinds,
                               std::optional<BorrowedView> pairs) {
  // Only the content list lives in this frame while the nested run recurses; the node is
  // built afterwards in a frame of its own.
  const bool capped = NESTING_DEPTH >= kNestingCap;
  ast::InlineList children;
  // At the cap the content is not parsed at all, and `finish_emphasis` ignores the empty list.
  if (!capped) children = emphasis_children(start, end, kinds, std::move(pairs));
  finish_emphasis(i, kind, capped, std::move(children), end_of_construct);
}

bool InlineRun::bold_italic(std::size_t& i) {
  const std::string_view t = text_;
  if (i + 2 >= t.size() || t[i + 1] != '*' || is_blank_byte(t[i + 2])) return false;
  auto& closers = emphasis_memo_.bold_italic_closers;
  if (!closers) {
    closers.emplace();
    // Starting at 1 keeps `t[k - 1]` in range, and walking forward leaves each group's list
    // ascending, as the binary search below needs.
    for (std::size_t k = t.find("*/", 1); k != std::string_view::npos; k = t.find("*/", k + 1)) {
      if (!is_blank_byte(t[k - 1])) (*closers)[bracket_group(k)].push_back(k);
    }
  }
  const auto list = closers->find(bracket_group(i));
  if (list == closers->end()) return false;
  const auto found = std::upper_bound(list->second.begin(), list->second.end(), i + 2);
  if (found == list->second.end()) return false;
  const std::size_t k = *found;
  OpenKinds kinds = OPEN_KINDS;
  kinds.bits |= OpenKinds::bit('/') | OpenKinds::bit('*');
  place_emphasis(i, ast::EmphasisKind::BoldItalic, i + 2, k, k + 2, kinds, std::nullopt);
  return true;
}

// Gives the offset of the ")" matching the "(" at `open`. In "(a(b)c)" the walk from 0 records 4
// for the "(" at 2, then 6 for the one at 0, and returns 6.
std::optional<std::size_t> InlineRun::destination_close(std::size_t open) {
  auto& memo = emphasis_memo_.paren_close;
  if (const auto known = memo.find(open); known != memo.end()) return known->second;
  // The link destination: balanced parentheses, quoted parts and escapes; a blank not followed
  // by a quote makes it invalid, which can only end in no jump, so the walk stops there. Every
  // "(" stepped on outside quotes starts the same walk from there on, so its answer is kept;
  // one already known is passed over (or ends this walk) instead of being walked again.
  const std::string_view t = text_;
  const std::size_t len = t.size();
  std::vector<std::size_t> opens{open};
  std::size_t q = open + 1;
  while (q < len) {
    const char d = t[q];
    if (d == '\\') {
      q += 2;
      continue;
    }
    // Parentheses inside quotes do not count, and a backslash there escapes nothing; a quote
    // without a partner ends the walk with no answer.
    if (d == '"' || d == '\'') {
      const std::size_t close = t.find(d, q + 1);
      if (close == std::string_view::npos) break;
      q = close + 1;
      continue;
    }
    if (d == ' ' || d == '\t') {
      if (q + 1 >= len || (t[q + 1] != '"' && t[q + 1] != '\'')) break;
      ++q;
      continue;
    }
    if (d == '\n') break;
    if (d == '(') {
      if (const auto known = memo.find(q); known != memo.end()) {
        // An inner "(" whose walk failed would stop this one at the same place, so this one fails
        // as well.
        if (!known->second) break;
        q = *known->second + 1;
        continue;
      }
      opens.push_back(q);
      ++q;
      continue;
    }
    if (d == ')') {
      memo[opens.back()] = q;
      opens.pop_back();
      if (opens.empty()) return q;
    }
    ++q;
  }
  // Only the parentheses still open failed; those closed on the way have their answers already.
  for (const std::size_t o : opens) memo[o] = std::nullopt;
  return std::nullopt;
}

// Walks from the opener to the first mark that can close it, jumping over constructs whose content
// must not supply the closer: nested brackets, link destinations, code spans, comments, braced
// constructs, autolinks and attributes. Every step must move `p` forward, which is why several
// jumps take at least `p + 1`. When nothing is found, the visited offsets are marked for later
// scans of the same mark.
std::optional<std::size_t> InlineRun::bare_closer(std::size_t i, char c) {
  const std::string_view t = text_;
  const std::size_t len = t.size();
  std::vector<bool>& failed = emphasis_memo_.failed[*bare_memo_slot(c)];
  if (!failed.empty() && failed[i + 1]) return std::nullopt;

  // The closer lies in the opener's bracket group: the scan jumps over nested groups and ends
  // at the group's "]", so every offset it visits (and may mark) belongs to that group.
  const std::size_t group = bracket_group(i);
  const std::size_t group_end = group == kNoBracket ? len : bounds_.brackets.closer(group);
  BracedClosers* index = nullptr;
  // Fetched on first need, so a scan that asks nothing of the index does not cause it to be built.
  const auto closers_index = [&]() -> BracedClosers& {
    if (index == nullptr) index = &bounds_.braced_closer_index(t);
    return *index;
  };
  // Returns `at` itself when no attributes follow, which callers rely on to tell whether anything
  // was skipped.
  const auto after_attrs = [&](std::size_t at) {
    return bounds_.last_brace && *bounds_.last_brace >= at ? closers_index().after_attributes(t, at)
                                                           : at;
  };
  const auto first_comment_close = [&](std::size_t from) -> std::optional<std::size_t> {
    EmphasisMemo& m = emphasis_memo_;
    // A remembered answer holds for starts between the earlier start and its hit: a search from 5
    // that found 20 also answers 12, but 3 or 21 needs a new search. A remembered none holds for
    // every later start.
    if (!m.comment_valid || m.comment_from > from || (m.comment_at && *m.comment_at < from)) {
      m.comment_valid = true;
      m.comment_from = from;
      m.comment_at = find_seq(t, from, "%}");
    }
    return m.comment_at;
  };

  std::vector<std::size_t> visited;
  std::unordered_map<std::size_t, std::size_t> jumps;
  std::optional<std::size_t> closer;
  std::size_t p = i + 1;
  while (p < len && p < group_end) {
    // An earlier scan failed from here on, so this one fails too and marks its own offsets below.
    if (!failed.empty() && failed[p]) break;
    visited.push_back(p);
    const char b = t[p];
    // Another mark's emphasis may carry attributes after its closer. Only that block is skipped,
    // by a jump noted for the offset after the closer; the emphasis content is still scanned,
    // since this mark may close inside it.
    if (b != c && is_bare_emphasis_mark(b) && !OPEN_KINDS.contains(b) && bounds_.last_brace) {
      if (const auto other = closers_index().bare_attributes(t, p)) {
        jumps[other->first + 1] = other->second;
      }
    }
    if (!jumps.empty()) {
      if (const auto jump = jumps.find(p); jump != jumps.end()) {
        p = std::max(jump->second, p + 1);
        continue;
      }
    }
    if (b == '\\' && p + 1 < len) {
      p += 2;
      continue;
    }
    if (b == '[') {
      const std::optional<std::size_t> inner = bounds_.closer_of(p);
      if (inner && *inner > p) {
        // Lands on the "]", not past it, so that the branch below also skips attributes or a link
        // destination after the group.
        p = *inner;
        continue;
      }
    }
    if (b == ']' && bounds_.brackets.opener(p) != kNoBracket) {
      const std::size_t attrs_end = after_attrs(p + 1);
      if (attrs_end > p + 1) {
        p = attrs_end;
        continue;
      }
      const std::size_t open = bounds_.brackets.opener(p);
      // Footnote references "[^" and inline notes "^[" take no destination, so a "(" after them is
      // ordinary text; so is an empty "()".
      const bool footnote = open + 1 < len && t[open + 1] == '^';
      const bool note = open > 0 && t[open - 1] == '^';
      if (p + 2 < len && t[p + 1] == '(' && !footnote && !note && t[p + 2] != ')') {
        const std::optional<std::size_t> close = destination_close(p + 1);
        const std::optional<std::size_t> target_end =
            close ? std::optional<std::size_t>(*close + 1) : std::nullopt;
        if (target_end) {
          p = std::max(after_attrs(*target_end), p + 1);
          continue;
        }
      }
      ++p;
      continue;
    }
    if (b == '`') {
      std::size_t run_end = p;
      while (run_end < len && t[run_end] == '`') ++run_end;
      // A backtick run that reaches the end of the text or has no partner ends the search: no mark
      // behind it is taken as a closer.
      if (run_end >= len) break;
      const std::optional<std::size_t> closed = closers_index().code_spans(t).end(p);
      if (!closed) break;
      p = after_attrs(*closed);
      continue;
    }
    if (b == '{' && p + 1 < len) {
      const char v = t[p + 1];
      if (v == '%') {
        // The bound leaves room for "%}" after the opener; a comment that never closes is read as
        // plain text.
        const auto close = p + 3 < len ? first_comment_close(p + 2) : std::nullopt;
        if (close) {
          p = *close + 2;
          continue;
        }
      } else if (p > 0 && t[p - 1] == '`' && v == '=' && p + 2 < len && is_ascii_letter(t[p + 2])) {
        // A raw format tag such as "{=html}" right after a code span is skipped whole, with any
        // attributes behind it.
        std::size_t q = p + 3;
        while (q < len && (is_ascii_alnum(t[q]) || t[q] == '_' || t[q] == '-')) ++q;
        if (q < len && t[q] == '}') {
          p = after_attrs(q + 1);
          continue;
        }
      } else if (braced_kind(v) && bounds_.last_brace && *bounds_.last_brace >= p) {
        // Tried as a substitution first, then as braced strike, the same order in which `braced`
        // reads "{~".
        if (v == '~') {
          if (const auto sub = closers_index().substitution(t, p)) {
            p = after_attrs(sub->first + 2);
            continue;
          }
        }
        std::optional<std::size_t> c2;
        if (v == '#') {
          // An editorial comment ends at the first "#}" whatever it holds; the other kinds need
          // the index, which takes nesting into account.
          if (braced_slot_at_or_after('#', p)) c2 = find_seq(t, p + 2, "#}");
        } else {
          c2 = closers_index().close(t, p, v);
        }
        // An empty body is jumped over only for emphasis markers; "{++}" and "{--}" are stepped
        // through as text.
        if (c2 && (*c2 != p + 2 || is_braced_emphasis_marker(v))) {
          p = std::max(after_attrs(*c2 + 2), p + 1);
          continue;
        }
      }
    }
    if (b == '<' && bounds_.last_angle && *bounds_.last_angle >= p) {
      if (const auto e = scanned_autolink_end(t, p)) {
        p = after_attrs(*e + 1);
        continue;
      }
    }
    if (b == '%' && p + 1 < len && t[p + 1] == '%' &&
        (p == 0 || (group != kNoBracket && p == group + 1) || t[p - 1] == '\n' ||
         t[p - 1] == ' ')) {
      // Lands on the line feed, so the scan goes on with the next line.
      const std::size_t line_end = t.find('\n', p + 2);
      if (line_end != std::string_view::npos && line_end < group_end) {
        p = line_end;
        continue;
      }
      break;  // the comment runs to the group's "]" or the end of the text
    }
    // A closer needs a non-blank byte before it and no ASCII letter or digit after it: in "*a
    // b*c*" the mark at 4 is refused and the one at 6 closes.
    if (b == c && bracket_group(p) == group && !is_blank_byte(t[p - 1]) &&
        (p + 1 >= len || !is_ascii_alnum(t[p + 1]))) {
      closer = p;
      break;
    }
    ++p;
  }
  // Only a failed scan marks its offsets; after a success they say nothing about other openers.
  if (!closer) {
    if (failed.empty()) failed.assign(len + 1, false);
    for (const std::size_t v : visited) failed[v] = true;
  }
  return closer;
}

// Checks the bytes around the opener before the costlier closer scan. A mark whose kind is already
// open is refused, as are doubled marks, a blank after the mark, and a letter, digit or "_" before
// it. On false, `i` is unchanged.
bool InlineRun::bare_emphasis(std::size_t& i) {
  const std::string_view t = text_;
  const char c = t[i];
  if (OPEN_KINDS.contains(c)) return false;
  if (i + 1 >= t.size()) return false;
  const char n = t[i + 1];
  if (is_blank_byte(n) || n == c) return false;
  if (i > 0) {
    const char before = t[i - 1];
    if (before == c || is_ascii_alnum(before) || before == '_') return false;
    if ((c == '_' || c == '/') && before == '/') return false;
    // Together with the "=>" test below, this keeps "!=", "<=", ">=" and "=>" from opening a
    // highlight.
    if (c == '=' && (before == '!' || before == '<' || before == '>')) return false;
  }
  if (c == '=' && n == '>') return false;
  const std::optional<std::size_t> q = bare_closer(i, c);
  if (!q) return false;
  OpenKinds kinds = OPEN_KINDS;
  // Adds to the kinds already open, so the same mark cannot open again anywhere inside the
  // content.
  kinds.bits |= OpenKinds::bit(c);
  place_emphasis(i, emphasis_marker_kind(c), i + 1, *q, *q + 1, kinds, std::nullopt);
  return true;
}

}  // namespace tovel::parse
