#include "parse/inline/paragraph_pairs.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <unordered_set>

#include "base/chars.h"
#include "base/panic.h"
#include "parse/inline/autolinks.h"
#include "parse/scan/attrs.h"

namespace tovel::parse {

thread_local ParagraphPairsCheck* PARAGRAPH_PAIRS_CHECK = nullptr;

namespace {

constexpr std::string_view kPairBareMarks = "*/=_~";

// The two ways a range table picks.
constexpr auto kMost = [](std::uint32_t a, std::uint32_t b) { return std::max(a, b); };
constexpr auto kLeast = [](std::uint32_t a, std::uint32_t b) { return std::min(a, b); };

// Per level j, the best of the 2^j values from each index (`better` picks), so that any range
// is answered by two lookups.
template <class Better>
std::vector<std::vector<std::uint32_t>> best_of_ranges(std::vector<std::uint32_t> values,
                                                       Better better) {
  std::vector<std::vector<std::uint32_t>> levels;
  const std::size_t n = values.size();
  levels.push_back(std::move(values));
  for (std::size_t width = 1; 2 * width <= n; width *= 2) {
    const std::vector<std::uint32_t>& below = levels.back();
    std::vector<std::uint32_t> level(below.size() - width);
    for (std::size_t k = 0; k < level.size(); ++k) level[k] = better(below[k], below[k + width]);
    levels.push_back(std::move(level));
  }
  return levels;
}

// The best value over [from, to) of a range table, from < to.
template <class Better>
std::uint32_t best_in_range(const std::vector<std::vector<std::uint32_t>>& levels,
                            std::size_t from, std::size_t to, Better better) {
  std::size_t j = 0;
  while ((std::size_t{2} << j) <= to - from) ++j;
  return better(levels[j][from], levels[j][to - (std::size_t{1} << j)]);
}

std::uint32_t clamp_u32(std::size_t v) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(v, 0xFFFFFFFEu));
}

}  // namespace

ParagraphPairs::ParagraphPairs(std::string_view text,
                               const std::vector<std::pair<std::size_t, std::size_t>>& hosts)
    : text_(text), len_(text.size()), code_spans_(text) {
  if (len_ >= kRaw) panic("inline text too long for the paragraph pairs");
  const std::size_t len = len_;
  hosts_ = hosts;
  std::sort(hosts_.begin(), hosts_.end());
  for (std::size_t p = 1; p < len;) {
    const std::size_t at = text.find('}', p);
    if (at == std::string_view::npos) break;
    if (const auto kind = braced_kind(text[at - 1])) closer_lists_[*kind].push_back(at - 1);
    p = at + 1;
  }
  SpanEnds ext(len);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;  // ("]", "[")
  for (const auto& [start, end] : hosts) {
    if (start >= len) continue;
    ext.set(start, end);
    if (text[start] == '[' && end > start + 1 && text[end - 1] == ']') {
      pairs.emplace_back(static_cast<std::uint32_t>(end - 1), static_cast<std::uint32_t>(start));
    }
  }
  std::sort(pairs.begin(), pairs.end());
  std::vector<std::uint32_t> pair_open;
  for (const auto& [close, open] : pairs) {
    pair_close_.push_back(close);
    pair_open.push_back(open);
  }
  if (!pair_open.empty()) {
    pair_open_least_ = best_of_ranges(std::move(pair_open), kLeast);
  }

  const Walk walk = walk_spans(std::move(ext));
  backward_pass(build_steps(walk));
}

