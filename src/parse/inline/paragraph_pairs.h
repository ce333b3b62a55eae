// The braced emphasis closers of a whole paragraph, paired once over its text, and the rules by
// which a nested run, a range [start, start + length) of that text, reads its answers from
// those tables instead of pairing its own text again.
//
// The table stands beside the braced-closer index of each run (braced_closers.h) and is built
// only while a check is installed (`PARAGRAPH_PAIRS_CHECK`): every emphasis close question of
// every run is then answered both ways and the answers compared. It answers with the events,
// steps and backward pass of the index's emphasis pass (emphasis_pairs.cc), over the paragraph,
// and keeps beside each answer what that answer depended on:
// - per kind and event, the furthest position its search and every search it asked (nested
//   openers, raw closers, spans and attribute blocks it passed over) looked at (`hi_`);
// - per event its step, where it lands, and for an opener its closer, so that a range's own
//   backward pass can be worked out over these steps where the range needs it;
// - the forward pass's decisions that looked further than the byte after them, or at a bracket
//   pair's "[" before them, and the stretches that pass jumped over;
// - the bracket pairs, to see whether one runs into a range from before its start.
//
// A nested range reads the same bytes, so its pass makes the same decisions as the paragraph's
// wherever no decision looks out of the range: the answers differ only through what lies
// before its start (a decision at the start that reads the byte before it, a start inside
// what the paragraph's pass jumped over, a bracket pair whose "[" lies before the start) and
// through what lies past its end (a span, a nested construct or an attribute block that runs
// across the end, a closer whose "}" would stand past it, a backtick run the end cuts short).
// `close_in` takes the paragraph's answer when none of these can matter (constant time);
// `close_in_followed` works the range's own answer out over the paragraph's steps wherever
// those are the range's; both say why they refuse otherwise.
//
// Invariants:
// - Positions in the tables are the paragraph's; a range's answers are in its own offsets.
// - The table never changes once built; the text must outlive it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "parse/inline/braced_closers.h"

namespace tovel::parse {

class ParagraphPairs {
 public:
  // Pairs `text`, whose run jumps over the host spans `hosts` (start to exclusive end: matched
  // bracket pairs and link targets, as `InlineBounds::host_spans` gives them).
  ParagraphPairs(std::string_view text,
                 const std::vector<std::pair<std::size_t, std::size_t>>& hosts);

  struct Answer {
    std::optional<std::size_t> closer;
    // Whether the answer came through a backtick run that nothing closes, and that run.
    bool raw = false;
    std::size_t raw_pos = 0;
    friend bool operator==(const Answer&, const Answer&) = default;
  };

  // Why a range does not take the paragraph's answer. `NotAlike`, `Start`, `StartInside` and
  // `CutBacktick` hold for the whole range (its run then pairs its own text); the others for one
  // question.
  enum class Refusal : std::uint8_t {
    // The range is no slice of the paragraph's text.
    NotAlike,
    // A decision at the range's start reads the byte before it.
    Start,
    // The start lies inside what the paragraph's pass jumped over (a span, an escape, a block):
    // the range's pass reads bytes there that the paragraph's never decided on.
    StartInside,
    // A bracket pair runs from before the start into the range (the reach rule only: the
    // paragraph's searches stop at its "]").
    CrossesStart,
    // A backtick run runs across the range's end.
    CutBacktick,
    // The answer's search, or one it asked, looks past the range's end (the reach rule).
    LooksPast,
    // A span or an attribute block on the search's way runs across the end: the range's pass
    // reads its bytes, which the paragraph's jumped over.
    CrossesEnd,
    // The paragraph's pass decides otherwise than the range's before the search ends: at a
    // decision that looked past the range's end.
    PassDiffers,
    // The search passes a bare emphasis mark that may open a span carrying attribute blocks.
    BareSpan,
    // The search reaches where the range's host spans (bracket pairs, link targets) stop being
    // the paragraph's: its end or its start cut a unit the bracket pairing reads whole (a code
    // span, an escape, an editorial comment), and the brackets after it pair otherwise.
    CutUnit,
  };
  static constexpr std::size_t kRefusals = 10;

  std::string_view text() const noexcept { return text_; }

  // How many of `hosts`, the host spans of the range [start, start + length) (in its offsets),
  // and of the paragraph's host spans that lie inside that range are not in both: 0 when the
  // range jumps over exactly the paragraph's spans.
  // `first`, when given, receives the least paragraph offset at which a span of either starts
  // that is not in the other (kNoPos when none): before it, the range's pass steps over the
  // same spans as the paragraph's.
  std::size_t hosts_unlike(std::size_t start, std::size_t length,
                           const std::vector<std::pair<std::size_t, std::size_t>>& hosts,
                           std::size_t* first = nullptr) const;
  // The refusal that holds for every question of the range, if any (see `Refusal`).
  std::optional<Refusal> range_refusal(std::size_t start, std::size_t length) const;
  // For a start inside what the paragraph's pass jumped over: where that jump ends, from
  // which on a pass started inside may meet the paragraph's again; else `start`.
  std::size_t jump_end_around(std::size_t start) const;

