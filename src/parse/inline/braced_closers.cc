#include "parse/inline/braced_closers.h"

#include <algorithm>
#include <cstring>

#include "base/chars.h"
#include "base/panic.h"
#include "parse/inline/links.h"
#include "parse/inline/paragraph_pairs.h"
#include "parse/scan/attrs.h"
#include "parse/scan/slots.h"

namespace tovel::parse {

namespace {

constexpr std::size_t kDepthCap = 200;
constexpr std::size_t kSharedDepthKey = 201;
// Runs of openers shorter than this are not worth a period; periods longer than this are not
// looked for.
constexpr std::size_t kMinStretch = 32;
constexpr std::size_t kMaxPeriod = 8;
// Steps of the own search after which the opener stretches are worth building, and after which
// those of a lender are worth taking (built there when it has none yet).
constexpr std::size_t kStretchSteps = 4096;
constexpr std::size_t kLentStretchSteps = 256;
// Steps of nested runs, per byte of the enclosing text, after which the enclosing text builds
// its dense table for them.
constexpr std::size_t kLentStepsPerByte = 2;
// Steps per nesting level of one nested run's search that its lender does not count for that.
constexpr std::size_t kLentStepsPerLevel = 16;
// Steps one search may take per byte of its text before it gives way to the dense table.
constexpr std::size_t kScanStepsPerByte = 2;
// Every how many layers a dense table build keeps a layer for the builds of nested runs.
constexpr std::size_t kCheckpointLayers = 32;
// Layers past a checkpoint that a nested run builds, before its own search, on the chance that
// they converge; past them it searches as usual.
constexpr std::size_t kSeededLayers = 2 * kCheckpointLayers;
// Cells of a layer per history node a build keeps at most: where many cells follow a few
// fronts the nodes are far fewer (one in ten cells or less in long chains of nested runs).
constexpr std::size_t kCellsPerHistoryNode = 4;
// About how many cells of a layer the plain build computes in the time a build from the
// enclosing build's histories computes one cell.
constexpr std::size_t kOverlayCellCost = 64;
// Per cell of a layer: the cells a dense table build settles from the searches without the
// nesting cap, and the steps it takes doing so, before the layers are the cheaper way.
constexpr std::size_t kSettledPerCell = 2;
constexpr std::size_t kSettleStepsPerCell = 2;
// Settling is tried only where fewer than one cell in this many has a search the cap cuts short.
constexpr std::size_t kCutShortShare = 8;

}  // namespace

bool is_braced_emphasis_marker(char c) noexcept {
  return c == '*' || c == ',' || c == '/' || c == '=' || c == '^' || c == '_' || c == '~';
}

bool is_bare_emphasis_mark(char c) noexcept {
  return c == '*' || c == '/' || c == '=' || c == '_' || c == '~';
}

std::optional<std::size_t> find_seq(std::string_view text, std::size_t start,
                                    std::string_view needle) noexcept {
  if (needle.empty() || start > text.size()) return std::nullopt;
  const std::size_t at = text.find(needle, start);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

std::size_t end_after_raw_format(std::string_view text, std::size_t e) noexcept {
  if (e + 2 >= text.size() || text[e] != '{' || text[e + 1] != '=' ||
      !is_ascii_letter(text[e + 2])) {
    return e;
  }
  std::size_t q = e + 3;
  while (q < text.size() && (is_ascii_alnum(text[q]) || text[q] == '-' || text[q] == '_')) {
    ++q;
  }
  return q < text.size() && text[q] == '}' ? q + 1 : e;
}

// ---------------------------------------------------------------------------------------------
// Code spans.

CodeSpanIndex::CodeSpanIndex(std::string_view text) {
  std::size_t p = 0;
  while (p < text.size()) {
    const std::size_t at = text.find('`', p);
    if (at == std::string_view::npos) break;
    std::size_t end = at;
    while (end < text.size() && text[end] == '`') ++end;
    runs_.emplace_back(at, end);
    ends_by_length_[end - at].push_back(end);
    p = end;
  }
}

std::optional<std::size_t> CodeSpanIndex::end(std::size_t p) const {
  if (whole_ != nullptr) {
    // Every run of the slice is a whole run of the text, so the first later run of the
    // length the span needs is the text's, when it lies inside the slice.
    const std::optional<std::size_t> found = whole_->end(offset_ + p);
    if (!found || *found > offset_ + length_) return std::nullopt;
    return *found - offset_;
  }
  auto after = std::upper_bound(runs_.begin(), runs_.end(), p,
                                [](std::size_t pos, const auto& run) { return pos < run.first; });
  if (after == runs_.begin()) return std::nullopt;
  const auto& run = *std::prev(after);
  if (p >= run.second) return std::nullopt;
  const std::size_t length = run.second - p;
  const auto same = ends_by_length_.find(length);
  if (same == ends_by_length_.end()) return std::nullopt;
  // A run of that length starting at or after this run's end ends at or after end + length.
  const auto found =
      std::lower_bound(same->second.begin(), same->second.end(), run.second + length);
  if (found == same->second.end()) return std::nullopt;
  return *found;
}

// ---------------------------------------------------------------------------------------------
// Dense tables.

void DenseBracedClosers::index_positions() {
  const std::size_t len = events.back();
  event_at.resize(len + 1);
  // The events ascend to the text length, so each position's first event at or after it is the
  // event that ends the stretch of positions after the event before it.
  std::size_t pos = 0;
  for (std::size_t event = 0; pos <= len; ++event) {
    const std::size_t until = events[event] + 1;
    if (until <= pos) continue;
    std::fill(event_at.begin() + pos, event_at.begin() + until, static_cast<std::uint32_t>(event));
    pos = until;
  }
}

std::size_t DenseBracedClosers::first_event_at_or_after(std::size_t pos) const {
  if (pos >= event_base && pos - event_base < event_at.size()) return event_at[pos - event_base];
  return static_cast<std::size_t>(std::lower_bound(events.begin(), events.end(), pos) -
                                  events.begin());
}

std::optional<DenseBracedClosers::Hit> DenseBracedClosers::close(std::size_t start,
                                                                 char marker) const {
  const std::optional<std::size_t> kind = braced_kind(marker);
  if (!kind) return std::nullopt;
  const std::size_t event = first_event_at_or_after(start);
  if (event >= events.size() || tables[*kind].empty()) return std::nullopt;
  const std::uint32_t entry = tables[*kind][event];
  if (entry == kNone) return std::nullopt;
  return Hit{events[entry & ~kRaw], (entry & kRaw) != 0};
}

// ---------------------------------------------------------------------------------------------
// The index.

BracedClosers BracedClosers::with_hosts(
    const std::vector<std::pair<std::size_t, std::size_t>>& hosts, std::size_t len) {
  // Table entries name events by 31-bit indexes.
  if (len >= DenseBracedClosers::kRaw) panic("inline text too long for the braced-closer index");
  BracedClosers index;
  index.len_ = len;
  index.host_end_ = SpanEnds(len);
  for (const auto& [start, end] : hosts) {
    if (start < len) index.host_end_.set(start, end);
  }
  return index;
}

void BracedClosers::restore_hosts(const std::vector<std::pair<std::size_t, std::size_t>>& hosts) {
  if (!hosts_aside_) return;
  for (const auto& [start, end] : hosts) {
    if (start < len_) host_end_.set(start, end);
  }
  hosts_aside_ = false;
}

void BracedClosers::require_hosts() const {
  if (hosts_aside_) panic("braced-closer index asked while its host table is set aside");
}

void BracedClosers::set_aside_tables(bool lent, std::size_t keep_from) {
  substitution_skip_.reset();
  // No search is under way between questions, so nothing of the memo is in flight.
  if (in_flight_ != 0) panic("closer memo set aside during a search");
  memo_.clear();
  if (!lent && stretches_) {
    // Only runs that take answers from this index take its stretches too.
    if (stretch_table_ == stretches_) drop_stretch_table();
    stretches_.reset();
  }
  if (emphasis_ && !(lent && emphasis_plain_)) {
    if (keep_from > 0) {
      keep_emphasis_from(std::max(keep_from, emphasis_from_));
    } else {
      drop_emphasis_pass();
    }
  }
  closer_lists_.reset();
  if (!lent && host_end_.any()) {
    host_end_ = SpanEnds(len_);
    hosts_aside_ = true;
  }
}

void BracedClosers::drop_emphasis_pass() {
  if (emphasis_from_ > 0) {
    // The skip map and the separator scanner's index may hold only the later spans.
    substitution_skip_.reset();
    scanner_ = SubstitutionScanner();
    std::vector<std::pair<std::size_t, std::size_t>>().swap(emphasis_spans_kept_);
  }
  emphasis_.reset();
  emphasis_from_ = 0;
  emphasis_plain_ = false;
  for (std::vector<std::uint32_t>& reach : emphasis_reach_) std::vector<std::uint32_t>().swap(reach);
  ext_host_end_.reset();
  line_comments_.clear();
  after_attributes_.clear();
  bare_attributes_.clear();
}

void BracedClosers::keep_emphasis_from(std::size_t from) {
  const DenseBracedClosers& whole = *emphasis_;
  const std::size_t len = whole.events.back();
  if (from > len) from = len;
  const std::size_t first = whole.first_event_at_or_after(from);
  constexpr std::uint32_t kNone = DenseBracedClosers::kNone;
  constexpr std::uint32_t kRaw = DenseBracedClosers::kRaw;
  DenseBracedClosers kept;
  kept.events.assign(whole.events.begin() + static_cast<std::ptrdiff_t>(first), whole.events.end());
  for (std::size_t k = 0; k < whole.tables.size(); ++k) {
    const std::vector<std::uint32_t>& column = whole.tables[k];
    if (column.empty()) continue;
    std::vector<std::uint32_t>& out = kept.tables[k];
    out.reserve(column.size() - first);
    for (std::size_t e = first; e < column.size(); ++e) {
      const std::uint32_t entry = column[e];
      if (entry == kNone) {
        out.push_back(kNone);
        continue;
      }
      // A search ends at its own event or a later one, never before where it starts.
      const std::uint32_t event = entry & ~kRaw;
      if (event < first) panic("emphasis closer entry names an event before its search");
      out.push_back((event - static_cast<std::uint32_t>(first)) | (entry & kRaw));
    }
  }
  kept.event_base = from;
  kept.event_at.resize(len - from + 1);
  for (std::size_t pos = from; pos <= len; ++pos) {
    kept.event_at[pos - from] =
        static_cast<std::uint32_t>(whole.first_event_at_or_after(pos) - first);
  }
  emphasis_ = std::move(kept);
  // The spans the separator skip map takes from the forward pass, from `from` on.
  if (ext_host_end_) {
    emphasis_spans_kept_.clear();
    const SpanEnds& spans = *ext_host_end_;
    for (std::size_t pos = from; spans.any() && pos < spans.size(); ++pos) {
      if (spans[pos] != kNoPos) emphasis_spans_kept_.emplace_back(pos, spans[pos]);
    }
  } else {
    std::erase_if(emphasis_spans_kept_, [&](const auto& span) { return span.first < from; });
  }
  emphasis_from_ = from;
  // The lending of plain answers reads the whole pass.
  emphasis_plain_ = false;
  for (std::vector<std::uint32_t>& reach : emphasis_reach_) std::vector<std::uint32_t>().swap(reach);
  ext_host_end_.reset();
  line_comments_.clear();
  std::erase_if(after_attributes_, [&](const auto& entry) { return entry.first < from; });
  std::erase_if(bare_attributes_, [&](const auto& entry) { return entry.first < from; });
}

const CodeSpanIndex& BracedClosers::code_spans(std::string_view text) {
  if (code_spans_) return *code_spans_;
  // A nested run cut out of the lender's text reads the lender's backtick runs, unless a run
  // crosses one of its ends (the part inside would be a run of another length here).
  if (lender_ && lender_->text.data() + lender_->offset == text.data()) {
    const std::string_view whole = lender_->text;
    const std::size_t start = lender_->offset;
    const std::size_t end = start + text.size();
    const bool cut_at_start = start > 0 && start < whole.size() && whole[start - 1] == '`' &&
                              whole[start] == '`';
    const bool cut_at_end = end > 0 && end < whole.size() && whole[end - 1] == '`' &&
                            whole[end] == '`';
    if (end <= whole.size() && !cut_at_start && !cut_at_end) {
      BracedClosers& outer = *lender_->index;
      code_spans_.emplace(lender_->index, outer.code_spans(whole), start, text.size());
      return *code_spans_;
    }
  }
  code_spans_.emplace(text);
  return *code_spans_;
}

void BracedClosers::build_closer_lists(std::string_view text) {
  if (closer_lists_) return;
  closer_lists_.emplace();
  std::size_t p = 1;
  while (p < text.size()) {
    const std::size_t at = text.find('}', p);
    if (at == std::string_view::npos) break;
    if (const auto kind = braced_kind(text[at - 1])) (*closer_lists_)[*kind].push_back(at - 1);
    p = at + 1;
  }
}

std::optional<std::size_t> BracedClosers::raw_close(std::string_view text, std::size_t start,
                                                    char marker) {
  const std::optional<std::size_t> kind = braced_kind(marker);
  if (!kind) return std::nullopt;
  build_closer_lists(text);
  const auto& list = (*closer_lists_)[*kind];
  const auto found = std::lower_bound(list.begin(), list.end(), start);
  if (found == list.end()) return std::nullopt;
  return *found;
}

std::optional<std::size_t> BracedClosers::last_closer(std::string_view text, std::size_t kind) {
  build_closer_lists(text);
  const auto& list = (*closer_lists_)[kind];
  if (list.empty()) return std::nullopt;
  return list.back();
}

std::size_t BracedClosers::state_depth(std::string_view text, std::size_t depth, std::size_t pos) {
  if (!depth_table_) {
    // Only the last 200 openers matter: walk back from the end.
    std::array<std::size_t, kDepthCap> last{};
    std::size_t n = 0;
    for (std::size_t p = text.size() < 2 ? 0 : text.rfind('{', text.size() - 2);
         n < kDepthCap && p != std::string_view::npos && p + 1 < text.size();
         p = p == 0 ? std::string_view::npos : text.rfind('{', p - 1)) {
      if (is_braced_opener_marker(text[p + 1])) last[n++] = p;
    }
    // last[0] is the last opener of the text, last[n - 1] the earliest one found.
    depth_table_.emplace();
    for (std::size_t k = 0; k < kDepthCap; ++k) {
      (*depth_table_)[k] = n >= kDepthCap - k ? last[kDepthCap - 1 - k] : kNoPos;
    }
    (*depth_table_)[kDepthCap] = kNoPos - 1;
  }
  // At least 200 - depth openers lie at or after `pos`: the cap could still be reached.
  if (depth <= kDepthCap) {
    const std::size_t entry = (*depth_table_)[depth];
    if (entry != kNoPos && entry >= pos) return depth;
  }
  return kSharedDepthKey;
}

namespace {

constexpr std::uint32_t kNoOpener = std::numeric_limits<std::uint32_t>::max();

// Fills the furthest openers of the run [s, e) when it holds exactly two markers.
template <class Stretches, class Kind>
void add_two_markers(Stretches& stretches, std::size_t s, std::size_t e, const Kind& kind) {
  const char a = kind(s);
  std::size_t first_b = s;
  while (first_b < e && kind(first_b) == a) ++first_b;
  if (first_b == e) return;
  const char b = kind(first_b);
  // Per opener of the run, the first opener of the run of equal markers it stands in.
  std::vector<std::uint32_t> same_from(e - s);
  for (std::size_t i = s; i < e; ++i) {
    const char k = kind(i);
    if (k != a && k != b) return;
    same_from[i - s] =
        i > s && kind(i - 1) == k ? same_from[i - 1 - s] : static_cast<std::uint32_t>(i);
  }
  // The last opener of `marker` at or before `at`, or none.
  const auto last_of = [&](char marker, std::uint32_t at) -> std::uint32_t {
    if (at == kNoOpener || at < s) return kNoOpener;
    if (kind(at) == marker) return at;
    const std::uint32_t before = same_from[at - s];
    return before > s ? before - 1 : kNoOpener;
  };
  typename Stretches::TwoMarkers entry;
  entry.end = e;
  entry.markers = {a, b};
  // With no room left a search walks over the whole run as plain text: every opener is alike.
  entry.furthest[0].assign(1, static_cast<std::uint32_t>(e - 1));
  entry.furthest[1].assign(1, static_cast<std::uint32_t>(e - 1));
  for (std::size_t room = 1; room <= kDepthCap; ++room) {
    for (std::size_t m = 0; m < 2; ++m) {
      // The search for this marker descends at the first opener of the other marker; the
      // nested search there must start where its own answer is the same for every start.
      const std::uint32_t other = entry.furthest[1 - m][room - 1];
      entry.furthest[m].push_back(
          other == kNoOpener || other == 0 ? kNoOpener : last_of(entry.markers[1 - m], other - 1));
    }
  }
  // Each room's opener lies before the other marker's one room less, so the entries run out
  // within as many rooms as the run has openers; only those up to the last one are kept.
  for (std::vector<std::uint32_t>& rooms : entry.furthest) {
    while (!rooms.empty() && rooms.back() == kNoOpener) rooms.pop_back();
    rooms.shrink_to_fit();
  }
  if (stretches.two_markers_of.empty())
    stretches.two_markers_of.assign(stretches.pos.size(), kNoOpener);
  for (std::size_t i = s; i < e; ++i) {
    stretches.two_markers_of[i] = static_cast<std::uint32_t>(stretches.two_markers.size());
  }
  stretches.two_markers.push_back(std::move(entry));
}

}  // namespace

void BracedClosers::build_opener_stretches(std::string_view text) {
  require_hosts();
  OpenerStretches stretches;
  const std::size_t len = text.size();
  // Per stretch, the index of its first opener.
  std::vector<std::size_t> starts;
  bool open = false;
  for (std::size_t p = 0; p < len; ++p) {
    const char c = text[p];
    if (c == '`' || c == '\\' || host_end_[p] != kNoPos ||
        (p + 1 < len && text[p + 1] == '}' && braced_kind(c))) {
      open = false;
    }
    if (c == '{' && p + 1 < len && is_braced_opener_marker(text[p + 1])) {
      if (!open) starts.push_back(stretches.pos.size());
      open = true;
      stretches.pos.push_back(static_cast<std::uint32_t>(p));
    }
  }
  const std::size_t count = stretches.pos.size();
  stretches.until.assign(count, 0);
  stretches.period.assign(count, 0);
  const auto kind = [&](std::size_t i) { return text[stretches.pos[i] + 1]; };
  for (std::size_t b = 0; b < starts.size(); ++b) {
    const std::size_t s = starts[b];
    const std::size_t e = b + 1 < starts.size() ? starts[b + 1] : count;
    if (e - s < kMinStretch) continue;
    // The shortest period that the markers keep along most of the stretch; counting stops as
    // soon as a period breaks too often.
    std::size_t period = 0;
    const std::size_t allowed = (e - s) / 8;
    for (std::size_t q = 1; q <= kMaxPeriod && q < e - s && period == 0; ++q) {
      std::size_t breaks = 0;
      for (std::size_t i = s; i + q < e && breaks <= allowed; ++i) {
        breaks += kind(i) != kind(i + q) ? 1 : 0;
      }
      if (breaks <= allowed) period = q;
    }
    add_two_markers(stretches, s, e, kind);
    if (period == 0) continue;
    for (std::size_t i = e; i-- > s;) {
      const bool repeats = i + period < e && kind(i) == kind(i + period);
      stretches.until[i] = repeats ? stretches.until[i + 1] : static_cast<std::uint32_t>(i);
      stretches.period[i] = static_cast<std::uint8_t>(period);
    }
  }
  stretches_ = std::make_shared<const OpenerStretches>(std::move(stretches));
}

void BracedClosers::drop_stretch_table() {
  stretch_table_.reset();
  stretch_offset_ = 0;
  stretch_count_ = 0;
  skip_hint_ = 0;
  scan_steps_ = 0;
}

void BracedClosers::take_opener_stretches(std::string_view text, bool lent_only) {
  if (lender_ && lender_->text.data() + lender_->offset == text.data() &&
      lender_agrees()) {
    // Every stop of this text's search is one of the lender's inside it (the host spans agree,
    // and the lender's text can only hold more closers at the cut), so the lender's runs of
    // openers, cut at this text's end, hold here too.
    BracedClosers& outer = *lender_->index;
    if (!outer.stretches_) outer.build_opener_stretches(lender_->text);
    const std::vector<std::uint32_t>& pos = outer.stretches_->pos;
    // An opener needs its marker inside this text.
    const std::size_t end = lender_->offset + len_ - std::min<std::size_t>(len_, 1);
    stretch_table_ = outer.stretches_;
    stretch_offset_ = lender_->offset;
    stretch_count_ =
        static_cast<std::size_t>(std::lower_bound(pos.begin(), pos.end(), end) - pos.begin());
    return;
  }
  if (lent_only) return;
  if (!stretches_) build_opener_stretches(text);
  stretch_table_ = stretches_;
  stretch_offset_ = 0;
  stretch_count_ = stretches_->pos.size();
}

std::size_t BracedClosers::periodic_skip(std::size_t pos, std::size_t room, char marker) const {
  // A search standing at an opener of such a stretch descends one opener per level, or passes
  // over openers of its own marker, and every closer it can meet lies past the stretch. So its
  // answer depends only on the markers ahead of it until it runs out of levels: the search
  // from the opener a period further on takes the same steps, as long as the markers keep
  // repeating for `room` more periods. Taking the furthest such opener at once passes over the
  // bulk of a long run of openers in one step.
  const OpenerStretches& stretches = *stretch_table_;
  const auto first = stretches.pos.begin();
  const auto last = first + static_cast<std::ptrdiff_t>(stretch_count_);
  // The search mostly steps from one opener to the next: try the one after the last asked.
  const std::size_t wanted = pos + stretch_offset_;
  std::size_t i = skip_hint_ + 1;
  if (i >= stretch_count_ || stretches.pos[i] != wanted) {
    const auto at = std::lower_bound(first, last, wanted);
    if (at == last || *at != wanted) return pos;
    i = static_cast<std::size_t>(at - first);
  }
  skip_hint_ = i;
  if (!stretches.two_markers_of.empty() && stretches.two_markers_of[i] != kNoOpener) {
    const auto& run = stretches.two_markers[stretches.two_markers_of[i]];
    // A run cut by the end of this text has other furthest openers; the period may still hold.
    const std::size_t m = marker == run.markers[0] ? 0 : (marker == run.markers[1] ? 1 : 2);
    if (run.end <= stretch_count_ && m < 2) {
      const std::uint32_t furthest =
          room < run.furthest[m].size() ? run.furthest[m][room] : kNoOpener;
      if (furthest != kNoOpener && furthest > i) return stretches.pos[furthest] - stretch_offset_;
      return pos;
    }
  }
  const std::size_t period = stretches.period[i];
  // A run cut by the end of this text repeats only up to the cut.
  if (period == 0 || i + period > stretch_count_) return pos;
  const std::size_t until = std::min<std::size_t>(stretches.until[i], stretch_count_ - period);
  if (i + room * period > until) return pos;
  const std::size_t periods = (until - room * period - i) / period;
  return stretches.pos[i + periods * period] - stretch_offset_;
}

namespace {

std::uint64_t memo_key(std::size_t kind, std::size_t depth_key, std::size_t pos) {
  return (static_cast<std::uint64_t>(pos) << 12) | (static_cast<std::uint64_t>(depth_key) << 4) |
         static_cast<std::uint64_t>(kind);
}

}  // namespace

BracedClosers::ScanResult BracedClosers::scan(std::string_view text, std::size_t start, char marker,
                                              std::size_t depth) {
  require_hosts();
  using Status = ScanResult::Status;
  const std::size_t len = text.size();
  const std::size_t budget = std::max<std::size_t>(len, 1024);
  const CodeSpanIndex& spans = code_spans(text);
  build_closer_lists(text);

  // The nested searches of rule "{J" run on an explicit stack: each frame is one search, its
  // memo points sit on `points_` above those of the frame below.
  struct Frame {
    char marker;
    std::size_t kind;
    std::size_t depth;
    std::size_t p;
    std::size_t points_begin;
    bool memo;
  };
  std::vector<Frame> stack;
  const auto push = [&](char m, std::size_t d, std::size_t p) {
    stack.push_back(Frame{m, *braced_kind(m), d, p, points_.size(), close_calls_ >= 2 || d > 0});
  };
  push(marker, depth, start);
  const std::size_t base_points = points_.size();
  // Steps between memo points are not points: a search whose frames walk the same plain
  // stretches at many depths is cut off by its steps as one with too many points is.
  const std::size_t steps_limit = scan_steps_ + kScanStepsPerByte * budget;
  bool at_point = true;
  std::optional<ScanResult> returned;

  while (true) {
    const std::size_t top = stack.size() - 1;
    if (returned) {
      // The nested search at the opener under this frame's position has ended.
      Frame& frame = stack[top];
      const std::size_t p = frame.p;
      const char inner = text[p + 1];
      std::optional<std::size_t> closer;
      if (returned->status == Status::Found) {
        closer = returned->raw ? raw_close(text, returned->pos, inner) : returned->pos;
      }
      returned.reset();
      if (closer && *closer > p + 2) {
        frame.p = *closer + 2;
        at_point = true;
      } else {
        frame.p = p + 1;
      }
    }

    std::optional<ScanResult> ended;
    bool descended = false;
    while (true) {
      Frame& frame = stack[top];
      const std::size_t p = frame.p;
      if (p + 1 >= len) {
        ended = ScanResult{};
        break;
      }
      if (++scan_steps_ == kLentStretchSteps && !stretch_table_) {
        // A nested run's search that walks this far will likely walk the lender's runs of
        // openers again at every level: the lender builds them once for every run it lends to.
        take_opener_stretches(text, true);
      } else if (scan_steps_ == kStretchSteps && !stretch_table_) {
        take_opener_stretches(text, false);
      }
      if (scan_steps_ > steps_limit) {
        in_flight_ -= points_.size() - base_points;
        points_.resize(base_points);
        return ScanResult{Status::Exhausted, 0, false};
      }
      const char c = text[p];
      const bool point = at_point || c == '\\' || c == '`' || c == '{' || c == frame.marker;
      at_point = false;
      if (point && frame.memo) {
        const std::uint64_t key = memo_key(frame.kind, state_depth(text, frame.depth, p), p);
        if (const ScanResult* hit = memo_.find(key)) {
          ended = *hit;
          break;
        }
        if (memo_.size() + in_flight_ >= budget) {
          // Nothing of an exhausted search is kept.
          in_flight_ -= points_.size() - base_points;
          points_.resize(base_points);
          return ScanResult{Status::Exhausted, 0, false};
        }
        points_.push_back(key);
        ++in_flight_;
      }
      if (host_end_[p] != kNoPos) {
        frame.p = std::max(host_end_[p], p + 1);
        at_point = true;
        continue;
      }
      if (c == '\\') {
        frame.p = p + 2;
        at_point = true;
        continue;
      }
      if (c == '`') {
        if (const auto closed = spans.end(p)) {
          frame.p = *closed;
          at_point = true;
          continue;
        }
        const bool found = raw_close(text, p, frame.marker).has_value();
        ended = ScanResult{found ? Status::Found : Status::NotFound, p, true};
        break;
      }
      if (c == frame.marker && text[p + 1] == '}') {
        ended = ScanResult{Status::Found, p, false};
        break;
      }
      const char inner = text[p + 1];
      if (c == '{' && stretch_table_ && is_braced_opener_marker(inner)) {
        const std::size_t ahead = periodic_skip(p, kDepthCap - frame.depth, frame.marker);
        if (ahead != p) {
          frame.p = ahead;
          at_point = true;
          continue;
        }
      }
      if (c == '{' && inner != frame.marker && is_braced_opener_marker(inner)) {
        const std::optional<std::size_t> last = last_closer(text, *braced_kind(inner));
        if (frame.depth < kDepthCap && last && *last >= p + 2) {
          push(inner, frame.depth + 1, p + 2);
          at_point = true;
          descended = true;
          break;
        }
      }
      frame.p = p + 1;
    }
    if (descended) continue;

    const Frame& frame = stack[top];
    if (frame.memo) {
      for (std::size_t k = frame.points_begin; k < points_.size(); ++k) {
        memo_.emplace(points_[k], *ended);
      }
    }
    in_flight_ -= points_.size() - frame.points_begin;
    points_.resize(frame.points_begin);
    stack.pop_back();
    if (stack.empty()) return *ended;
    returned = *ended;
  }
}

namespace {

constexpr std::uint32_t kNoNode = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kNever = std::numeric_limits<std::uint32_t>::max();

}  // namespace

void BracedClosers::LayerCheckpoints::index_histories() {
  up.assign(nodes.size(), {});
  // A node's parent was interned before it.
  for (std::size_t v = 0; v < nodes.size(); ++v) {
    up[v][0] = nodes[v].parent;
    for (std::size_t k = 1; k < 8; ++k) {
      const std::uint32_t half = up[v][k - 1];
      up[v][k] = half == kNoNode ? kNoNode : up[half][k - 1];
    }
  }
}

std::pair<BracedClosers::LayerCell, std::uint32_t> BracedClosers::LayerCheckpoints::node_at(
    std::uint32_t v, std::size_t layer) const {
  if (nodes[v].layer <= layer) return {nodes[v].cell, kNever};
  // Up to the first node after `layer`: layers fall towards the first node, which is layer 0's.
  for (std::size_t k = 8; k-- > 0;) {
    const std::uint32_t u = up[v][k];
    if (u != kNoNode && nodes[u].layer > layer) v = u;
  }
  return {nodes[nodes[v].parent].cell, nodes[v].layer};
}

BracedClosers::LayerCell BracedClosers::LayerCheckpoints::cell_at(std::size_t cell,
                                                                  std::size_t layer) const {
  return node_at(leaf[cell], layer).first;
}

std::uint32_t BracedClosers::LayerCheckpoints::first_reach(std::uint32_t node,
                                                           std::size_t bound) const {
  if (nodes[node].reach < bound) return kNever;
  // The reach only grows from the first node on.
  for (std::size_t k = 8; k-- > 0;) {
    const std::uint32_t u = up[node][k];
    if (u != kNoNode && nodes[u].reach >= bound) node = u;
  }
  return nodes[node].layer;
}

struct BracedClosers::DenseLayout {
  enum class Step : std::uint8_t { Jump, Raw, Opener, Closer, Sentinel };
  struct EventStep {
    Step step = Step::Sentinel;
    std::uint8_t kind = 0;     // the opener's or closer's kind
    std::uint32_t target = 0;  // jump target or opener continuation (an event)
  };
  const DenseBracedClosers& table;
  const std::vector<EventStep>& steps;
  // Per event: the first event at or after its position + 2.
  const std::vector<std::uint32_t>& past_closer;
  // Per raw step, the event of the raw closer of every kind.
  const std::unordered_map<std::size_t, std::array<std::uint32_t, 10>>& raw_events;
  // Per kind: its last closer, or none.
  const std::array<std::size_t, 10>& last_closer_at;
  const std::vector<std::size_t>& kind_of;        // per slot
  const std::array<std::uint32_t, 10>& slot_of;   // per kind, or 0xFF
  const std::vector<std::uint32_t>& slot_lowest;  // per slot: the first event computed
  std::size_t len;

  std::size_t count() const { return table.events.size(); }
  std::size_t slots() const { return kind_of.size(); }
  // Whether the opener of step `s` at `p` starts a nested search at all.
  bool nests(const EventStep& s, std::size_t p) const {
    return last_closer_at[s.kind] != kNoPos && last_closer_at[s.kind] >= p + 2;
  }
  std::uint32_t raw_entry(std::size_t event, std::size_t kind) const {
    return raw_events.find(event)->second[kind];
  }
};

// One overlay of a root's histories onto this text (`overlay_layers`): what its steps share.
// Only the cells whose search looks at this text's last byte or past it from some layer on are
// computed, each again only when a cell it read changes.
struct BracedClosers::LayerOverlay {
  using Step = DenseLayout::Step;
  using Cell = LayerCell;
  static constexpr std::uint32_t kNone = DenseBracedClosers::kNone;
  static constexpr std::uint32_t kRaw = DenseBracedClosers::kRaw;
  static constexpr std::uint32_t kUnknown = kNever - 1;
  static constexpr std::uint16_t kNoLayer = 0xFFFF;
  // Which layer a computed cell reads: the one being computed, or the one before (a nested
  // search one level deeper).
  enum class ReadLayer : std::uint8_t { Current, Before };
  // The high bit of a reader marks a read of the layer before.
  static constexpr std::uint32_t kReadBefore = 0x80000000u;

  const DenseLayout& layout;
  const LayerCheckpoints& root;
  const std::size_t offset;
  const DenseBracedClosers& table = layout.table;
  const std::size_t count = layout.count();
  const std::size_t slots = layout.slots();
  const std::size_t len = layout.len;
  const std::size_t cells = count * slots;
  const std::size_t root_count = root.events.size();

  // This text's events and columns in the root's.
  std::vector<std::uint32_t> theirs;
  std::vector<std::uint32_t> their_slot;
  // Set when a root cell names a closer this text does not hold: the overlay fails.
  bool lost = false;
  // Per history node of the root: the first layer from which its search looks at this text's
  // last byte or past it (from there on the cells it holds are computed here), or never. Found
  // on first need.
  const std::size_t bound = offset + len - 1;
  std::vector<std::uint32_t> node_cross;
  // The cells to compute, by the layer from which they are, in order.
  std::array<std::vector<std::uint32_t>, kDepthCap + 1> entering;
  std::size_t last_entering = 0;
  std::size_t budget = 0;

  // The computed cells: their value at the layer being computed, and at the one before for
  // those changed in it. Only the computed cells are ever read or written (set when they
  // enter), so only their pages are touched.
  std::unique_ptr<Cell[]> value;
  std::unique_ptr<Cell[]> before;
  std::unique_ptr<std::uint16_t[]> changed_at;
  std::unique_ptr<std::uint16_t[]> queued_at;
  // Who read a computed cell: lists in one pool.
  struct Reader {
    std::uint32_t cell;
    std::uint32_t next;
  };
  std::vector<Reader> readers;
  std::unique_ptr<std::uint32_t[]> first_reader;
  // Cells to compute again at a later layer, because a cell they read changes there.
  std::array<std::vector<std::uint32_t>, kDepthCap + 1> woken;
  std::size_t pending = 0;
  // This layer's cells to compute, highest first: those known when it starts in `batch`, those
  // woken while it runs (all below the cell that woke them) in `heap`.
  std::vector<std::uint32_t> batch;
  std::vector<std::uint32_t> heap;
  std::size_t layer = 0;

  LayerOverlay(const DenseLayout& dense, const LayerCheckpoints& histories, std::size_t at)
      : layout(dense), root(histories), offset(at) {}

  // The steps in order; false where the texts do not line up, the work passes the budget or a
  // cell is lost.
  bool run(std::array<std::vector<Cell>, 10>& answers) {
    if (root.nodes.empty() || root.up.size() != root.nodes.size() || slots == 0 ||
        cells >= (std::size_t{1} << 31)) {
      return false;
    }
    if (!line_up() || !plan_entering()) return false;
    allocate_cells();
    if (!compute_layers()) return false;
    collect_answers(answers);
    return !lost;
  }

  // Finds this text's events and columns in the root's; false when one is missing there.
  bool line_up() {
    theirs.assign(count, kNever);
    for (std::size_t e = 0, t = 0; e + 1 < count; ++e) {
      const std::size_t pos = table.events[e] + offset;
      while (t < root.events.size() && root.events[t] < pos) ++t;
      if (t == root.events.size() || root.events[t] != pos) return false;
      theirs[e] = static_cast<std::uint32_t>(t);
    }
    their_slot.resize(slots);
    for (std::size_t slot = 0; slot < slots; ++slot) {
      const std::size_t kind = layout.kind_of[slot];
      if (root.slot_of[kind] == 0xFF) return false;
      their_slot[slot] = root.slot_of[kind];
    }
    return true;
  }

  // A cell of this text (event, slot) in the root's histories: its last node.
  std::uint32_t leaf_of(std::size_t e, std::size_t slot) const {
    return root.leaf[std::size_t{their_slot[slot]} * root_count + theirs[e]];
  }
  // The sentinel row and the cells below their column's first event are never computed.
  bool outside(std::size_t e, std::size_t slot) const {
    return e + 1 >= count || e < layout.slot_lowest[slot];
  }
  std::uint32_t cross(std::uint32_t leaf) {
    std::uint32_t& first = node_cross[leaf];
    if (first == kUnknown) first = root.first_reach(leaf, bound);
    return first;
  }
  std::uint32_t at(std::size_t event) const {
    return static_cast<std::uint32_t>(table.events[event]);
  }

  // A root cell in this text's terms; only cells whose search stayed inside it are asked.
  Cell mine(const Cell& cell) {
    Cell out{kNone, cell.looked >= offset ? static_cast<std::uint32_t>(cell.looked - offset) : 0};
    if (cell.entry != kNone) {
      const std::size_t closer = root.events[cell.entry & ~kRaw];
      if (closer < offset || closer - offset + 1 >= len) {
        lost = true;
        return out;
      }
      const std::size_t event = table.first_event_at_or_after(closer - offset);
      if (table.events[event] != closer - offset) {
        lost = true;
        return out;
      }
      out.entry = static_cast<std::uint32_t>(event) | (cell.entry & kRaw);
    }
    return out;
  }

  // Sorts the cells to compute by the layer they enter at, and sets the budget. Up to the first
  // layer where a cell is computed here, this text's layers are the root's: the plain build
  // would start from the root's kept layer below it. The work here may take about as long as
  // the layers that build leaves; false when the entering cells alone pass that.
  bool plan_entering() {
    node_cross.assign(root.nodes.size(), kUnknown);
    for (std::size_t e = 0; e + 1 < count; ++e) {
      for (std::size_t slot = 0; slot < slots && layout.slot_lowest[slot] <= e; ++slot) {
        if (theirs[e] < root.lowest[layout.kind_of[slot]]) return false;
        const std::uint32_t first = cross(leaf_of(e, slot));
        if (first > kDepthCap) continue;
        entering[first].push_back(static_cast<std::uint32_t>(e * slots + slot));
        last_entering = std::max<std::size_t>(last_entering, first);
      }
    }
    std::size_t first_entering = 0;
    while (first_entering <= kDepthCap && entering[first_entering].empty()) ++first_entering;
    std::size_t kept_below = 0;
    for (const auto& kept : root.layers) {
      if (kept.first < first_entering) kept_below = kept.first;
    }
    budget = std::max((kDepthCap - kept_below) * cells / kOverlayCellCost, cells / 4) + 4096;
    std::size_t entering_cells = 0;
    for (const std::vector<std::uint32_t>& cells_from : entering) {
      entering_cells += cells_from.size();
    }
    return entering_cells <= budget;
  }

  void allocate_cells() {
    value.reset(new Cell[cells]);
    before.reset(new Cell[cells]);
    changed_at.reset(new std::uint16_t[cells]);
    queued_at.reset(new std::uint16_t[cells]);
    first_reader.reset(new std::uint32_t[cells]);
  }

  void queue(std::uint32_t c) {
    if (queued_at[c] == layer) return;
    queued_at[c] = static_cast<std::uint16_t>(layer);
    heap.push_back(c);
    std::push_heap(heap.begin(), heap.end());
  }
  void wake_at(std::uint32_t c, std::size_t when) {
    if (when > kDepthCap) return;
    woken[when].push_back(c);
    ++pending;
  }
  void listen(std::size_t cell, std::uint32_t reader) {
    readers.push_back(Reader{reader, first_reader[cell]});
    first_reader[cell] = static_cast<std::uint32_t>(readers.size() - 1);
  }

  // The cell (e, slot) at this layer, or at the layer before (`which`), for the computed
  // cell `reader`: its value when it is computed here (the reader listens to it), else the
  // root's (the reader wakes where the root's changes).
  Cell read(std::size_t e, std::size_t slot, std::uint32_t reader,
            ReadLayer which = ReadLayer::Current) {
    const bool earlier = which == ReadLayer::Before;
    if (outside(e, slot)) return Cell{kNone, 0};
    const std::size_t c = e * slots + slot;
    const std::uint32_t leaf = leaf_of(e, slot);
    if (cross(leaf) <= layer) {
      if (earlier && changed_at[c] == layer) {
        wake_at(reader, layer + 1);
        return before[c];
      }
      listen(c, earlier ? reader | kReadBefore : reader);
      return value[c];
    }
    // (A cell starts to be computed here only at a layer where the root's changes.)
    const auto [cell, change] = root.node_at(leaf, earlier ? layer - 1 : layer);
    if (change != kNever) wake_at(reader, std::size_t{change} + (earlier ? 1 : 0));
    return mine(cell);
  }

  // The recurrence of the dense build, for one cell.
  Cell compute(std::uint32_t c) {
    const std::size_t i = c / slots;
    const std::size_t slot = c % slots;
    const DenseLayout::EventStep& s = layout.steps[i];
    const std::size_t kind = layout.kind_of[slot];
    switch (s.step) {
      case Step::Jump: {
        const Cell target = read(s.target, slot, c);
        return Cell{target.entry, std::max(target.looked, at(s.target))};
      }
      case Step::Raw: {
        const std::uint32_t raw = layout.raw_entry(i, kind);
        return raw != kNone ? Cell{static_cast<std::uint32_t>(i) | kRaw, at(raw)}
                            : Cell{kNone, at(i)};
      }
      case Step::Opener: {
        const std::size_t p = table.events[i];
        if (!layout.nests(s, p) || kind == s.kind) return read(i + 1, slot, c);
        if (layer == 0) {
          // Plain text in layer 0 only.
          wake_at(c, 1);
          return read(i + 1, slot, c);
        }
        const Cell inner_cell = read(s.target, layout.slot_of[s.kind], c, ReadLayer::Before);
        std::uint32_t inner = inner_cell.entry;
        if (inner != kNone && (inner & kRaw) != 0) inner = layout.raw_entry(inner & ~kRaw, s.kind);
        const std::size_t after = inner != kNone && table.events[inner] > p + 2
                                      ? std::size_t{layout.past_closer[inner]}
                                      : i + 1;
        const Cell then = read(after, slot, c);
        return Cell{then.entry, std::max(then.looked, inner_cell.looked)};
      }
      case Step::Closer:
        return kind == s.kind ? Cell{static_cast<std::uint32_t>(i), at(i)} : read(i + 1, slot, c);
      case Step::Sentinel:
        break;
    }
    return Cell{kNone, at(i)};
  }

  // The layers in order, each computing its entering and woken cells, highest first, and the
  // cells that read a changed one; false when the work passes the budget or a cell is lost.
  bool compute_layers() {
    std::size_t work = 0;
    for (layer = 0; layer <= kDepthCap; ++layer) {
      start_layer();
      while (!batch.empty() || !heap.empty()) {
        std::uint32_t c;
        if (heap.empty() || (!batch.empty() && batch.back() > heap.front())) {
          c = batch.back();
          batch.pop_back();
        } else {
          std::pop_heap(heap.begin(), heap.end());
          c = heap.back();
          heap.pop_back();
        }
        if (++work > budget) return false;
        const Cell fresh = compute(c);
        if (lost) return false;
        if (fresh.entry == value[c].entry && fresh.looked == value[c].looked) continue;
        if (changed_at[c] != layer) {
          before[c] = value[c];
          changed_at[c] = static_cast<std::uint16_t>(layer);
        }
        value[c] = fresh;
        for (std::uint32_t k = first_reader[c]; k != kNever; k = readers[k].next) {
          const std::uint32_t reader = readers[k].cell;
          if ((reader & kReadBefore) != 0) {
            wake_at(reader & ~kReadBefore, layer + 1);
          } else {
            queue(reader);
          }
        }
        first_reader[c] = kNever;
      }
      // Nothing left to change: every later layer repeats this one.
      if (pending == 0 && layer >= last_entering) break;
    }
    return true;
  }

  // The batch of a layer: the cells entering there (up to the layer before they were the
  // root's) merged with those woken for it, in order.
  void start_layer() {
    batch.clear();
    for (const std::uint32_t c : entering[layer]) {
      value[c] = layer > 0 ? mine(root.node_at(leaf_of(c / slots, c % slots), layer - 1).first)
                           : Cell{kNone, 0};
      changed_at[c] = kNoLayer;
      queued_at[c] = static_cast<std::uint16_t>(layer);
      first_reader[c] = kNever;
      batch.push_back(c);
    }
    pending -= woken[layer].size();
    const std::size_t entered = batch.size();
    for (const std::uint32_t c : woken[layer]) {
      if (queued_at[c] == layer) continue;
      queued_at[c] = static_cast<std::uint16_t>(layer);
      batch.push_back(c);
    }
    // The entering cells are in order already.
    std::sort(batch.begin() + entered, batch.end());
    std::inplace_merge(batch.begin(), batch.begin() + entered, batch.end());
    std::vector<std::uint32_t>().swap(woken[layer]);
  }

  // The computed cells hold their value at the last layer; the others are the root's last ones
  // (translated once per history node).
  void collect_answers(std::array<std::vector<Cell>, 10>& answers) {
    std::vector<Cell> node_mine(root.nodes.size(), Cell{kNone, kNever});
    for (const std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      const std::uint32_t slot = layout.slot_of[k];
      if (slot == 0xFF) continue;
      std::vector<Cell>& out = answers[k];
      out.assign(count, Cell{kNone, 0});
      for (std::size_t e = layout.slot_lowest[slot]; e + 1 < count; ++e) {
        const std::uint32_t leaf = leaf_of(e, slot);
        if (cross(leaf) <= kDepthCap) {
          out[e] = value[e * slots + slot];
          continue;
        }
        if (node_mine[leaf].looked == kNever) node_mine[leaf] = mine(root.nodes[leaf].cell);
        out[e] = node_mine[leaf];
      }
    }
  }
};

bool BracedClosers::overlay_layers(const DenseLayout& layout, const LayerCheckpoints& root,
                                   std::size_t offset,
                                   std::array<std::vector<LayerCell>, 10>& answers) {
  LayerOverlay overlay(layout, root, offset);
  return overlay.run(answers);
}

std::optional<std::size_t> BracedClosers::history_mismatches() const {
  if (!checkpoints_ || !checkpoints_own_ || checkpoints_->leaf.empty() || !fallback_) {
    return std::nullopt;
  }
  const LayerCheckpoints& kept = *checkpoints_;
  std::size_t mismatches = 0;
  const auto differ = [](const LayerCell& a, const LayerCell& b) {
    return a.entry != b.entry || a.looked != b.looked;
  };
  const std::size_t count = kept.events.size();
  for (const auto& [layer, cells] : kept.layers) {
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const std::size_t column = c % kept.slots * count + c / kept.slots;
      if (differ(kept.cell_at(column, layer), cells[c])) ++mismatches;
    }
  }
  for (const std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    if (kept.slot_of[k] == 0xFF) continue;
    for (std::size_t e = 0; e < fallback_->events.size(); ++e) {
      const LayerCell final_cell{fallback_->tables[k][e], fallback_reach_[k][e]};
      if (differ(kept.cell_at(kept.slot_of[k] * count + e, kept.last_layer), final_cell)) {
        ++mismatches;
      }
    }
  }
  return mismatches;
}

// One build of the dense table: what its steps share, from the events of the text to the cells
// of the last layer and the checkpoints handed on. The steps run in the order of `run`; each
// reads only what the steps before it filled in.
struct BracedClosers::FallbackBuild {
  using Step = DenseLayout::Step;
  using EventStep = DenseLayout::EventStep;
  using Cell = LayerCell;
  static constexpr std::uint32_t kNone = DenseBracedClosers::kNone;
  static constexpr std::uint32_t kRaw = DenseBracedClosers::kRaw;
  static constexpr std::uint32_t kNoSlot = 0xFF;