ParagraphPairs::Walk ParagraphPairs::walk_spans(SpanEnds ext) {
  const std::string_view text = text_;
  const std::size_t len = len_;
  std::optional<std::size_t> last_brace;
  if (const std::size_t at = text.rfind('}'); at != std::string_view::npos) last_brace = at;
  FirstSeqCache comment_close{"#}"};
  FirstSeqCache inline_comment_close{"%}"};
  std::unordered_map<std::size_t, std::size_t> line_comments;

  // Pass 1: the spans an emphasis search jumps over, as the index's pass finds them; beside
  // them, every decision that looked further than the byte after it, and every stretch the pass
  // jumped over.
  std::vector<std::uint32_t> decision_far;
  std::vector<std::uint32_t> decision_near;
  // `near` is the first position the decision read besides its own: the "[" of a bracket pair
  // it went by, which a range starting after that "[" does not pair.
  const auto decide = [&](std::size_t p, std::size_t far, std::size_t near = kNoPos) {
    if (far <= p + 1 && near >= p) return;
    decision_pos_.push_back(static_cast<std::uint32_t>(p));
    decision_far.push_back(clamp_u32(far));
    decision_near.push_back(static_cast<std::uint32_t>(std::min(near, p)));
  };
  const auto jump = [&](std::size_t from, std::size_t to) {
    if (to > from + 1) jumps_.emplace_back(from, clamp_u32(to));
  };
  std::vector<std::pair<std::size_t, std::size_t>> blocks;
  // The "]" of every bracket pair the pass is inside, and its "[".
  std::vector<std::pair<std::size_t, std::size_t>> bracket_stack;
  std::size_t last_closed = kNoPos;
  std::size_t last_closed_open = kNoPos;
  const auto read_block = [&](std::size_t p) -> std::optional<std::size_t> {
    if (!last_brace) return std::nullopt;
    const auto read = read_attrs_at_with(text, p, last_brace, /*strict=*/true);
    if (!read) return std::nullopt;
    return read->second;
  };
  std::size_t p = 0;
  while (p + 1 < len) {
    while (!bracket_stack.empty() && bracket_stack.back().first <= p) {
      last_closed = bracket_stack.back().first;
      last_closed_open = bracket_stack.back().second;
      bracket_stack.pop_back();
    }
    const char c = text[p];
    if (c != '\\' && ext[p] != kNoPos) {
      if (c == '[') {
        // A pair that runs past a range's end is no pair there, and the range's pass steps on
        // over its "[" just as this one does.
        bracket_stack.emplace_back(ext[p] - 1, p);
        ++p;
      } else {
        const std::size_t to = std::max(ext[p], p + 1);
        decide(p, to);
        jump(p, to);
        p = to;
      }
      continue;
    }
    if (c == '\\') {
      jump(p, p + 2);
      p += 2;
      continue;
    }
    if (c == '`') {
      // A run that nothing closes here closes nothing in a range either, unless a range's end
      // cuts a later run short (refused on its own).
      if (const auto closed = code_spans_.end(p)) {
        const std::size_t e = end_after_raw_format(text, *closed);
        ext.set(p, e);
        decide(p, e);
        jump(p, e);
        p = e;
      } else {
        ++p;
      }
      continue;
    }
    if (c == '{') {
      const char v = text[p + 1];
      std::optional<std::size_t> block;
      std::size_t far = p + 1;
      if (is_ascii_letter(v) || v == '#' || v == '.' || v == ':') {
        // A block that does not read here does not read in a range either: the read goes
        // left to right and fails at the range's end where this one goes on.
        block = read_block(p);
        if (block) {
          blocks.emplace_back(p, *block);
          far = *block;
        }
      }
      if (v == '#' && block && (p == 0 || (last_closed != kNoPos && p == last_closed + 1))) {
        ext.set(p, *block);
        decide(p, far, p == 0 ? kNoPos : last_closed_open);
        jump(p, *block);
        p = *block;
        continue;
      }
      if (v == '#') {
        if (const auto close = comment_close.first(text, p + 2); close && *close > p + 2) {
          ext.set(p, *close + 2);
          decide(p, std::max(far, *close + 2));
          jump(p, *close + 2);
          p = *close + 2;
          continue;
        }
      }
      if (v == '%') {
        if (const auto close = inline_comment_close.first(text, p + 2)) {
          ext.set(p, *close + 2);
          decide(p, std::max(far, *close + 2));
          jump(p, *close + 2);
          p = *close + 2;
          continue;
        }
      }
      if ((is_ascii_letter(v) || v == '.' || v == ':') && block) {
        ext.set(p, *block);
        decide(p, far);
        jump(p, *block);
        p = *block;
        continue;
      }
      decide(p, far);
      const std::size_t to = block ? *block : p + 1;
      jump(p, to);
      p = to;
      continue;
    }
    if (c == '%' && text[p + 1] == '%' &&
        (p == 0 || text[p - 1] == '\n' || text[p - 1] == ' ' ||
         (text[p - 1] == '[' && ext[p - 1] != kNoPos))) {
      std::size_t end = text.find('\n', p + 2);
      if (end == std::string_view::npos) end = len;
      if (!bracket_stack.empty() && bracket_stack.back().first < end) {
        // Ended by the pair the comment stands in: a range holding no "[" of it reads on.
        end = bracket_stack.back().first;
        decide(p, p + 1, bracket_stack.back().second);
      }
      // A comment that runs to a range's end or past it ends the range's pass there as it ends
      // this one beyond; one that ends before ends alike. Only the "[" right before it, when its
      // pair runs past a range's end, makes the range read no comment here.
      if (p > 0 && text[p - 1] == '[') decide(p, ext[p - 1]);
      line_comments[p] = end;
      ext.set(p, end);
      jump(p, std::max(end, p + 1));
      p = std::max(end, p + 1);
      continue;
    }
    if (c == '<') {
      std::size_t q = p + 1;
      while (q < len && !is_blank_byte(text[q]) && text[q] != '<' && text[q] != '>') ++q;
      if (q < len && text[q] == '>') {
        const std::string_view body = text.substr(p + 1, q - p - 1);
        if (is_url_autolink_target(body) || is_email_autolink_target(body)) {
          ext.set(p, q + 1);
          decide(p, q + 1);
          jump(p, q + 1);
          p = q + 1;
          continue;
        }
      }
      ++p;
      continue;
    }
    ++p;
  }
  if (!decision_far.empty()) {
    decision_far_ = best_of_ranges(std::move(decision_far), kMost);
    decision_near_ = best_of_ranges(std::move(decision_near), kLeast);
  }
  return Walk{std::move(ext), std::move(line_comments), std::move(blocks)};
}

