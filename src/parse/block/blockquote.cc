#include "parse/block/blockquote.h"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "base/slot_guard.h"
#include "parse/block/block.h"
#include "parse/block/block_entry.h"
#include "parse/block/captions.h"
#include "parse/block/code_fence.h"
#include "parse/block/colon_container.h"
#include "parse/block/colon_fence.h"
#include "parse/block/comments.h"
#include "parse/block/deferred_bodies.h"
#include "parse/block/definition_list_lines.h"
#include "parse/block/fence_replay.h"
#include "parse/block/list_continuation.h"
#include "parse/block/list_marker.h"
#include "parse/block/list_probes.h"
#include "parse/block/paragraph.h"
#include "parse/block/prepass_columns.h"
#include "parse/block/prepass_comments.h"
#include "parse/block/standalone_attrs.h"
#include "parse/block/table_rows.h"
#include "parse/scan/lines.h"
#include "parse/scan/slots.h"

namespace tovel::parse {

namespace {

// The number of nested quote prefixes at the start of `text`, and what follows them.
std::pair<std::size_t, std::string_view> nested_prefixes(std::string_view text) {
  std::size_t count = 0;
  while (strip_quote_prefix(text)) ++count;
  return {count, text};
}

bool has_list_marker(std::string_view text) {
  return detect_task(text) || detect_ordered_full(text) || detect_unordered(text);
}

// The paragraph question about the last pushed content line, answered once per line, and only
// when a later line asks it: the lines after a quoted item seldom do, and a quoted item nested
// many levels deep on one line would otherwise ask the levels below on trial at every level.
class ParagraphProbe {
 public:
  void arm(std::string_view line) {
    state_ = State::kArmed;
    line_.assign(line);
    cached_.reset();
  }
  // A quoted list item: its innermost content decides first whether the line can stay open at
  // all (a body that does not end in open text disarms the probe), then the line as for `arm`.
  void arm_item(std::string_view line, const Options& options) {
    state_ = State::kItem;
    line_.assign(line);
    options_ = &options;
    cached_.reset();
  }
  void disarm() {
    state_ = State::kDisarmed;
    cached_.reset();
  }
  // A verse line stands in for a paragraph: a lazy line may follow it.
  void pin() {
    state_ = State::kPinned;
    cached_.reset();
  }
  bool open() {
    if (state_ == State::kItem) {
      const std::string_view inner = innermost_marker_content(line_);
      if (!detect_fence_open(inner) && !body_ends_with_open_paragraph(inner, *options_)) {
        disarm();
        return false;
      }
      state_ = State::kArmed;
    }
    if (state_ == State::kDisarmed) return false;
    if (state_ == State::kPinned) return true;
    if (!cached_) cached_ = ParaOpen(std::string_view(line_), false).resolve().open;
    return *cached_;
  }

 private:
  enum class State { kDisarmed, kArmed, kPinned, kItem };
  State state_ = State::kDisarmed;
  std::string line_;
  const Options* options_ = nullptr;
  std::optional<bool> cached_;
};

// Bare fence lines among the quoted lines after a position, one level of prefix stripped.
class QuotedFenceClosers {
 public:
  bool closer_after(const CursorLines& lines, std::size_t position, char fence, std::size_t run) {
    if (position >= indexed_end_ || position < indexed_start_) build(lines, position);
    const std::vector<Entry>& list = fence == '`' ? backticks_ : tildes_;
    const auto next = std::partition_point(list.begin(), list.end(),
                                           [&](const Entry& e) { return e.line < position; });
    return next != list.end() && next->run >= run;
  }

