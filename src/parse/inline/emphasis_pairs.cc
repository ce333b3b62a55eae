// The emphasis pairing pass of the braced-closer index: one forward pass for the spans an
// emphasis search jumps over, one backward pass over the text's events for the closers of
// every braced emphasis opener at once and for the bare emphasis spans that carry attribute
// blocks.
#include <algorithm>

#include "base/chars.h"
#include "base/panic.h"
#include "parse/inline/autolinks.h"
#include "parse/inline/braced_closers.h"
#include "parse/scan/attrs.h"

namespace tovel::parse {

namespace {

constexpr std::string_view kBareMarks = "*/=_~";

// Per byte, whether the forward pass acts on it outside a host span: every other byte only
// moves the pass on, so it passes over runs of them at once.
constexpr std::array<bool, 256> kSpanStarts = [] {
  std::array<bool, 256> starts{};
  for (const char c : std::string_view("\\`{%<")) starts[static_cast<unsigned char>(c)] = true;
  return starts;
}();

// Per byte, whether it may be an event of the pass outside a host span: a backtick, a backslash,
// an opener's "{", a bracket closer's "]", or a closer marker (every bare mark is one).
constexpr std::array<bool, 256> kMayBeEvent = [] {
  std::array<bool, 256> events{};
  for (const char c : std::string_view("`\\{]+-~#/*_^,=")) {
    events[static_cast<unsigned char>(c)] = true;
  }
  return events;
}();

// The first position from `p` on, before `end`, whose byte `stops` names or where a span of
// `spans` starts, or `end`. Kept out of line: inside the long pass the loop's state would live on
// the stack.
[[gnu::noinline]] std::size_t next_stop(std::string_view text, const SpanEnds& spans, std::size_t p,
                                        std::size_t end, const std::array<bool, 256>& stops) {
  if (!spans.any()) {
    while (p < end && !stops[static_cast<unsigned char>(text[p])]) ++p;
    return p;
  }
  while (p < end && !stops[static_cast<unsigned char>(text[p])] && spans[p] == kNoPos) ++p;
  return p;
}

}  // namespace

bool is_plain_for_pairs(std::string_view text) noexcept {
  for (std::size_t p = 0; p < text.size(); ++p) {
    switch (text[p]) {
      case '[':
      case ']':
      case '`':
      case '\\':
      case '%':
      case '<':
      case '(':
        return false;
      case '{':
        if (p + 1 < text.size()) {
          const char v = text[p + 1];
          if (is_ascii_letter(v) || v == '#' || v == '.' || v == ':') return false;
        }
        break;
      default:
        break;
    }
  }
  return true;
}

void BracedClosers::build_emphasis_pairs(std::string_view text) {
  if (emphasis_) return;
  require_hosts();
  close_calls_ = std::max<std::size_t>(close_calls_, 2);
  const std::size_t len = text.size();
  const CodeSpanIndex& spans = code_spans(text);
  build_closer_lists(text);

  std::optional<std::size_t> last_brace;
  if (const std::size_t at = text.rfind('}'); at != std::string_view::npos) last_brace = at;
  FirstSeqCache comment_close{"#}"};
  FirstSeqCache inline_comment_close{"%}"};

  // Pass 1: the spans an emphasis search jumps over.
  SpanEnds ext = host_end_;
  std::vector<std::pair<std::size_t, std::size_t>> blocks;
  std::vector<std::size_t> bracket_stack;
  std::size_t last_closed = kNoPos;
  const auto read_block = [&](std::size_t p) -> std::optional<std::size_t> {
    if (!last_brace) return std::nullopt;
    const auto read = read_attrs_at_with(text, p, last_brace, /*strict=*/true);
    if (!read) return std::nullopt;
    return read->second;
  };
  std::size_t p = 0;
  while (p + 1 < len) {
    while (!bracket_stack.empty() && bracket_stack.back() <= p) {
      last_closed = bracket_stack.back();
      bracket_stack.pop_back();
    }
    const char c = text[p];
    if (c != '\\' && ext[p] != kNoPos) {
      if (c == '[') {
        bracket_stack.push_back(ext[p] - 1);
        ++p;
      } else {
        p = std::max(ext[p], p + 1);
      }
      continue;
    }
    if (c == '\\') {
      p += 2;
      continue;
    }
    if (c == '`') {
      if (const auto closed = spans.end(p)) {
        const std::size_t e = end_after_raw_format(text, *closed);
        ext.set(p, e);
        p = e;
      } else {
        ++p;
      }
      continue;
    }
    if (c == '{') {
      const char v = text[p + 1];
      std::optional<std::size_t> block;
      if (is_ascii_letter(v) || v == '#' || v == '.' || v == ':') {
        block = read_block(p);
        if (block) blocks.emplace_back(p, *block);
      }
      if (v == '#' && block && (p == 0 || (last_closed != kNoPos && p == last_closed + 1))) {
        ext.set(p, *block);
        p = *block;
        continue;
      }
      if (v == '#') {
        if (const auto close = comment_close.first(text, p + 2); close && *close > p + 2) {
          ext.set(p, *close + 2);
          p = *close + 2;
          continue;
        }
      }
      if (v == '%') {
        if (const auto close = inline_comment_close.first(text, p + 2)) {
          ext.set(p, *close + 2);
          p = *close + 2;
          continue;
        }
      }
      if ((is_ascii_letter(v) || v == '.' || v == ':') && block) {
        ext.set(p, *block);
        p = *block;
        continue;
      }
      p = block ? *block : p + 1;
      continue;
    }
    if (c == '%' && text[p + 1] == '%' &&
        (p == 0 || text[p - 1] == '\n' || text[p - 1] == ' ' ||
         (text[p - 1] == '[' && ext[p - 1] != kNoPos))) {
      std::size_t end = text.find('\n', p + 2);
      if (end == std::string_view::npos) end = len;
      if (!bracket_stack.empty()) end = std::min(end, bracket_stack.back());
      line_comments_[p] = end;
      ext.set(p, end);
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
          p = q + 1;
          continue;
        }
      }
      ++p;
      continue;
    }
    // An ordinary byte: pass over it and the ordinary bytes after it. The bracket groups that
    // close in between are popped where the pass next acts, before anything reads them.
    if (++p + 1 < len) p = next_stop(text, ext, p, len - 1, kSpanStarts);
  }

  // Pass 2: where each run of adjacent attribute blocks ends.
  std::unordered_map<std::size_t, std::size_t> block_at;
  for (const auto& [start, end] : blocks) block_at.emplace(start, end);
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    const std::size_t end = it->second;
    const auto next = after_attributes_.find(end);
    after_attributes_[it->first] =
        block_at.contains(end) && next != after_attributes_.end() ? next->second : end;
  }
  const auto attrs_end = [&](std::size_t at) {
    const auto found = after_attributes_.find(at);
    return found == after_attributes_.end() ? at : found->second;
  };

  // Pass 3: the bare marks that stand right before an attribute block somewhere.
  std::array<bool, 5> flagged{};
  for (const auto& [start, end] : after_attributes_) {
    if (start == 0) continue;
    const std::size_t mark = kBareMarks.find(text[start - 1]);
    if (mark != std::string_view::npos) flagged[mark] = true;
  }
  std::array<std::uint8_t, 256> flag_index;
  flag_index.fill(0xFF);
  for (std::size_t m = 0; m < kBareMarks.size(); ++m) {
    if (flagged[m])
      flag_index[static_cast<unsigned char>(kBareMarks[m])] = static_cast<std::uint8_t>(m);
  }
  const auto flag_of = [&](char c) -> std::optional<std::size_t> {
    const std::uint8_t mark = flag_index[static_cast<unsigned char>(c)];
    if (mark == 0xFF) return std::nullopt;
    return mark;
  };

  // Pass 4: bracket closers and opener markers.
  // Both as ascending positions: the passes below ask about ascending positions only.
  std::vector<std::size_t> bracket_closers;
  for (std::size_t s = ext.any() ? text.find('[') : std::string_view::npos;
       s != std::string_view::npos; s = text.find('[', s + 1)) {
    if (ext[s] != kNoPos && ext[s] > s + 1 && text[ext[s] - 1] == ']') {
      bracket_closers.push_back(ext[s] - 1);
    }
  }
  std::sort(bracket_closers.begin(), bracket_closers.end());
  std::vector<std::size_t> opener_markers;
  constexpr std::array<bool, 256> kOpenerScan = [] {
    std::array<bool, 256> stops{};
    stops['\\'] = true;
    stops['{'] = true;
    return stops;
  }();
  for (std::size_t q = 0; q < len; ++q) {
    q = next_stop(text, SpanEnds(), q, len, kOpenerScan);
    if (q == len) break;
    if (text[q] == '\\') {
      ++q;
      continue;
    }
    if (text[q] == '{' && q + 1 < len && braced_kind(text[q + 1])) {
      opener_markers.push_back(q + 1);
      ++q;
    }
  }
  // Membership of ascending questions in an ascending list.
  struct Ascending {
    const std::vector<std::size_t>& list;
    std::size_t next = 0;
    bool holds(std::size_t pos) {
      while (next < list.size() && list[next] < pos) ++next;
      return next < list.size() && list[next] == pos;
    }
  };

  // Pass 5: events and their steps.
  DenseBracedClosers table;
  table.events.reserve(len + 1);
  Ascending closer_at_event{bracket_closers};
  for (std::size_t q = 0; q < len; ++q) {
    q = next_stop(text, ext, q, len, kMayBeEvent);
    if (q == len) break;
    const char c = text[q];
    const bool run_start =
        c == '`' && (q == 0 || text[q - 1] != '`' || (q >= 2 && text[q - 2] == '\\'));
    const bool next_closes = q + 1 < len && text[q + 1] == '}';
    if (run_start || ext[q] != kNoPos || c == '\\' ||
        (c == '{' && q + 1 < len && is_braced_opener_marker(text[q + 1])) ||
        closer_at_event.holds(q) || flag_of(c) || (braced_kind(c) && next_closes)) {
      table.events.push_back(q);
    }
  }
  table.events.push_back(len);
  table.index_positions();
  const std::size_t count = table.events.size();

  enum class Step : std::uint8_t { Stop, LineComment, Jump, Raw, Opener, Plain, Closer, Sentinel };
  struct EventStep {
    Step step = Step::Sentinel;
    std::uint8_t kind = 0;
    std::uint32_t target = 0;  // jump target or opener continuation (an event)
    std::uint32_t end = 0;     // a line comment's end (a position)
  };
  const auto make_step = [](Step step, std::size_t kind, std::size_t target, std::size_t end) {
    return EventStep{step, static_cast<std::uint8_t>(kind), static_cast<std::uint32_t>(target),
                     static_cast<std::uint32_t>(end)};
  };
  std::vector<EventStep> steps(count);
  std::unordered_map<std::size_t, std::array<std::uint32_t, 10>> raw_events;
  constexpr std::uint32_t kNone = DenseBracedClosers::kNone;
  constexpr std::uint32_t kRaw = DenseBracedClosers::kRaw;
  const auto event_of = [&](std::optional<std::size_t> pos) -> std::uint32_t {
    return pos ? static_cast<std::uint32_t>(table.first_event_at_or_after(*pos)) : kNone;
  };
  Ascending closer_at_step{bracket_closers};
  Ascending opener_marker_at_step{opener_markers};
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const std::size_t q = table.events[i];
    const char c = text[q];
    EventStep& s = steps[i];
    if (closer_at_step.holds(q)) {
      s.step = Step::Stop;
    } else if (const auto comment = c == '%' ? line_comments_.find(q) : line_comments_.end();
               comment != line_comments_.end()) {
      s = make_step(Step::LineComment, 0, table.first_event_at_or_after(comment->second),
                    comment->second);
    } else if (ext[q] != kNoPos) {
      std::size_t target = std::max(ext[q], q + 1);
      if ((c == '(' || c == '<' || c == '[' || c == '`') && target > 0) target = attrs_end(target);
      s = make_step(Step::Jump, 0, table.first_event_at_or_after(target), 0);
    } else if (c == '\\') {
      // A backslash that ends the text escapes nothing: its jump lands on the end sentinel,
      // never past it.
      s = make_step(Step::Jump, 0, table.first_event_at_or_after(std::min(q + 2, len)), 0);
    } else if (c == '`') {
      if (const auto closed = spans.end(q)) {
        s = make_step(Step::Jump, 0,
                      table.first_event_at_or_after(attrs_end(end_after_raw_format(text, *closed))), 0);
      } else {
        s.step = Step::Raw;
        std::array<std::uint32_t, 10> entries;
        for (std::size_t k = 0; k < 10; ++k)
          entries[k] = event_of(raw_close(text, q, kBracedMarkers[k]));
        raw_events.emplace(i, entries);
      }
    } else if (c == '{' && q + 1 < len && is_braced_opener_marker(text[q + 1])) {
      s = make_step(Step::Opener, *braced_kind(text[q + 1]), table.first_event_at_or_after(q + 2),
                    0);
    } else if (opener_marker_at_step.holds(q)) {
      s.step = Step::Plain;
    } else if (const auto kind = braced_kind(c); kind && q + 1 < len && text[q + 1] == '}') {
      s = make_step(Step::Closer, *kind, 0, 0);
    } else {
      s.step = Step::Plain;
    }
  }

  // Pass 6: one backward pass for the closer tables and the bare-closer tables. A kind that
  // closes nowhere has no entries at all, and its table stays empty. So does "#": it opens no
  // braced construct, so no opener of the pass jumps over its span, and its closers are asked
  // of the own search, never of this table; its column would be a tenth of the pass for nothing.
  std::array<std::size_t, 10> active{};
  std::size_t active_count = 0;
  for (std::size_t k = 0; k < 10; ++k) {
    if ((*closer_lists_)[k].empty() || kBracedMarkers[k] == '#') continue;
    active[active_count++] = k;
    table.tables[k].assign(count, kNone);
  }
  // The columns of the active kinds, in the order of `active`.
  std::array<std::uint32_t*, 10> columns{};
  for (std::size_t a = 0; a < active_count; ++a) columns[a] = table.tables[active[a]].data();
  std::array<std::vector<std::uint32_t>, 5> bare;
  for (std::size_t m = 0; m < 5; ++m) {
    if (flagged[m]) bare[m].assign(count, kNone);
  }
  // In a text that no span, escape or code can enter, every slice of it sees the same events,
  // so nested runs may take the answers whose searches stay inside them (`lent_emphasis`): for
  // that, how far each search looked.
  emphasis_plain_ = is_plain_for_pairs(text);
  const auto looked_at = [&](std::size_t k) -> std::vector<std::uint32_t>& {
    return emphasis_reach_[k];
  };
  if (emphasis_plain_) {
    for (std::size_t a = 0; a < active_count; ++a) {
      emphasis_reach_[active[a]].assign(count, static_cast<std::uint32_t>(len));
    }
  }
  for (std::size_t i = count - 1; i-- > 0;) {
    const EventStep& s = steps[i];
    const std::size_t q = table.events[i];
    const char c = text[q];

    // A resolved opener and the event its search continues at.
    std::optional<std::size_t> skip_event;
    if (s.step == Step::Opener && !table.tables[s.kind].empty()) {
      std::uint32_t inner = table.tables[s.kind][s.target];
      if (inner != kNone && (inner & kRaw) != 0) {
        const auto raw = raw_events.find(inner & ~kRaw);
        if (raw == raw_events.end()) panic("raw-marked closer entry names no backtick run");
        inner = raw->second[s.kind];
      }
      if (inner != kNone && table.events[inner] >= q + 2) {
        skip_event = table.first_event_at_or_after(attrs_end(table.events[inner] + 2));
      }
    }

    // A bare emphasis span with attribute blocks starting here.
    std::optional<std::pair<std::size_t, std::size_t>> bare_span;
    if (const auto mark = flag_of(c); mark && q + 1 < len) {
      const char next = text[q + 1];
      const char before = q > 0 ? text[q - 1] : '\0';
      bool candidate = !is_blank_byte(next) && next != c;
      if (q > 0 && (before == c || before == '_' || is_ascii_alnum(before))) candidate = false;
      if ((c == '/' || c == '_') && before == '/') candidate = false;
      if (c == '=' && next == '>') candidate = false;
      if (candidate) {
        const std::uint32_t closer = bare[*mark][i + 1];
        if (closer != kNone) {
          const std::size_t cq = table.events[closer];
          const std::size_t end = attrs_end(cq + 1);
          if (end > cq + 1) {
            bare_attributes_[q] = {cq, end};
            bare_span = std::pair{cq, end};
          }
        }
      }
    }

    // Most steps give every kind its answer the same way: when no reach is kept and no bare
    // span bends the answers, they are taken here column by column instead of through the
    // general loop below.
    const bool alike = !emphasis_plain_ && (s.step == Step::Jump || s.step == Step::Stop ||
                                            s.step == Step::Sentinel ||
                                            (!bare_span && (s.step == Step::Plain ||
                                                            s.step == Step::Closer)));
    if (alike) {
      switch (s.step) {
        case Step::Jump:
          for (std::size_t a = 0; a < active_count; ++a) columns[a][i] = columns[a][s.target];
          break;
        case Step::Plain:
          for (std::size_t a = 0; a < active_count; ++a) columns[a][i] = columns[a][i + 1];
          break;
        case Step::Closer:
          for (std::size_t a = 0; a < active_count; ++a) {
            columns[a][i] = s.kind == active[a] ? static_cast<std::uint32_t>(i) : columns[a][i + 1];
          }
          break;
        default:
          for (std::size_t a = 0; a < active_count; ++a) columns[a][i] = kNone;
          break;
      }
    }
    for (std::size_t a = 0; !alike && a < active_count; ++a) {
      const std::size_t k = active[a];
      std::uint32_t entry = kNone;
      switch (s.step) {
        case Step::Stop:
        case Step::Sentinel:
          break;
        case Step::LineComment: {
          const auto raw = raw_close(text, q, kBracedMarkers[k]);
          entry = raw && *raw < s.end ? event_of(raw) : table.tables[k][s.target];
          break;
        }
        case Step::Jump:
          entry = table.tables[k][s.target];
          break;
        case Step::Raw:
          entry = raw_events[i][k] == kNone ? kNone : static_cast<std::uint32_t>(i) | kRaw;
          break;
        case Step::Opener: {
          const char opener = kBracedMarkers[s.kind];
          const bool own_plain = (opener == '+' || opener == '-') && s.kind == k;
          entry = skip_event && !own_plain ? table.tables[k][*skip_event] : table.tables[k][i + 1];
          break;
        }
        case Step::Closer:
          entry = s.kind == k ? static_cast<std::uint32_t>(i) : table.tables[k][i + 1];
          break;
        case Step::Plain:
          entry = table.tables[k][i + 1];
          break;
      }
      if (bare_span && (s.step == Step::Closer || s.step == Step::Plain) &&
          kBracedMarkers[k] != c) {
        const bool before_closer = entry != kNone && table.events[entry & ~kRaw] < bare_span->first;
        if (!before_closer) {
          entry = table.tables[k][table.first_event_at_or_after(bare_span->second)];
        }
      }
      table.tables[k][i] = entry;
      if (emphasis_plain_) {
        std::vector<std::uint32_t>& reach = looked_at(k);
        std::uint32_t looked = static_cast<std::uint32_t>(len);
        if (s.step == Step::Closer && s.kind == k) {
          looked = static_cast<std::uint32_t>(q);
        } else if (s.step == Step::Closer || s.step == Step::Plain) {
          looked = reach[i + 1];
        } else if (s.step == Step::Opener) {
          const char opener = kBracedMarkers[s.kind];
          const bool own_plain = (opener == '+' || opener == '-') && s.kind == k;
          looked = skip_event && !own_plain ? reach[*skip_event] : reach[i + 1];
          // The opener's own search was looked at too, unless its marker closes nowhere.
          if (!own_plain && !table.tables[s.kind].empty()) {
            looked = std::max(looked, looked_at(s.kind)[s.target]);
          }
        }
        reach[i] = looked;
      }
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
          } else if (c == kBareMarks[m] && q > 0 && !is_blank_byte(text[q - 1]) &&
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
  emphasis_ = std::move(table);
  emphasis_from_ = 0;
  ext_host_end_.emplace(std::move(ext));
}

}  // namespace tovel::parse