std::array<bool, 5> ParagraphPairs::build_steps(const Walk& walk) {
  const std::string_view text = text_;
  const std::size_t len = len_;
  const SpanEnds& ext = walk.ext;
  const auto& line_comments = walk.line_comments;
  const auto& blocks = walk.blocks;
  // Pass 2: where each run of adjacent attribute blocks ends.
  std::unordered_map<std::size_t, std::size_t> block_at;
  for (const auto& [start, end] : blocks) block_at.emplace(start, end);
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    const std::size_t end = it->second;
    const auto next = after_attributes_.find(end);
    after_attributes_[it->first] =
        block_at.contains(end) && next != after_attributes_.end() ? next->second : end;
  }

  // Pass 3: the bare marks that stand right before an attribute block somewhere.
  std::array<bool, 5> flagged{};
  for (const auto& [start, end] : after_attributes_) {
    if (start == 0) continue;
    const std::size_t mark = kPairBareMarks.find(text[start - 1]);
    if (mark != std::string_view::npos) flagged[mark] = true;
  }
  const auto flag_of = [&](char c) -> std::optional<std::size_t> {
    const std::size_t mark = kPairBareMarks.find(c);
    if (c == '\0' || mark == std::string_view::npos || !flagged[mark]) return std::nullopt;
    return mark;
  };

  // Pass 4: bracket closers and opener markers.
  std::vector<bool> bracket_closer(len + 1, false);
  std::unordered_map<std::size_t, std::size_t> bracket_open_at;
  for (std::size_t s = 0; s < len; ++s) {
    if (text[s] == '[' && ext[s] != kNoPos && ext[s] > s + 1 && text[ext[s] - 1] == ']') {
      bracket_closer[ext[s] - 1] = true;
      bracket_open_at[ext[s] - 1] = s;
    }
  }
  std::vector<bool> opener_marker(len + 1, false);
  for (std::size_t q = 0; q < len; ++q) {
    if (text[q] == '\\') {
      ++q;
      continue;
    }
    if (text[q] == '{' && q + 1 < len && braced_kind(text[q + 1])) {
      opener_marker[q + 1] = true;
      ++q;
    }
  }

  // Pass 5: events and their steps.
  DenseBracedClosers& table = table_;
  for (std::size_t q = 0; q < len; ++q) {
    const char c = text[q];
    const bool run_start =
        c == '`' && (q == 0 || text[q - 1] != '`' || (q >= 2 && text[q - 2] == '\\'));
    const bool next_closes = q + 1 < len && text[q + 1] == '}';
    if (run_start || ext[q] != kNoPos || c == '\\' ||
        (c == '{' && q + 1 < len && is_braced_opener_marker(text[q + 1])) || bracket_closer[q] ||
        flag_of(c) || (braced_kind(c) && next_closes)) {
      table.events.push_back(q);
    }
  }
  table.events.push_back(len);
  table.index_positions();
  const std::size_t count = table.events.size();
  steps_.assign(count, EventStep{});
  const auto event_of = [&](std::optional<std::size_t> pos) -> std::uint32_t {
    return pos ? static_cast<std::uint32_t>(table.first_event_at_or_after(*pos)) : kNone;
  };
  const auto make_step = [](Step step, std::size_t kind, std::size_t target, std::size_t land) {
    return EventStep{step, static_cast<std::uint8_t>(kind), static_cast<std::uint32_t>(target),
                     static_cast<std::uint32_t>(land)};
  };
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const std::size_t q = table.events[i];
    const char c = text[q];
    EventStep& s = steps_[i];
    if (bracket_closer[q]) {
      s.step = Step::Stop;
      stop_open_[i] = static_cast<std::uint32_t>(bracket_open_at[q]);
    } else if (const auto comment = c == '%' ? line_comments.find(q) : line_comments.end();
               comment != line_comments.end()) {
      s = make_step(Step::LineComment, 0, table.first_event_at_or_after(comment->second),
                    comment->second);
    } else if (ext[q] != kNoPos) {
      std::size_t target = std::max(ext[q], q + 1);
      if ((c == '(' || c == '<' || c == '[' || c == '`') && target > 0) target = attrs_end(target);
      s = make_step(Step::Jump, 0, table.first_event_at_or_after(target), target);
    } else if (c == '\\') {
      const std::size_t target = std::min(q + 2, len);
      s = make_step(Step::Jump, 0, table.first_event_at_or_after(target), target);
    } else if (c == '`') {
      if (const auto closed = code_spans_.end(q)) {
        const std::size_t target = attrs_end(end_after_raw_format(text, *closed));
        s = make_step(Step::Jump, 0, table.first_event_at_or_after(target), target);
      } else {
        s.step = Step::Raw;
        std::array<std::uint32_t, 10> entries;
        for (std::size_t k = 0; k < 10; ++k) entries[k] = event_of(raw_close(q, k));
        raw_events_.emplace(i, entries);
      }
    } else if (c == '{' && q + 1 < len && is_braced_opener_marker(text[q + 1])) {
      s = make_step(Step::Opener, *braced_kind(text[q + 1]), table.first_event_at_or_after(q + 2),
                    q + 2);
    } else if (opener_marker[q]) {
      s.step = Step::Plain;
    } else if (const auto kind = braced_kind(c); kind && q + 1 < len && text[q + 1] == '}') {
      s = make_step(Step::Closer, *kind, 0, 0);
    } else {
      s.step = Step::Plain;
    }
  }
  return flagged;
}