  BracedClosers& index;
  const std::string_view text;
  const bool from_seed_only;
  const std::size_t len = text.size();
  const CodeSpanIndex& spans;

  // The events and their steps (`DenseLayout`).
  DenseBracedClosers table;
  std::size_t count = 0;
  std::vector<EventStep> steps;
  // Per raw step, the event of the raw closer of every kind.
  std::unordered_map<std::size_t, std::array<std::uint32_t, 10>> raw_events;
  // Per event: the first event at or after its position + 2 (where a search continues after a
  // closer found there).
  std::vector<std::uint32_t> past_closer;
  // One past the last opener's event: past it no search nests.
  std::size_t nesting_end = 0;
  std::array<std::size_t, 10> last_closer_at{};
  // The columns computed: per kind its first event (or none), per slot its kind and first event,
  // per kind its slot (or none).
  std::array<std::uint32_t, 10> lowest;
  std::vector<std::size_t> kind_of;
  std::size_t slots = 0;
  std::array<std::uint32_t, 10> slot_of;
  std::vector<std::uint32_t> slot_lowest;

  // The checkpoints the build started from (the lender's, or this index's own kept ones) and
  // where this text starts in theirs.
  std::shared_ptr<const LayerCheckpoints> inherited;
  std::size_t inherited_offset = 0;
  // The last layer, one cell per event and slot in rows of `slots` cells (see `LayerCell`); or,
  // when `overlaid`, the answers of "+", "-" and "#" per kind and event.
  std::vector<Cell> last;
  std::array<std::vector<Cell>, 10> answers;
  // The searches without the nesting cap, and how deep each nests, when they did not give the
  // last layer.
  std::vector<Cell> uncapped;
  std::vector<std::uint16_t> uncapped_heights;
  bool overlaid = false;
  // `answers` came from the searches without the cap (`settle_capped_cells`).
  bool settled_cells = false;
  bool direct = false;  // the pass without the nesting cap gave the last layer
  // The layer to start from and its cells, or 0.
  std::size_t seed_layer = 0;
  std::vector<Cell> seed;
  // A build from layer 0 keeps its own checkpoints; one from a seed hands on those it used.
  std::shared_ptr<LayerCheckpoints> own_checkpoints;
  std::size_t final_layer = 0;

