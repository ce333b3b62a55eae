#include "parse/scan/brackets.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <unordered_map>

namespace tovel::parse {

namespace {

std::size_t run_length(std::string_view text, std::size_t i, char c) {
  std::size_t r = 0;
  while (i + r < text.size() && text[i + r] == c) ++r;
  return r;
}

// The start of the next run of exactly `r` backticks at or after `from`, or none.
std::optional<std::size_t> next_backtick_run_of_length(std::string_view text, std::size_t from,
                                                       std::size_t r) {
  std::size_t j = from;
  while (j < text.size()) {
    const void* hit = std::memchr(text.data() + j, '`', text.size() - j);
    if (hit == nullptr) return std::nullopt;
    j = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    const std::size_t length = run_length(text, j, '`');
    if (length == r) return j;
    j += length;
  }
  return std::nullopt;
}

// Start of the last maximal backtick run of each length.
class BacktickRunIndex {
 public:
  explicit BacktickRunIndex(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
      if (text[i] != '`') {
        ++i;
        continue;
      }
      const std::size_t r = run_length(text, i, '`');
      last_[r] = i;
      i += r;
    }
  }
  // False when no run of length r starts at or after `from`.
  bool may_close(std::size_t r, std::size_t from) const {
    const auto found = last_.find(r);
    return found != last_.end() && found->second >= from;
  }

 private:
  std::unordered_map<std::size_t, std::size_t> last_;
};

// The end of the code span opened by the run at `i` (after its closing run), or none.
std::optional<std::size_t> code_span_end(std::string_view text, std::size_t i, std::size_t r,
                                         const BacktickRunIndex* index) {
  if (index != nullptr && !index->may_close(r, i + r)) return std::nullopt;
  const std::optional<std::size_t> close = next_backtick_run_of_length(text, i + r, r);
  if (!close) return std::nullopt;
  return *close + r;
}

// Editorial comment ends for one left-to-right scan: once no "#}" follows some offset, no
// later "{#" is searched again, so a text full of unclosed "{#" stays linear.
class CommentEnds {
 public:
  explicit CommentEnds(std::string_view text) : text_(text) {}
  std::optional<std::size_t> at(std::size_t pos) {
    if (pos + 3 >= text_.size() || text_[pos] != '{' || text_[pos + 1] != '#') {
      return std::nullopt;
    }
    if (pos + 2 >= none_from_) return std::nullopt;
    const std::size_t close = text_.find("#}", pos + 2);
    if (close == std::string_view::npos) {
      none_from_ = pos + 2;
      return std::nullopt;
    }
    return close + 2;
  }

 private:
  std::string_view text_;
  std::size_t none_from_ = kNoBracket;
};

// The partner searches from the "[" inside code spans, which do not see the code spans the pass
// saw: from the byte after the "[" at depth 0, each byte is one step and a backslash takes the
// byte after it along; a "]" at depth 0 ends the search with its partner, and "[" and "]" nest;
// a backtick run jumps to the end of the code span it opens, costing the bytes it jumps over as
// well, or ends the search with no partner when nothing closes it; an editorial comment is
// jumped over the same way; the end of the text ends it with no partner, its last check costing
// nothing.
//
// What a search from a given byte finds does not depend on the search that got there: a "["
// met at depth d runs exactly as a search of its own from the byte after it until its "]", and
// then the search goes on at depth d. So every byte is searched from once, however many
// searches pass it, and each answer is kept: the final byte (the partner, the unclosed backtick
// run, or the text's length), the steps taken beyond one per byte moved on (a jump adds one, a
// backslash that takes a byte along takes one off), and the furthest end of a comment passed
// over whole. A search then costs its distance plus those extra steps, plus one for its last
// step unless it ran into the end of the text. Positions fit in 32 bits like the other
// per-byte tables of a run's text.
class InCodeSearches {
 public:
  InCodeSearches(std::string_view text, const BacktickRunIndex* index,
                 std::size_t last_comment_close)
      : text_(text),
        index_(index),
        last_comment_close_(last_comment_close),
        // Only the states are read before they are written: the rest is left unset.
        final_(std::make_unique_for_overwrite<std::uint32_t[]>(text.size() + 1)),
        extra_(std::make_unique_for_overwrite<std::int32_t[]>(text.size() + 1)),
        reach_(std::make_unique_for_overwrite<std::uint32_t[]>(text.size() + 1)),
        state_(text.size() + 1, kUnknown) {
    settle(text.size(), kRanOut, text.size(), 0, 0);
  }