void ParagraphPairs::backward_pass(const std::array<bool, 5>& flagged) {
  const std::string_view text = text_;
  const std::size_t len = len_;
  DenseBracedClosers& table = table_;
  const std::size_t count = table.events.size();
  const auto flag_of = [&](char c) -> std::optional<std::size_t> {
    const std::size_t mark = kPairBareMarks.find(c);
    if (c == '\0' || mark == std::string_view::npos || !flagged[mark]) return std::nullopt;
    return mark;
  };
  const auto event_of = [&](std::optional<std::size_t> pos) -> std::uint32_t {
    return pos ? static_cast<std::uint32_t>(table.first_event_at_or_after(*pos)) : kNone;
  };

  // Pass 6: the backward pass of the index's emphasis pass, and beside each entry how far it
  // looked.
  std::array<bool, 10> active{};
  for (std::size_t k = 0; k < 10; ++k) {
    if (closer_lists_[k].empty() || kBracedMarkers[k] == '#') continue;
    active[k] = true;
    table.tables[k].assign(count, kNone);
    hi_[k].assign(count, 0);
  }
  std::array<std::vector<std::uint32_t>, 5> bare;
  for (std::size_t m = 0; m < 5; ++m) {
    if (flagged[m]) bare[m].assign(count, kNone);
  }
  bends_.assign(count, false);
  const std::uint32_t whole = static_cast<std::uint32_t>(len);
  for (std::size_t i = count; i-- > 0;) {
    const EventStep& s = steps_[i];
    const std::size_t q = table.events[i];
    if (s.step == Step::Sentinel) {
      for (std::size_t k = 0; k < 10; ++k) {
        if (active[k]) hi_[k][i] = whole;
      }
      continue;
    }
    const char c = text[q];

    std::optional<std::size_t> skip_event;
    std::size_t skip_land = 0;
    if (s.step == Step::Opener && active[s.kind]) {
      std::uint32_t inner = table.tables[s.kind][s.target];
      if (inner != kNone && (inner & kRaw) != 0) {
        const auto raw = raw_events_.find(inner & ~kRaw);
        if (raw == raw_events_.end()) panic("raw-marked closer entry names no backtick run");
        inner = raw->second[s.kind];
      }
      if (inner != kNone && table.events[inner] >= q + 2) {
        skip_land = attrs_end(table.events[inner] + 2);
        skip_event = table.first_event_at_or_after(skip_land);
        resolved_[i] = Resolved{static_cast<std::uint32_t>(table.events[inner]),
                                static_cast<std::uint32_t>(skip_land),
                                static_cast<std::uint32_t>(*skip_event)};
      }
    }

    std::optional<std::pair<std::size_t, std::size_t>> bare_span;
    if (const auto mark = flag_of(c); mark && q + 1 < len) {
      const char next = text[q + 1];
      const char before = q > 0 ? text[q - 1] : '\0';
      bool candidate = !is_blank_byte(next) && next != c;
      if (q > 0 && (before == c || before == '_' || is_ascii_alnum(before))) candidate = false;
      if ((c == '/' || c == '_') && before == '/') candidate = false;
      if (c == '=' && next == '>') candidate = false;
      if (candidate) {
        bends_[i] = true;
        const std::uint32_t closer = bare[*mark][i + 1];
        if (closer != kNone) {
          const std::size_t cq = table.events[closer];
          const std::size_t end = attrs_end(cq + 1);
          if (end > cq + 1) bare_span = std::pair{cq, end};
        }
      }
    }

    for (std::size_t k = 0; k < 10; ++k) {
      if (!active[k]) continue;
      std::vector<std::uint32_t>& column = table.tables[k];
      std::vector<std::uint32_t>& reach = hi_[k];
      std::uint32_t entry = kNone;
      std::size_t looked = q;
      switch (s.step) {
        case Step::Stop:
        case Step::Sentinel:
          break;
        case Step::LineComment: {
          const auto raw = raw_close(q, k);
          if (raw && *raw < s.land) {
            entry = event_of(raw);
            looked = *raw + 1;
          } else {
            entry = column[s.target];
            looked = std::max<std::size_t>(s.land, reach[s.target]);
          }
          break;
        }
        case Step::Jump:
          entry = column[s.target];
          looked = std::max<std::size_t>(s.land, reach[s.target]);
          break;
        case Step::Raw: {
          const std::uint32_t raw = raw_events_[i][k];
          entry = raw == kNone ? kNone : static_cast<std::uint32_t>(i) | kRaw;
          // A marker that closes nowhere after the run here closes nowhere in a range.
          looked = raw == kNone ? q + 1 : table.events[raw] + 1;
          break;
        }
        case Step::Opener: {
          const char opener = kBracedMarkers[s.kind];
          const bool own_plain = (opener == '+' || opener == '-') && s.kind == k;
          const std::size_t asked = active[s.kind] ? hi_[s.kind][s.target] : q + 1;
          if (skip_event && !own_plain) {
            entry = column[*skip_event];
            looked = std::max({asked, skip_land, static_cast<std::size_t>(reach[*skip_event])});
          } else {
            entry = column[i + 1];
            looked = std::max<std::size_t>(asked, reach[i + 1]);
          }
          break;
        }
        case Step::Closer:
          if (s.kind == k) {
            entry = static_cast<std::uint32_t>(i);
            looked = q + 1;
          } else {
            entry = column[i + 1];
            looked = std::max<std::size_t>(q + 1, reach[i + 1]);
          }
          break;
        case Step::Plain:
          entry = column[i + 1];
          looked = std::max<std::size_t>(q + 1, reach[i + 1]);
          break;
      }
      if (bends_[i] && (s.step == Step::Closer || s.step == Step::Plain) &&
          kBracedMarkers[k] != c) {
        if (bare_span) {
          const bool before_closer =
              entry != kNone && table.events[entry & ~kRaw] < bare_span->first;
          if (!before_closer) entry = column[table.first_event_at_or_after(bare_span->second)];
        }
        // The bare mark's own search is not kept: answers through it are never lent.
        looked = len;
      }
      column[i] = entry;
      reach[i] = clamp_u32(looked);
    }

    for (std::size_t m = 0; m < 5; ++m) {
      if (!flagged[m]) continue;
      std::uint32_t entry = kNone;
      switch (s.step) {
        case Step::Stop:
        case Step::Raw:
        case Step::Sentinel:
          break;
        case Step::LineComment:
        case Step::Jump:
          entry = bare[m][s.target];
          break;
        default:
          if (s.step == Step::Opener && skip_event) {
            entry = bare[m][*skip_event];
          } else if (c == kPairBareMarks[m] && q > 0 && !is_blank_byte(text[q - 1]) &&
                     (q + 1 >= len || !is_ascii_alnum(text[q + 1]))) {
            entry = static_cast<std::uint32_t>(i);
          } else {
            entry = bare[m][i + 1];
          }
          break;
      }
      bare[m][i] = entry;
    }
  }
}