  // The layers of the capped build: the one being computed and the one before.
  std::vector<Cell> current;
  std::vector<Cell> previous;
  // While histories are recorded, the rows a layer changed (highest event first) and which of
  // their slots changed, noted as the layer computes them: a second pass over two layers to find
  // them would read both from memory again.
  struct ChangedRow {
    std::uint32_t event;
    std::uint16_t slots;
  };
  static_assert(kBracedMarkers.size() <= 16, "a slot mask holds every kind");
  std::vector<ChangedRow> changed_rows;
  bool recording = false;
  // The histories of a build from layer 0: nodes interned by (node before, layer, cell), so that
  // cells that change alike share them. The ids sit in one flat table with linear probing; a
  // slot's key is read from its node.
  std::vector<std::uint32_t> interned;
  std::size_t interned_mask = 0;

  FallbackBuild(BracedClosers& owner, std::string_view source, bool seed_only)
      : index(owner), text(source), from_seed_only(seed_only), spans(owner.code_spans(source)) {}

  std::uint32_t at(std::size_t event) const {
    return static_cast<std::uint32_t>(table.events[event]);
  }
  std::uint32_t event_of(std::size_t pos) const {
    return static_cast<std::uint32_t>(table.first_event_at_or_after(pos));
  }
  bool nests(const EventStep& s, std::size_t p) const {
    return last_closer_at[s.kind] != kNoPos && last_closer_at[s.kind] >= p + 2;
  }
  std::uint32_t raw_entry(std::size_t event, std::size_t kind) const {
    return raw_events.find(event)->second[kind];
  }