  struct Outcome {
    std::size_t closer = kNoBracket;  // the partner, or none
    std::size_t demand = 0;           // the steps the whole search takes
    std::size_t last_step = 0;        // what its last step costs (0 or 1)
    std::size_t reach = 0;            // the furthest comment end passed over whole, or 0
  };

  // The search from `start` at depth 0; none once the bytes searched for the first time cost more
  // than `budget` steps (the search then needs more than the budget).
  std::optional<Outcome> from(std::size_t start, std::size_t budget) {
    std::size_t work = 0;
    stack_.clear();
    stack_.push_back(static_cast<std::uint32_t>(start));
    while (!stack_.empty()) {
      const std::size_t p = stack_.back();
      if (state_[p] <= kUnclosed) {
        stack_.pop_back();
        continue;
      }
      if (state_[p] == kPending) {
        // A jump or single step whose target is known: done once the target is.
        const std::size_t next = final_[p];
        if (state_[next] > kUnclosed) {
          stack_.push_back(static_cast<std::uint32_t>(next));
          continue;
        }
        follow(p, next, extra_[p], reach_[p]);
        stack_.pop_back();
        continue;
      }
      const char c = text_[p];
      if (c == '[') {
        // The "[" itself is one step, counted on the first visit.
        if (state_[p] == kUnknown) {
          if (++work > budget) return std::nullopt;
          state_[p] = kNested;
        }
        const std::size_t inner = p + 1;
        if (state_[inner] > kUnclosed) {
          stack_.push_back(static_cast<std::uint32_t>(inner));
          continue;
        }
        if (state_[inner] != kFound) {
          follow(p, inner, 0, 0);
          stack_.pop_back();
          continue;
        }
        const std::size_t after = final_[inner] + 1;
        if (state_[after] > kUnclosed) {
          stack_.push_back(static_cast<std::uint32_t>(after));
          continue;
        }
        // The inner search and the rest both count their own extra steps.
        follow(p, after, extra_[inner], reach_[inner]);
        stack_.pop_back();
        continue;
      }
      if (++work > budget) return std::nullopt;
      std::size_t next = p + 1;
      std::int32_t extra = 0;
      std::uint32_t reach = 0;
      if (c == ']') {
        settle(p, kFound, p, 0, 0);
        stack_.pop_back();
        continue;
      }
      if (c == '\\') {
        if (p + 1 < text_.size()) {
          next = p + 2;
          extra = -1;
        }
      } else if (c == '`') {
        const std::size_t r = run_length(text_, p, '`');
        const std::optional<std::size_t> end = code_span_end(text_, p, r, index_);
        if (!end) {
          settle(p, kUnclosed, p, 0, 0);
          stack_.pop_back();
          continue;
        }
        work += *end - p;
        if (work > budget) return std::nullopt;
        next = *end;
        extra = 1;
      } else if (c == '{' && p + 3 < text_.size() && text_[p + 1] == '#' &&
                 last_comment_close_ != std::string_view::npos && last_comment_close_ >= p + 2) {
        const std::size_t end = text_.find("#}", p + 2) + 2;
        work += end - p;
        if (work > budget) return std::nullopt;
        next = end;
        extra = 1;
        reach = static_cast<std::uint32_t>(end);
      }
      if (state_[next] <= kUnclosed) {
        follow(p, next, extra, reach);
        stack_.pop_back();
        continue;
      }
      state_[p] = kPending;
      final_[p] = static_cast<std::uint32_t>(next);
      extra_[p] = extra;
      reach_[p] = reach;
      stack_.push_back(static_cast<std::uint32_t>(next));
    }
    Outcome outcome;
    const std::size_t last = final_[start];
    outcome.closer = state_[start] == kFound ? last : kNoBracket;
    outcome.last_step = state_[start] == kRanOut ? 0 : 1;
    outcome.demand = static_cast<std::size_t>(static_cast<std::int64_t>(last - start) +
                                              extra_[start]) +
                     outcome.last_step;
    outcome.reach = reach_[start];
    return outcome;
  }

 private:
  // Known answers first, so that `state <= kUnclosed` tells a position searched from.
  static constexpr std::uint8_t kFound = 0;
  static constexpr std::uint8_t kRanOut = 1;
  static constexpr std::uint8_t kUnclosed = 2;
  static constexpr std::uint8_t kUnknown = 3;
  static constexpr std::uint8_t kPending = 4;
  static constexpr std::uint8_t kNested = 5;