std::size_t ParagraphPairs::hosts_unlike(
    std::size_t start, std::size_t length,
    const std::vector<std::pair<std::size_t, std::size_t>>& hosts, std::size_t* first) const {
  std::vector<std::pair<std::size_t, std::size_t>> theirs;
  for (const auto& [from, to] : hosts) {
    if (from < length) theirs.emplace_back(from + start, to + start);
  }
  std::sort(theirs.begin(), theirs.end());
  std::vector<std::pair<std::size_t, std::size_t>> mine;
  const std::size_t end = start + length;
  for (auto it = std::lower_bound(hosts_.begin(), hosts_.end(),
                                  std::pair<std::size_t, std::size_t>{start, 0});
       it != hosts_.end() && it->first < end; ++it) {
    if (it->second <= end) mine.push_back(*it);
  }
  std::vector<std::pair<std::size_t, std::size_t>> either;
  std::set_symmetric_difference(mine.begin(), mine.end(), theirs.begin(), theirs.end(),
                                std::back_inserter(either));
  // Sorted by start: the first span of the difference starts first.
  if (first != nullptr) *first = either.empty() ? kNoPos : either.front().first;
  return either.size();
}

std::optional<std::size_t> ParagraphPairs::raw_close(std::size_t start, std::size_t kind) const {
  const auto& list = closer_lists_[kind];
  const auto found = std::lower_bound(list.begin(), list.end(), start);
  if (found == list.end()) return std::nullopt;
  return *found;
}

std::size_t ParagraphPairs::attrs_end(std::size_t at) const {
  const auto found = after_attributes_.find(at);
  return found == after_attributes_.end() ? at : found->second;
}

ParagraphPairs::Answer ParagraphPairs::answer_at(std::size_t event, std::size_t kind) const {
  const std::vector<std::uint32_t>& column = table_.tables[kind];
  if (column.empty() || event >= column.size()) return {};
  const std::uint32_t entry = column[event];
  if (entry == kNone) return {};
  const std::size_t pos = table_.events[entry & ~kRaw];
  if ((entry & kRaw) == 0) return Answer{pos, false, 0};
  return Answer{raw_close(pos, kind), true, pos};
}

ParagraphPairs::Answer ParagraphPairs::close(std::size_t opener, char marker) const {
  const std::optional<std::size_t> kind = braced_kind(marker);
  if (!kind) return {};
  Answer answer = answer_at(table_.first_event_at_or_after(opener + 2), *kind);
  if (!answer.closer) answer = Answer{};
  return answer;
}

std::optional<ParagraphPairs::Refusal> ParagraphPairs::range_refusal(std::size_t start,
                                                                     std::size_t length) const {
  const std::string_view t = text_;
  const std::size_t end = start + length;
  if (start > 0) {
    // The range's pass starts fresh at its start: the paragraph's must stand there too, and
    // decide there as a pass at the text's start does.
    if (jump_end_around(start) != start) return Refusal::StartInside;
    if (t[start - 1] == '\\') return Refusal::Start;
    if (start + 1 < t.size() && ((t[start] == '{' && t[start + 1] == '#') ||
                                 (t[start] == '%' && t[start + 1] == '%'))) {
      return Refusal::Start;
    }
    if (t[start] == '`' && t[start - 1] == '`') return Refusal::Start;
    if (t[start] == '[' && t[start - 1] == '^') return Refusal::Start;
  }
  if (end < t.size() && end > 0 && t[end - 1] == '`' && t[end] == '`') return Refusal::CutBacktick;
  return std::nullopt;
}