 private:
  struct Entry {
    std::size_t line;
    std::size_t run;  // the largest run at this entry or later
  };
  void build(const CursorLines& lines, std::size_t from) {
    backticks_.clear();
    tildes_.clear();
    indexed_start_ = from;
    std::size_t i = from;
    for (; i < lines.size(); ++i) {
      std::string_view text = lines.at(i);
      if (!strip_quote_prefix(text)) break;
      text = trim_ascii_end(text);
      if (text.size() < 3) continue;
      const char c = text.front();
      if ((c == '`' || c == '~') && text.find_first_not_of(c) == std::string_view::npos) {
        (c == '`' ? backticks_ : tildes_).push_back(Entry{i, text.size()});
      }
    }
    indexed_end_ = std::max(i, from + 1);
    for (std::vector<Entry>* list : {&backticks_, &tildes_}) {
      for (std::size_t j = list->size(); j-- > 1;) {
        (*list)[j - 1].run = std::max((*list)[j - 1].run, (*list)[j].run);
      }
    }
  }
  std::vector<Entry> backticks_;
  std::vector<Entry> tildes_;
  std::size_t indexed_start_ = 0;
  std::size_t indexed_end_ = 0;
};

bool attachment_stop(std::string_view line, std::size_t) {
  return is_blank_line(line) || (!starts_with_blank(line) && trim_ascii(line) == "+");
}

struct PendingLine {
  std::string text;
  std::optional<std::uint64_t> origin;
  std::optional<std::uint64_t> column;
  bool synthetic = false;
};

struct Restoration {
  std::size_t index;
  std::string raw;
  std::optional<std::uint64_t> origin;
  std::optional<std::uint64_t> column;
};

// The cursor's quoted-comment caches, created on the first quote of its block list.
QuotedCommentCaches& cursor_caches(LineCursor& cursor) {
  if (!cursor.future_quoted_comments) {
    cursor.future_quoted_comments = std::make_shared<QuotedCommentCaches>();
  }
  QuotedCommentCaches& caches = *cursor.future_quoted_comments;
  caches.lines = *cursor.lines;
  if (!caches.closers) caches.closers = cursor.container_comment_closers;
  return caches;
}

class QuoteCollector {
 public:
  QuoteCollector(LineCursor& cursor, const Options& options)
      : cursor_(cursor), options_(options), caches_(cursor_caches(cursor)) {}
  ~QuoteCollector() {
    // An index built during this quote stays with the cursor for the quotes after it.
    if (!cursor_.container_comment_closers) cursor_.container_comment_closers = caches_.closers;
  }

  CollectedQuote run();

 private:
  struct Fence {
    char fence = 0;
    std::size_t run = 0;
    std::size_t depth = 0;
  };
  struct Comment {
    std::size_t run = 0;
    std::size_t depth = 0;
    std::size_t chunk_line = 0;
  };

  std::string_view raw(std::size_t i) const { return cursor_.lines.at(i); }
  std::span<const std::string_view> chunk_view() const { return chunk_views_; }

  // The column of line `i`, the first line after a "+" line, as the attachment rule reads it:
  // in a nested body the lines are cut at the body's column, so a line cut where the "+" line
  // was cut is flush there, whatever its column in the source.
  std::optional<std::uint64_t> column_after_plus(std::size_t i) const {
    const std::optional<std::uint64_t> column = cursor_.source_col(i);
    if (column && i > 0) {
      if (const std::optional<std::uint64_t> plus = cursor_.source_col(i - 1);
          plus && *plus == *column) {
        return 0;
      }
    }
    return column;
  }
  // The end (exclusive) of the block attached from line `start`.
  std::size_t attached(std::size_t start) {
    const std::optional<std::uint64_t> column = column_after_plus(start);
    return attached_block_lines(cursor_.lines, start, comment_memo_, code_memo_, options_,
                                column.has_value(), column.value_or(0), attachment_stop);
  }
  void push(std::string text, std::size_t i, std::optional<std::uint64_t> column);
  void push_raw(std::size_t i);
  void push_synthetic_blank();
  void finish_chunk();
  void begin_chunk();
  int verdict();