  void settle(std::size_t p, std::uint8_t state, std::size_t last, std::int32_t extra,
              std::uint32_t reach) {
    state_[p] = state;
    final_[p] = static_cast<std::uint32_t>(last);
    extra_[p] = extra;
    reach_[p] = reach;
  }
  // The search from `p` ends as the one from `next` does, with `extra` steps and `reach` of its
  // own before it.
  void follow(std::size_t p, std::size_t next, std::int32_t extra, std::uint32_t reach) {
    settle(p, state_[next], final_[next], extra + extra_[next], std::max(reach, reach_[next]));
  }

  std::string_view text_;
  const BacktickRunIndex* index_;
  std::size_t last_comment_close_;
  std::unique_ptr<std::uint32_t[]> final_;
  std::unique_ptr<std::int32_t[]> extra_;
  std::unique_ptr<std::uint32_t[]> reach_;
  std::vector<std::uint8_t> state_;
  std::vector<std::uint32_t> stack_;
};

// The partners of the "[" at `entries[k].at` (ascending, inside what the pairing pass of `text`
// took for code spans), or kNoBracket; fills in each entry's reach and cost. The searches share
// one budget of 8 n + 64 steps, spent in text order: the first search that would run out of it
// finds nothing, and neither does any search after it.
std::vector<std::size_t> search_in_code(std::string_view text, const BacktickRunIndex* index,
                                        std::size_t last_comment_close,
                                        std::vector<BracketInCode>& entries) {
  const std::size_t n = text.size();
  std::vector<std::size_t> partners(entries.size(), kNoBracket);
  std::size_t budget = 8 * n + 64;
  bool exhausted = false;
  std::optional<InCodeSearches> searches;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    BracketInCode& entry = entries[k];
    if (exhausted) {
      entry.reach = kNoBracket;
      continue;
    }
    if (entry.at + 1 >= n) continue;
    if (!searches) searches.emplace(text, index, last_comment_close);
    const std::optional<InCodeSearches::Outcome> found = searches->from(entry.at + 1, budget);
    // The search runs out of the budget unless everything before its last step fits in it.
    if (!found || found->demand - found->last_step >= budget) {
      exhausted = true;
      entry.reach = kNoBracket;
      entry.cost = budget;
      budget = 0;
      continue;
    }
    partners[k] = found->closer;
    entry.reach = found->reach;
    entry.cost = found->demand;
    budget -= found->demand;
  }
  return partners;
}

}  // namespace

std::optional<std::size_t> editorial_comment_end(std::string_view text, std::size_t pos) {
  return CommentEnds(text).at(pos);
}

BracketMatches compute_bracket_matches(std::string_view text) {
  const std::size_t n = text.size();
  BracketMatches out;
  out.closers.assign(n, kNoBracket);
  out.enclosing.assign(n + 1, kNoBracket);
  out.counted.assign(n, false);
  out.inside_unit.assign(n, false);
  std::vector<std::size_t> stack;
  std::vector<std::pair<std::size_t, std::size_t>> code_spans;
  std::optional<BacktickRunIndex> index;
  if (text.find('`') != std::string_view::npos) index.emplace(text);
  // The last "#}" decides at once whether a "{#" can still close.
  const std::size_t last_comment_close = text.rfind("#}");

  auto top = [&] { return stack.empty() ? kNoBracket : stack.back(); };
  // [a, b) is one unit of the pass.
  auto fill = [&](std::size_t a, std::size_t b) {
    b = std::min(b, n);
    if (a >= b) return;
    std::fill(out.enclosing.begin() + a, out.enclosing.begin() + b, top());
    std::fill(out.inside_unit.begin() + (a + 1), out.inside_unit.begin() + b, true);
  };

  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '[') {
      out.enclosing[i] = top();
      out.counted[i] = true;
      stack.push_back(i);
      ++i;
    } else if (c == ']') {
      if (stack.empty()) {
        out.enclosing[i] = kNoBracket;
      } else {
        out.closers[stack.back()] = i;
        stack.pop_back();
        out.enclosing[i] = top();
      }
      ++i;
    } else if (c == '\\' && i + 1 < n) {
      fill(i, i + 2);
      i += 2;
    } else if (c == '`') {
      const std::size_t r = run_length(text, i, '`');
      const std::optional<std::size_t> end = code_span_end(text, i, r, &*index);
      if (!end) {
        // An unclosed run is code to the end of the text: nothing opened before it closes.
        fill(i, i + r);
        stack.clear();
        i += r;
      } else {
        code_spans.emplace_back(i + r, *end);
        fill(i, *end);
        i = *end;
      }
    } else if (c == '{' && i + 3 < n && text[i + 1] == '#' &&
               last_comment_close != std::string_view::npos && last_comment_close >= i + 2) {
      const std::size_t end = text.find("#}", i + 2) + 2;
      fill(i, end);
      i = end;
    } else {
      out.enclosing[i] = top();
      ++i;
    }
  }

  // Brackets inside what the pass took for code spans get partners of their own, for the
  // inline scan that reaches them (inside a link destination, for instance).
  for (const auto& [content_start, span_end] : code_spans) {
    for (std::size_t j = content_start; j < span_end; ++j) {
      if (text[j] == '[') out.in_code.emplace_back().at = j;
    }
  }
  if (!out.in_code.empty()) {
    const std::vector<std::size_t> partners =
        search_in_code(text, &*index, last_comment_close, out.in_code);
    for (std::size_t k = 0; k < partners.size(); ++k) {
      if (partners[k] != kNoBracket) out.closers[out.in_code[k].at] = partners[k];
    }
  }
  return out;
}