std::size_t ParagraphPairs::jump_end_around(std::size_t start) const {
  const auto inside =
      std::upper_bound(jumps_.begin(), jumps_.end(), start,
                       [](std::size_t pos, const auto& jump) { return pos < jump.first; });
  if (inside != jumps_.begin() && std::prev(inside)->first < start &&
      std::prev(inside)->second > start) {
    return std::prev(inside)->second;
  }
  return start;
}

bool ParagraphPairs::crosses_start(std::size_t start, std::size_t end) const {
  // A pair whose "]" lies in the range and whose "[" lies before it.
  const auto first = std::lower_bound(pair_close_.begin(), pair_close_.end(), start);
  const auto last = std::lower_bound(first, pair_close_.end(), end);
  if (first != last) {
    const std::size_t from = static_cast<std::size_t>(first - pair_close_.begin());
    const std::size_t to = static_cast<std::size_t>(last - pair_close_.begin());
    if (best_in_range(pair_open_least_, from, to, kLeast) < start) return true;
  }
  return false;
}

std::size_t ParagraphPairs::first_decision_past(std::size_t start, std::size_t end) const {
  // The range's pass decides only while a byte follows: at positions up to end - 2.
  if (end < 2 || decision_pos_.empty()) return end;
  const auto lo = std::lower_bound(decision_pos_.begin(), decision_pos_.end(), start);
  const auto hi = std::upper_bound(lo, decision_pos_.end(), end - 2);
  std::size_t from = static_cast<std::size_t>(lo - decision_pos_.begin());
  const std::size_t to = static_cast<std::size_t>(hi - decision_pos_.begin());
  // Whether a decision of [a, b) looked past the end or before the start.
  const auto outside = [&](std::size_t a, std::size_t b) {
    return best_in_range(decision_far_, a, b, kMost) > end ||
           best_in_range(decision_near_, a, b, kLeast) < start;
  };
  if (from >= to || !outside(from, to)) return end;
  // The first decision of [from, to) that looked outside the range, by halving.
  std::size_t upto = to;
  while (upto - from > 1) {
    const std::size_t mid = from + (upto - from) / 2;
    if (outside(from, mid)) {
      upto = mid;
    } else {
      from = mid;
    }
  }
  return decision_pos_[from];
}

std::expected<ParagraphPairs::Answer, ParagraphPairs::Refusal> ParagraphPairs::close_in(
    std::size_t start, std::size_t length, std::size_t opener, char marker,
    std::size_t unlike_from) const {
  const std::size_t end = start + length;
  const std::optional<std::size_t> kind = braced_kind(marker);
  if (!kind || table_.tables[*kind].empty()) return Answer{};
  // A search from the range's last byte on finds nothing there.
  const std::size_t from = start + opener + 2;
  if (from + 1 >= end) return Answer{};
  const std::size_t event = table_.first_event_at_or_after(from);
  const std::size_t looked = hi_[*kind][event];
  if (looked + 1 > end) return std::unexpected(Refusal::LooksPast);
  // A pair that runs into the range from before it stops the paragraph's searches at its "]",
  // not the range's.
  if (crosses_start(start, end)) return std::unexpected(Refusal::CrossesStart);
  const std::size_t differs = first_decision_past(start, end);
  if (looked >= differs && differs <= unlike_from) return std::unexpected(Refusal::PassDiffers);
  if (looked >= unlike_from) return std::unexpected(Refusal::CutUnit);
  Answer answer = answer_at(event, *kind);
  if (!answer.closer) return Answer{};
  *answer.closer -= start;
  answer.raw_pos = answer.raw ? answer.raw_pos - start : 0;
  return answer;
}