  // The build's steps in order; false, with nothing built, where a build `from_seed_only` gives
  // up.
  bool run() {
    list_events();
    classify_steps();
    index_continuations();
    choose_columns();
    if (slots > 0 && !index.layers_only_) search_without_cap();
    if (!direct) overlay_lender_histories();
    choose_seed();
    if (from_seed_only && seed_layer == 0 && !overlaid && !direct) return false;
    if (!overlaid && !direct && !(can_settle() && settle_capped_cells())) {
      start_own_checkpoints();
      if (!build_layers()) return false;
    }
    store_answers();
    keep_checkpoints();
    give_back_lender_table();
    return true;
  }

  // The positions where a search can do anything but step on: code span backticks, escapes,
  // hosts, braced openers and closers, and the end of the text.
  void list_events() {
    const SpanEnds& host_end = index.host_end_;
    for (std::size_t p = 0; p + 1 < len; ++p) {
      const char c = text[p];
      const bool run_start =
          c == '`' && (p == 0 || text[p - 1] != '`' || (p >= 2 && text[p - 2] == '\\'));
      if (run_start || c == '\\' || host_end[p] != kNoPos ||
          (c == '{' && is_braced_opener_marker(text[p + 1])) ||
          (braced_kind(c) && text[p + 1] == '}')) {
        table.events.push_back(p);
      }
    }
    table.events.push_back(len);
    table.index_positions();
    count = table.events.size();
  }

  // What a search does at each event: jump over a host, an escape or a closed code span, stop
  // at a backtick run that closes nowhere (raw: its closers are read per kind), nest at an
  // opener, or find a closer.
  void classify_steps() {
    const auto kind_index = [](char marker) {
      return static_cast<std::uint8_t>(*braced_kind(marker));
    };
    steps.resize(count);
    for (std::size_t i = 0; i + 1 < count; ++i) {
      const std::size_t p = table.events[i];
      const char c = text[p];
      EventStep& s = steps[i];
      if (index.host_end_[p] != kNoPos) {
        s = {Step::Jump, 0, event_of(std::max(index.host_end_[p], p + 1))};
      } else if (c == '\\') {
        s = {Step::Jump, 0, event_of(p + 2)};
      } else if (c == '`') {
        if (const auto closed = spans.end(p)) {
          s = {Step::Jump, 0, event_of(*closed)};
        } else {
          s = {Step::Raw, 0, 0};
          std::array<std::uint32_t, 10> entries;
          for (std::size_t k = 0; k < 10; ++k) {
            const auto closer = index.raw_close(text, p, kBracedMarkers[k]);
            entries[k] = closer ? static_cast<std::uint32_t>(table.first_event_at_or_after(*closer))
                                : DenseBracedClosers::kNone;
          }
          raw_events.emplace(i, entries);
        }
      } else if (c == '{' && is_braced_opener_marker(text[p + 1])) {
        s = {Step::Opener, kind_index(text[p + 1]), event_of(p + 2)};
      } else {
        s = {Step::Closer, kind_index(c), 0};
      }
    }
  }

  // Where searches go on after a closer, where nesting ends, and the last closer of every kind
  // (an opener whose marker never closes after it starts no nested search, so that search looks
  // at nothing).
  void index_continuations() {
    past_closer.assign(count, static_cast<std::uint32_t>(count - 1));
    for (std::size_t e = 0, f = 0; e < count; ++e) {
      while (f < count && table.events[f] < table.events[e] + 2) ++f;
      past_closer[e] = static_cast<std::uint32_t>(std::min(f, count - 1));
    }
    // Past the last opener no search nests, so those entries are the same in every layer and
    // only the events up to it are computed again.
    for (std::size_t i = count - 1; i-- > 0;) {
      if (steps[i].step == Step::Opener) {
        nesting_end = i + 1;
        break;
      }
    }
    for (std::size_t k = 0; k < 10; ++k) {
      const auto& list = (*index.closer_lists_)[k];
      last_closer_at[k] = list.empty() ? kNoPos : list.back();
    }
  }

  // The columns worth computing. The table answers "+", "-" and "#" from any event; the other
  // kinds are read only as the nested search of their own openers, at the openers'
  // continuations, so their columns start at the first such continuation. A kind that closes
  // nowhere keeps no column (every answer none), nor does an emphasis kind without an opener
  // that nests.
  void choose_columns() {
    lowest.fill(kNone);
    for (const std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      if (!(*index.closer_lists_)[k].empty()) lowest[k] = 0;
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
      const EventStep& s = steps[i];
      if (s.step == Step::Opener && nests(s, table.events[i])) {
        lowest[s.kind] = std::min(lowest[s.kind], s.target);
      }
    }
    // Slots in ascending order of their first event: at any event the columns computed there
    // are the first slots.
    for (std::size_t k = 0; k < 10; ++k) {
      if (lowest[k] != kNone) kind_of.push_back(k);
    }
    std::stable_sort(kind_of.begin(), kind_of.end(),
                     [&](std::size_t a, std::size_t b) { return lowest[a] < lowest[b]; });
    slots = kind_of.size();
    slot_of.fill(kNoSlot);
    slot_lowest.resize(slots);
    for (std::size_t slot = 0; slot < slots; ++slot) {
      slot_of[kind_of[slot]] = static_cast<std::uint32_t>(slot);
      slot_lowest[slot] = lowest[kind_of[slot]];
    }
  }