std::vector<std::size_t> compute_bracket_openers(const std::vector<std::size_t>& closers) {
  std::vector<std::size_t> openers(closers.size(), kNoBracket);
  for (std::size_t i = 0; i < closers.size(); ++i) {
    if (closers[i] != kNoBracket && closers[i] < openers.size()) openers[closers[i]] = i;
  }
  return openers;
}

BracketView BracketView::of(std::string_view text) {
  BracketView view;
  if (text.find('[') == std::string_view::npos) return view;
  view.tables_ = std::make_shared<Tables>();
  view.tables_->text = text;
  view.length_ = text.size();
  view.restore();
  return view;
}

std::size_t BracketView::closer(std::size_t open) const noexcept {
  if (tables_ == nullptr || open >= length_) return kNoBracket;
  const std::vector<std::size_t>& closers = tables_->matches.closers;
  if (offset_ + open >= closers.size()) return kNoBracket;
  std::size_t c = closers[offset_ + open];
  if (!overrides_.empty()) {
    const auto found = std::lower_bound(overrides_.begin(), overrides_.end(),
                                        std::pair{offset_ + open, std::size_t{0}});
    if (found != overrides_.end() && found->first == offset_ + open) c = found->second;
  }
  return c == kNoBracket || c >= offset_ + length_ ? kNoBracket : c - offset_;
}

std::size_t BracketView::opener(std::size_t close) const noexcept {
  if (tables_ == nullptr || close >= length_) return kNoBracket;
  const std::vector<std::size_t>& openers = tables_->openers;
  const std::size_t at = offset_ + close;
  if (at >= openers.size()) return kNoBracket;
  // The last "[" paired with this "]" holds: the one the pass paired, or one inside a code span
  // whose search found it.
  std::size_t o = openers[at];
  if (o != kNoBracket && o < offset_) o = kNoBracket;
  const auto last_with_partner = [&](const std::vector<std::pair<std::size_t, std::size_t>>& by) {
    const auto after = std::lower_bound(by.begin(), by.end(), std::pair{at + 1, std::size_t{0}});
    if (after == by.begin() || std::prev(after)->first != at) return;
    const std::size_t found = std::prev(after)->second;
    if (found >= offset_ && (o == kNoBracket || found > o)) o = found;
  };
  if (searched_again_) {
    last_with_partner(override_partners_);
  } else {
    // The whole's answers, and the few searched again over the window (whose partners in the
    // whole lie past the window's end, so never name this "]").
    last_with_partner(tables_->in_code_by_partner);
    for (const auto& [from, partner] : overrides_) {
      if (partner == at && (o == kNoBracket || from > o)) o = from;
    }
  }
  return o == kNoBracket ? kNoBracket : o - offset_;
}

std::size_t BracketView::enclosing(std::size_t at) const noexcept {
  // Entry n of the tables is none: nothing is open past the end.
  if (tables_ == nullptr || at >= length_) return kNoBracket;
  const std::vector<std::size_t>& enclosing = tables_->matches.enclosing;
  if (offset_ + at >= enclosing.size()) return kNoBracket;
  const std::size_t e = enclosing[offset_ + at];
  return e == kNoBracket || e < offset_ ? kNoBracket : e - offset_;
}