std::expected<ParagraphPairs::Answer, ParagraphPairs::Refusal> ParagraphPairs::range_answer(
    std::size_t event, std::size_t kind, std::size_t start, std::size_t end,
    std::size_t limit, std::size_t unlike_from, const ParagraphPairs* tail, std::size_t tail_from,
    std::size_t from) const {
  // The range's backward pass, worked out on demand over the paragraph's steps: each step the
  // search takes is the range's own as long as its decision stands before `limit` and before
  // the first host span the range pairs otherwise, and what it jumps over ends inside the
  // range; a search that reaches the range's last byte ends there without a closer. Before that
  // host span every step reads the same spans as the paragraph's: a span of either that starts
  // earlier is in both, with the same end. From where the range pairs the rest of its text
  // itself (`tail`), that pairing answers. An opener's resolution is the range's answer for its
  // marker, which may be none where the paragraph's closes past the end: the opener is then
  // plain there.
  struct Found {
    std::uint32_t closer = kNone;
    std::uint32_t raw_pos = kNone;
  };
  const auto key = [](std::size_t k, std::size_t i) {
    return (static_cast<std::uint64_t>(k) << 32) | i;
  };
  std::unordered_map<std::uint64_t, Found> known;
  // Each frame follows one search along its events; the events it passed share its answer.
  // `from` is where the search goes on, at or before its event `at`: a region the range pairs
  // itself may hold events of its own between the two.
  struct Frame {
    std::size_t kind;
    std::size_t at;
    std::vector<std::size_t> passed;
    std::size_t from;
  };
  std::vector<Frame> frames;
  frames.push_back(Frame{kind, event, {}, from});
  const auto step_on = [&](Frame& frame, std::size_t q) {
    ++frame.at;
    frame.from = q + 1;
  };
  const auto go_to = [&](Frame& frame, std::size_t event_at, std::size_t land) {
    frame.at = event_at;
    frame.from = land;
  };
  const auto restricted = [&](std::optional<std::size_t> closer, std::uint32_t raw_pos) {
    if (!closer || *closer + 2 > end) return Found{};
    return Found{static_cast<std::uint32_t>(*closer), raw_pos};
  };
  while (true) {
    Frame& frame = frames.back();
    const std::size_t k = frame.kind;
    std::optional<Found> found;
    bool asked = false;
    while (!found) {
      const std::size_t i = frame.at;
      const std::size_t q = table_.events[i];
      if (q + 1 >= end) {
        found = Found{};
        break;
      }
      if (tail != nullptr && q >= tail_from && limit >= tail_from) {
        // From where the range's own pass over the rest of it starts, that pass answers: the
        // search from here is that pass's search from where it goes on.
        const std::size_t at = std::max(frame.from, tail_from) - tail_from;
        const Answer rest = tail->answer_at(tail->table_.first_event_at_or_after(at), k);
        found = Found{};
        if (rest.closer) {
          found = Found{static_cast<std::uint32_t>(*rest.closer + tail_from),
                        rest.raw ? static_cast<std::uint32_t>(rest.raw_pos + tail_from) : kNone};
        }
        break;
      }
      if (const auto hit = known.find(key(k, i)); hit != known.end()) {
        found = hit->second;
        break;
      }
      if (q >= limit && limit <= unlike_from) return std::unexpected(Refusal::PassDiffers);
      if (q >= unlike_from) return std::unexpected(Refusal::CutUnit);
      const EventStep& s = steps_[i];
      if (bends_[i] && (s.step == Step::Closer || s.step == Step::Plain) &&
          kBracedMarkers[k] != text_[q]) {
        return std::unexpected(Refusal::BareSpan);
      }
      frame.passed.push_back(i);
      switch (s.step) {
        case Step::Stop:
          // The "]" of a pair whose "[" lies before the range is no pair's there.
          if (stop_open_.at(i) < start) {
            step_on(frame, q);
          } else {
            found = Found{};
          }
          break;
        case Step::Sentinel:
          found = Found{};
          break;
        case Step::Raw: {
          const std::uint32_t raw = raw_events_.at(i)[k];
          found = raw == kNone ? Found{}
                               : restricted(table_.events[raw], static_cast<std::uint32_t>(q));
          break;
        }
        case Step::LineComment: {
          // A comment that runs to the range's end or past it ends the range's search there.
          const auto raw = raw_close(q, k);
          if (raw && *raw < s.land) {
            found = restricted(raw, kNone);
          } else if (s.land >= end) {
            found = Found{};
          } else {
            go_to(frame, s.target, s.land);
          }
          break;
        }
        case Step::Jump:
          if (s.land > end) return std::unexpected(Refusal::CrossesEnd);
          // Attribute blocks past the first difference are the range's own to read: a jump that
          // lands there through them is not taken from the paragraph's.
          if (tail != nullptr && s.land > tail_from) return std::unexpected(Refusal::CutUnit);
          go_to(frame, s.target, s.land);
          break;
        case Step::Closer:
          if (s.kind == k) {
            found = Found{static_cast<std::uint32_t>(q), kNone};
          } else {
            step_on(frame, q);
          }
          break;
        case Step::Plain:
          step_on(frame, q);
          break;
        case Step::Opener: {
          if (table_.tables[s.kind].empty()) {
            step_on(frame, q);
            break;
          }
          const auto inner = known.find(key(s.kind, s.target));
          if (inner == known.end()) {
            // The nested search first; this step is taken again once it is known.
            frame.passed.pop_back();
            asked = true;
            break;
          }
          const char opener = kBracedMarkers[s.kind];
          const bool own_plain = (opener == '+' || opener == '-') && s.kind == k;
          const std::uint32_t closer = inner->second.closer;
          if (closer == kNone || closer < q + 2 || own_plain) {
            step_on(frame, q);
            break;
          }
          // The attribute blocks after a closer the range's own pairing found are that
          // pairing's.
          const std::size_t land =
              tail != nullptr && closer + 2 >= tail_from
                  ? tail->attrs_end(closer + 2 - tail_from) + tail_from
                  : attrs_end(closer + 2);
          if (land > end) return std::unexpected(Refusal::CrossesEnd);
          go_to(frame, table_.first_event_at_or_after(land), land);
          break;
        }
      }
      if (asked) break;
    }
    if (asked) {
      const EventStep& s = steps_[frame.at];
      frames.push_back(Frame{s.kind, s.target, {}, s.land});
      continue;
    }
    for (const std::size_t i : frame.passed) known[key(k, i)] = *found;
    frames.pop_back();
    if (frames.empty()) {
      Answer answer;
      if (found->closer != kNone) {
        answer.closer = found->closer;
        answer.raw = found->raw_pos != kNone;
        answer.raw_pos = answer.raw ? found->raw_pos : 0;
      }
      return answer;
    }
    // The frame below waits on this search at its opener: the search's first event is known now,
    // also when the search passed no event of its own (it started at the range's end).
    known.emplace(key(k, steps_[frames.back().at].target), *found);
  }
}

