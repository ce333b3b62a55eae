// The braced-closer index of one inline run: where the closer of every braced opener ("{+",
// "{*", ...) lies, answered once per run from lazily built tables.
//
// Ten markers, each with a fixed kind index used by every table here: "+" 0, "-" 1, "~" 2,
// "#" 3, "/" 4, "*" 5, "_" 6, "^" 7, "," 8, "=" 9. An opener is "{" and one of the nine
// markers other than "#"; a closer is one of the ten markers followed by "}".
//
// Invariants:
// - Every answer is about the run's own text; positions are byte offsets from 0.
// - A closer search never looks inside a host span (a matched bracket pair, a link target) and
//   passes over escapes and closed code spans. A backtick run that nothing closes makes the
//   rest of the text code: the search then takes the first closer of its marker at or after
//   the run, found textually (the raw rule).
// - For "+", "-" and "#" the answer is the search `scan` describes (nested openers followed
//   through at most 200 levels). It runs under a memo with a budget of max(len, 1024) entries;
//   past the budget one dense table answers every query: built in one pass over the text's
//   events when no search it answers nests deeper than the cap; else, where few searches are cut
//   short by the cap, from that pass too, following only those searches (at the levels they are
//   asked at) while they stay few per cell; else in at most 201 layers. Either way the work
//   stays linear in the text under adversarial nesting. Inside a long run of openers whose
//   markers repeat, or hold only two markers, the answer does not depend on where
//   the search starts in the bulk of the run, so the search passes over that bulk at once; a
//   nested run takes those runs from the enclosing text. The dense table also
//   records how far each of its searches depended on the text, so that a nested run may take an
//   answer from an enclosing run's table when that search never depended on text past the nested
//   run's end; and a nested run that needs a table of its own takes every cell whose search
//   stays inside its text from the histories of the outermost build (which keeps every layer)
//   and computes only the others, or starts its build from a layer the enclosing build kept,
//   when every search of that layer stays inside its text.
// - For the seven emphasis markers the answers come from one backward pass over the text's
//   events (the emphasis dense table, see `build_emphasis_pairs`), which also yields the
//   attribute maps of bare emphasis.
// - A nested run cut out of a braced emphasis borrows the outer run's answers through a view
//   (`NativeBracedData`, never changed once built) instead of recomputing them.
// - While a nested run holding most of the text works, the emphasis pass keeps only its answers
//   from the nested text's end on, where the run asks next: a search from a position reads only
//   later events, so those answers, the skip map and the lent pair state built from them hold
//   for every question from there on. A question before it builds the pass whole again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "parse/inline/inline_bounds.h"
#include "parse/inline/substitutions.h"

namespace tovel::parse {

inline constexpr std::size_t kNoPos = std::numeric_limits<std::size_t>::max();

// Per position of a text: the end of the span that starts there, or kNoPos. Nothing is stored
// until the first span is set, so a text without spans costs nothing per byte.
class SpanEnds {
 public:
  explicit SpanEnds(std::size_t len = 0) : len_(len) {}
  std::size_t operator[](std::size_t pos) const noexcept {
    if (ends_.empty() || ends_[pos] == kUnset) return kNoPos;
    return ends_[pos];
  }
  void set(std::size_t pos, std::size_t end) {
    if (ends_.empty()) ends_.assign(len_, kUnset);
    ends_[pos] = static_cast<std::uint32_t>(end);
  }
  std::size_t size() const noexcept { return len_; }
  // Whether any span was set.
  bool any() const noexcept { return !ends_.empty(); }