bool BracketView::counted(std::size_t at) const noexcept {
  if (tables_ == nullptr || at >= length_) return false;
  const std::vector<bool>& counted = tables_->matches.counted;
  return offset_ + at < counted.size() && counted[offset_ + at];
}

std::size_t BracketView::paired_opener_around(std::size_t at) {
  // An entry of `paired_around_` not worked out yet.
  constexpr std::size_t kUnknown = kNoBracket - 1;
  if (tables_ == nullptr || at > length_) return kNoBracket;
  if (paired_around_.size() != length_) paired_around_.assign(length_, kUnknown);
  // Out along the chain of enclosing openers to one with a partner, the end of the chain, or
  // one already answered; then every opener passed gets that answer.
  std::size_t open = enclosing(at);
  std::size_t answer = kNoBracket;
  std::size_t passed = open;
  while (open != kNoBracket) {
    if (paired_around_[open] != kUnknown) {
      answer = paired_around_[open];
      break;
    }
    if (closer(open) != kNoBracket) {
      answer = open;
      break;
    }
    open = enclosing(open);
  }
  while (passed != open) {
    paired_around_[passed] = answer;
    passed = enclosing(passed);
  }
  if (open != kNoBracket) paired_around_[open] = answer;
  return answer;
}

namespace {

// The most brackets inside code spans a window checks.
constexpr std::size_t kWindowCodeBrackets = 64;

// The partner search from the "[" at `j` over `cut` alone, as the pairing pass runs it (with
// budget to spare), and what it costs that pass; `last_comment_close` is the cut's last "#}".
// `work` counts the bytes read, and the search gives up past `limit`.
struct CutSearch {
  std::size_t closer = kNoBracket;
  std::size_t cost = 0;
  bool gave_up = false;
};

CutSearch search_in_cut(std::string_view cut, std::size_t j, std::size_t last_comment_close,
                        std::size_t& work, std::size_t limit) {
  CutSearch out;
  const std::size_t n = cut.size();
  if (j + 1 >= n) return out;
  std::size_t depth = 0;
  std::size_t p = j + 1;
  while (p < n) {
    ++out.cost;
    if (++work > limit) {
      out.gave_up = true;
      return out;
    }
    const char b = cut[p];
    if (b == '[') {
      ++depth;
      ++p;
    } else if (b == ']') {
      if (depth == 0) {
        out.closer = p;
        break;
      }
      --depth;
      ++p;
    } else if (b == '\\') {
      p += p + 1 < n ? 2 : 1;
    } else if (b == '`') {
      const std::size_t r = run_length(cut, p, '`');
      const std::optional<std::size_t> close = next_backtick_run_of_length(cut, p + r, r);
      work += (close ? *close + r : n) - p;
      if (!close) break;
      out.cost += *close + r - p;
      p = *close + r;
    } else if (b == '{' && p + 3 < n && cut[p + 1] == '#' &&
               last_comment_close != std::string_view::npos && last_comment_close >= p + 2) {
      const std::size_t end = cut.find("#}", p + 2) + 2;
      work += end - p;
      out.cost += end - p;
      p = end;
    } else {
      ++p;
    }
  }
  if (work > limit) out.gave_up = true;
  return out;
}

}  // namespace