  // First the searches without the nesting cap, all in one backward pass: every entry reads
  // entries of later events only (its own nested search one level deeper, and where it goes
  // on), so they are known when it is computed. Beside each cell, how many levels its search
  // nests: a search nesting no deeper than the levels it has left never meets the cap, so its
  // cell in the layer of that many levels is this one, how far it looked included (by
  // induction over the events: the cells it reads nest no deeper than the levels they have
  // left). When every search the table answers (from the top, 200 levels left) nests no
  // deeper than 200, this pass is the last layer (`direct`), at the cost of one layer.
  void search_without_cap() {
    std::vector<Cell> cells(count * slots, Cell{kNone, 0});
    std::vector<std::uint16_t> heights(count * slots, 0);
    std::size_t live = slots;
    for (std::size_t i = count - 1; i-- > 0;) {
      while (live > 0 && slot_lowest[live - 1] > i) --live;
      if (live == 0) break;
      const EventStep& s = steps[i];
      Cell* const row = cells.data() + i * slots;
      const Cell* const next = row + slots;
      std::uint16_t* const height = heights.data() + i * slots;
      const std::uint16_t* const next_height = height + slots;
      switch (s.step) {
        case Step::Jump: {
          const std::size_t target = std::size_t{s.target} * slots;
          for (std::size_t slot = 0; slot < live; ++slot) {
            row[slot] = Cell{cells[target + slot].entry,
                             std::max(cells[target + slot].looked, at(s.target))};
            height[slot] = heights[target + slot];
          }
          break;
        }
        case Step::Raw: {
          const std::array<std::uint32_t, 10>& raws = raw_events.find(i)->second;
          for (std::size_t slot = 0; slot < live; ++slot) {
            const std::uint32_t raw = raws[kind_of[slot]];
            row[slot] = raw != kNone ? Cell{static_cast<std::uint32_t>(i) | kRaw, at(raw)}
                                     : Cell{kNone, at(i)};
            height[slot] = 0;
          }
          break;
        }
        case Step::Opener: {
          const std::size_t p = table.events[i];
          if (!nests(s, p)) {
            std::copy(next, next + live, row);
            std::copy(next_height, next_height + live, height);
            break;
          }
          const std::size_t inner_at = std::size_t{s.target} * slots + slot_of[s.kind];
          const Cell inner_cell = cells[inner_at];
          const std::size_t inner_height = std::size_t{heights[inner_at]} + 1;
          std::uint32_t inner = inner_cell.entry;
          if (inner != kNone && (inner & kRaw) != 0) inner = raw_entry(inner & ~kRaw, s.kind);
          const std::size_t after = inner != kNone && table.events[inner] > p + 2
                                        ? std::size_t{past_closer[inner]} * slots
                                        : (i + 1) * slots;
          for (std::size_t slot = 0; slot < live; ++slot) {
            if (kind_of[slot] == s.kind) {
              row[slot] = next[slot];
              height[slot] = next_height[slot];
            } else {
              row[slot] = Cell{cells[after + slot].entry,
                               std::max(cells[after + slot].looked, inner_cell.looked)};
              height[slot] = static_cast<std::uint16_t>(std::min<std::size_t>(
                  std::max<std::size_t>(heights[after + slot], inner_height), kDepthCap + 1));
            }
          }
          break;
        }
        case Step::Closer:
          for (std::size_t slot = 0; slot < live; ++slot) {
            if (kind_of[slot] == s.kind) {
              row[slot] = Cell{static_cast<std::uint32_t>(i), at(i)};
              height[slot] = 0;
            } else {
              row[slot] = next[slot];
              height[slot] = next_height[slot];
            }
          }
          break;
        case Step::Sentinel:
          for (std::size_t slot = 0; slot < live; ++slot) {
            row[slot] = Cell{kNone, at(i)};
            height[slot] = 0;
          }
          break;
      }
    }
    direct = true;
    for (const std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      if (slot_of[k] == kNoSlot) continue;
      for (std::size_t e = 0; direct && e < count; ++e) {
        if (heights[e * slots + slot_of[k]] > kDepthCap) direct = false;
      }
    }
    if (direct) {
      last = std::move(cells);
    } else {
      uncapped = std::move(cells);
      uncapped_heights = std::move(heights);
    }
  }

  // Whether the last layer may come from the searches without the cap: a build of this text's
  // own from layer 0 (a try from a seed only, and one that goes on from a kept layer, build the
  // layers).
  bool can_settle() const {
    return !from_seed_only && seed_layer == 0 && !uncapped.empty() &&
           count * slots < SettledCells::kMostCells;
  }

  // The cells `settle_capped_cells` settles: keyed by cell (event * slots + slot) and levels
  // left, in one flat table with linear probing, filled up to three quarters (a settled cell
  // costs 16 bytes or less: there may be two for every cell of a layer).
  class SettledCells {
   public:
    static constexpr std::size_t kMostCells = std::size_t{1} << 24;
    const Cell* find(std::uint32_t key) const noexcept {
      if (keys_.empty()) return nullptr;
      for (std::size_t at = slot_of(key);; at = (at + 1) & mask_) {
        if (keys_[at] == key) return &cells_[at];
        if (keys_[at] == kEmpty) return nullptr;
      }
    }
    // Keeps an existing entry.
    void emplace(std::uint32_t key, const Cell& cell) {
      if ((size_ + 1) * 4 > keys_.size() * 3) grow();
      for (std::size_t at = slot_of(key);; at = (at + 1) & mask_) {
        if (keys_[at] == key) return;
        if (keys_[at] == kEmpty) {
          keys_[at] = key;
          cells_[at] = cell;
          ++size_;
          return;
        }
      }
    }
    std::size_t size() const noexcept { return size_; }