 private:
  static constexpr std::uint32_t kUnset = std::numeric_limits<std::uint32_t>::max();
  std::size_t len_;
  std::vector<std::uint32_t> ends_;
};

// The ten closer markers; a marker's position here is its kind index.
inline constexpr std::string_view kBracedMarkers = "+-~#/*_^,=";

namespace detail {
// Per byte: its kind index as a closer marker, or 0xFF.
inline constexpr std::array<std::uint8_t, 256> kBracedKinds = [] {
  std::array<std::uint8_t, 256> kinds{};
  kinds.fill(0xFF);
  for (std::size_t k = 0; k < kBracedMarkers.size(); ++k) {
    kinds[static_cast<unsigned char>(kBracedMarkers[k])] = static_cast<std::uint8_t>(k);
  }
  return kinds;
}();
}  // namespace detail

// The kind index of a closer marker, or none for any other byte.
inline std::optional<std::size_t> braced_kind(char marker) noexcept {
  const std::uint8_t kind = detail::kBracedKinds[static_cast<unsigned char>(marker)];
  if (kind == 0xFF) return std::nullopt;
  return kind;
}
// The nine opener markers ("#" opens no braced construct for the searches).
inline bool is_braced_opener_marker(char c) noexcept {
  return c != '#' && detail::kBracedKinds[static_cast<unsigned char>(c)] != 0xFF;
}
// The seven emphasis markers "*", ",", "/", "=", "^", "_", "~".
bool is_braced_emphasis_marker(char c) noexcept;
// The emphasis an emphasis marker makes, braced or bare ("=" and any other byte: highlight).
ast::EmphasisKind emphasis_marker_kind(char marker) noexcept;
// The five bare emphasis marks "*", "/", "=", "_", "~".
bool is_bare_emphasis_mark(char c) noexcept;

// The first position at or after `start` where `needle` occurs, or none; an empty needle gives
// none.
std::optional<std::size_t> find_seq(std::string_view text, std::size_t start,
                                    std::string_view needle) noexcept;

// The first occurrence of a two-byte closer ("#}", "%}") at or after a position, remembered
// while later questions stay before it, so the comment openers of one pass search once.
struct FirstSeqCache {
  std::string_view needle;
  std::size_t from = 0;
  std::optional<std::size_t> at;
  bool valid = false;

  std::optional<std::size_t> first(std::string_view text, std::size_t pos) {
    if (valid && from <= pos && (!at || *at >= pos)) return at;
    valid = true;
    from = pos;
    at = find_seq(text, pos, needle);
    return at;
  }
};

// The end of a raw-format suffix "{=name}" at `e` (after a code span's closing run), or `e`
// when none stands there.
std::size_t end_after_raw_format(std::string_view text, std::size_t e) noexcept;

// The backtick runs of a text, to find the closing run of a code span in logarithmic time.
class CodeSpanIndex {
 public:
  explicit CodeSpanIndex(std::string_view text);
  // The index of the slice [offset, offset + length) of the text `whole` indexes, answered
  // from `whole` (which must outlive this one): right only when no backtick run of that text
  // runs across either end of the slice.
  CodeSpanIndex(std::shared_ptr<const void> owner, const CodeSpanIndex& whole, std::size_t offset,
                std::size_t length)
      : owner_(std::move(owner)), whole_(&whole), offset_(offset), length_(length) {}
  // The end of the code span whose opening run contains `p` (the run taken from `p` to its
  // end), or none when no later run of that length closes it.
  std::optional<std::size_t> end(std::size_t p) const;

 private:
  std::vector<std::pair<std::size_t, std::size_t>> runs_;
  std::unordered_map<std::size_t, std::vector<std::size_t>> ends_by_length_;
  // For a slice: what keeps `whole_` alive, and where the slice lies in its text.
  std::shared_ptr<const void> owner_;
  const CodeSpanIndex* whole_ = nullptr;
  std::size_t offset_ = 0;
  std::size_t length_ = 0;
};

// A precomputed answer table: per kind, for the search started at each event, the event of
// its closer (possibly raw-marked: then the event of the unclosed backtick run).
struct DenseBracedClosers {
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::uint32_t kRaw = 0x80000000u;

  std::vector<std::size_t> events;  // ascending; the text length last, as a sentinel
  // Per kind; empty for a kind that closes nowhere in the text (every answer none).
  std::array<std::vector<std::uint32_t>, 10> tables;
  // Per position from `event_base` up to the text length: the first event at or after it.
  std::vector<std::uint32_t> event_at;
  // The first position `event_at` covers: 0, or where a table cut down to the answers of its
  // later searches (`BracedClosers::keep_emphasis_from`) begins.
  std::size_t event_base = 0;