std::optional<BracketView> BracketView::window(std::size_t start, std::size_t length) const {
  if (tables_ == nullptr || length == 0 || start > length_ || length > length_ - start) {
    return std::nullopt;
  }
  const BracketMatches& matches = tables_->matches;
  const std::size_t n = matches.closers.size();
  const std::size_t a = offset_ + start;
  const std::size_t b = a + length;
  // Set aside, or not the tables of this text.
  if (b > n || n != tables_->text.size()) return std::nullopt;
  if (matches.inside_unit[a] || (b < n && matches.inside_unit[b])) return std::nullopt;
  // A backtick run the end cuts short could close a code span that stays open in the whole.
  const std::string_view text = tables_->text;
  if (b < n && text[b - 1] == '`' && text[b] == '`') return std::nullopt;
  // A "[" inside a code span pairs alike when its search passed over no comment reaching past
  // the cut's end; the few that did are searched again over the cut alone, and their answers
  // kept with the window. The cut's own searches must stay within the budget a pass over the cut
  // alone would have. A few are looked at one by one; past that, through the tables built over
  // all of them once.
  const auto by_at = [](const BracketInCode& entry, std::size_t at) { return entry.at < at; };
  const auto first = std::lower_bound(matches.in_code.begin(), matches.in_code.end(), a, by_at);
  const auto last = std::lower_bound(first, matches.in_code.end(), b, by_at);
  const std::string_view cut = text.substr(a, length);
  const std::size_t limit = 8 * length + 64;
  std::size_t work = 0;
  std::optional<std::size_t> cut_comment_close;
  std::vector<std::pair<std::size_t, std::size_t>> overrides;
  // The search from `code` over the cut alone, kept; its cost there, or none when it does not
  // settle the cut (which then has every search inside code spans run again).
  const auto search_again = [&](const BracketInCode& code) -> std::optional<std::size_t> {
    if (code.reach == kNoBracket || overrides.size() >= kWindowCodeBrackets) return std::nullopt;
    if (!cut_comment_close) {
      const std::size_t last_close = cut.rfind("#}");
      work += last_close == std::string_view::npos ? length : length - last_close;
      cut_comment_close = last_close;
    }
    const CutSearch found = search_in_cut(cut, code.at - a, *cut_comment_close, work, limit);
    if (found.gave_up) return std::nullopt;
    overrides.emplace_back(code.at, found.closer == kNoBracket ? kNoBracket : found.closer + a);
    return found.cost;
  };
  // Whether the whole's searches and the few searched again settle every "[" inside a code span
  // of the cut.
  const auto settled = [&]() -> bool {
    std::size_t cost = 0;
    if (last - first <= static_cast<std::ptrdiff_t>(kWindowCodeBrackets)) {
      for (auto code = first; code != last; ++code) {
        if (code->reach == kNoBracket) return false;
        if (code->reach > b) {
          const std::optional<std::size_t> again = search_again(*code);
          if (!again) return false;
          cost += *again;
          continue;
        }
        // A search costs one step per byte it moves on and one per jump, plus its last step: in
        // the cut it moves on no further than the cut's end.
        cost += std::min(code->cost, 2 * (b - code->at) + 1);
      }
    } else {
      tables_->index_code_brackets();
      const std::size_t from = static_cast<std::size_t>(first - matches.in_code.begin());
      const std::size_t to = static_cast<std::size_t>(last - matches.in_code.begin());
      cost = tables_->code_cost_sums[to] - tables_->code_cost_sums[from];
      // The entries whose comment reaches past the cut, found by halving ranges that hold one.
      std::vector<std::pair<std::size_t, std::size_t>> ranges{{from, to}};
      while (!ranges.empty()) {
        const auto [lo, hi] = ranges.back();
        ranges.pop_back();
        if (lo >= hi || tables_->furthest_code_reach(lo, hi) <= b) continue;
        if (hi - lo > 1) {
          const std::size_t mid = lo + (hi - lo) / 2;
          ranges.emplace_back(lo, mid);
          ranges.emplace_back(mid, hi);
          continue;
        }
        const BracketInCode& code = matches.in_code[lo];
        const std::optional<std::size_t> again = search_again(code);
        if (!again) return false;
        cost = cost - code.cost + *again;
      }
      std::sort(overrides.begin(), overrides.end());
    }
    return cost < limit;
  };
  BracketView view;
  // Inside a window whose code spans were searched again over it alone, its searches stand for
  // the whole's: every "[" inside a code span of this cut takes its answer from them, or is
  // searched again over the cut where its search passed over a comment reaching past the cut.
  if (code_searches_) {
    const std::vector<BracketInCode>& own = code_searches_->entries;
    const auto own_first = std::lower_bound(own.begin(), own.end(), a, by_at);
    const auto own_last = std::lower_bound(own_first, own.end(), b, by_at);
    std::size_t cost = 0;
    bool held = true;
    std::vector<std::pair<std::size_t, std::size_t>> taken;
    for (auto code = own_first; held && code != own_last; ++code) {
      if (code->reach == kNoBracket) {
        held = false;
      } else if (code->reach > b) {
        const std::optional<std::size_t> found = search_again(*code);
        held = found.has_value();
        if (held) cost += *found;
      } else {
        cost += std::min(code->cost, 2 * (b - code->at) + 1);
        // A partner at or past the cut's end: the same search over the cut runs out first.
        const std::size_t partner =
            code_searches_->partners[static_cast<std::size_t>(code - own.begin())];
        taken.emplace_back(code->at, partner >= b ? kNoBracket : partner);
      }
    }
    if (held && cost < limit) {
      overrides.insert(overrides.end(), taken.begin(), taken.end());
      std::sort(overrides.begin(), overrides.end());
      for (const auto& [at, partner] : overrides) {
        if (partner != kNoBracket) view.override_partners_.emplace_back(partner, at);
      }
      std::sort(view.override_partners_.begin(), view.override_partners_.end());
      view.searched_again_ = true;
      view.code_searches_ = code_searches_;
      view.tables_ = tables_;
      view.overrides_ = std::move(overrides);
      view.offset_ = a;
      view.length_ = length;
      return view;
    }
    overrides.clear();
    cut_comment_close.reset();
    work = 0;
  }
  if (!settled()) {
    // The searches ran out of their budget in the whole, or may in the cut, whose budget is its
    // own: the pass over the cut alone meets the same units and the same "[" inside code spans
    // (both ends lie between units), so only those searches differ, and they are run again over
    // the cut alone, all of them, as that pass runs them.
    std::vector<BracketInCode> entries;
    entries.reserve(static_cast<std::size_t>(last - first));
    for (auto code = first; code != last; ++code) entries.emplace_back().at = code->at - a;
    std::optional<BacktickRunIndex> index;
    if (!entries.empty()) index.emplace(cut);
    const std::vector<std::size_t> partners =
        search_in_code(cut, index ? &*index : nullptr, cut.rfind("#}"), entries);
    overrides.clear();
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const std::size_t partner = partners[k] == kNoBracket ? kNoBracket : partners[k] + a;
      overrides.emplace_back(entries[k].at + a, partner);
      if (partner != kNoBracket) view.override_partners_.emplace_back(partner, entries[k].at + a);
    }
    std::sort(view.override_partners_.begin(), view.override_partners_.end());
    view.searched_again_ = true;
    auto searches = std::make_shared<CodeSearches>();
    searches->entries.reserve(entries.size());
    searches->partners.reserve(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
      BracketInCode entry = entries[k];
      entry.at += a;
      // No comment passed over (0) and a search cut short by the budget stay as they are.
      if (entry.reach != 0 && entry.reach != kNoBracket) entry.reach += a;
      searches->entries.push_back(entry);
      searches->partners.push_back(partners[k] == kNoBracket ? kNoBracket : partners[k] + a);
    }
    view.code_searches_ = std::move(searches);
  }
  view.tables_ = tables_;
  view.overrides_ = std::move(overrides);
  view.offset_ = a;
  view.length_ = length;
  return view;
}