  // A quoted line at the cursor, as the steps of `quote_line` read it.
  struct QuotedLine {
    std::size_t i;
    std::string_view content;  // after the quote marker
    std::optional<std::uint64_t> column;
  };
  void quote_line(std::string_view line);
  void push_content(const QuotedLine& quoted);
  void follow_definition_lines(std::string_view content);
  void follow_comment_fence(std::string_view content);
  void note_replay_triggers(std::string_view content);
  void pin_probe();
  bool claimed_by_open_block(const QuotedLine& quoted);
  bool opens_fence(const QuotedLine& quoted);
  bool table_continuation(std::string_view content);
  void arm_probe(std::string_view content);
  void measure_wrapped_attrs(const QuotedLine& quoted);
  bool attach_after_quoted(std::string_view content);
  bool unquoted_plus(std::string_view line);
  bool lazy_line(std::string_view line);

  LineCursor& cursor_;
  const Options& options_;
  CollectedQuote out_;

  std::vector<PendingLine> chunk_;
  std::deque<std::string> chunk_texts_;
  std::vector<std::string_view> chunk_views_;

  ParagraphProbe probe_;
  std::optional<Fence> fence_;
  std::size_t fence_count_ = 0;
  bool open_flag_ = false;
  std::optional<Comment> comment_;
  std::vector<Restoration> restorations_;
  std::optional<std::size_t> verse_;
  bool table_open_ = false;
  bool table_delim_seen_ = false;
  std::size_t table_depth_ = 0;
  std::optional<std::size_t> attrs_end_;