   private:
    static constexpr std::uint32_t kEmpty = ~std::uint32_t{0};
    std::size_t slot_of(std::uint32_t key) const noexcept {
      return static_cast<std::size_t>((std::uint64_t{key} * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
    }
    void grow() {
      std::vector<std::uint32_t> old_keys = std::move(keys_);
      std::vector<Cell> old_cells = std::move(cells_);
      keys_.assign(old_keys.empty() ? 1024 : old_keys.size() * 2, kEmpty);
      cells_.assign(keys_.size(), Cell{});
      mask_ = keys_.size() - 1;
      size_ = 0;
      for (std::size_t k = 0; k < old_keys.size(); ++k) {
        if (old_keys[k] != kEmpty) emplace(old_keys[k], old_cells[k]);
      }
    }
    std::vector<std::uint32_t> keys_;
    std::vector<Cell> cells_;
    std::size_t size_ = 0;
    std::size_t mask_ = 0;
  };

  // The capped answers of "+", "-" and "#" at the top of the nesting, from the searches without
  // the cap, when they did not give the last layer: a search that nests no deeper than the
  // levels it has left never meets the cap, so its cell is the uncapped one. Only the searches
  // the cap cuts short are followed, each at the levels it is asked at and through the events
  // it steps on until it reaches a cell known so (or settled before): on long random markup
  // little more than one settled cell per cell of a layer, where the layers would compute every
  // cell 200 times. False, with nothing kept, when the cells settled or the steps taken pass a
  // few per cell of a layer (many searches cut short at many levels): the layers are cheaper
  // then.
  bool settle_capped_cells() {
    const std::size_t cells = count * slots;
    // Where many searches are cut short, most are so at many levels and the walks pass the
    // budget: the layers are the cheaper way at once.
    std::size_t cut_short = 0;
    for (const std::uint16_t height : uncapped_heights) cut_short += height > kDepthCap;
    if (cut_short * kCutShortShare > cells) {
      std::vector<Cell>().swap(uncapped);
      std::vector<std::uint16_t>().swap(uncapped_heights);
      return false;
    }
    const std::size_t most_settled = kSettledPerCell * cells + 1024;
    std::size_t work_left = kSettleStepsPerCell * cells + 4096;
    // The cells settled at fewer levels than their searches nest, by cell and levels left.
    SettledCells settled;
    // The searches under way, innermost last: each steps on at its `event` with `room` levels
    // left; `waiting` while the nested search of the opener there runs above it. The events a
    // search stepped through sit on `trail` above those of the searches below it, each with how
    // far that step depended on the text.
    struct Walk {
      std::uint32_t room;
      std::uint32_t slot;
      std::uint32_t event;
      std::size_t trail_begin;
      bool waiting = false;
    };
    struct Trail {
      std::uint32_t event;
      std::uint32_t looked;
    };
    std::vector<Walk> walks;
    std::vector<Trail> trail;
    const auto key_of = [&](std::size_t room, std::size_t slot, std::size_t event) {
      return static_cast<std::uint32_t>((event * slots + slot) << 8 | room);
    };
    // The top searches are answered from the last event back, so that one reaching an event
    // after its own finds that event's answer there.
    std::array<std::size_t, 10> answered_from;
    answered_from.fill(count);
    const auto known = [&](std::size_t room, std::size_t slot, std::size_t event) -> const Cell* {
      const std::size_t c = event * slots + slot;
      if (uncapped_heights[c] <= room) return &uncapped[c];
      const std::size_t kind = kind_of[slot];
      if (room == kDepthCap && event >= answered_from[kind]) return &answers[kind][event];
      return settled.find(key_of(room, slot, event));
    };
    // The cell of the search from `event0` with `room0` levels left, or none past the budget.
    const auto resolve = [&](std::size_t room0, std::size_t slot0,
                             std::size_t event0) -> std::optional<Cell> {
      if (const Cell* hit = known(room0, slot0, event0)) return *hit;
      walks.push_back(Walk{static_cast<std::uint32_t>(room0), static_cast<std::uint32_t>(slot0),
                           static_cast<std::uint32_t>(event0), trail.size()});
      std::optional<Cell> returned;
      while (true) {
        Walk& w = walks.back();
        std::optional<Cell> ended;
        while (!ended) {
          if (work_left == 0) return std::nullopt;
          --work_left;
          const std::size_t e = w.event;
          const EventStep& s = steps[e];
          if (w.waiting) {
            // The nested search of the opener at `e` has ended: go on after its closer, or
            // right after the opener when it found none past it.
            w.waiting = false;
            const Cell inner_cell = *returned;
            returned.reset();
            std::uint32_t inner = inner_cell.entry;
            if (inner != kNone && (inner & kRaw) != 0) inner = raw_entry(inner & ~kRaw, s.kind);
            trail.push_back(Trail{static_cast<std::uint32_t>(e), inner_cell.looked});
            w.event = inner != kNone && table.events[inner] > table.events[e] + 2
                          ? past_closer[inner]
                          : static_cast<std::uint32_t>(e + 1);
            continue;
          }
          if (const Cell* hit = known(w.room, w.slot, e)) {
            ended = *hit;
            break;
          }
          // A cell known neither way nests deeper than its levels: it steps on (the steps that
          // end a search nest no level and are known).
          if (s.step == Step::Jump) {
            trail.push_back(Trail{static_cast<std::uint32_t>(e), at(s.target)});
            w.event = s.target;
          } else if (s.step == Step::Opener && w.room > 0 && nests(s, table.events[e]) &&
                     kind_of[w.slot] != s.kind) {
            const std::size_t inner_slot = slot_of[s.kind];
            w.waiting = true;
            if (const Cell* inner = known(w.room - 1, inner_slot, s.target)) {
              returned = *inner;
              continue;
            }
            walks.push_back(Walk{w.room - 1, static_cast<std::uint32_t>(inner_slot), s.target,
                                 trail.size()});
            break;
          } else if (s.step == Step::Opener || s.step == Step::Closer) {
            // An opener read as text, or a closer of another kind.
            trail.push_back(Trail{static_cast<std::uint32_t>(e), 0});
            w.event = static_cast<std::uint32_t>(e + 1);
          } else {
            panic("a search that ends where it starts nests deeper than the levels it has left");
          }
        }
        if (!ended) continue;
        // Every event the search stepped through has its answer, and looked as far as the
        // steps from there on did.
        Cell cell = *ended;
        if (settled.size() + (trail.size() - w.trail_begin) > most_settled) {
          work_left = 0;
          return std::nullopt;
        }
        const bool top = w.room == kDepthCap && !answers[kind_of[w.slot]].empty();
        for (std::size_t t = trail.size(); t-- > w.trail_begin;) {
          cell.looked = std::max(cell.looked, trail[t].looked);
          if (top) {
            // Asked again only from an event before it, as the top search is.
            answers[kind_of[w.slot]][trail[t].event] = cell;
          } else {
            settled.emplace(key_of(w.room, w.slot, trail[t].event), cell);
          }
        }
        trail.resize(w.trail_begin);
        walks.pop_back();
        if (walks.empty()) return cell;
        returned = cell;
      }
    };
    for (const std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      if (slot_of[k] == kNoSlot) continue;
      answers[k].resize(count);
      for (std::size_t e = count; e-- > 0 && work_left > 0;) {
        const std::optional<Cell> cell = resolve(kDepthCap, slot_of[k], e);
        if (!cell) break;
        answers[k][e] = *cell;
        answered_from[k] = e;
      }
    }
    std::vector<Cell>().swap(uncapped);
    std::vector<std::uint16_t>().swap(uncapped_heights);
    settled_cells = work_left > 0;
    if (!settled_cells) {
      for (std::vector<Cell>& column : answers) std::vector<Cell>().swap(column);
    }
    return settled_cells;
  }

  // The last layer from the histories of the build over the outermost text, when the lender
  // hands them on: only the cells whose searches reach this text's end are computed. Tried
  // before the own search, not where it gave up at the lender already.
  void overlay_lender_histories() {
    const auto& lender = index.lender_;
    if (index.overlay_failed_ || index.checkpoints_own_ || nesting_end == 0 || slots == 0 ||
        !lender || (from_seed_only && lender->index->nested_overlay_failed_) ||
        !lender->index->checkpoints_ || lender->index->checkpoints_->nodes.empty() ||
        lender->index->hosts_set_aside() || !index.lender_agrees()) {
      return;
    }
    inherited = lender->index->checkpoints_;
    inherited_offset = lender->index->checkpoints_offset_ + lender->offset;
    const DenseLayout layout{table,   steps,   past_closer, raw_events, last_closer_at,
                             kind_of, slot_of, slot_lowest, len};
    overlaid = overlay_layers(layout, *inherited, inherited_offset, answers);
    index.overlay_failed_ = !overlaid;
    // The runs nested in this one that borrow from the same lender will hardly do better.
    if (!overlaid && from_seed_only) lender->index->nested_overlay_failed_ = true;
    if (!overlaid) inherited.reset();
  }

  // The layer to start from: a checkpoint of the lender's build (or of the build it started
  // from) whose searches all stay inside this text, translated to this text's events; or none.
  void choose_seed() {
    const auto& lender = index.lender_;
    if (overlaid || direct) {
      // Built already.
    } else if (index.checkpoints_ && index.checkpoints_own_ &&
               !index.checkpoints_->layers.empty()) {
      // A rebuild of a table given back: this text's own layers, kept by the first build.
      inherited = index.checkpoints_;
      const auto& [layer, cells] = index.checkpoints_->layers.back();
      seed.assign(cells.begin(), cells.begin() + nesting_end * slots);
      seed_layer = layer;
    } else if (from_seed_only && index.seed_failed_) {
      // Seeding failed at the lender already.
    } else if (lender && lender->index->checkpoints_ && !lender->index->hosts_set_aside() &&
               index.lender_agrees()) {
      inherited = lender->index->checkpoints_;
      inherited_offset = lender->index->checkpoints_offset_ + lender->offset;
      const LayerCheckpoints& kept = *inherited;
      for (std::size_t k = kept.layers.size(); k-- > 0 && seed_layer == 0;) {
        if (translate_layer(kept, kept.layers[k].second)) seed_layer = kept.layers[k].first;
      }
      if (seed_layer == 0) std::vector<Cell>().swap(seed);
    }
    if (!direct && index.overlay_failed_ && !from_seed_only && seed_layer < kDepthCap / 2) {
      // The enclosing build's histories proved too far from this text, and the seed leaves
      // most layers to build: this build starts from layer 0 instead and keeps histories of its
      // own for the runs nested in this one.
      seed_layer = 0;
      std::vector<Cell>().swap(seed);
      inherited.reset();
    }
  }

  // Fills `seed` from one kept layer of `kept`; false when a search there depended on the last
  // byte of this text or on text past it, or names a position this text holds no event at.
  bool translate_layer(const LayerCheckpoints& kept, const std::vector<Cell>& cells) {
    const std::size_t off = inherited_offset;
    seed.assign(nesting_end * slots, Cell{kNone, 0});
    std::size_t theirs = kept.events.size() - 1;
    for (std::size_t e = nesting_end; e-- > 0;) {
      const std::size_t pos = table.events[e] + off;
      while (theirs > 0 && kept.events[theirs] > pos) --theirs;
      if (kept.events[theirs] != pos || theirs >= kept.nesting_end) return false;
      for (std::size_t slot = 0; slot < slots; ++slot) {
        if (e < slot_lowest[slot]) continue;
        const std::size_t kind = kind_of[slot];
        if (kept.slot_of[kind] == kNoSlot || theirs < kept.lowest[kind]) return false;
        const Cell cell = cells[theirs * kept.slots + kept.slot_of[kind]];
        if (std::size_t{cell.looked} + 2 > off + len) return false;
        Cell mine{kNone, cell.looked >= off ? static_cast<std::uint32_t>(cell.looked - off) : 0};
        if (cell.entry != kNone) {
          const std::size_t closer = kept.events[cell.entry & ~kRaw];
          if (closer < off || closer - off + 1 >= len) return false;
          const std::size_t event = table.first_event_at_or_after(closer - off);
          if (table.events[event] != closer - off) return false;
          mine.entry = static_cast<std::uint32_t>(event) | (cell.entry & kRaw);
        }
        seed[e * slots + slot] = mine;
      }
    }
    return true;
  }

  // A build from layer 0 keeps checkpoints of its own for the runs nested in this one.
  void start_own_checkpoints() {
    if (seed_layer != 0 || nesting_end == 0 || slots == 0) return;
    own_checkpoints = std::make_shared<LayerCheckpoints>();
    own_checkpoints->events.reserve(count);
    for (const std::size_t e : table.events) {
      own_checkpoints->events.push_back(static_cast<std::uint32_t>(e));
    }
    own_checkpoints->slots = slots;
    own_checkpoints->slot_of = slot_of;
    own_checkpoints->lowest = lowest;
    own_checkpoints->nesting_end = nesting_end;
  }

  // The capped build, layer by layer until a layer repeats the one before or the cap is met.
  // Layer L follows L levels of nesting; layer 0 reads every opener as plain text. False where
  // a build `from_seed_only` does not converge soon after its seed.
  bool build_layers() {
    current.assign(count * slots, Cell{kNone, 0});
    recording = own_checkpoints != nullptr;
    bool converged = false;
    // An entry of a layer reads entries of events after its own only, in its layer and the one
    // before. So past the last event whose entry the layer before changed, a layer repeats the
    // one before: each layer computes only the events up to that one.
    std::size_t changed_end = nesting_end;
    for (std::size_t layer = 0; layer <= kDepthCap && slots > 0; ++layer) {
      if (from_seed_only && layer > seed_layer + kSeededLayers) return false;
      const std::size_t layer_end = layer == 0 ? count - 1 : std::min(nesting_end, changed_end);
      const std::size_t next_changed_end = compute_layer(layer, layer_end);
      if (recording) record_histories(layer);
      final_layer = layer;
      if (layer > 0 && next_changed_end == 0) {
        converged = true;
        break;
      }
      if (layer > 0) changed_end = next_changed_end;
      // The next layer rewrites every entry up to the last opener and keeps the rest.
      std::swap(previous, current);
      if (layer == 0) {
        if (seed_layer != 0) {
          // Layer 0 gave the events past the last opener (alike in every layer); the seed
          // gives the rest of its layer.
          std::copy(seed.begin(), seed.begin() + nesting_end * slots, previous.begin());
          std::vector<Cell>().swap(seed);
          layer = seed_layer;
        }
        current = previous;
      } else if (own_checkpoints && layer % kCheckpointLayers == 0) {
        own_checkpoints->layers.emplace_back(layer, previous);
      }
    }
    // Without a repeat the last layer done is the one swapped into `previous`.
    last = std::move(converged || slots == 0 ? current : previous);
    std::vector<Cell>().swap(current);
    std::vector<Cell>().swap(previous);
    return true;
  }

  // One layer's rows below `layer_end` into `current`, from `previous` for the nested searches;
  // gives one past the last event whose row changed (0 for none), and notes the changed rows in
  // `changed_rows` while recording.
  std::size_t compute_layer(std::size_t layer, std::size_t layer_end) {
    std::size_t next_changed_end = 0;
    Cell* const out = current.data();
    const Cell* const before = previous.data();
    std::size_t live = slots;
    changed_rows.clear();
    for (std::size_t i = layer_end; i-- > 0;) {
      while (live > 0 && slot_lowest[live - 1] > i) --live;
      if (live == 0) break;
      const EventStep& s = steps[i];
      Cell* const row = out + i * slots;
      const Cell* const next = row + slots;
      switch (s.step) {
        case Step::Jump: {
          // Where a span ends decides where the search goes on.
          const Cell* const target = out + std::size_t{s.target} * slots;
          for (std::size_t slot = 0; slot < live; ++slot) {
            row[slot] = Cell{target[slot].entry, std::max(target[slot].looked, at(s.target))};
          }
          break;
        }
        case Step::Raw: {
          const std::array<std::uint32_t, 10>& raws = raw_events.find(i)->second;
          for (std::size_t slot = 0; slot < live; ++slot) {
            const std::uint32_t raw = raws[kind_of[slot]];
            row[slot] = raw != kNone ? Cell{static_cast<std::uint32_t>(i) | kRaw, at(raw)}
                                     : Cell{kNone, at(i)};
          }
          break;
        }
        case Step::Opener: {
          const std::size_t p = table.events[i];
          if (layer == 0 || !nests(s, p)) {
            std::copy(next, next + live, row);
            break;
          }
          // The nested search for the opener's own marker, one level deeper; an opener of the
          // searched marker itself is plain.
          const Cell inner_cell = before[std::size_t{s.target} * slots + slot_of[s.kind]];
          std::uint32_t inner = inner_cell.entry;
          if (inner != kNone && (inner & kRaw) != 0) inner = raw_entry(inner & ~kRaw, s.kind);
          const Cell* const after = inner != kNone && table.events[inner] > p + 2
                                        ? out + std::size_t{past_closer[inner]} * slots
                                        : next;
          for (std::size_t slot = 0; slot < live; ++slot) {
            if (kind_of[slot] == s.kind) {
              row[slot] = next[slot];
            } else {
              row[slot] = Cell{after[slot].entry, std::max(after[slot].looked, inner_cell.looked)};
            }
          }
          break;
        }
        case Step::Closer:
          for (std::size_t slot = 0; slot < live; ++slot) {
            row[slot] =
                kind_of[slot] == s.kind ? Cell{static_cast<std::uint32_t>(i), at(i)} : next[slot];
          }
          break;
        case Step::Sentinel:
          for (std::size_t slot = 0; slot < live; ++slot) row[slot] = Cell{kNone, at(i)};
          break;
      }
      if (layer > 0 && (recording || next_changed_end <= i)) {
        // Slots past `live` are computed in no layer here, so they never change.
        const Cell* const old = before + i * slots;
        std::uint16_t changed = 0;
        for (std::size_t slot = 0; slot < live; ++slot) {
          if (row[slot].entry != old[slot].entry || row[slot].looked != old[slot].looked) {
            changed |= static_cast<std::uint16_t>(1u << slot);
          }
        }
        if (changed != 0) {
          if (next_changed_end <= i) next_changed_end = i + 1;
          if (recording) changed_rows.push_back(ChangedRow{static_cast<std::uint32_t>(i), changed});
        }
      }
    }
    return next_changed_end;
  }

  // Extends the histories by the cells `layer` changed; stops recording when they hardly share.
  void record_histories(std::size_t layer) {
    LayerCheckpoints& kept = *own_checkpoints;
    if (layer == 0) {
      kept.leaf.resize(count * slots);
      for (std::size_t e = 0; e < count; ++e) {
        for (std::size_t slot = 0; slot < slots; ++slot) {
          kept.leaf[slot * count + e] = intern(kNoNode, 0, current[e * slots + slot]);
        }
      }
    } else {
      // In ascending order of event, then slot.
      for (auto row = changed_rows.rbegin(); row != changed_rows.rend(); ++row) {
        const std::size_t e = row->event;
        for (std::size_t slot = 0; slot < slots; ++slot) {
          if ((row->slots >> slot & 1u) == 0) continue;
          const std::size_t c = e * slots + slot;
          kept.leaf[slot * count + e] = intern(kept.leaf[slot * count + e], layer, current[c]);
        }
      }
    }
    // Histories that hardly share are not worth their memory: the kept layers do then.
    if (kept.nodes.size() > count * slots / kCellsPerHistoryNode + 1024) {
      recording = false;
      std::vector<LayerCheckpoints::HistoryNode>().swap(kept.nodes);
      std::vector<std::uint32_t>().swap(kept.leaf);
      std::vector<std::uint32_t>().swap(interned);
    }
  }

  static std::size_t node_hash(std::uint32_t parent, std::size_t layer, const Cell& cell) {
    std::uint64_t h = (std::uint64_t{parent} << 32 | layer) * 0x9E3779B97F4A7C15ull;
    h ^= (std::uint64_t{cell.entry} << 32 | cell.looked) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }

  // The id of the history node (parent, layer, cell), added when new.
  std::uint32_t intern(std::uint32_t parent, std::size_t layer, const Cell& cell) {
    LayerCheckpoints& kept = *own_checkpoints;
    if ((kept.nodes.size() + 1) * 2 > interned.size()) {
      const std::vector<std::uint32_t> old = std::move(interned);
      interned.assign(std::max<std::size_t>(1024, old.size() * 2), kNoNode);
      interned_mask = interned.size() - 1;
      for (const std::uint32_t id : old) {
        if (id == kNoNode) continue;
        const LayerCheckpoints::HistoryNode& node = kept.nodes[id];
        std::size_t probe = node_hash(node.parent, node.layer, node.cell) & interned_mask;
        while (interned[probe] != kNoNode) probe = (probe + 1) & interned_mask;
        interned[probe] = id;
      }
    }
    for (std::size_t probe = node_hash(parent, layer, cell) & interned_mask;;
         probe = (probe + 1) & interned_mask) {
      const std::uint32_t id = interned[probe];
      if (id == kNoNode) {
        const std::uint32_t reach =
            std::max(parent == kNoNode ? 0 : kept.nodes[parent].reach, cell.looked);
        interned[probe] = static_cast<std::uint32_t>(kept.nodes.size());
        kept.nodes.push_back(
            LayerCheckpoints::HistoryNode{parent, static_cast<std::uint32_t>(layer), cell, reach});
        return interned[probe];
      }
      const LayerCheckpoints::HistoryNode& node = kept.nodes[id];
      if (node.parent == parent && node.layer == layer && node.cell.entry == cell.entry &&
          node.cell.looked == cell.looked) {
        return id;
      }
    }
  }

  // The table's columns of "+", "-" and "#" and how far each search looked, from the last
  // layer or the overlaid answers.
  void store_answers() {
    for (std::vector<std::uint32_t>& looked : index.fallback_reach_)
      std::vector<std::uint32_t>().swap(looked);
    for (const std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      if (slot_of[k] == kNoSlot) continue;
      std::vector<std::uint32_t>& entries = table.tables[k];
      std::vector<std::uint32_t>& looked = index.fallback_reach_[k];
      entries.resize(count);
      looked.resize(count);
      for (std::size_t e = 0; e < count; ++e) {
        const Cell& cell = overlaid || settled_cells ? answers[k][e] : last[e * slots + slot_of[k]];
        entries[e] = cell.entry;
        looked[e] = cell.looked;
      }
    }
  }

  // The checkpoints the index keeps for the runs nested in this one and for its own rebuild,
  // and the table itself.
  void keep_checkpoints() {
    if (own_checkpoints) {
      own_checkpoints->last_layer = final_layer;
      own_checkpoints->index_histories();
    }
    if (own_checkpoints && (!own_checkpoints->layers.empty() || !own_checkpoints->nodes.empty())) {
      index.checkpoints_ = std::move(own_checkpoints);
      index.checkpoints_offset_ = 0;
      index.checkpoints_own_ = true;
    } else if (index.checkpoints_own_ && seed_layer != 0) {
      // Rebuilt from its own checkpoints: they stay.
    } else if (seed_layer != 0 || overlaid) {
      index.checkpoints_ = std::move(inherited);
      index.checkpoints_offset_ = inherited_offset;
    } else {
      index.checkpoints_.reset();
      index.checkpoints_own_ = false;
    }
    index.fallback_ = std::move(table);
    index.overlaid_ = overlaid;
    index.direct_ = direct;
    index.settled_ = settled_cells;
    index.close_calls_ = std::max<std::size_t>(index.close_calls_, 2);
  }

  // This run holds more than half of its lender's text and could not take its answers from it:
  // from now on the runs nested in this one take them from this table. The lender's table,
  // about as large, is given back until an enclosing run asks it again, so that a chain of
  // nested runs does not keep a table of nearly the whole text at every level at once. A
  // rebuild costs no more than this build did (from the same checkpoints, when this one started
  // from them).
  void give_back_lender_table() {
    const auto& lender = index.lender_;
    if (!lender || !lender->index->fallback_ || 2 * index.len_ <= lender->text.size()) return;
    BracedClosers& outer = *lender->index;
    outer.fallback_.reset();
    // Its checkpoints stay when this table was built from them (they are shared then, and make
    // its rebuild as cheap as this build); otherwise they go with it.
    if (outer.checkpoints_ != index.checkpoints_) {
      outer.checkpoints_.reset();
      outer.checkpoints_own_ = false;
    }
    for (std::vector<std::uint32_t>& reach : outer.fallback_reach_) {
      std::vector<std::uint32_t>().swap(reach);
    }
    outer.lent_steps_ = 0;
    // Its opener stretches go too; runs that took them keep them as long as they read them.
    // This run answers from its own table now.
    outer.stretches_.reset();
    outer.drop_stretch_table();
    index.drop_stretch_table();
  }
};

bool BracedClosers::build_fallback(std::string_view text, bool from_seed_only) {
  require_hosts();
  FallbackBuild build(*this, text, from_seed_only);
  build_closer_lists(text);
  const bool built = build.run();
  INLINE_WORK += build.len + build.count * build.slots * (build.final_layer + 1);
  return built;
}

std::optional<std::size_t> BracedClosers::answer_from(std::string_view text,
                                                      const DenseBracedClosers& table,
                                                      std::size_t start, char marker) {
  const std::optional<DenseBracedClosers::Hit> hit = table.close(start, marker);
  if (!hit) {
    last_raw_ = false;
    return std::nullopt;
  }
  last_raw_ = hit->raw;
  last_raw_pos_ = hit->pos;
  if (hit->raw) {
    if (text[hit->pos] != '`') panic("raw-marked closer entry names no backtick run");
    return raw_close(text, hit->pos, marker);
  }
  return hit->pos;
}

std::optional<std::size_t> BracedClosers::dense_close(std::string_view text, std::size_t opener,
                                                      char marker) {
  if (is_braced_emphasis_marker(marker))
    panic("the dense closer table answers only for \"+\", \"-\" and \"#\"");
  if (!fallback_) build_fallback(text);
  return answer_from(text, *fallback_, opener + 2, marker);
}

std::optional<std::size_t> BracedClosers::close(std::string_view text, std::size_t opener,
                                                char marker) {
  const std::optional<std::size_t> closer = close_searched(text, opener, marker);
  if (PARAGRAPH_PAIRS_CHECK != nullptr && paragraph_ && is_braced_emphasis_marker(marker)) {
    const ParagraphSlice& slice = *paragraph_;
    const bool raw = closer && last_raw_;
    const ParagraphPairs::Answer own{closer, raw, raw ? last_raw_pos_ : 0};
    const bool whole = slice.start == 0 && slice.length == slice.pairs->text().size();
    if (borrowed_ && paragraph_lender_) {
      // A run that borrows its answers answers as its lender does, with closers outside the run
      // read as none.
      PARAGRAPH_PAIRS_CHECK->compare_borrowed(*paragraph_lender_, borrowed_->offset,
                                              borrowed_->length, opener, marker, own);
    } else {
      if (slice.own) ++PARAGRAPH_PAIRS_CHECK->own_questions;
      PARAGRAPH_PAIRS_CHECK->compare(slice, whole, opener, marker, own);
    }
  }
  return closer;
}

std::optional<std::size_t> BracedClosers::close_searched(std::string_view text, std::size_t opener,
                                                         char marker) {
  if (!braced_kind(marker)) return std::nullopt;
  if (is_braced_emphasis_marker(marker)) {
    if (borrowed_) {
      const BorrowedView& view = *borrowed_;
      const auto found = view.data->emphasis_closers.find(opener + view.offset);
      if (found == view.data->emphasis_closers.end()) {
        last_raw_ = false;
        return std::nullopt;
      }
      const NativeBracedData::EmphasisCloser& entry = found->second;
      const bool raw_inside =
          entry.raw_pos >= view.offset && entry.raw_pos - view.offset < view.length;
      last_raw_ = entry.raw && raw_inside;
      last_raw_pos_ = entry.raw_pos - view.offset;
      if (entry.closer < view.offset || entry.closer + 2 > view.offset + view.length) {
        return std::nullopt;
      }
      return entry.closer - view.offset;
    }
    need_emphasis_from(opener + 2);
    if (!emphasis_) {
      if (const auto lent = lent_emphasis(text, opener, marker)) return *lent;
    }
    ++close_calls_;
    if (!emphasis_ && !raw_close(text, opener + 2, marker)) {
      // Every answer of the pass is a closer of the marker at or after the search's start, met
      // on the way or taken textually after a backtick run that nothing closes: with none in
      // the text there, the answer is none without the pass.
      skip_emphasis_pass();
      last_raw_ = false;
      return std::nullopt;
    }
    build_emphasis_pairs(text);
    return answer_from(text, *emphasis_, opener + 2, marker);
  }
  ++close_calls_;
  if (fallback_) return answer_from(text, *fallback_, opener + 2, marker);
  if (lender_ && lender_->text.data() + lender_->offset != text.data()) lender_.reset();
  if (const auto lent = lent_scan(opener + 2, marker)) return finish_scan(text, *lent, marker);
  // A nested run holding most of a text whose dense table could not answer (its searches look
  // past this run's end) likely needs a table too, and the lender's checkpoints make it cheap
  // when they hold the outermost build's histories or the layers converge soon: try that before
  // searching. Where the layers did not converge for the lender, only the histories are tried.
  // Where the lender's opener stretches are built, the search passes over its runs of openers at
  // once and so costs little next to a table over the whole run: it goes first, and a table is
  // built only when it runs out of steps.
  if (!seed_tried_ && lender_ && lender_->index->checkpoints_ && !lender_->index->stretches_ &&
      2 * len_ > lender_->text.size()) {
    seed_tried_ = true;
    seed_failed_ = lender_->index->seed_failed_;
    if (build_fallback(text, true)) return answer_from(text, *fallback_, opener + 2, marker);
    seed_failed_ = true;
  }
  const std::size_t steps_before = scan_steps_;
  const ScanResult result = scan(text, opener + 2, marker, 0);
  // The step count starts afresh when the search drops its opener stretches.
  const std::size_t steps = scan_steps_ >= steps_before ? scan_steps_ - steps_before : scan_steps_;
  INLINE_WORK += steps;
  if (lender_ && !lender_->index->fallback_) {
    // Nested runs that keep searching what the enclosing text could answer at once: past
    // twice its length in steps, its dense table is cheaper than their further searches. A
    // search that follows nested openers through every level takes a few steps per level
    // whatever the text, and the enclosing table (a layer per level over the whole text) would
    // not save those: only the steps past that allowance count. The allowance is at most the
    // run's own length, so that runs side by side add up to no more than the text, and runs
    // nested in each other to no more than the nesting cap's worth.
    BracedClosers& outer = *lender_->index;
    const std::size_t allowance = std::min(kLentStepsPerLevel * kDepthCap, len_);
    outer.lent_steps_ += steps > allowance ? steps - allowance : 0;
    if (outer.lent_steps_ > kLentStepsPerByte * std::max<std::size_t>(outer.len_, 1024)) {
      outer.build_fallback(lender_->text);
    }
  }
  if (result.status == ScanResult::Status::Exhausted) {
    memo_.clear();
    in_flight_ = 0;
    build_fallback(text);
    return answer_from(text, *fallback_, opener + 2, marker);
  }
  return finish_scan(text, result, marker);
}

std::optional<std::size_t> BracedClosers::finish_scan(std::string_view text,
                                                      const ScanResult& result, char marker) {
  last_raw_ = result.raw;
  last_raw_pos_ = result.pos;
  if (result.status != ScanResult::Status::Found) return std::nullopt;
  return result.raw ? raw_close(text, result.pos, marker) : std::optional(result.pos);
}

bool BracedClosers::lender_agrees() {
  if (lender_agrees_) return *lender_agrees_;
  require_hosts();
  lender_->index->require_hosts();
  const SearchLender& lender = *lender_;
  const BracedClosers& outer = *lender.index;
  const std::string_view text = lender.text;
  const std::size_t offset = lender.offset;
  const std::size_t end = offset + len_;
  bool agrees = end <= text.size() && text.size() == outer.len_;
  // A backtick run cut at either end would pair differently here.
  if (agrees && offset > 0 && text[offset - 1] == '`') agrees = false;
  if (agrees && end < text.size() && text[end] == '`') agrees = false;
  for (std::size_t p = 0; agrees && p < len_; ++p) {
    const std::size_t theirs = outer.host_end_[offset + p];
    const std::size_t mine = host_end_[p];
    // A span of the outer text that runs past this text takes the search out of it, which
    // the reach shows; any other span must be this text's own.
    if (theirs == kNoPos) {
      agrees = mine == kNoPos;
    } else if (theirs <= end) {
      agrees = mine == theirs - offset;
    }
  }
  lender_agrees_ = agrees;
  return agrees;
}

std::optional<std::optional<std::size_t>> BracedClosers::lent_emphasis(std::string_view text,
                                                                       std::size_t opener,
                                                                       char marker) {
  if (!lender_ || lender_->text.data() + lender_->offset != text.data()) return std::nullopt;
  const BracedClosers& outer = *lender_->index;
  const std::size_t offset = lender_->offset;
  const std::optional<std::size_t> kind = braced_kind(marker);
  if (!kind || !outer.emphasis_ || !outer.emphasis_plain_) return std::nullopt;
  // A "{" right before this text would make its first byte an opener marker there.
  if (offset > 0 && lender_->text[offset - 1] == '{') return std::nullopt;
  const DenseBracedClosers& table = *outer.emphasis_;
  last_raw_ = false;
  // A marker that closes nowhere in the enclosing text closes nowhere in a slice of it.
  if (table.tables[*kind].empty()) return std::optional<std::size_t>();
  const std::size_t event = table.first_event_at_or_after(offset + opener + 2);
  if (event >= table.events.size()) return std::nullopt;
  if (outer.emphasis_reach_[*kind][event] + 2 > offset + len_) return std::nullopt;
  const std::uint32_t entry = table.tables[*kind][event];
  if (entry == DenseBracedClosers::kNone) return std::optional<std::size_t>();
  // A plain text holds no backtick, so no answer is raw.
  return std::optional<std::size_t>(table.events[entry] - offset);
}

std::optional<BracedClosers::ScanResult> BracedClosers::lent_scan(std::size_t start, char marker) {
  if (!lender_ || !lender_->index->fallback_) return std::nullopt;
  const std::optional<std::size_t> kind = braced_kind(marker);
  const BracedClosers& outer = *lender_->index;
  if (!kind || outer.fallback_reach_[*kind].empty() || !lender_agrees()) return std::nullopt;
  const std::size_t offset = lender_->offset;
  const DenseBracedClosers& table = *outer.fallback_;
  const std::size_t event = table.first_event_at_or_after(offset + start);
  if (event >= table.events.size()) return std::nullopt;
  // The search must have depended on nothing from the last byte of this text on, where this
  // run's own search stops.
  if (outer.fallback_reach_[*kind][event] + 2 > offset + len_) return std::nullopt;
  const std::uint32_t entry = table.tables[*kind][event];
  if (entry == DenseBracedClosers::kNone) return ScanResult{};
  const bool raw = (entry & DenseBracedClosers::kRaw) != 0;
  const std::size_t pos = table.events[entry & ~DenseBracedClosers::kRaw];
  if (raw && lender_->text[pos] != '`') panic("raw-marked closer entry names no backtick run");
  return ScanResult{ScanResult::Status::Found, pos - offset, raw};
}

const SkipMap& BracedClosers::substitution_skip_map(std::string_view text, std::size_t from) {
  need_emphasis_from(from);
  if (substitution_skip_) return *substitution_skip_;
  build_emphasis_pairs(text);
  substitution_skip_ = build_skip_map(text);
  return *substitution_skip_;
}

SkipMap BracedClosers::build_skip_map(std::string_view text) {
  require_hosts();
  // Host spans and braced emphasis spans, merged in ascending order of their starts; at a start
  // that is both, the emphasis span counts.
  const SpanEnds& hosts = ext_host_end_ ? *ext_host_end_ : host_end_;
  // A pass that keeps only its later answers keeps the spans that start there, and its events
  // are only the later ones: the map is then the whole map's entries that start there.
  const bool kept = emphasis_from_ > 0;
  const std::vector<std::pair<std::size_t, std::size_t>>& kept_spans = emphasis_spans_kept_;
  SkipMap skip;
  std::size_t host = hosts.any() ? 0 : hosts.size();
  std::size_t kept_at = 0;
  const auto hosts_before = [&](std::size_t limit) {
    if (kept) {
      for (; kept_at < kept_spans.size() && kept_spans[kept_at].first < limit; ++kept_at) {
        skip.push_back(kept_spans[kept_at]);
      }
      return;
    }
    for (; host < hosts.size() && host < limit; ++host) {
      if (hosts[host] != kNoPos) skip.emplace_back(host, hosts[host]);
    }
  };
  for (const std::size_t p : emphasis_->events) {
    if (p + 1 >= text.size() || text[p] != '{' || !is_braced_emphasis_marker(text[p + 1])) {
      continue;
    }
    const auto hit = emphasis_->close(p + 2, text[p + 1]);
    if (!hit) continue;
    const auto closer = hit->raw ? raw_close(text, hit->pos, text[p + 1]) : hit->pos;
    if (!closer) continue;
    hosts_before(p);
    // At a start that is both, the emphasis span counts.
    if (kept) {
      if (kept_at < kept_spans.size() && kept_spans[kept_at].first == p) ++kept_at;
    } else if (host == p) {
      ++host;
    }
    skip.emplace_back(p, *closer + 2);
  }
  hosts_before(kept ? kNoPos : hosts.size());
  return skip;
}

std::optional<std::pair<std::size_t, std::size_t>> BracedClosers::substitution(
    std::string_view text, std::size_t opener) {
  if (opener + 1 >= text.size() || text[opener + 1] != '~') return std::nullopt;
  const std::optional<std::size_t> closer = close(text, opener, '~');
  if (!closer) return std::nullopt;
  if (!borrowed_ && !emphasis_) {
    // Answered by the lender: the separator search over this plain text, passing over every
    // braced emphasis span whole, as long as the lender answers each of them too.
    const bool keep_raw = last_raw_;
    const std::size_t keep_raw_pos = last_raw_pos_;
    std::optional<std::size_t> separator;
    bool answered = true;
    for (std::size_t p = opener + 2; p + 1 < *closer && p + 1 < text.size();) {
      if (text[p] == '{' && is_braced_emphasis_marker(text[p + 1])) {
        const auto inner = lent_emphasis(text, p, text[p + 1]);
        if (!inner) {
          answered = false;
          break;
        }
        if (*inner) {
          p = std::max(**inner + 2, p + 1);
          continue;
        }
      }
      if (text[p] == '~' && text[p + 1] == '>') {
        separator = p;
        break;
      }
      ++p;
    }
    last_raw_ = keep_raw;
    last_raw_pos_ = keep_raw_pos;
    if (answered) {
      if (!separator) return std::nullopt;
      return std::pair{*closer, *separator};
    }
  }
  if (borrowed_) {
    const BorrowedView& view = *borrowed_;
    const auto found = view.data->separators.find(opener + view.offset);
    if (found == view.data->separators.end()) return std::nullopt;
    const std::size_t s = found->second;
    if (s < view.offset || s - view.offset >= *closer) return std::nullopt;
    return std::pair{*closer, s - view.offset};
  }
  const SkipMap& skip = substitution_skip_map(text, opener + 2);
  const std::optional<std::size_t> separator =
      scanner_.find(text, opener + 2, *closer, code_spans(text), skip);
  if (!separator) return std::nullopt;
  return std::pair{*closer, *separator};
}

bool BracedClosers::has_attribute_opener(std::string_view text) {
  if (!attribute_openers_) {
    bool found = false;
    for (std::size_t p = text.find('{'); p != std::string_view::npos && p + 1 < text.size();
         p = text.find('{', p + 1)) {
      const char v = text[p + 1];
      if (is_ascii_letter(v) || v == '#' || v == '.' || v == ':') {
        found = true;
        break;
      }
    }
    attribute_openers_ = found;
  }
  return *attribute_openers_;
}

namespace {

// The bytes after "{" that may open an attribute block, as the emphasis pass reads them.
bool opens_attribute_block(char v) noexcept {
  return is_ascii_letter(v) || v == '#' || v == '.' || v == ':';
}

}  // namespace

const BracedClosers::BareBlocks& BracedClosers::bare_blocks(std::string_view text) {
  if (!bare_blocks_) {
    constexpr std::string_view kMarks = "*/=_~";
    BareBlocks blocks;
    std::optional<std::size_t> last_brace;
    if (const std::size_t at = text.rfind('}'); at != std::string_view::npos) last_brace = at;
    for (std::size_t p = text.find('{', 2); p != std::string_view::npos && p + 1 < text.size();
         p = text.find('{', p + 1)) {
      const std::size_t mark = kMarks.find(text[p - 1]);
      if (mark == std::string_view::npos || is_blank_byte(text[p - 2]) ||
          !opens_attribute_block(text[p + 1])) {
        continue;
      }
      // Read as the emphasis pass reads its blocks.
      if (const auto read = read_attrs_at_with(text, p, last_brace, /*strict=*/true)) {
        blocks.starts[mark].push_back(static_cast<std::uint32_t>(p));
        blocks.least_end[mark].push_back(static_cast<std::uint32_t>(read->second));
      }
    }
    for (std::vector<std::uint32_t>& ends : blocks.least_end) {
      for (std::size_t k = ends.size(); k-- > 1;) ends[k - 1] = std::min(ends[k - 1], ends[k]);
    }
    bare_blocks_ = std::move(blocks);
  }
  return *bare_blocks_;
}

bool BracedClosers::may_carry_bare_attributes(std::string_view text, std::size_t pos) {
  // The pass records a bare emphasis at `pos` only when its closer, a mark of the same kind
  // after `pos` with a non-blank byte before it, is directly followed by a block the pass read.
  // A block reads the bytes from its "{" to its "}" and nothing after them (the last "}" of the
  // text only bounds the read): so in a slice of the lender's text, which holds the same bytes,
  // a block reads exactly where the lender's reads with the whole block inside the slice.
  constexpr std::string_view kMarks = "*/=_~";
  if (pos >= text.size()) return false;
  const std::size_t mark = kMarks.find(text[pos]);
  if (mark == std::string_view::npos) return false;
  const BareBlocks* blocks = nullptr;
  std::size_t offset = 0;
  if (lender_ && lender_->text.data() + lender_->offset == text.data()) {
    blocks = &lender_->index->bare_blocks(lender_->text);
    offset = lender_->offset;
  } else {
    blocks = &bare_blocks(text);
  }
  // The closer stands after `pos`, its block right after it.
  const std::vector<std::uint32_t>& starts = blocks->starts[mark];
  const auto first = std::lower_bound(starts.begin(), starts.end(), offset + pos + 2);
  if (first == starts.end()) return false;
  return blocks->least_end[mark][static_cast<std::size_t>(first - starts.begin())] <=
         offset + text.size();
}

void BracedClosers::skip_emphasis_pass() {
  require_hosts();
  close_calls_ = std::max<std::size_t>(close_calls_, 2);
}

std::optional<std::pair<std::size_t, std::size_t>> BracedClosers::bare_attributes(
    std::string_view text, std::size_t pos) {
  if (borrowed_) {
    const BorrowedView& view = *borrowed_;
    const auto found = view.data->bare_attributes.find(pos + view.offset);
    if (found == view.data->bare_attributes.end()) return std::nullopt;
    const auto [closer, end] = found->second;
    if (end > view.offset + view.length) return std::nullopt;
    return std::pair{closer - view.offset, end - view.offset};
  }
  if (!has_attribute_opener(text)) return std::nullopt;
  need_emphasis_from(pos);
  if (!emphasis_ && !may_carry_bare_attributes(text, pos)) {
    skip_emphasis_pass();
    return std::nullopt;
  }
  build_emphasis_pairs(text);
  const auto found = bare_attributes_.find(pos);
  if (found == bare_attributes_.end()) return std::nullopt;
  return found->second;
}

std::size_t BracedClosers::after_attributes(std::string_view text, std::size_t pos) {
  if (borrowed_) {
    const BorrowedView& view = *borrowed_;
    const auto found = view.data->after_attributes.find(pos + view.offset);
    if (found == view.data->after_attributes.end()) return pos;
    if (found->second > view.offset + view.length) return pos;
    return found->second - view.offset;
  }
  if (!has_attribute_opener(text)) return pos;
  need_emphasis_from(pos);
  // The pass records a run of blocks only where a block starts, at a "{" of that kind.
  if (!emphasis_ &&
      (pos + 1 >= text.size() || text[pos] != '{' || !opens_attribute_block(text[pos + 1]))) {
    skip_emphasis_pass();
    return pos;
  }
  build_emphasis_pairs(text);
  const auto found = after_attributes_.find(pos);
  return found == after_attributes_.end() ? pos : found->second;
}

std::shared_ptr<const NativeBracedData> BracedClosers::own_data(std::string_view text,
                                                               std::size_t from) {
  // A view reads only entries from its own start on, all of them answers of searches from there.
  if (own_view_ && own_view_from_ <= from) return own_view_;
  need_emphasis_from(from);
  build_emphasis_pairs(text);
  auto data = std::make_shared<NativeBracedData>();
  const bool keep_raw = last_raw_;
  const std::size_t keep_raw_pos = last_raw_pos_;
  for (const std::size_t p : emphasis_->events) {
    if (p + 1 >= text.size() || text[p] != '{' || !is_braced_emphasis_marker(text[p + 1])) {
      continue;
    }
    const auto hit = emphasis_->close(p + 2, text[p + 1]);
    if (!hit) continue;
    const auto closer = hit->raw ? raw_close(text, hit->pos, text[p + 1]) : hit->pos;
    if (!closer) continue;
    data->emphasis_closers.emplace(
        p, NativeBracedData::EmphasisCloser{*closer, hit->raw, hit->raw ? hit->pos : 0});
  }
  const SkipMap& skip = substitution_skip_map(text, emphasis_from_);
  const std::size_t last_arrow = text.rfind("~>");
  for (const auto& [p, entry] : data->emphasis_closers) {
    if (text[p + 1] != '~') continue;
    SubstitutionScanner fresh;
    fresh.know_last_arrow(last_arrow == std::string_view::npos ? std::nullopt
                                                               : std::optional(last_arrow));
    if (const auto s = fresh.find(text, p + 2, entry.closer, code_spans(text), skip)) {
      data->separators.emplace(p, *s);
    }
  }
  data->after_attributes = after_attributes_;
  data->bare_attributes = bare_attributes_;
  last_raw_ = keep_raw;
  last_raw_pos_ = keep_raw_pos;
  own_view_ = std::move(data);
  own_view_from_ = emphasis_from_;
  return own_view_;
}

BorrowedView BracedClosers::view(std::string_view text, std::size_t start, std::size_t length) {
  if (borrowed_) return BorrowedView{borrowed_->data, borrowed_->offset + start, length};
  return BorrowedView{own_data(text, start), start, length};
}

// ---------------------------------------------------------------------------------------------
// Creation and the same-run test.

std::vector<std::pair<std::size_t, std::size_t>> InlineBounds::host_spans(
    std::string_view text) const {
  const std::size_t len = text.size();
  std::vector<std::pair<std::size_t, std::size_t>> hosts;
  if (len == 0) return hosts;
  const char* const data = text.data();
  const auto next_byte = [&](char c, std::size_t from) {
    if (from >= len) return len;
    const void* hit = std::memchr(data + from, c, len - from);
    return hit == nullptr ? len : static_cast<std::size_t>(static_cast<const char*>(hit) - data);
  };
  if (!brackets.empty()) {
    for (std::size_t i = next_byte('[', 0); i < len; i = next_byte('[', i + 1)) {
      const std::size_t close = brackets.closer(i);
      if (close != kNoBracket && close > i) hosts.emplace_back(i, close + 1);
    }
  }
  // Link targets after "](": read through the run's reader, whose tables are shared with the
  // enclosing runs, so that every target is measured in constant time past its first step.
  std::optional<LinkTargetReader> own;
  LinkTargetReader* reader = targets;
  for (std::size_t k = next_byte(']', 0); k + 1 < len; k = next_byte(']', k + 1)) {
    if (text[k + 1] != '(') continue;
    const std::size_t i = k + 1;
    const std::size_t b = brackets.opener(k);
    if (b == kNoBracket) continue;
    if (b + 1 < len && text[b + 1] == '^') continue;
    if (b > 0 && text[b - 1] == '^') continue;
    if (reader == nullptr) reader = &own.emplace(text);
    if (const auto end = reader->indexed_target_end(i + 1, last_paren)) hosts.emplace_back(i, *end);
  }
  return hosts;
}

BracedClosers& InlineBounds::braced_closer_index(std::string_view text) {
  if (closers_index) return *closers_index;
  const std::size_t len = text.size();
  const std::vector<std::pair<std::size_t, std::size_t>> hosts = host_spans(text);
  closers_index = std::make_shared<BracedClosers>(BracedClosers::with_hosts(hosts, len));
  if (pairs) closers_index->install_view(*pairs);
  if (lender) closers_index->install_lender(*lender);
  if (paragraph) closers_index->install_paragraph(*paragraph, paragraph_lender);
  return *closers_index;
}

std::optional<SearchLender> search_lender_for(const InlineBounds& bounds, std::string_view text,
                                              std::size_t start) {
  const std::shared_ptr<BracedClosers>& own = bounds.closers_index;
  if (own && own->has_dense_table()) return SearchLender{own, text, start};
  if (bounds.lender) {
    return SearchLender{bounds.lender->index, bounds.lender->text, bounds.lender->offset + start};
  }
  if (own) return SearchLender{own, text, start};
  return std::nullopt;
}

namespace {

// The innermost "[" open at `at`, and whether it closes.
struct Group {
  std::size_t open = kNoBracket;
  bool matched = false;
};

Group group_at(const BracketView& brackets, std::size_t at) {
  Group group;
  group.open = brackets.enclosing(at);
  if (group.open == kNoBracket) return group;
  group.matched = brackets.closer(group.open) != kNoBracket;
  return group;
}

}  // namespace

bool braced_closer_shares_the_run(const InlineBounds& bounds, std::size_t opener,
                                  std::size_t closer) {
  const BracketView& brackets = bounds.brackets;
  if (brackets.empty()) return true;
  const Group at_opener = group_at(brackets, opener);
  if (at_opener.open == kNoBracket || !at_opener.matched) return true;
  const Group at_closer = group_at(brackets, closer);
  if (at_closer.matched && at_closer.open == at_opener.open) return true;
  const BracedClosers* index = bounds.closers_index.get();
  if (index == nullptr || !index->last_raw()) return false;
  const Group at_raw = group_at(brackets, index->last_raw_pos());
  return at_raw.matched && at_raw.open == at_opener.open;
}

}  // namespace tovel::parse