void BracketView::Tables::index_code_brackets() {
  const std::vector<BracketInCode>& in_code = matches.in_code;
  if (!code_cost_sums.empty() || in_code.empty()) return;
  const std::size_t m = in_code.size();
  code_cost_sums.assign(m + 1, 0);
  std::vector<std::uint32_t> level(m);
  for (std::size_t k = 0; k < m; ++k) {
    code_cost_sums[k + 1] = code_cost_sums[k] + in_code[k].cost;
    level[k] = static_cast<std::uint32_t>(
        std::min<std::size_t>(in_code[k].reach, std::numeric_limits<std::uint32_t>::max()));
  }
  code_reach_max.push_back(std::move(level));
  for (std::size_t width = 1; 2 * width <= m; width *= 2) {
    const std::vector<std::uint32_t>& below = code_reach_max.back();
    std::vector<std::uint32_t> above(m - 2 * width + 1);
    for (std::size_t k = 0; k < above.size(); ++k) {
      above[k] = std::max(below[k], below[k + width]);
    }
    code_reach_max.push_back(std::move(above));
  }
}

std::size_t BracketView::Tables::furthest_code_reach(std::size_t from, std::size_t to) const {
  const std::size_t k = static_cast<std::size_t>(std::bit_width(to - from)) - 1;
  const std::uint32_t furthest =
      std::max(code_reach_max[k][from], code_reach_max[k][to - (std::size_t{1} << k)]);
  return furthest == std::numeric_limits<std::uint32_t>::max() ? kNoBracket : furthest;
}

std::size_t BracketView::tables_text_size() const noexcept {
  return tables_ == nullptr ? 0 : tables_->text.size();
}

void BracketView::set_aside() {
  if (tables_ == nullptr) return;
  tables_->matches = BracketMatches();
  std::vector<std::size_t>().swap(tables_->openers);
  std::vector<std::pair<std::size_t, std::size_t>>().swap(tables_->in_code_by_partner);
  std::vector<std::size_t>().swap(tables_->code_cost_sums);
  std::vector<std::vector<std::uint32_t>>().swap(tables_->code_reach_max);
}