  NestedFenceReplay replay_;
  std::optional<int> cached_verdict_;
  bool replay_needed_ = false;
  QuotedEntryScan scan_;
  bool term_flag_ = false;
  bool lazy_description_ = false;
  bool previous_nested_ = false;
  QuotedFenceClosers fence_closers_;
  QuotedCommentCaches& caches_;
  std::optional<CommentCloserLastIndex> comment_memo_;
  std::optional<CodeCloserLastIndex> code_memo_;
};

void QuoteCollector::push(std::string text, std::size_t i, std::optional<std::uint64_t> column) {
  chunk_texts_.push_back(text);
  chunk_views_.push_back(chunk_texts_.back());
  chunk_.push_back(PendingLine{std::move(text), cursor_.source_line(i), column, false});
  cached_verdict_.reset();
}

void QuoteCollector::push_raw(std::size_t i) {
  push(std::string(raw(i)), i, cursor_.source_col(i));
}

void QuoteCollector::push_synthetic_blank() {
  chunk_texts_.emplace_back();
  chunk_views_.push_back(chunk_texts_.back());
  chunk_.push_back(PendingLine{std::string(), std::nullopt, std::nullopt, true});
  cached_verdict_.reset();
}

void QuoteCollector::finish_chunk() {
  LineBuffer buffer;
  for (PendingLine& line : chunk_) {
    if (line.synthetic) {
      buffer.push_synthetic_blank();
    } else {
      buffer.push_at(std::move(line.text), line.origin, line.column);
    }
  }
  out_.chunks.push_back(std::move(buffer));
}

// A new chunk gets a fresh replay and a fresh entry scan: both describe the lines of the chunk
// being collected, and indexes left from the previous chunk would skip the new chunk's first
// lines.
void QuoteCollector::begin_chunk() {
  chunk_.clear();
  chunk_texts_.clear();
  chunk_views_.clear();
  replay_ = NestedFenceReplay();
  scan_ = QuotedEntryScan();
  cached_verdict_.reset();
}

int QuoteCollector::verdict() {
  if (!replay_needed_) return kVerdictUndecided;
  if (!cached_verdict_) cached_verdict_ = replay_.verdict(chunk_view(), caches_, cursor_.pos);
  return *cached_verdict_;
}

CollectedQuote QuoteCollector::run() {
  out_.start_line = cursor_.pos;
  while (!cursor_.at_end()) {
    const std::string_view line = raw(cursor_.pos);
    if (is_quote_line(line)) {
      quote_line(line);
      continue;
    }
    if (unquoted_plus(line)) continue;
    if (!lazy_line(line)) break;
  }
  finish_chunk();

  if (cached_verdict_) {
    if (replay_.levels().empty()) {
      out_.ends_open = false;
    } else {
      const NestedLevel& t = replay_.levels().back();
      if (t.any_fence()) {
        out_.ends_open = true;
      } else if (t.in_fence) {
        out_.ends_open = t.fence_ordinal == 1;
      } else {
        out_.ends_open = false;
      }
    }
  } else {
    out_.ends_open = open_flag_;
  }
  return std::move(out_);
}

// A quoted line is read in steps: first what it says about constructs that span lines (a
// definition term, a comment fence, a "+" attachment, the words that call for the nested fence
// replay), then whether an open block claims it as it is (a verse block, a wrapped attribute
// block, a fence, a table), else what the paragraph probe and a wrapped attribute block opening
// on it make of it; every line read here then goes into the chunk as it is.
void QuoteCollector::quote_line(std::string_view line) {
  const std::size_t i = cursor_.pos;
  const std::string_view content = line.size() == 1 ? std::string_view() : line.substr(2);
  follow_definition_lines(content);
  if (content.find("%%%") != std::string_view::npos) follow_comment_fence(content);
  if (attach_after_quoted(content)) return;
  if (!replay_needed_) note_replay_triggers(content);
  const QuotedLine quoted{i, content, stripped_col(cursor_.source_col(i), line, content)};
  if (!claimed_by_open_block(quoted)) {
    arm_probe(content);
    // A wrapped attribute block is measured once, ahead, over the quoted lines that follow.
    if (!(attrs_end_ && i <= *attrs_end_)) measure_wrapped_attrs(quoted);
  }
  push_content(quoted);
}

// The line goes into the chunk as it is.
void QuoteCollector::push_content(const QuotedLine& quoted) {
  previous_nested_ = nested_prefixes(quoted.content).first > 0;
  push(std::string(quoted.content), quoted.i, quoted.column);
  ++cursor_.pos;
}

// Definition terms and descriptions inside the quote.
void QuoteCollector::follow_definition_lines(std::string_view content) {
  if (content.find(":: ") != std::string_view::npos) {
    const std::string_view inner = innermost_marker_content(nested_prefixes(content).second);
    term_flag_ = trim_ascii_start(inner).starts_with(":: ");
  }
  if (strip_description_prefix(content)) lazy_description_ = false;
}

// Comment fences opened inside the quote: an opener outside a code fence is noted, and its
// closer at the same depth restores the lines kept aside while the comment was open.
void QuoteCollector::follow_comment_fence(std::string_view content) {
  const QuoteScope scope = prepass_quote_scope(content);
  if (fence_) {
    comment_.reset();
    restorations_.clear();
  } else if (!comment_) {
    if (std::optional<CommentFenceLine> open =
            detect_comment_fence_line(trim_ascii_start(scope.rest))) {
      comment_ = Comment{open->run, scope.quote_depth, chunk_.size()};
    }
  } else if (scope.quote_depth == comment_->depth && !has_list_marker(scope.rest)) {
    const std::string_view t = trim_ascii(scope.rest);
    std::size_t run = 0;
    while (run < t.size() && t[run] == '%') ++run;
    if (run == comment_->run) {
      for (Restoration& r : restorations_) {
        if (r.index >= chunk_.size()) continue;
        chunk_texts_.push_back(r.raw);
        chunk_views_[r.index] = chunk_texts_.back();
        chunk_[r.index] = PendingLine{std::move(r.raw), r.origin, r.column, false};
      }
      restorations_.clear();
      comment_.reset();
      cached_verdict_.reset();
    }
  }
}

// Only a quote holding a fence or list marker needs the nested fence replay.
void QuoteCollector::note_replay_triggers(std::string_view content) {
  static constexpr std::array<std::string_view, 7> kTriggers{"```", "~~~", ":::", "- ",
                                                             "* ",  ". ",  ") "};
  for (std::string_view t : kTriggers) {
    if (content.find(t) != std::string_view::npos) replay_needed_ = true;
  }
}

// The probe follows the paragraph of a verse block unless a comment is open.
void QuoteCollector::pin_probe() {
  if (comment_) {
    probe_.disarm();
  } else {
    probe_.pin();
  }
}

// Whether a block open in the quote (or opening on this line) takes the line as it is: a verse
// block, a wrapped attribute block, a code fence, or a table's continuation row.
bool QuoteCollector::claimed_by_open_block(const QuotedLine& quoted) {
  const std::string_view content = quoted.content;
  if (verse_) {
    const std::string_view t = trim_ascii_end(content);
    if (!t.empty() && t.find_first_not_of(':') == std::string_view::npos && t.size() == *verse_) {
      verse_.reset();
      probe_.disarm();
    } else {
      pin_probe();
    }
    return true;
  }
  if (auto [ok, run] = detect_line_block_open(content); ok) {
    verse_ = run;
    pin_probe();
    return true;
  }
  if (attrs_end_ && quoted.i <= *attrs_end_) {
    probe_.disarm();
    return true;
  }
  if (fence_) {
    std::size_t run = 0;
    while (run < content.size() && content[run] == fence_->fence) ++run;
    if (run >= fence_->run && is_blank_line(content.substr(run))) {
      fence_.reset();
      open_flag_ = fence_count_ == 1;
    } else {
      open_flag_ = true;
    }
    return true;
  }
  if (opens_fence(quoted)) return true;
  return table_continuation(content);
}

// A fence opener opens a code block unless it continues the paragraph above and never closes;
// the nested fence replay decides first where a nested list may have ended.
bool QuoteCollector::opens_fence(const QuotedLine& quoted) {
  const std::optional<FenceOpen> open = detect_fence_open(quoted.content);
  if (!open) return false;
  bool opens = false;
  bool paragraph = false;
  const int answer = replay_needed_ && previous_nested_ ? verdict() : kVerdictUndecided;
  if (answer == kVerdictEnds) {
    opens = true;
  } else {
    paragraph = answer == kVerdictContinues || probe_.open();
    opens = !paragraph ||
            fence_closers_.closer_after(cursor_.lines, quoted.i + 1, open->fence, open->run);
  }
  if (!opens) return false;
  probe_.disarm();
  fence_ = Fence{open->fence, open->run, nested_prefixes(quoted.content).first};
  ++fence_count_;
  open_flag_ = true;
  return true;
}

// Tables: continuation rows are pushed as they are; any other line follows whether a table is
// open, at which depth, and whether its delimiter row came.
bool QuoteCollector::table_continuation(std::string_view content) {
  if (content.find('|') == std::string_view::npos) {
    table_open_ = false;
    return false;
  }
  const auto [depth, rest] = nested_prefixes(content);
  if (starts_with_blank(rest)) {
    table_open_ = false;
  } else if (is_table_start(rest)) {
    if (table_open_ && table_depth_ == depth) {
      if (!table_delim_seen_) table_delim_seen_ = is_delim_row(rest);
    } else {
      table_open_ = true;
      table_delim_seen_ = false;
      table_depth_ = depth;
    }
  } else if (table_open_ && is_table_continuation(rest)) {
    return true;
  } else {
    table_open_ = false;
  }
  return false;
}

// The paragraph probe reads the line: a list item's line arms it as an item unless a paragraph
// is open.
void QuoteCollector::arm_probe(std::string_view content) {
  if (starts_with_blank(content)) {
    probe_.arm(content);
  } else if (has_list_marker(content) && !probe_.open()) {
    probe_.arm_item(content, options_);
  } else {
    probe_.arm(content);
  }
}

// An attribute block opening on the line and wrapped over the quoted lines below: when it
// closes there, its lines are taken as they are up to `attrs_end_`.
void QuoteCollector::measure_wrapped_attrs(const QuotedLine& quoted) {
  const auto [depth, rest] = nested_prefixes(quoted.content);
  if (!rest.starts_with('{') || trim_ascii_end(rest).ends_with('}')) return;
  std::vector<std::string_view> run{rest};
  for (std::size_t j = quoted.i + 1; j < cursor_.lines.size(); ++j) {
    std::string_view next = raw(j);
    bool carries = strip_quote_prefix(next);
    for (std::size_t d = 0; d < depth && carries; ++d) carries = strip_quote_prefix(next);
    if (!carries || !valid_wrapped_attr_continuation(next)) break;
    run.push_back(next);
    if (trim_ascii_end(next).ends_with('}')) break;
  }
  if (std::optional<std::size_t> len = standalone_attrs_block_len(run); len && *len > 1) {
    probe_.disarm();
    attrs_end_ = quoted.i + *len - 1;
  }
}

// A quoted "+" line whose next line is an unquoted flush block attaches that block.
bool QuoteCollector::attach_after_quoted(std::string_view content) {
  const std::size_t i = cursor_.pos;
  if (!trim_ascii(content).ends_with('+') || i + 1 >= cursor_.lines.size()) return false;
  const std::string_view next = raw(i + 1);
  if (is_blank_line(next) || is_quote_line(next) || starts_with_blank(next)) return false;
  if (cursor_.line_columns) {
    if (std::optional<std::uint64_t> col = column_after_plus(i + 1); col && *col != 0) {
      return false;
    }
  }
  const auto [own, rest] = nested_prefixes(content);
  std::size_t previous = 0;
  if (i > out_.start_line && is_quote_line(raw(i - 1))) {
    const std::string_view prev = raw(i - 1);
    previous = nested_prefixes(prev.size() == 1 ? std::string_view() : prev.substr(2)).first;
  }
  if (trim_ascii(rest) != "+" || !(own > previous || (own == 0 && chunk_.empty()))) return false;

  if (own > 0) {
    push(std::string(content), i, stripped_col(cursor_.source_col(i), raw(i), content));
  }
  const std::size_t end = attached(i + 1);
  for (std::size_t j = i + 1; j < end; ++j) push_raw(j);
  push_synthetic_blank();
  probe_.disarm();
  cursor_.pos = std::max(end, i + 1);
  return true;
}

bool QuoteCollector::unquoted_plus(std::string_view line) {
  const std::size_t i = cursor_.pos;
  if (starts_with_blank(line) || trim_ascii(line) != "+") return false;
  if (!cursor_.line_flags.empty() &&
      (i >= cursor_.line_flags.size() || cursor_.line_flags[i] == 0)) {
    return false;
  }
  ++cursor_.pos;
  const std::size_t end = attached(cursor_.pos);
  if (end == cursor_.pos) return true;
  if (fence_) {
    finish_chunk();
    begin_chunk();
    restorations_.clear();
    comment_.reset();
  }
  push_synthetic_blank();
  for (std::size_t j = cursor_.pos; j < end; ++j) push_raw(j);
  push_synthetic_blank();
  probe_.disarm();
  fence_.reset();
  table_open_ = false;
  cursor_.pos = end;
  return true;
}

// An unquoted line: taken as a lazy continuation, or the end of the quote (false).
bool QuoteCollector::lazy_line(std::string_view line) {
  const std::size_t i = cursor_.pos;
  const std::string_view t = trim_ascii_start(line);
  bool gate_skipped = false;
  if (term_flag_ && !is_term_shape(t) && !strip_description_prefix(line) &&
      !item_block_opener_with_invisible_arms(t, true)) {
    scan_.advance(chunk_view(), chunk_view().size());
    gate_skipped = scan_.kind == QuotedEntryScan::kTerm;
  }
  if (!gate_skipped) {
    const int answer = verdict();
    if (answer == kVerdictEnds) return false;
    if (answer == kVerdictUndecided && !probe_.open()) return false;
  }
  if (is_blank_line(line)) return false;
  if (gate_skipped && !starts_with_blank(line) && has_list_marker(line)) return false;
  if (caption_content(line)) return false;
  {
    SlotGuard<bool> markers(cursor_.list_markers_interrupt, false);
    if (interrupts_paragraph(cursor_, line)) return false;
  }
  if (is_colon_fence_opener_shape(line)) return false;
  if (!starts_with_blank(line) && is_description_shape(line) && line[0] == ':') {
    scan_.advance(chunk_view(), chunk_view().size());
    if (scan_.kind == QuotedEntryScan::kTerm ||
        (scan_.kind == QuotedEntryScan::kDescription && lazy_description_)) {
      return false;
    }
  }

  // Taken: a lazy line keeps its text and carries the lazy-line marker.
  const std::optional<std::uint64_t> raw_column = cursor_.source_col(i);
  std::string text;
  std::optional<std::uint64_t> column = raw_column;
  const auto default_form = [&] {
    if (line.starts_with(LAZY_LINE_MARKER)) {
      text.assign(line);
      column = raw_column;
    } else {
      text.assign(LAZY_LINE_MARKER);
      text.append(t);
      column = stripped_col(raw_column, line, t);
    }
  };
  const bool term = is_term_shape(t);
  const bool description = is_description_shape(t);
  const bool indented = starts_with_blank(line);
  if (term || description) {
    scan_.advance(chunk_view(), chunk_view().size());
    if (scan_.kind == QuotedEntryScan::kTerm && description) {
      text.assign(t);
      column = stripped_col(raw_column, line, t);
      lazy_description_ = true;
    } else if (scan_.kind == QuotedEntryScan::kTerm && term && indented) {
      text.assign(LAZY_LINE_MARKER);
      text.push_back(' ');
      text.append(t);
      column = stripped_col(raw_column, line, t);
    } else if (scan_.kind == QuotedEntryScan::kDescription && (term || indented)) {
      text.assign(line);
    } else if (scan_.kind == QuotedEntryScan::kOther && scan_.opener && scan_.item_column &&
               indentation_width(line) < *scan_.item_column) {
      text.assign(line);
    } else {
      default_form();
    }
  } else {
    default_form();
  }

  if (comment_) {
    bool record = true;
    if (replay_needed_ && replay_.comment_opened_at(comment_->chunk_line) &&
        !replay_.levels().empty()) {
      const NestedLevel& level = replay_.levels().back();
      const bool inside =
          level.comment.has_value() || (level.item_comment && !level.item_comment->closes_beyond);
      record = inside;
    }
    if (record) {
      restorations_.push_back(
          Restoration{chunk_.size(), std::string(line), cursor_.source_line(i), raw_column});
    }
  }
  push(std::move(text), i, column);
  ++cursor_.pos;
  return true;
}

}  // namespace

bool is_quote_line(std::string_view line) noexcept {
  return !line.empty() && line[0] == '>' && (line.size() == 1 || line[1] == ' ');
}

CollectedQuote collect_blockquote_body(LineCursor& cursor, const Options& options) {
  if (cursor.at_end()) panic("cursor line index");
  QuoteCollector collector(cursor, options);
  CollectedQuote quote = collector.run();
  if (cursor.pos == quote.start_line) ++cursor.pos;
  return quote;
}

ast::BlockNode finish_blockquote(LineCursor& cursor, const Options& options, std::size_t start,
                                 ast::BlockList blocks) {
  const bool has_blocks = !blocks.empty();
  ast::BlockNode node = close_blockquote(cursor, options, start, has_blocks);
  place_quote_body(node, std::move(blocks));
  return node;
}

ast::BlockNode close_blockquote(LineCursor& cursor, const Options& options, std::size_t start,
                                bool has_blocks) {
  ast::BlockQuote quote;
  quote.pos = span_of(cursor, start, cursor.pos, options.positions);
  if (has_blocks) {
    if (std::optional<ast::InlineList> caption = consume_caption(cursor, options)) {
      ast::Figure figure;
      figure.target = ast::FigureTarget(std::move(quote));
      figure.caption = std::move(*caption);
      figure.pos = span_of(cursor, start, cursor.pos, options.positions);
      return ast::BlockNode(std::move(figure));
    }
  }
  return ast::BlockNode(std::move(quote));
}

namespace {

// The cursor over one chunk's lines, set up as a nested block list reads them.
void point_at_chunk(LineCursor& cursor, const MappedSource& source, const Options& options) {
  cursor = LineCursor();
  cursor.lines = CursorLines(split_lines(source.text));
  if (wants_anchors(options)) {
    cursor.line_numbers = source.line_origins;
    if (options.positions) cursor.line_columns = source.line_columns;
  }
  cursor.line_flags = source.line_flags;
  cursor.first_line_hint = source.body_value;
  cursor.body_flag = source.body_flags[3];
  cursor.document_level = false;
  cursor.list_markers_interrupt = false;
}

// Whether the block list of a chunk parsed at nesting depth `depth` holds any block. Only
// blank lines, comments that leave no node and attribute blocks left with nothing to attach
// to yield none; the first line that is none of those starts a block.
bool chunk_has_blocks(const MappedSource& source, std::size_t depth, const Options& options) {
  auto cursor = std::make_unique<LineCursor>();
  point_at_chunk(*cursor, source, options);
  if (depth >= kNestingCap) {
    for (std::size_t i = 0; i < cursor->lines.size(); ++i) {
      if (!is_blank_line(strip_lazy_marker(cursor->lines.at(i)))) return true;
    }
    return false;
  }
  while (!cursor->at_end()) {
    const std::string_view line = cursor->lines.at(cursor->pos);
    if (is_blank_line(line)) {
      ++cursor->pos;
      continue;
    }
    if (TakenComment comment = take_comment_block(*cursor, false); comment.taken) {
      if (comment.block) return true;
      continue;
    }
    if (starts_with_blank(line) || !parse_standalone_attrs_block(*cursor)) return true;
  }
  return false;
}

// Whether a caption line follows at the cursor (one blank line may come between).
bool caption_follows(const LineCursor& cursor) {
  std::size_t at = cursor.pos;
  if (at < cursor.lines.size() && is_blank_line(cursor.lines.at(at))) ++at;
  return at < cursor.lines.size() && caption_content(cursor.lines.at(at)).has_value();
}

}  // namespace

DeferredOpen open_blockquote(LineCursor& cursor, const Options& options) {
  auto quote = std::make_unique<CollectedQuote>(collect_blockquote_body(cursor, options));
  QuoteBody body;
  body.nesting_depth = NESTING_DEPTH;
  body.in_figure_group = IN_FIGURE_GROUP;
  body.chunks.reserve(quote->chunks.size());
  for (LineBuffer& chunk : quote->chunks) body.chunks.push_back(std::move(chunk).into_source());
  // A caption is taken only by a quote that holds blocks, so that much is settled now, before
  // the body itself is parsed.
  bool has_blocks = false;
  if (caption_follows(cursor)) {
    for (const MappedSource& chunk : body.chunks) {
      if (chunk_has_blocks(chunk, body.nesting_depth, options)) {
        has_blocks = true;
        break;
      }
    }
  }
  ast::BlockNode node = close_blockquote(cursor, options, quote->start_line, has_blocks);
  PendingBody pending;
  pending.quote = std::move(body);
  return DeferredOpen{std::move(node), std::move(pending)};
}

ast::BlockList parse_quote_chunks(const QuoteBody& body, const Options& options,
                                  std::vector<PendingBody>& pending) {
  ast::BlockList blocks;
  auto cursor = std::make_unique<LineCursor>();
  for (const MappedSource& chunk : body.chunks) {
    point_at_chunk(*cursor, chunk, options);
    // The owners found in this chunk count from the blocks of the chunks before it.
    const std::size_t offset = blocks.size();
    const std::size_t first = pending.size();
    ast::BlockList parsed = parse_blocks(*cursor, options, pending);
    for (std::size_t k = first; k < pending.size(); ++k) pending[k].owner += offset;
    for (ast::BlockNode& block : parsed) blocks.push_back(std::move(block));
  }
  return blocks;
}

void place_quote_body(ast::BlockNode& owner, ast::BlockList body) {
  ast::BlockQuote* quote = std::get_if<ast::BlockQuote>(&owner);
  if (auto* figure = std::get_if<ast::Figure>(&owner)) {
    quote = std::get_if<ast::BlockQuote>(figure->target.get());
  }
  if (quote == nullptr) panic("quote body placed into a block that is no quote");
  quote->children = std::move(body);
}

ast::BlockNode parse_blockquote(LineCursor& cursor, const Options& options) {
  return parse_deferred_now(open_blockquote(cursor, options), options);
}

}  // namespace tovel::parse