std::expected<ParagraphPairs::Answer, ParagraphPairs::Refusal> ParagraphPairs::close_in_followed(
    std::size_t start, std::size_t length, std::size_t opener, char marker,
    std::size_t unlike_from, const ParagraphPairs* tail, std::size_t tail_from) const {
  const std::size_t end = start + length;
  const std::optional<std::size_t> kind = braced_kind(marker);
  if (!kind || table_.tables[*kind].empty()) return Answer{};
  const std::size_t from = start + opener + 2;
  if (from + 1 >= end) return Answer{};
  const std::size_t event = table_.first_event_at_or_after(from);
  auto answer = range_answer(event, *kind, start, end, first_decision_past(start, end),
                             unlike_from, tail, tail_from, from);
  if (!answer || !answer->closer) return answer;
  *answer->closer -= start;
  answer->raw_pos = answer->raw ? answer->raw_pos - start : 0;
  return answer;
}

namespace {

// Whether two answers agree for the caller: only an answer that finds a closer carries its raw
// mark on.
bool same_answer(const ParagraphPairs::Answer& own, const ParagraphPairs::Answer& theirs) {
  if (own.closer != theirs.closer) return false;
  if (!own.closer) return true;
  return own.raw == theirs.raw && (!own.raw || own.raw_pos == theirs.raw_pos);
}

}  // namespace

void ParagraphPairsCheck::compare(const ParagraphSlice& slice, bool whole, std::size_t opener,
                                  char marker, const ParagraphPairs::Answer& own) {
  const ParagraphPairs& pairs = *slice.pairs;
  const std::size_t start = slice.start;
  const std::size_t length = slice.length;
  const auto same = [&](const ParagraphPairs::Answer& theirs) { return same_answer(own, theirs); };
  const auto note = [&](const ParagraphPairs::Answer& theirs, const char* rule) {
    if (differences.size() >= 16) return;
    differences.push_back(
        Difference{std::string(pairs.text()), start, length, opener, marker, own, theirs, rule});
  };
  if (whole) {
    ++this->whole;
    const ParagraphPairs::Answer theirs = pairs.close(opener, marker);
    if (!same(theirs)) {
      ++whole_differ;
      note(theirs, "whole");
    }
    return;
  }
  ++nested;
  const auto fast = pairs.close_in(start, length, opener, marker, slice.unlike_from);
  const auto followed = pairs.close_in_followed(start, length, opener, marker, slice.unlike_from,
                                                slice.tail.get(), slice.tail_from);
  if (fast) {
    ++by_reach;
    if (!same(*fast)) {
      ++nested_differ;
      note(*fast, "reach");
      return;
    }
  }
  if (followed) {
    if (!fast) ++by_following;
    if (!same(*followed)) {
      ++nested_differ;
      note(*followed, "range pass");
    }
    return;
  }
  if (!fast) ++refused[static_cast<std::size_t>(followed.error())];
}

void ParagraphPairsCheck::compare_borrowed(const ParagraphSlice& lender, std::size_t offset,
                                           std::size_t length, std::size_t opener, char marker,
                                           const ParagraphPairs::Answer& own) {
  ++borrowed;
  const ParagraphPairs& pairs = *lender.pairs;
  const bool whole = lender.start == 0 && lender.length == pairs.text().size();
  std::expected<ParagraphPairs::Answer, ParagraphPairs::Refusal> lent;
  const char* rule = "borrowed whole";
  if (whole) {
    ++borrowed_from_table;
    lent = pairs.close(opener + offset, marker);
  } else {
    ++nested;
    lent = pairs.close_in(lender.start, lender.length, opener + offset, marker,
                          lender.unlike_from);
    rule = "borrowed reach";
    if (lent) {
      ++by_reach;
    } else {
      rule = "borrowed range pass";
      lent = pairs.close_in_followed(lender.start, lender.length, opener + offset, marker,
                                     lender.unlike_from, lender.tail.get(), lender.tail_from);
      if (!lent) {
        ++refused[static_cast<std::size_t>(lent.error())];
        return;
      }
      ++by_following;
    }
  }
  // The lender's answer, with a closer outside the borrowing run read as none.
  ParagraphPairs::Answer theirs;
  if (lent->closer && *lent->closer >= offset && *lent->closer + 2 <= offset + length) {
    theirs.closer = *lent->closer - offset;
    theirs.raw = lent->raw && lent->raw_pos >= offset && lent->raw_pos - offset < length;
    theirs.raw_pos = lent->raw_pos - offset;
  }
  if (!same_answer(own, theirs)) {
    ++(whole ? whole_differ : nested_differ);
    if (differences.size() < 16) {
      differences.push_back(Difference{std::string(pairs.text()), lender.start + offset, length,
                                       opener, marker, own, theirs, rule});
    }
  }
}

}  // namespace tovel::parse