void BracketView::restore() {
  if (tables_ == nullptr || tables_->matches.closers.size() == tables_->text.size()) return;
  tables_->matches = compute_bracket_matches(tables_->text);
  const BracketMatches& matches = tables_->matches;
  std::vector<std::size_t>& openers = tables_->openers;
  openers.assign(matches.closers.size(), kNoBracket);
  for (std::size_t i = 0; i < matches.closers.size(); ++i) {
    if (matches.counted[i] && matches.closers[i] != kNoBracket) openers[matches.closers[i]] = i;
  }
  std::vector<std::pair<std::size_t, std::size_t>>& by_partner = tables_->in_code_by_partner;
  by_partner.clear();
  for (const BracketInCode& code : matches.in_code) {
    if (matches.closers[code.at] != kNoBracket) by_partner.emplace_back(matches.closers[code.at], code.at);
  }
  std::sort(by_partner.begin(), by_partner.end());
}

std::optional<std::pair<std::string, std::size_t>> read_bracketed(std::string_view text,
                                                                  std::size_t pos) {
  const std::size_t n = text.size();
  if (pos + 1 >= n || text[pos] != '[') return std::nullopt;
  CommentEnds comments(text);
  std::size_t depth = 0;
  std::size_t p = pos + 1;
  while (p < n) {
    const char c = text[p];
    if (c == '[') {
      ++depth;
      ++p;
    } else if (c == ']') {
      if (depth == 0) return std::pair{std::string(text.substr(pos + 1, p - pos - 1)), p + 1};
      --depth;
      ++p;
    } else if (c == '\\') {
      p += p + 1 < n ? 2 : 1;
    } else if (c == '`') {
      const std::size_t r = run_length(text, p, '`');
      const std::optional<std::size_t> end = code_span_end(text, p, r, nullptr);
      if (!end) return std::nullopt;
      p = *end;
    } else if (c == '{') {
      const std::optional<std::size_t> end = comments.at(p);
      p = end ? *end : p + 1;
    } else {
      ++p;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> reference_label_close(std::string_view text, std::size_t end,
                                                 std::size_t pos) {
  if (end > text.size()) end = text.size();
  if (pos + 1 >= end || text[pos] != '[') return std::nullopt;
  // Nothing at or after `end` is read, closing backtick runs included.
  text = text.substr(0, end);
  CommentEnds comments(text);
  std::size_t p = pos + 1;
  while (p < end) {
    const char c = text[p];
    if (c == ']') return p;
    if (c == '\\') {
      p += 2;
    } else if (c == '`') {
      const std::size_t r = run_length(text, p, '`');
      const std::optional<std::size_t> close = code_span_end(text, p, r, nullptr);
      if (!close) return std::nullopt;
      p = *close;
    } else if (c == '{') {
      const std::optional<std::size_t> close = comments.at(p);
      p = close ? *close : p + 1;
    } else {
      ++p;
    }
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::size_t>> read_to_first_bracket(std::string_view text,
                                                                         std::size_t pos) {
  if (pos >= text.size() || text[pos] != '[') return std::nullopt;
  const std::size_t close = text.find(']', pos + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(text.substr(pos + 1, close - pos - 1)), close + 1};
}

bool raw_bracket_run_closes(std::string_view s) {
  std::string formatted;
  formatted.reserve(s.size() + 2);
  formatted.push_back('[');
  formatted.append(s);
  formatted.push_back(']');
  const auto read = read_bracketed(formatted, 0);
  return read && read->second == formatted.size();
}

std::optional<std::vector<std::size_t>> structural_bracket_offsets(std::string_view text) {
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos && line.substr(first).starts_with("%%")) {
      return std::nullopt;
    }
    start = end + 1;
  }
  if (text.find("{%") != std::string_view::npos) return std::nullopt;

  std::vector<std::size_t> out;
  const std::size_t n = text.size();
  CommentEnds comments(text);
  std::size_t p = 0;
  while (p < n) {
    const char c = text[p];
    if (c == '[' || c == ']') {
      out.push_back(p);
      ++p;
    } else if (c == '\\') {
      p += p + 1 < n ? 2 : 1;
    } else if (c == '`') {
      const std::size_t r = run_length(text, p, '`');
      const std::optional<std::size_t> end = code_span_end(text, p, r, nullptr);
      if (!end) return std::nullopt;
      p = *end;
    } else if (c == '{' && p + 1 < n && text[p + 1] == '#') {
      const std::optional<std::size_t> end = comments.at(p);
      if (!end) return std::nullopt;
      p = *end;
    } else {
      ++p;
    }
  }
  return out;
}

}  // namespace tovel::parse