  // The answer for the opener "{marker" at `opener` of the whole text.
  Answer close(std::size_t opener, char marker) const;

  // The answer for the opener at `opener` (the range's offsets) of a range that passed
  // `range_refusal`, from the per-answer reach alone: constant time. `unlike_from` is where the
  // range's host spans stop being the paragraph's (`hosts_unlike`): no answer that looked there
  // holds.
  std::expected<Answer, Refusal> close_in(std::size_t start, std::size_t length,
                                          std::size_t opener, char marker,
                                          std::size_t unlike_from = kNoPos) const;

  // The range's own answer, worked out by the range's backward pass over the paragraph's steps,
  // only at the events its search and the searches it asks reach: exact wherever the
  // range's steps are the paragraph's, also where the search runs to the range's end or a
  // nested opener closes past it; as long as the search inside the range.
  // `tail`, when given, is the range's own pairing of its text from `tail_from` on (in its
  // offsets from there): a search that reaches there takes that pairing's answer.
  std::expected<Answer, Refusal> close_in_followed(std::size_t start, std::size_t length,
                                                   std::size_t opener, char marker,
                                                   std::size_t unlike_from = kNoPos,
                                                   const ParagraphPairs* tail = nullptr,
                                                   std::size_t tail_from = kNoPos) const;

 private:
  enum class Step : std::uint8_t { Stop, LineComment, Jump, Raw, Opener, Plain, Closer, Sentinel };
  struct EventStep {
    Step step = Step::Sentinel;
    std::uint8_t kind = 0;
    std::uint32_t target = 0;  // jump target or opener continuation (an event)
    std::uint32_t land = 0;    // where a jump lands or a line comment ends (a position)
  };
  // An opener's resolution in the backward pass: its closer and where its search goes on.
  struct Resolved {
    std::uint32_t closer = 0;
    std::uint32_t land = 0;   // the position after the closer and its attribute blocks
    std::uint32_t event = 0;  // the first event at or after `land`
  };
  static constexpr std::uint32_t kNone = DenseBracedClosers::kNone;
  static constexpr std::uint32_t kRaw = DenseBracedClosers::kRaw;
  // What the forward pass found: the spans a search jumps over (the host spans and its own),
  // the line comments (start to end) and the attribute blocks (start, end) in text order.
  struct Walk {
    SpanEnds ext;
    std::unordered_map<std::size_t, std::size_t> line_comments;
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
  };

  // The forward pass over `ext`, the host spans: fills the decisions and jumps.
  Walk walk_spans(SpanEnds ext);
  // The attribute runs, the events and their steps; gives which bare marks stand before an
  // attribute block somewhere.
  std::array<bool, 5> build_steps(const Walk& walk);
  // The tables, their reach, the openers' resolutions and the bare candidates.
  void backward_pass(const std::array<bool, 5>& flagged);

  std::optional<std::size_t> raw_close(std::size_t start, std::size_t kind) const;
  std::size_t attrs_end(std::size_t at) const;
  // The table's answer at `event` for `kind`, resolved to a closer position.
  Answer answer_at(std::size_t event, std::size_t kind) const;
  // The first position from `start` on (before `end`) where the paragraph's pass decided by
  // looking past `end` or by a bracket pair whose "[" lies before `start`, or `end`.
  std::size_t first_decision_past(std::size_t start, std::size_t end) const;
  // The range's answer for `kind` from `event` (the paragraph's offsets), where `limit` is the
  // first position whose decision the range's pass may make otherwise, and `unlike_from` the
  // first where its host spans are not the paragraph's (answered from there by `tail`, the
  // range's own pairing of the rest from `tail_from` on, when given); `from` is where the
  // search starts.
  std::expected<Answer, Refusal> range_answer(std::size_t event, std::size_t kind,
                                              std::size_t start, std::size_t end,
                                              std::size_t limit, std::size_t unlike_from,
                                              const ParagraphPairs* tail, std::size_t tail_from,
                                              std::size_t from) const;
  // Whether a bracket pair runs from before `start` into [start, end).
  bool crosses_start(std::size_t start, std::size_t end) const;