  // Fills `event_at` once the events are complete.
  void index_positions();
  std::size_t first_event_at_or_after(std::size_t pos) const;
  struct Hit {
    std::size_t pos = 0;
    bool raw = false;
  };
  // The answer for the first event at or after `start`; none also for a non-marker byte.
  std::optional<Hit> close(std::size_t start, char marker) const;
};

// What a run lends to the nested runs cut out of it; all keys are positions of its text.
struct NativeBracedData {
  struct EmphasisCloser {
    std::size_t closer = 0;
    bool raw = false;
    std::size_t raw_pos = 0;
  };
  std::unordered_map<std::size_t, EmphasisCloser> emphasis_closers;
  std::unordered_map<std::size_t, std::size_t> separators;
  std::unordered_map<std::size_t, std::size_t> after_attributes;
  std::unordered_map<std::size_t, std::pair<std::size_t, std::size_t>> bare_attributes;
};

// The memo of the closer search: results by 64-bit key, in one flat table with linear probing.
// Keys are never all ones.
template <class Value>
class SearchMemo {
 public:
  const Value* find(std::uint64_t key) const noexcept {
    if (slots_.empty()) return nullptr;
    for (std::size_t at = slot_of(key);; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.key == key) return &slot.value;
      if (slot.key == kEmpty) return nullptr;
    }
  }
  // Keeps an existing entry.
  void emplace(std::uint64_t key, const Value& value) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    for (std::size_t at = slot_of(key);; at = (at + 1) & mask_) {
      Slot& slot = slots_[at];
      if (slot.key == key) return;
      if (slot.key == kEmpty) {
        slot = Slot{key, value};
        ++size_;
        return;
      }
    }
  }
  std::size_t size() const noexcept { return size_; }
  void clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    size_ = 0;
    mask_ = 0;
  }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  struct Slot {
    std::uint64_t key = kEmpty;
    Value value{};
  };
  std::size_t slot_of(std::uint64_t key) const noexcept {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask_;
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    size_ = 0;
    for (const Slot& slot : old) {
      if (slot.key != kEmpty) emplace(slot.key, slot.value);
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  std::size_t mask_ = 0;
};

class BracedClosers {
 public:
  // An empty index over the host spans (start to exclusive end) of a text of `len` bytes.
  static BracedClosers with_hosts(const std::vector<std::pair<std::size_t, std::size_t>>& hosts,
                                  std::size_t len);

  struct ScanResult {
    enum class Status : std::uint8_t { NotFound, Found, Exhausted };
    Status status = Status::NotFound;
    std::size_t pos = 0;  // the closer, or with `raw` the unclosed backtick run
    bool raw = false;
  };

  // The closer of the opener "{marker" at `opener`: the position of its marker byte, or none.
  std::optional<std::size_t> close(std::string_view text, std::size_t opener, char marker);
  // The first "marker}" at or after `start`, found textually.
  std::optional<std::size_t> raw_close(std::string_view text, std::size_t start, char marker);
  // The own search for "+", "-" and "#" from `start` at nesting `depth`.
  ScanResult scan(std::string_view text, std::size_t start, char marker, std::size_t depth);
  // The depth key of the memo: `depth`, or 201 where the nesting cap cannot matter any more.
  std::size_t state_depth(std::string_view text, std::size_t depth, std::size_t pos);
  // For "{~" at `opener`: (closer, separator "~>") or none.
  std::optional<std::pair<std::size_t, std::size_t>> substitution(std::string_view text,
                                                                  std::size_t opener);
  // For a bare emphasis opener at `pos` whose closer is directly followed by attribute blocks:
  // (closer, end of those blocks).
  std::optional<std::pair<std::size_t, std::size_t>> bare_attributes(std::string_view text,
                                                                     std::size_t pos);
  // The end of the run of attribute blocks starting at `pos`, or `pos` itself.
  std::size_t after_attributes(std::string_view text, std::size_t pos);
  // The pair state for a nested run cut out at [start, start + length).
  BorrowedView view(std::string_view text, std::size_t start, std::size_t length);
  // One pass over the text for the emphasis closers and the attribute maps.
  void build_emphasis_pairs(std::string_view text);

  // Gives back what this index builds again on demand: the search memo, the emphasis pass and
  // what it yields, the separator skip map, the closer lists, the opener stretches and the
  // per-position host table; with `lent` (a nested run may take answers from this index) the
  // stretches and the host table stay, and so do the emphasis tables when they can be lent. Answers
  // are unchanged; a later question pays for the rebuild (a search starts with a fresh budget).
  // With `keep_from` (the end of the nested text that the run hands on, past which the run asks
  // its later questions), the emphasis tables keep their answers from there on instead of going
  // whole: they then cost only that part of the text, and a question before it builds them anew.
  void set_aside_tables(bool lent, std::size_t keep_from = 0);
  bool hosts_set_aside() const noexcept { return hosts_aside_; }
  // Takes the host spans back after `set_aside_tables` (the spans the index was made with).
  void restore_hosts(const std::vector<std::pair<std::size_t, std::size_t>>& hosts);

  void install_view(BorrowedView view) { borrowed_ = std::move(view); }
  void install_paragraph(ParagraphSlice slice, std::optional<ParagraphSlice> lender) {
    paragraph_ = std::move(slice);
    paragraph_lender_ = std::move(lender);
  }
  void install_lender(SearchLender lender) { lender_ = std::move(lender); }
  bool has_dense_table() const noexcept { return fallback_.has_value(); }
  // For tests: the first position the emphasis pass answers for, when it is built.
  std::optional<std::size_t> emphasis_kept_from() const noexcept {
    if (!emphasis_) return std::nullopt;
    return emphasis_from_;
  }
  bool last_raw() const noexcept { return last_raw_; }
  std::size_t last_raw_pos() const noexcept { return last_raw_pos_; }

  // The code-span index of the text, built on first use.
  const CodeSpanIndex& code_spans(std::string_view text);

  // The answer of the fallback dense table (built on demand) for "+", "-" or "#", for tests that
  // compare it with the memoised search.
  std::optional<std::size_t> dense_close(std::string_view text, std::size_t opener, char marker);
  // For tests: the cells where the histories of this index's own dense table build differ from
  // its kept layers and final table (none when they agree), or none without histories.
  std::optional<std::size_t> history_mismatches() const;
  // For tests: the dense table when built, and per event how far the search for "+", "-" or "#"
  // from there depended on the text.
  const DenseBracedClosers* dense_table() const noexcept {
    return fallback_ ? &*fallback_ : nullptr;
  }
  const std::vector<std::uint32_t>& dense_reach(char marker) const {
    return fallback_reach_[*braced_kind(marker)];
  }
  // For tests: whether the dense table came from the enclosing build's histories, or from the
  // one pass without the nesting cap; and a switch that makes every build of this index go
  // through the layers (so that it keeps checkpoints and histories).
  bool dense_table_overlaid() const noexcept { return overlaid_; }
  bool dense_table_direct() const noexcept { return direct_; }
  // For tests: whether the dense table came from the searches without the nesting cap, settling
  // only the cells the cap cuts short.
  bool dense_table_settled() const noexcept { return settled_; }
  void build_in_layers_only() noexcept { layers_only_ = true; }

 private:
  // The answer of `close`, without the check of the paragraph's pairs.
  std::optional<std::size_t> close_searched(std::string_view text, std::size_t opener,
                                            char marker);
  void build_closer_lists(std::string_view text);
  // Panics while the host table is set aside: nothing may search this index then.
  void require_hosts() const;
  // The opener stretches of the text, for `periodic_skip`.
  void build_opener_stretches(std::string_view text);
  // Takes the stretches the search passes over from the lender, when this text is a slice of
  // its text that it sees alike (built there on first need), or else builds this text's own.
  // With `lent_only`, only the lender's stretches are taken (built there on first need), never
  // this text's own.
  void take_opener_stretches(std::string_view text, bool lent_only);
  // Where a search for any marker that stands at the opener `pos` with `room` levels of nesting
  // left gives the same answer further on, or `pos` itself.
  std::size_t periodic_skip(std::size_t pos, std::size_t room, char marker) const;
  std::optional<std::size_t> last_closer(std::string_view text, std::size_t kind);
  // Builds the dense table. With `from_seed_only`, only from a checkpoint layer of the lender's
  // build and only when the layers converge, or reach the nesting cap, within a few layers after
  // it: false, with nothing built, otherwise.
  bool build_fallback(std::string_view text, bool from_seed_only = false);
  // The lender's answer for the search from `start` (this run's offsets), when its dense table
  // is built and shows that the search stays inside this run's text.
  std::optional<ScanResult> lent_scan(std::size_t start, char marker);
  // The lender's emphasis answer for the opener at `opener`, when its text is plain for the
  // pairing (`is_plain_for_pairs`) and the search stays inside this run's text; the outer
  // optional is empty when the lender cannot answer.
  std::optional<std::optional<std::size_t>> lent_emphasis(std::string_view text, std::size_t opener,
                                                          char marker);
  // Whether this text and the lender's text around it look alike to the search: the same host
  // spans where the lender's end inside this text, no backtick run cut at either end.
  bool lender_agrees();
  // Stops reading opener stretches; the search takes or builds them again after as many steps
  // as the first time.
  void drop_stretch_table();
  std::optional<std::size_t> finish_scan(std::string_view text, const ScanResult& result,
                                         char marker);
  std::optional<std::size_t> answer_from(std::string_view text, const DenseBracedClosers& table,
                                         std::size_t start, char marker);
  bool has_attribute_opener(std::string_view text);
  // Whether the bare emphasis opening at `pos` can carry attribute blocks: whether a block that
  // reads stands inside the text after a later mark of its kind that may close it (a non-blank
  // byte before that mark). Without one the answer of `bare_attributes` is none, known without
  // the emphasis pass. A nested run asks the blocks of its lender's text, so that chains of
  // nested bare emphasis do not read their text again.
  bool may_carry_bare_attributes(std::string_view text, std::size_t pos);
  // Per bare mark (in the order "*/=_~"), the blocks of the text standing right after
  // it with a non-blank byte before it: their starts, ascending, and per entry the least end of
  // it and of the entries after it. Built on first use.
  struct BareBlocks {
    std::array<std::vector<std::uint32_t>, 5> starts;
    std::array<std::vector<std::uint32_t>, 5> least_end;
  };
  const BareBlocks& bare_blocks(std::string_view text);
  // What the emphasis pass would have left behind for an answer known without it.
  void skip_emphasis_pass();
  // Gives the emphasis pass and what it yields back whole.
  void drop_emphasis_pass();
  // Keeps of the emphasis pass only what answers questions about positions from `from` on: the
  // searches from those positions read only later events, so their answers stay as they are.
  void keep_emphasis_from(std::size_t from);
  // Drops the emphasis pass when it no longer holds the answers for `pos` (nor, with 0, for every
  // position), so that the next use builds it whole.
  void need_emphasis_from(std::size_t pos) {
    if (emphasis_ && emphasis_from_ > pos) drop_emphasis_pass();
  }
  // The skip map for separator searches from `from` on; when the emphasis pass keeps only its
  // later answers, the map holds only the spans that start where it keeps them, which are all a
  // search from there reads.
  const SkipMap& substitution_skip_map(std::string_view text, std::size_t from = 0);
  // The skip map of the separator searches: host spans and braced emphasis spans.
  SkipMap build_skip_map(std::string_view text);
  // The answers a view from `from` on reads; while the emphasis pass keeps only its later
  // answers, only the entries from where it keeps them.
  std::shared_ptr<const NativeBracedData> own_data(std::string_view text, std::size_t from = 0);

  std::size_t len_ = 0;
  bool last_raw_ = false;
  std::size_t last_raw_pos_ = 0;
  SubstitutionScanner scanner_;
  std::optional<CodeSpanIndex> code_spans_;
  SpanEnds host_end_;         // per position: end of the host span starting there
  bool hosts_aside_ = false;  // `host_end_` given back until `restore_hosts`
  SearchMemo<ScanResult> memo_;
  std::unordered_map<std::size_t, std::size_t> line_comments_;
  std::unordered_map<std::size_t, std::size_t> after_attributes_;
  std::unordered_map<std::size_t, std::pair<std::size_t, std::size_t>> bare_attributes_;
  std::size_t close_calls_ = 0;
  std::optional<std::array<std::vector<std::size_t>, 10>> closer_lists_;
  std::optional<std::array<std::size_t, 201>> depth_table_;
  // Runs of openers with nothing else a search stops at between them (no closer, escape,
  // backtick or host span), whose markers repeat with a short period: per opener of the text, in
  // order, its position, its period (0 outside such a run) and the first opener of its run from
  // which the markers stop repeating (the opener a period further on differs, or lies past the
  // run).
  struct OpenerStretches {
    std::vector<std::uint32_t> pos;
    std::vector<std::uint32_t> until;
    std::vector<std::uint8_t> period;
    // Runs of openers of exactly two markers, in any order. A search for one of the two markers
    // there descends through the marker changes ahead of it, one level per change, so where it
    // starts does not matter as long as enough changes lie ahead: per room left (0 to 200) and
    // marker, the furthest opener from which the search gives the same answer as from every
    // opener before it in the run, or none.
    struct TwoMarkers {
      std::size_t end = 0;  // the index after the run's last opener
      std::array<char, 2> markers{};
      // Per marker and room: only rooms up to the last opener found (none past them).
      std::array<std::vector<std::uint32_t>, 2> furthest;
    };
    std::vector<TwoMarkers> two_markers;
    std::vector<std::uint32_t> two_markers_of;  // per opener, when any: its entry, or none
  };
  std::shared_ptr<const OpenerStretches> stretches_;
  // The stretches `periodic_skip` reads: this text's own, or the lender's, whose positions lie
  // `stretch_offset_` further on; only its first `stretch_count_` openers lie inside this text.
  // Shared, so that a lender may give its own up while runs that took them still read them.
  std::shared_ptr<const OpenerStretches> stretch_table_;
  std::size_t stretch_offset_ = 0;
  std::size_t stretch_count_ = 0;
  // The opener `periodic_skip` was last asked about.
  mutable std::size_t skip_hint_ = 0;
  std::size_t in_flight_ = 0;
  std::vector<std::uint64_t> points_;
  std::optional<DenseBracedClosers> fallback_;
  // One entry of a layer of the dense table build, and how far its search depended on the text:
  // for a closer found, the furthest position it looked at (the closer, a raw closer, or further
  // in a nested search); for none found, the furthest position any step it took depended on (a
  // span's end, a nested search's closer or its own such position), or 0. A search over a
  // shorter text that holds all of that gives the same answer: one that found nothing there
  // runs out at the shorter text's end as well.
  struct LayerCell {
    std::uint32_t entry;
    std::uint32_t looked;
  };
  // Layers kept from a dense table build, every few layers. A nested run cut out of that text
  // computes the same layers as long as their searches stay inside its text (they read the same
  // bytes), and a nested run of a nested run shortens the text only by the few closers its
  // searches reach last: so it starts its own build from the highest kept layer whose searches
  // all stay inside, instead of from layer 0.
  struct LayerCheckpoints {
    std::vector<std::uint32_t> events;  // positions, ascending, the sentinel last
    std::size_t slots = 0;
    std::array<std::uint32_t, 10> slot_of{};  // per kind: its slot, or 0xFF
    std::array<std::uint32_t, 10> lowest{};   // per kind: the first event its column holds
    std::size_t nesting_end = 0;              // events from here on are alike in every layer
    // (layer, cells: `slots` per event), ascending by layer.
    std::vector<std::pair<std::size_t, std::vector<LayerCell>>> layers;
    // Every layer of the build at once, as histories: per cell (slot * events + event) its last
    // node; a node holds its cell from its layer until the next node of that cell. Cells that
    // change alike share nodes, so this stays small where many cells follow one front.
    struct HistoryNode {
      std::uint32_t parent;  // the node before, or none
      std::uint32_t layer;
      LayerCell cell;
      std::uint32_t reach;  // the furthest `looked` of this node and the nodes before it
    };
    std::vector<HistoryNode> nodes;
    std::vector<std::uint32_t> leaf;
    // Per node, its ancestors 1, 2, 4, ... 128 nodes up (or none), for lookups in log time.
    std::vector<std::array<std::uint32_t, 8>> up;
    std::size_t last_layer = 0;  // the last layer the build computed
    // The cell at `layer` (any layer up to the last).
    LayerCell cell_at(std::size_t cell, std::size_t layer) const;
    // The cell whose last node is `node` at `layer`, and the first layer after it where the cell
    // changes (or 0xFFFFFFFF).
    std::pair<LayerCell, std::uint32_t> node_at(std::uint32_t node, std::size_t layer) const;
    // The first layer from which the node's history has looked at `bound` or past it, or
    // 0xFFFFFFFF.
    std::uint32_t first_reach(std::uint32_t node, std::size_t bound) const;
    void index_histories();
  };
  // What every layer of a dense table build reads: the text's events and their steps.
  struct DenseLayout;
  // One build of the dense table, step by step (`build_fallback`).
  struct FallbackBuild;
  // The last layer of this text's dense table computed from the histories of a build over an
  // enclosing text (`root`; this text starts `offset` bytes into it): every cell whose search
  // stayed inside this text up to a layer is the root's at that layer, and only the others are
  // computed, each again only when a cell it read changed. Gives the cells of "+", "-" and "#"
  // (per kind, per event) in `answers`. False, with `answers` unspecified, when the texts do not
  // line up or the work passes about what the plain build from the root's kept layers would
  // cost.
  struct LayerOverlay;  // one overlay, step by step
  static bool overlay_layers(const DenseLayout& layout, const LayerCheckpoints& root,
                             std::size_t offset, std::array<std::vector<LayerCell>, 10>& answers);
  // The checkpoints this index's dense table was built with or from, and where this text starts
  // in theirs.
  std::shared_ptr<const LayerCheckpoints> checkpoints_;
  std::size_t checkpoints_offset_ = 0;
  bool checkpoints_own_ = false;  // kept by this index's own build from layer 0
  // Whether a build from the lender's checkpoints was tried before the own search.
  bool seed_tried_ = false;
  // Whether that build did not converge soon, here or at the lender (and so on outwards).
  bool seed_failed_ = false;
  // Whether a build from the enclosing build's histories gave up (it is not tried again), and
  // whether that happened before the own search of a run borrowing from this index (the runs
  // borrowing from it then search first).
  bool overlay_failed_ = false;
  bool nested_overlay_failed_ = false;
  bool overlaid_ = false;  // the dense table was built so
  bool direct_ = false;    // the dense table came from the pass without the nesting cap
  bool settled_ = false;   // ... and the cells the cap cuts short, settled one by one
  bool layers_only_ = false;
  // Per kind ("+", "-" and "#" only) and event of the fallback table: how far its search depended
  // on the text (as in `LayerCell`).
  std::array<std::vector<std::uint32_t>, 10> fallback_reach_;
  std::optional<SearchLender> lender_;
  std::optional<bool> lender_agrees_;
  // Positions the own search stepped through, and those that runs borrowing from this index
  // stepped through before its dense table was built.
  std::size_t scan_steps_ = 0;
  std::size_t lent_steps_ = 0;
  std::optional<DenseBracedClosers> emphasis_;
  // The first position whose questions the emphasis pass still answers (0: every position).
  std::size_t emphasis_from_ = 0;
  // Once the pass keeps only its answers from `emphasis_from_` on: the spans of its forward pass
  // that start from there on (start, end), ascending, for the separator skip map.
  std::vector<std::pair<std::size_t, std::size_t>> emphasis_spans_kept_;
  // Whether the text is plain for the pairing, and then per kind and event of the emphasis
  // table the furthest position its search looked at.
  bool emphasis_plain_ = false;
  std::array<std::vector<std::uint32_t>, 10> emphasis_reach_;
  std::optional<SkipMap> substitution_skip_;
  std::optional<SpanEnds> ext_host_end_;  // absent until the emphasis pass ran
  std::optional<BorrowedView> borrowed_;
  std::optional<ParagraphSlice> paragraph_;
  std::optional<ParagraphSlice> paragraph_lender_;
  std::shared_ptr<const NativeBracedData> own_view_;
  std::size_t own_view_from_ = 0;  // the first position `own_view_` holds entries for
  std::optional<bool> attribute_openers_;
  std::optional<BareBlocks> bare_blocks_;
};

// Whether `text` holds nothing that opens a span, an escape or code for the emphasis pairing:
// no "[", "]", backtick, backslash, "%", "<" or "(", and no "{" before an ASCII letter, "#", "."
// or ":". Every slice of such a text pairs its emphasis by the same events as the text.
bool is_plain_for_pairs(std::string_view text) noexcept;

// Whether the closer at `closer` may end the construct opened at `opener`: both lie in the same
// bracket group, or the opener stands in none that closes, or the closer came through an
// unclosed backtick run inside the opener's group.
bool braced_closer_shares_the_run(const InlineBounds& bounds, std::size_t opener,
                                  std::size_t closer);

}  // namespace tovel::parse