  std::string_view text_;
  std::size_t len_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> hosts_;  // ascending
  CodeSpanIndex code_spans_;
  std::array<std::vector<std::size_t>, 10> closer_lists_;
  std::unordered_map<std::size_t, std::size_t> after_attributes_;
  DenseBracedClosers table_;
  std::vector<EventStep> steps_;
  std::unordered_map<std::size_t, std::array<std::uint32_t, 10>> raw_events_;
  std::unordered_map<std::size_t, Resolved> resolved_;
  // Events where a bare emphasis mark may open a span with attribute blocks: the searches of
  // other markers bend around such a span, which a range may find where the paragraph finds
  // none (its mark's closer search asks nested openers too).
  std::vector<bool> bends_;
  // Per kind and event: the furthest position the answer looked at.
  std::array<std::vector<std::uint32_t>, 10> hi_;
  // The forward pass's decisions that looked past the byte after them: position, how far
  // (exclusive), ascending; and a table of the furthest of 2^j of them from each.
  std::vector<std::uint32_t> decision_pos_;
  std::vector<std::vector<std::uint32_t>> decision_far_;
  // Per decision, the "[" of a pair it read (or its own position), and the table of the least.
  std::vector<std::vector<std::uint32_t>> decision_near_;
  // Per stop event, the "[" of its pair.
  std::unordered_map<std::size_t, std::uint32_t> stop_open_;
  // What the forward pass jumped over, (from, to) ascending: positions strictly inside are
  // never reached by it.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> jumps_;
  // Bracket pairs ordered by their "]", and a table of the least "[" of 2^j of them from each.
  std::vector<std::uint32_t> pair_close_;
  std::vector<std::vector<std::uint32_t>> pair_open_least_;
};

// What the check counts, over every run of the thread while it is installed.
struct ParagraphPairsCheck {
  // Questions of runs that pair their own text (a paragraph, or a nested run that cannot read
  // its paragraph's tables), and those whose answers differed.
  std::size_t whole = 0;
  std::size_t whole_differ = 0;
  // Nested runs: those that read their paragraph's tables, and those that pair their own text
  // (by the range refusal that made them), with their bytes; and the questions of the latter.
  std::size_t viewing_runs = 0;
  std::size_t viewing_bytes = 0;
  std::array<std::size_t, ParagraphPairs::kRefusals> own_runs{};
  std::size_t own_bytes = 0;
  std::size_t own_questions = 0;
  // For the runs starting inside a jump of the paragraph's pass: the bytes from their start to
  // that jump's end, which their own pass reads before it can meet the paragraph's.
  std::size_t inside_bytes = 0;
  // For the runs whose host spans differ: how many differ, over all of them; and how many of
  // those runs read the paragraph's tables up to the first difference, with their bytes.
  std::size_t unlike_hosts = 0;
  std::size_t unlike_runs = 0;
  std::size_t unlike_bytes = 0;
  // Of those, the runs that pair the rest of their text from the first difference on, and the
  // bytes of those rests.
  std::size_t tail_runs = 0;
  std::size_t tail_bytes = 0;
  // Questions of the viewing runs: answered by the reach rule, by the range's pass over the
  // paragraph's steps, or refused (by reason).
  std::size_t nested = 0;
  std::size_t by_reach = 0;
  std::size_t by_following = 0;
  std::array<std::size_t, ParagraphPairs::kRefusals> refused{};
  // Answers of either rule that differed from the run's own.
  std::size_t nested_differ = 0;
  // The first few differences, for a failing test to show.
  struct Difference {
    std::string text;
    std::size_t start = 0;
    std::size_t length = 0;
    std::size_t opener = 0;
    char marker = 0;
    ParagraphPairs::Answer own;
    ParagraphPairs::Answer paragraph;
    // Which rule gave the paragraph's answer: "whole", "reach", "range pass", and with
    // "borrowed " before them for a borrowing run.
    std::string rule;
  };
  std::vector<Difference> differences;

  // Questions of runs that borrow their answers from an enclosing run, and of those the ones
  // whose lender pairs its own text (answered from its table at once).
  std::size_t borrowed = 0;
  std::size_t borrowed_from_table = 0;

  // Compares the answers of a run at `slice` of its paragraph (the whole when `whole`) with
  // `own`, the run's own answer.
  void compare(const ParagraphSlice& slice, bool whole, std::size_t opener, char marker,
               const ParagraphPairs::Answer& own);
  // The same for a run that borrows the answers of `lender`, and lies at [offset, offset +
  // length) of the lender's text.
  void compare_borrowed(const ParagraphSlice& lender, std::size_t offset, std::size_t length,
                        std::size_t opener, char marker, const ParagraphPairs::Answer& own);
};

// The check in force on this thread, or none (the product never installs one).
extern thread_local ParagraphPairsCheck* PARAGRAPH_PAIRS_CHECK;

}  // namespace tovel::parse
