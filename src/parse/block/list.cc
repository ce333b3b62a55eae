#include "parse/block/list.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "base/chars.h"
#include "base/panic.h"
#include "model/attach_attrs.h"
#include "parse/block/block.h"
#include "parse/block/block_entry.h"
#include "parse/block/captions.h"
#include "parse/block/code_fence.h"
#include "parse/block/colon_body.h"
#include "parse/block/colon_fence.h"
#include "parse/block/comments.h"
#include "parse/block/definition_lines.h"
#include "parse/block/definition_list_lines.h"
#include "parse/block/fence_closers.h"
#include "parse/block/heading.h"
#include "parse/block/list_body.h"
#include "parse/block/list_closers.h"
#include "parse/block/list_continuation.h"
#include "parse/block/list_lazy.h"
#include "parse/block/list_looseness.h"
#include "parse/block/list_probes.h"
#include "parse/block/paragraph.h"
#include "parse/block/standalone_attrs.h"
#include "parse/block/table_rows.h"
#include "parse/inline/inline.h"
#include "parse/scan/lines.h"
#include "parse/scan/placeholder_lines.h"
#include "parse/scan/slots.h"

namespace tovel::parse {

namespace {

// One letter that is also a roman digit: such a label fits alphabetic and roman lists alike.
bool is_roman_letter(std::string_view label) noexcept {
  return label.size() == 1 && is_roman_numeral_letter(label[0]);
}

bool all_upper(std::string_view text) noexcept {
  for (char c : text) {
    if (!is_ascii_upper(c)) return false;
  }
  return true;
}

}  // namespace

ListKind list_kind(std::span<const std::string_view> lines, std::size_t first,
                   std::size_t list_indent, const ListMarker& marker) {
  ListKind kind;
  kind.ordered = marker.ordered;
  kind.task = marker.checked.has_value();
  kind.ol_type = marker.ol_type;
  kind.start = marker.start;
  kind.delimiter = marker.delimiter;
  kind.marker = marker.marker;
  if (!marker.ordered || !is_roman_letter(marker.marker)) return kind;

  // The next marker at the list's indentation (at most two blank lines away, deeper lines
  // skipped) tells «i. ii.» (roman) from «i. j.» (alphabetic).
  std::size_t blanks = 0;
  std::optional<std::string_view> candidate;
  for (std::size_t i = first + 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (is_blank_line(line)) {
      ++blanks;
      continue;
    }
    if (indentation_width(line) > list_indent) {
      blanks = 0;
      continue;
    }
    if (blanks <= 2) candidate = line;
    break;
  }
  if (!candidate) return kind;
  std::optional<ListMarker> next = detect_list_marker_full(*candidate);
  if (!next || !next->ordered || next->indent != list_indent) return kind;
  const bool first_upper = is_ascii_upper(marker.marker[0]);
  if (first_upper != all_upper(next->marker)) return kind;
  if (!next->marker.empty()) {
    std::optional<std::uint64_t> first_value = roman_to_int(marker.marker);
    std::optional<std::uint64_t> next_value = roman_to_int(next->marker);
    if (first_value && next_value && *next_value == *first_value + 1) {
      kind.ol_type = first_upper ? 'I' : 'i';
      kind.start = start_unless_one(*first_value);
      return kind;
    }
  }
  if (next->marker.size() == 1) {
    const char c = next->marker[0];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const std::uint64_t first_pos = static_cast<std::uint64_t>((marker.marker[0] | 0x20) - 'a' + 1);
    if (letter && static_cast<std::uint64_t>((c | 0x20) - 'a' + 1) == first_pos + 1) {
      kind.ol_type = first_upper ? 'A' : 'a';
      kind.start = start_unless_one(first_pos);
    }
  }
  return kind;
}

bool sibling_marker_fits(const ListKind& kind, const ListMarker& marker, bool first_item,
                         std::size_t blank_run) {
  if (marker.ordered != kind.ordered) return false;
  if (marker.checked.has_value() != kind.task) return false;
  if (blank_run > 2) return false;
  if (!kind.ordered) return marker.marker == kind.marker;
  if (first_item) return true;
  if (marker.delimiter != kind.delimiter) return false;
  if (marker.ol_type == kind.ol_type) return true;
  // A roman-digit letter fits any alphabetic or roman list of its case, never a decimal one.
  if (!kind.ol_type || !is_roman_letter(marker.marker)) return false;
  return is_ascii_upper(marker.marker[0]) == (*kind.ol_type == 'A' || *kind.ol_type == 'I');
}

}  // namespace tovel::parse

// ---------------------------------------------------------------------------------------------
// The line loop, item bodies and item continuation.

namespace tovel::parse {

namespace {

// Whether the last item's body ends in an open paragraph that a lazy line could continue.
// Probing a collected body parses it on trial, and that trial meets the nested lists inside,
// which would probe their own bodies in turn, one native frame chain per level. So a probe is
// only recorded here and answered when a later line asks, which the lines after a nested list
// seldom do; the tests of a line ask it after their cheap tests of the line itself, so that a
// blank line or an item's sibling marker after every level of a line of nested markers costs
// no trial at all.
class OpenParagraph {
 public:
  enum class Probe { kBody, kNested };

  void set(bool value) {
    value_ = value;
    text_.reset();
  }
  void defer(Probe probe, std::string text) {
    probe_ = probe;
    text_ = std::move(text);
  }
  [[gnu::noinline]] bool get(const Options& options) {
    if (text_) {
      value_ = probe_ == Probe::kBody ? body_ends_with_open_paragraph(*text_, options)
                                      : nested_ends_with_open_paragraph(*text_, {}, options);
      text_.reset();
    }
    return value_;
  }

 private:
  bool value_ = true;
  Probe probe_ = Probe::kBody;
  std::optional<std::string> text_;
};

struct ListState {
  ListKind kind;
  std::size_t list_indent = 0;
  std::size_t content_col = 0;
  std::size_t blank_run = 0;
  bool after_blank = false;
  OpenParagraph open_paragraph;
  ItemFenceState fence_state;
  bool plus_item = false;
  bool attr_item = false;
  bool tight = true;
  // A fence line was taken into the last item's paragraph (at `fence_taken_col`).
  bool fence_taken = false;
  std::size_t fence_taken_col = 0;
  // A continuation chunk of the last item began with a line that opens a block of its own
  // (a fence, heading, quote, table, container, footnote or attribute line): gathered over
  // the item's chunks. The item's record of it; no decision below depends on it.
  bool chunk_opened_block = false;
  ast::OptAttrs pending_attrs;
  std::optional<ast::Pos> pending_pos;
  SlotIndex pending_slots;
  std::size_t start_line = 0;
  std::vector<ast::ListItem> items;
  // An end test fired: the list ends at the line under the cursor.
  bool ended = false;
};

// "+" alone, blanks around it allowed (unlike `is_plus_line`, which wants it at the first
// byte).
bool is_plus_line_after_blanks(std::string_view line) { return trim_ascii(line) == "+"; }

// The cursor's flag byte for line i is non-zero, or the cursor keeps none.
bool flag_allows_plus(const LineCursor& cursor, std::size_t i) {
  return i >= cursor.line_flags.size() || cursor.line_flags[i] != 0;
}

void report_pending_attrs(ListState& state) {
  if (state.pending_attrs && state.pending_pos && !PROBING) {
    note_unattached_block_attrs(*state.pending_pos);
  }
  state.pending_attrs.reset();
  state.pending_pos.reset();
  state.pending_slots.reset();
}

void clear_blanks(ListState& state) {
  state.after_blank = false;
  state.blank_run = 0;
}

// The cursor's width for line i, from its memo when the memo holds that line.
std::size_t width_at(const LineCursor& cursor, std::size_t i) {
  if (cursor.indent_memo && cursor.indent_memo->first == i) return cursor.indent_memo->second;
  return indentation_width(cursor.lines.at(i));
}

bool line_before_pos_blank(const LineCursor& cursor) {
  return cursor.pos > 0 && is_blank_line(cursor.lines.at(cursor.pos - 1));
}

// Asks `interrupts_paragraph` with list markers not interrupting.
bool interrupts_without_markers(LineCursor& cursor, std::string_view line) {
  const bool markers = cursor.list_markers_interrupt;
  cursor.list_markers_interrupt = false;
  const bool interrupts = interrupts_paragraph(cursor, line);
  cursor.list_markers_interrupt = markers;
  return interrupts;
}

// `body.append(run)`, without copying the run's text when the body holds nothing yet: the
// body of a nested list holds the rest of its level, and one more copy of it at every level
// adds up over the whole nesting.
void append_run(MappedSource& body, MappedSource run) {
  const bool fresh = body.text.empty() && body.line_origins.empty() && body.line_columns.empty() &&
                     body.line_flags.empty() && !body.body_value &&
                     body.body_flags == decltype(body.body_flags){};
  if (!fresh || run.text.empty()) {
    body.append(std::move(run));
    return;
  }
  // What appending onto an empty map keeps: the text, the per-line lists (one flag per line),
  // the body description and the second and third body flags.
  run.line_flags.resize(mapped_line_count(run.text), 0);
  run.body_flags[0] = false;
  run.body_flags[3] = false;
  run.body_flags[kAfterBlankBodyFlag] = false;
  body = std::move(run);
}

// Whether a collected body still ends in an open paragraph, as the nested parse will read it.
bool rebased_body_open(const MappedSource& body, const Options& options) {
  return rebased_body_ends_with_open_paragraph(body, false, options);
}

// Whether a line of the text begins with a space or a tab.
bool has_indented_line(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (is_blank_char(text[at])) return true;
    const std::size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }
  return false;
}

bool has_fence_run(std::string_view text) {
  return text.find("```") != std::string_view::npos || text.find("~~~") != std::string_view::npos;
}

// Whether a body that only ever grows at its end holds a fence run, reading each byte once:
// the folding asks again after every lazy run it appends, once per level of a nested list.
class FenceRunWatch {
 public:
  bool operator()(std::string_view text) {
    if (!found_ && text.size() > scanned_) {
      // A run that ends in the new bytes may begin up to two bytes before them.
      found_ = has_fence_run(text.substr(scanned_ < 2 ? 0 : scanned_ - 2));
      scanned_ = text.size();
    }
    return found_;
  }

 private:
  std::size_t scanned_ = 0;
  bool found_ = false;
};

// Whether a collected body takes the next lazy line; a body without fence runs cannot change
// under re-basing, so it is asked as it stands. `fence_runs` watches this body.
bool lazy_line_probe(const MappedSource& body, bool deep, const Options& options,
                     FenceRunWatch& fence_runs) {
  if (!fence_runs(body.text)) return collected_body_takes_the_lazy_line(body.text, deep, options);
  return collected_body_takes_the_lazy_line(rebased_item_body(body, options).text, deep, options);
}

// A definition item whose body holds a description and ends in a line comment, with the next
// line back at the list's indentation: the comment closes the description, so no lazy line may
// continue it.
bool definition_item_ends_in_comment(std::string_view content, std::string_view body,
                                     const LineCursor& cursor, std::size_t list_indent) {
  const std::string_view term = trim_ascii_start(content);
  if (!term.starts_with(":: ") || is_blank_line(term.substr(3))) return false;
  if (cursor.at_end() || indentation_width(cursor.lines.at(cursor.pos)) > list_indent) return false;
  std::string_view last;
  bool description = false;
  for (std::string_view rest = body;;) {
    const std::size_t lf = rest.find('\n');
    last = rest.substr(0, lf);
    description = description || strip_description_prefix(last).has_value();
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return description && is_line_comment_any_column(last);
}

struct FoldStops {
  bool ends_blank = false;
  bool line_block_comment = false;
  bool definition_tail = false;
  bool any() const { return ends_blank || line_block_comment || definition_tail; }
};

// The folding's question whether the body so far still ends in an open paragraph.
using OpenProbe = std::function<bool(const MappedSource&)>;

// Lazy runs after a collected body, each followed by the lines indented into the item again,
// while the body keeps ending in an open paragraph; comment lines left of `comment_col` that
// keep the paragraph open are taken on the way.
void fold_lazy_run_and_resume_in_band(LineCursor& cursor, MappedSource& body,
                                      std::size_t comment_col, std::size_t lazy_cap,
                                      std::size_t lazy_marker_col, const FoldStops& stops,
                                      std::size_t band_indent, std::size_t content_col,
                                      const OpenProbe& open) {
  // The body's line count, taken when first needed and kept up to date as the body grows
  // (every step below only appends to its text): a lazy run and the band after it go on for
  // every level of a nested list, and counting the whole body again at each of them would
  // cost its length every time.
  std::size_t lines = 0;
  std::size_t counted = 0;
  auto recount = [&] {
    if (counted == 0) {
      lines = mapped_line_count(body.text);
    } else {
      lines += static_cast<std::size_t>(std::count(
          body.text.begin() + static_cast<std::ptrdiff_t>(counted), body.text.end(), '\n'));
    }
    counted = body.text.size();
  };
  auto in_band = [&]() {
    ItemFenceState none;
    const std::size_t before = cursor.pos;
    MappedSource run =
        collect_indented_block_mapped_with(cursor, band_indent, content_col, none, {});
    if (cursor.pos != before) {
      recount();
      body.append_counted(lines, std::move(run));
    }
    return cursor.pos != before;
  };
  while (true) {
    if (!cursor.at_end()) {
      const std::string_view line = cursor.lines.at(cursor.pos);
      const std::size_t w = indentation_width(line);
      const bool below = is_blank_line(line) ? (line.empty() && comment_col != 0) : w < comment_col;
      if (below && line_comment_keeps_the_container_open(cursor, line)) {
        if (stops.any() || !open(body)) return;
        const std::size_t i = cursor.pos;
        const std::string_view text = trim_ascii_start(line);
        const std::optional<std::uint64_t> column = cursor.source_col(i);
        body.push_newline_at(
            text, cursor.source_line(i),
            column ? std::optional<std::uint64_t>(stripped_col(column, line, text)) : std::nullopt);
        recount();
        if (body.line_flags.size() < lines) body.line_flags.resize(lines, 0);
        if (column) body.line_flags.back() = 1;
        ++cursor.pos;
        collect_trailing_lazy_through_framed(cursor, body, lazy_cap, lazy_marker_col, false);
        const bool took = in_band();
        const bool again =
            !cursor.at_end() && line_comment_keeps_the_container_open(cursor, *cursor.peek());
        if (took || again) continue;
        return;
      }
    }
    // The lazy test on the line under the cursor.
    if (cursor.at_end()) return;
    const std::string_view line = cursor.lines.at(cursor.pos);
    if (lazy_cap > 0) {
      if (is_blank_line(line)) return;
      const std::size_t w = indentation_width(line);
      if (w > lazy_cap) return;
      if (w <= lazy_marker_col && is_list_marker(line)) return;
      if (interrupts_without_markers(cursor, line) || is_colon_fence_opener_shape(line)) return;
    } else if (!lazy_line_pending(cursor)) {
      return;
    }
    if (stops.any() || !open(body)) return;
    const std::size_t before = cursor.pos;
    collect_trailing_lazy_through_framed(cursor, body, lazy_cap, lazy_marker_col, false);
    if (cursor.pos == before) return;
    if (!in_band()) return;
  }
}

// Whether an item's first-line content opens a block of its own.
bool content_opens_block(std::string_view content, const LineCursor& cursor,
                         std::size_t content_col, const Options& options) {
  if (parse_footnote_def_line(content)) return true;
  if (std::optional<LinkDefLine> def = parse_link_def_line_with_value(content)) {
    if (!trim_ascii(def->definition.destination).empty()) return true;
  }
  if (!content.empty() && (content[0] == '*' || content[0] == '-' || content[0] == '_')) {
    std::size_t run = 0;
    while (run < content.size() && content[run] == content[0]) ++run;
    if (run >= 3 && is_blank_line(content.substr(run))) return true;
  }
  if (heading_content_starts(content)) return true;
  if (detect_fence_open(content) || detect_comment_fence_line(content)) return true;
  if (trim_ascii_start(content).starts_with("%%")) return true;
  if (detect_container_open(content) || detect_line_block_open(content).first ||
      detect_hardbreaks_block_open(content).first || detect_quote_block_open(content).first) {
    return true;
  }
  if (is_table_start(content) || is_definition_list_start(content)) return true;
  return marker_content_is_attr_block(content, cursor, content_col) ||
         marker_content_is_captioned_equation(content, cursor, content_col, options);
}

// Whether a code fence opened on the cursor's current line closes further down inside the
// item: at the content column, before a marker at the list's indentation and before a line
// left of the content column that follows a blank line. Returns the answer and the line that
// decided it (the line count when none did).
std::pair<bool, std::size_t> fence_closes_in_item(const LineCursor& cursor, std::size_t run,
                                                  char fence, std::size_t list_indent,
                                                  std::size_t content_col) {
  bool blank = false;
  for (std::size_t i = cursor.pos + 1; i < cursor.lines.size(); ++i) {
    const std::string_view line = cursor.lines.at(i);
    if (is_blank_line(line)) {
      blank = true;
      continue;
    }
    const std::size_t w = indentation_width(line);
    if (w <= list_indent && is_list_marker(line)) return {false, i};
    if (blank && w < content_col) return {false, i};
    if (w >= content_col &&
        is_fence_close(slice_columns_mapped(line, content_col, true).text, run, fence)) {
      return {true, i};
    }
  }
  return {false, cursor.lines.size()};
}

// How `ListParser::defer_and_finish` closes an item.
struct ItemFinish {
  // The body is re-based already (the item asked its probe about it).
  bool body_rebased = false;
  // Empty paragraphs are dropped from the item's blocks.
  bool drop_empty = false;
  // The item ended at blank lines, which are counted for the next item.
  bool ends_blank = false;
  // The line after the item is tested for ending the list: a "+" line in the band between
  // the list's indentation and the content column ends it while no paragraph is open...
  bool end_tests = false;
  // ...and, with this set too, so does any other text in that band that is no list marker.
  bool first_test = false;
};

class ListParser {
 public:
  ListParser(LineCursor& cursor, const Options& options, std::vector<ItemBody>& bodies)
      : cursor_(cursor), options_(options), bodies_(bodies), bodies_start_(bodies.size()) {}

  ast::BlockNode run(const ListMarker& first);

  // The marker of the line under the cursor; kept here rather than on the loop's frame,
  // which stays small because a probe may re-enter the list parser below it.
  std::optional<ListMarker> marker_;

 private:
  [[gnu::noinline]] void start_item(const ListMarker& marker);
  void push_item(ast::ListItem item, std::size_t item_start);
  [[gnu::noinline]] void plus_item(ast::ListItem item, std::size_t item_start);
  [[gnu::noinline]] void attribute_item(ast::ListItem item, std::size_t item_start,
                                        std::string_view content);
  [[gnu::noinline]] void block_item(ast::ListItem item, std::size_t item_start,
                                    std::string_view content);
  [[gnu::noinline]] void quoted_item(ast::ListItem item, std::size_t item_start,
                                     std::string_view content);
  [[gnu::noinline]] void nested_marker_item(ast::ListItem item, std::size_t item_start,
                                            std::string_view content);
  void take_nested_marker_fence(MappedSource& body, std::size_t item_start,
                                std::string_view content, std::string_view innermost);
  [[gnu::noinline]] void placeholder_item(ast::ListItem item, std::size_t item_start);
  [[gnu::noinline]] void paragraph_item(ast::ListItem item, std::size_t item_start,
                                        std::string_view content);
  // `body` is re-based already when the item asked its probe about it.
  [[gnu::noinline]] void defer_and_finish(ast::ListItem item, std::size_t item_start,
                                          MappedSource body, ItemFinish finish);

  [[gnu::noinline]] void plus_continuation();
  [[gnu::noinline]] void kept_open_comment();
  [[gnu::noinline]] void continuation_chunk();
  struct ContinuationChunk;  // one chunk's steps
  [[gnu::noinline]] void band_chunk(std::size_t marker_indent);

  void push_ready_body(ast::BlockList blocks, std::vector<PendingBody> pending);
  bool last_item_has_only_definitions() const;
  [[gnu::noinline]] ast::BlockNode finish();

  LineCursor& cursor_;
  const Options& options_;
  std::vector<ItemBody>& bodies_;
  std::size_t bodies_start_;
  ListState state_;
};

void ListParser::push_item(ast::ListItem item, std::size_t item_start) {
  item.pos = span_of(cursor_, item_start, cursor_.pos, options_.positions);
  state_.items.push_back(std::move(item));
}

void ListParser::push_ready_body(ast::BlockList blocks, std::vector<PendingBody> pending) {
  if (state_.items.empty()) return;
  ItemBody body;
  body.body = ParsedBody{std::move(blocks), std::move(pending)};
  body.slot = state_.items.size() - 1;
  body.nesting_depth = NESTING_DEPTH;
  bodies_.push_back(std::move(body));
}

void ListParser::defer_and_finish(ast::ListItem item, std::size_t item_start, MappedSource body,
                                  ItemFinish finish) {
  const auto [body_rebased, drop_empty, ends_blank, end_tests, first_test] = finish;
  item.children = body_rebased ? item_body_rebased(bodies_, state_.items.size(), std::move(body),
                                                   std::nullopt, drop_empty)
                               : item_body(bodies_, state_.items.size(), std::move(body),
                                           std::nullopt, drop_empty, options_);
  push_item(std::move(item), item_start);
  if (ends_blank) {
    state_.blank_run = blank_lines_before(cursor_, item_start, cursor_.pos, 3);
    state_.after_blank = true;
  } else {
    clear_blanks(state_);
  }
  if (end_tests && !cursor_.at_end()) {
    const std::string_view line = cursor_.lines.at(cursor_.pos);
    const std::size_t w = indentation_width(line);
    const bool band = w > state_.list_indent && w < state_.content_col;
    if (first_test && band && !is_blank_line(line) && !is_plus_line_after_blanks(line) &&
        !is_list_marker(line)) {
      state_.ended = true;
    }
    if (band && is_plus_line_after_blanks(line) && !state_.open_paragraph.get(options_))
      state_.ended = true;
  }
  state_.plus_item = false;
}

void ListParser::plus_item(ast::ListItem item, std::size_t item_start) {
  if (!cursor_.at_end()) {
    const std::string_view next = cursor_.lines.at(cursor_.pos);
    const std::optional<std::uint64_t> column = cursor_.source_col(cursor_.pos);
    // Flush left in an item's body is the column its lines were cut at, the marker line's.
    if (indentation_width(next) == 0 &&
        (column.value_or(0) == 0 || column == cursor_.source_col(item_start))) {
      std::optional<ast::BlockNode> block =
          parse_continuation_block(cursor_, options_, state_.list_indent, false, 0);
      if (block && !is_empty_paragraph(*block)) item.children.push_back(std::move(*block));
    }
  }
  push_item(std::move(item), item_start);
  state_.plus_item = true;
  state_.attr_item = false;
  clear_blanks(state_);
}

void ListParser::attribute_item(ast::ListItem item, std::size_t item_start,
                                std::string_view content) {
  MappedSource body = item_marker_source(cursor_, content, item_start);
  ItemFenceState fence;
  const std::size_t floor = state_.content_col == 0 ? 0 : state_.content_col - 1;
  body.append(collect_indented_block_mapped_with(cursor_, floor, state_.content_col, fence, {}));
  if (continuation_source_loosens(body.text)) state_.tight = false;
  defer_and_finish(std::move(item), item_start, std::move(body), {});
  state_.attr_item = true;
  state_.plus_item = false;
  clear_blanks(state_);
}

void ListParser::block_item(ast::ListItem item, std::size_t item_start, std::string_view content) {
  const std::size_t content_col = state_.content_col;
  MappedSource body = item_marker_source(cursor_, content, item_start);
  const std::size_t collection_start = cursor_.pos;
  state_.fence_state.reset();
  if (std::optional<FenceOpen> fence = detect_fence_open(content)) {
    state_.fence_state = OpenItemFence{*fence, content_col};
  }
  const std::size_t colon_open = colon_fences_left_open(content);
  const bool first_line_open =
      state_.fence_state || colon_open > 0 || body_ends_with_open_paragraph(content, options_);
  const bool comment_fence = detect_comment_fence_line(content).has_value();
  const std::size_t floor = !comment_fence && first_line_open && !is_flush_line_comment(content)
                                ? state_.list_indent
                                : (content_col == 0 ? 0 : content_col - 1);
  cursor_.colon_closer_seen = false;
  NestedItemColumns columns;
  body.append(collect_indented_block_mapped_with_columns(cursor_, floor, content_col,
                                                         state_.fence_state, {}, columns));
  const bool colon_fence_open =
      !cursor_.colon_closer_seen && colon_open > 0 && !detect_line_block_open(content).first;
  FoldStops stops;
  stops.ends_blank = cursor_.pos != collection_start && line_before_pos_blank(cursor_);
  if (trim_ascii_start(content).starts_with(':') && detect_line_block_open(content).first) {
    if (std::optional<std::size_t> run = body_open_comment_run(body.text)) {
      stops.line_block_comment = has_comment_closer_after(cursor_, cursor_.pos, *run);
    }
  }
  stops.definition_tail =
      definition_item_ends_in_comment(content, body.text, cursor_, state_.list_indent);
  if (!state_.fence_state) {
    const bool lazy_flush = first_line_open && !cursor_.colon_closer_seen && !colon_fence_open;
    const std::size_t cap = lazy_flush ? 0 : (content_col == 0 ? 0 : content_col - 1);
    const std::size_t marker_col = lazy_flush ? 0 : state_.list_indent;
    fold_lazy_run_and_resume_in_band(
        cursor_, body, content_col, cap, marker_col, stops, state_.list_indent, content_col,
        [&](const MappedSource& b) { return rebased_body_open(b, options_); });
  }
  if (continuation_source_loosens(body.text)) state_.tight = false;
  bool rebased = false;
  if (stops.line_block_comment || stops.definition_tail) {
    state_.open_paragraph.set(false);
  } else {
    body = rebased_item_body(std::move(body), options_);
    rebased = true;
    state_.open_paragraph.defer(OpenParagraph::Probe::kBody, body.text);
  }
  defer_and_finish(std::move(item), item_start, std::move(body),
                   {.body_rebased = rebased,
                    .ends_blank = stops.ends_blank,
                    .end_tests = true,
                    .first_test = !first_line_open});
}

void ListParser::quoted_item(ast::ListItem item, std::size_t item_start, std::string_view content) {
  const std::size_t content_col = state_.content_col;
  MappedSource body = item_marker_source(cursor_, content, item_start);
  const std::size_t collection_start = cursor_.pos;
  ItemFenceState fence;
  NestedItemColumns columns;
  body.append(collect_indented_block_mapped_with_columns(cursor_, state_.list_indent, content_col,
                                                         fence, {}, columns));
  FoldStops stops;
  stops.ends_blank = cursor_.pos != collection_start && line_before_pos_blank(cursor_);
  if (!fence) {
    fold_lazy_run_and_resume_in_band(
        cursor_, body, content_col, content_col == 0 ? 0 : content_col - 1, state_.list_indent,
        stops, state_.list_indent, content_col, [&](const MappedSource& b) {
          return rebased_body_ends_with_open_paragraph(b, true, options_);
        });
  }
  if (continuation_source_loosens(body.text)) state_.tight = false;
  body = rebased_item_body(std::move(body), options_);
  state_.open_paragraph.defer(OpenParagraph::Probe::kNested, body.text);
  defer_and_finish(std::move(item), item_start, std::move(body),
                   {.body_rebased = true,
                    .ends_blank = stops.ends_blank,
                    .end_tests = true,
                    .first_test = true});
}

// A code fence opened by the innermost content of a nested-marker item: its lines, up to the
// closer that the item's closer index finds (at the marker line's indentation or at the
// innermost content column, before the item ends), go into the body one by one, whatever
// their indentation, as they would into the nested item's own body.
void ListParser::take_nested_marker_fence(MappedSource& body, std::size_t item_start,
                                          std::string_view content, std::string_view innermost) {
  const std::optional<FenceOpen> fence = detect_fence_open(innermost);
  if (!fence || cursor_.at_end()) return;
  const std::size_t list_indent = state_.list_indent;
  const std::size_t inner_col = state_.content_col + innermost_marker_tail(content).first;
  if (!list_code_fence_closer_ahead_from(cursor_, fence->run, fence->fence, inner_col, list_indent,
                                         item_start)) {
    return;
  }
  std::optional<std::size_t> closer;
  bool after_blank = false;
  for (std::size_t i = cursor_.pos; i < cursor_.lines.size() && !closer; ++i) {
    const std::string_view line = cursor_.lines.at(i);
    if (is_blank_line(line)) {
      after_blank = true;
      continue;
    }
    const std::size_t w = indentation_width(line);
    if ((w <= list_indent && detect_list_marker_full(line)) || (after_blank && w < inner_col)) {
      return;
    }
    after_blank = false;
    if ((w == list_indent || w == inner_col) &&
        is_fence_close(trim_ascii_start(strip_lazy_marker(line)), fence->run, fence->fence)) {
      closer = i;
    }
  }
  if (!closer) return;
  for (std::size_t i = cursor_.pos; i <= *closer; ++i) {
    const std::string_view line = cursor_.lines.at(i);
    const std::size_t at = is_blank_line(line)
                               ? state_.content_col
                               : std::min(indentation_width(line), state_.content_col);
    const SlicedColumns cut = slice_columns_mapped(line, at, true);
    const std::optional<std::uint64_t> column = cursor_.source_col(i);
    body.push_newline_at(
        cut.text, cursor_.source_line(i),
        column ? std::optional<std::uint64_t>(*column + cut.chars_removed - cut.padding_added)
               : std::nullopt);
    // As the collector marks them: a line that reached the content column.
    if (!is_blank_line(line) && indentation_width(line) >= state_.content_col) {
      body.line_flags.back() = 1;
    }
  }
  cursor_.pos = *closer + 1;
}

void ListParser::nested_marker_item(ast::ListItem item, std::size_t item_start,
                                    std::string_view content) {
  const std::size_t content_col = state_.content_col;
  std::string_view innermost = innermost_marker_tail(content).second;
  // On the body's first line the body may say where the innermost content begins.
  if (item_start == 0 && cursor_.first_line_hint) {
    const std::string_view line = cursor_.lines.at(0);
    const std::size_t hint = *cursor_.first_line_hint;
    const std::size_t content_start =
        content.data() >= line.data() && content.data() <= line.data() + line.size()
            ? static_cast<std::size_t>(content.data() - line.data())
            : line.size();
    if (hint > content_start && hint < line.size()) innermost = trim_ascii(line.substr(hint));
  }
  const bool placeholder = placeholder_kind(innermost) == 0;
  MappedSource body = item_marker_source(cursor_, content, item_start);
  const std::size_t collection_start = cursor_.pos;
  const bool skip = placeholder && (cursor_.at_end() ||
                                    indentation_width(cursor_.lines.at(cursor_.pos)) < content_col);
  if (!skip) {
    take_nested_marker_fence(body, item_start, content, innermost);
    ItemFenceState fence;
    NestedItemColumns columns;
    const std::size_t floor =
        placeholder ? (content_col == 0 ? 0 : content_col - 1) : state_.list_indent;
    body.append(collect_indented_block_mapped_with_columns(
        cursor_, floor, content_col, fence, {.attached = trim_ascii(innermost) == "+"}, columns));
    // Kept-open comments and lazy runs while the nested items still end in open text.
    auto open = [&]() { return rebased_body_ends_with_open_paragraph(body, true, options_); };
    while (!cursor_.at_end() && !fence) {
      const std::string_view line = cursor_.lines.at(cursor_.pos);
      if (is_blank_line(line) || is_list_marker(line)) break;
      const std::size_t w = indentation_width(line);
      if (w <= state_.list_indent && flush_comment_keeps_the_item_open(cursor_, line)) {
        if (!open()) break;
        const std::size_t i = cursor_.pos;
        const std::string_view text = trim_ascii_start(line);
        body.push_newline_at(text, cursor_.source_line(i),
                             stripped_col(cursor_.source_col(i), line, text));
        ++cursor_.pos;
        continue;
      }
      if (interrupts_lazy_continuation_as_container(cursor_, line) || !open()) break;
      const std::size_t before = cursor_.pos;
      collect_trailing_lazy_through_framed(cursor_, body, content_col == 0 ? 0 : content_col - 1,
                                           state_.list_indent, false);
      if (cursor_.pos == before) break;
      body.append(collect_indented_block_mapped_with_columns(cursor_, state_.list_indent,
                                                             content_col, fence, {}, columns));
    }
    if (fence) state_.fence_state = fence;
  }
  if (sublist_source_loosens_outer_item(body.text)) state_.tight = false;
  const bool ends_blank = cursor_.pos != collection_start && line_before_pos_blank(cursor_);
  body = rebased_item_body(std::move(body), options_);
  state_.open_paragraph.defer(OpenParagraph::Probe::kBody, body.text);
  defer_and_finish(
      std::move(item), item_start, std::move(body),
      {.body_rebased = true, .ends_blank = ends_blank, .end_tests = true, .first_test = true});
}

void ListParser::placeholder_item(ast::ListItem item, std::size_t item_start) {
  const std::size_t content_col = state_.content_col;
  const std::size_t collection_start = cursor_.pos;
  ItemFenceState fence;
  MappedSource body = collect_indented_block_mapped_with(
      cursor_, content_col == 0 ? 0 : content_col - 1, content_col, fence, {});
  const bool ends_blank = cursor_.pos != collection_start && line_before_pos_blank(cursor_);
  body = rebased_item_body(std::move(body), options_);
  state_.open_paragraph.defer(OpenParagraph::Probe::kBody, body.text);
  defer_and_finish(std::move(item), item_start, std::move(body),
                   {.body_rebased = true,
                    .drop_empty = true,
                    .ends_blank = ends_blank,
                    .end_tests = true,
                    .first_test = true});
}

void ListParser::paragraph_item(ast::ListItem item, std::size_t item_start,
                                std::string_view content) {
  const std::size_t list_indent = state_.list_indent;
  const std::size_t content_col = state_.content_col;
  // The paragraph's text, joined as its lines are taken: each line without a lazy-line mark
  // and without trailing blanks.
  std::string text;
  auto join_line = [&text](std::string_view line, bool first) {
    if (!first) text.push_back('\n');
    if (line.size() > 2) line = strip_lazy_marker(line);
    text.append(trim_ascii_end(line));
  };
  // The inline parse's anchor, one line per taken line, filled as they are taken.
  InlineAnchor anchor;
  const bool anchored = options_.positions;
  join_line(content, true);
  if (anchored) anchor.lines.push_back(inline_anchor_for_line(cursor_, item_start, content));
  bool caption_lazy = false;
  bool previous_invalid_opener = is_invalid_colon_fence_opener_text(content);
  std::vector<std::tuple<char, std::size_t, std::size_t, bool>> fence_walks;
  // Lines before this one belong to a wrapped attribute block that never closed: they are
  // paragraph text, and none of them is read again as the start of such a block.
  std::size_t unclosed_attrs_end = 0;
  state_.fence_taken = false;
  while (!cursor_.at_end()) {
    const std::size_t i = cursor_.pos;
    const std::string_view line = cursor_.lines.at(i);
    const std::size_t w = indentation_width(line);
    if (is_plus_line_after_blanks(line) && w <= list_indent && flag_allows_plus(cursor_, i)) {
      std::optional<std::string_view> next;
      std::optional<std::uint64_t> column;
      if (i + 1 < cursor_.lines.size()) {
        next = cursor_.lines.at(i + 1);
        column = cursor_.source_col(i + 1);
        // In an item's body the lines are cut at the body's column: flush left there is also
        // the column the "+" line was cut at, where the source line's first column is not.
        if (const std::optional<std::uint64_t> plus = cursor_.source_col(i); column && plus) {
          if (*column == *plus) column = 0;
        }
      }
      if (attaches_flush_left(column.has_value(), column.value_or(0), next)) break;
      ++cursor_.pos;  // a "+" with nothing to attach is dropped
      continue;
    }
    if (is_blank_line(line)) break;
    if (is_list_marker(line) && (w <= list_indent || w >= content_col)) break;
    std::string taken;
    bool invalid_opener = false;
    if (w < content_col) {
      if (state_.fence_state && !line.starts_with(LAZY_LINE_MARKER)) break;
      if (w == list_indent) {
        if (std::optional<FenceOpen> fence = detect_fence_open(trim_ascii(line))) {
          if (list_code_fence_closer_ahead_from(cursor_, fence->run, fence->fence, list_indent,
                                                list_indent, i)) {
            break;
          }
        }
      }
      if (interrupts_lazy_continuation_as_container(cursor_, line)) break;
      taken = std::string(trim_ascii_start(line));
      caption_lazy = caption_lazy || caption_content(trim_ascii(taken)).has_value();
      invalid_opener = is_invalid_colon_fence_opener_text(trim_ascii(taken));
    } else if (w > content_col) {
      const std::string_view trimmed = trim_ascii(line);
      const std::optional<FenceOpen> fence = detect_fence_open(trimmed);
      if (item_block_opener_with_invisible_arms(trimmed, true) &&
          !(state_.fence_taken && state_.fence_taken_col != w)) {
        const bool unclosed =
            fence && !list_code_fence_closer_ahead_from(cursor_, fence->run, fence->fence,
                                                        content_col, list_indent, i);
        if (!unclosed) break;
      }
      if (fence && !state_.fence_taken) {
        state_.fence_taken = true;
        state_.fence_taken_col = w;
      }
      if (interrupts_lazy_continuation_as_container(cursor_, line)) break;
      taken = std::string(trim_ascii_start(line));
    } else {
      const SlicedColumns cut = slice_columns_mapped(line, content_col, true);
      ContentAttrBlock attrs;
      if (i >= unclosed_attrs_end) {
        attrs = content_column_attr_block(
            cut.text, cursor_.lines.range(i + 1, cursor_.lines.size()), content_col);
        if (attrs.kind == ContentAttrBlock::Kind::kUnclosed) unclosed_attrs_end = i + attrs.lines;
      }
      const std::optional<FenceOpen> fence = detect_fence_open(cut.text);
      bool fence_ahead = false;
      if (fence) {
        // The paragraph holds no blank line, so a later walk for the same fence that starts
        // before the line where an earlier one decided gives that walk's answer.
        auto known = std::find_if(fence_walks.begin(), fence_walks.end(), [&](const auto& e) {
          return std::get<0>(e) == fence->fence && std::get<1>(e) == fence->run &&
                 i < std::get<2>(e);
        });
        if (known != fence_walks.end()) {
          fence_ahead = std::get<3>(*known);
        } else {
          const auto [answer, at] =
              fence_closes_in_item(cursor_, fence->run, fence->fence, list_indent, content_col);
          fence_walks.emplace_back(fence->fence, fence->run, at, answer);
          fence_ahead = answer;
        }
      }
      bool ends = attrs.kind == ContentAttrBlock::Kind::kBlock || fence_ahead;
      if (attrs.kind != ContentAttrBlock::Kind::kBlock && !ends) {
        const bool document_level = cursor_.document_level;
        cursor_.document_level = false;
        ends = interrupts_paragraph(cursor_, cut.text);
        cursor_.document_level = document_level;
      }
      if (ends && !(previous_invalid_opener && is_suppressed_colon_fence_line(cut.text))) {
        break;
      }
      if (fence && !state_.fence_state &&
          !(has_code_closer_after(cursor_, i + 1, fence->fence, fence->run) && fence_ahead)) {
        if (!state_.fence_taken) {
          state_.fence_taken = true;
          state_.fence_taken_col = w;
        }
      } else {
        std::optional<FenceOpen> tracked;
        if (state_.fence_state) tracked = state_.fence_state->open;
        track_collected_fence(tracked, cut.text, i);
        if (tracked) {
          state_.fence_state = OpenItemFence{*tracked, content_col};
        } else {
          state_.fence_state.reset();
        }
      }
      taken = cut.text;
      invalid_opener = is_invalid_colon_fence_opener_text(trim_ascii(taken));
    }
    previous_invalid_opener = invalid_opener;
    if (anchored) anchor.lines.push_back(inline_anchor_for_line(cursor_, i, taken));
    join_line(taken, false);
    ++cursor_.pos;
  }
  text.resize(trim_ascii_end(text).size());
  ast::Paragraph paragraph;
  paragraph.children = anchored ? parse_inline_with_anchor(text, options_, anchor)
                                : parse_inline_context_with_pairs(text, options_, {}, nullptr, 0);
  const std::size_t last = cursor_.pos == 0 ? 0 : cursor_.pos - 1;
  paragraph.pos = item_paragraph_span(cursor_, item_start, last, content, options_.positions);
  paragraph.starts_unindented = !caption_lazy;
  ast::BlockNode block(std::move(paragraph));
  if (options_.source_lines) {
    if (std::optional<std::uint64_t> source = cursor_.source_line(item_start)) {
      stamp_source_line(block, *source);
    }
  }
  item.children.push_back(std::move(block));
  push_item(std::move(item), item_start);
  state_.open_paragraph.set(true);
  state_.plus_item = false;
  state_.attr_item = false;
  clear_blanks(state_);
}

void ListParser::start_item(const ListMarker& marker) {
  if (state_.after_blank) state_.tight = false;
  const std::string_view line = cursor_.lines.at(cursor_.pos);
  // The marker was read from this very line: its content column needs no second reading.
  state_.content_col =
      marker.checked ? state_.list_indent + 2 : marker_content_col_of(line, marker, marker.indent);
  state_.fence_state.reset();
  state_.fence_taken = false;
  state_.chunk_opened_block = false;
  const std::size_t item_start = cursor_.pos;
  ++cursor_.pos;

  ast::ListItem item;
  if (marker.attrs) item.attrs = *marker.attrs;
  if (options_.source_lines) {
    if (std::optional<std::uint64_t> source = cursor_.source_line(item_start)) {
      if (!item.attrs) item.attrs.emplace();
      stamp_source_line_attr(*item.attrs, *source);
    }
  }
  item.checked = marker.checked;
  if (marker.task_state) item.task_state = static_cast<char32_t>(*marker.task_state);

  const std::string_view content = marker.content;
  if (trim_ascii(content) == "+") return plus_item(std::move(item), item_start);
  if (content.starts_with('>')) return quoted_item(std::move(item), item_start, content);
  if (parse_standalone_attrs(content)) {
    return attribute_item(std::move(item), item_start, content);
  }
  // A task box is a bullet first, so one bullet test and one label test cover all three.
  if (is_list_marker(content)) {
    return nested_marker_item(std::move(item), item_start, content);
  }
  if (placeholder_kind(content) == 0) return placeholder_item(std::move(item), item_start);
  if (content_opens_block(content, cursor_, state_.content_col, options_)) {
    return block_item(std::move(item), item_start, content);
  }
  paragraph_item(std::move(item), item_start, content);
}

void ListParser::plus_continuation() {
  ++cursor_.pos;
  report_pending_attrs(state_);
  std::optional<ast::BlockNode> block =
      parse_continuation_block(cursor_, options_, state_.list_indent, true, state_.content_col);
  if (block && !is_empty_paragraph(*block) && !state_.items.empty()) {
    ast::BlockList blocks;
    blocks.push_back(std::move(*block));
    push_ready_body(std::move(blocks), {});
  }
  clear_blanks(state_);
  if (options_.extensions.empty() && !cursor_.at_end() &&
      below_item_definition(cursor_.lines.at(cursor_.pos), state_.list_indent,
                            state_.content_col)) {
    state_.ended = true;
  }
}

void ListParser::kept_open_comment() {
  const std::size_t i = cursor_.pos;
  const std::string_view line = cursor_.lines.at(i);
  MappedSource chunk =
      MappedSource::new_line_at(line, cursor_.source_line(i), cursor_.source_col(i));
  ++cursor_.pos;
  collect_trailing_lazy_through_framed(cursor_, chunk, state_.list_indent, state_.list_indent,
                                       false);
  item_body(bodies_, state_.items.size() - 1, std::move(chunk), std::nullopt, false, options_);
  state_.open_paragraph.set(true);
  clear_blanks(state_);
}

bool ListParser::last_item_has_only_definitions() const {
  if (state_.items.empty()) return true;
  for (const ast::BlockNode& child : state_.items.back().children) {
    if (!std::holds_alternative<ast::AbbreviationDef>(child) &&
        !std::holds_alternative<ast::LinkReferenceDefinition>(child) &&
        !std::holds_alternative<ast::Comment>(child)) {
      return false;
    }
  }
  return true;
}

// An attribute block on the last lines of a chunk, with the source line and column of its
// first line.
struct TrailingAttrs {
  ast::Attrs attrs;
  std::optional<std::uint64_t> line;
  std::uint64_t column = 0;
};

// Cuts an attribute block that ends the chunk off the chunk's text and line records.
std::optional<TrailingAttrs> cut_trailing_attrs(MappedSource& chunk) {
  std::vector<std::string_view> lines = split_lines(chunk.text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty() || !trim_ascii_end(lines.back()).ends_with('}')) return std::nullopt;
  std::size_t first = lines.size();
  while (first > 0) {
    --first;
    const std::string_view line = lines[first];
    if (line.starts_with('{')) break;
    if (first == 0) return std::nullopt;
  }
  if (!lines[first].starts_with('{')) return std::nullopt;
  LineCursor probe;
  probe.lines = CursorLines(std::vector<std::string_view>(lines.begin() + first, lines.end()));
  std::optional<ast::Attrs> attrs = parse_standalone_attrs_block(probe);
  if (!attrs || !probe.at_end()) return std::nullopt;
  TrailingAttrs out{std::move(*attrs), std::nullopt, 0};
  if (first < chunk.line_origins.size()) out.line = chunk.line_origins[first];
  if (first < chunk.line_columns.size()) out.column = chunk.line_columns[first].value_or(0);
  // Cut the text and the per-line records back to the lines before the block.
  std::size_t keep = 0;
  for (std::size_t k = 0; k < first; ++k) keep += lines[k].size() + 1;
  chunk.text.resize(keep == 0 ? 0 : keep - 1);
  if (chunk.line_origins.size() > first) chunk.line_origins.resize(first);
  if (chunk.line_columns.size() > first) chunk.line_columns.resize(first);
  if (chunk.line_flags.size() > first) chunk.line_flags.resize(first);
  return out;
}

// One continuation chunk of an item: the lines collected at the item's content column after
// its first block, parsed as blocks of the item. What its steps share: the chunk as collected
// and re-based, the facts its own text gives before it is parsed, and its blocks.
struct ListParser::ContinuationChunk {
  ListParser& parser;
  LineCursor& cursor;
  const Options& options;
  ListState& state;
  const std::size_t list_indent = state.list_indent;
  const std::size_t content_col = state.content_col;
  const std::size_t start = cursor.pos;

  MappedSource chunk;
  // Facts of the chunk's own text, read before the chunk goes to its parse.
  bool source_loosens = false;
  bool placeholder_line = false;
  bool comment_left_open = false;
  bool last_closed_comment = false;
  MappedSource rebased;
  // An attribute block at the end of the chunk, waiting for the item's next block.
  std::optional<ast::Attrs> trailing;
  std::optional<ast::Pos> trailing_pos;
  ast::BlockList blocks;
  std::vector<PendingBody> pending;

  explicit ContinuationChunk(ListParser& owner)
      : parser(owner), cursor(owner.cursor_), options(owner.options_), state(owner.state_) {}

  void run() {
    if (!collect(lazy_floor())) {
      // The collector refused the line: it is the list's end.
      state.ended = true;
      return;
    }
    fold_lazy_lines();
    read_own_text();
    rebase();
    cut_trailing_attributes();
    parse_blocks();
    carry_attributes();
    update_tightness();
    push_blocks();
    end_before_band_line();
  }

  // The lazy floor: a dedented line at or left of it belongs to this list or an outer one. A
  // chunk whose lines down to a band line form a closed block lets lines just left of the
  // content column go on as its lazy text; otherwise the floor is the list's indentation.
  std::size_t lazy_floor() const {
    const std::string_view first = cursor.lines.at(start);
    const std::size_t first_w = indentation_width(first);
    const std::string cut_first =
        slice_columns_mapped(first, std::min(first_w, content_col), true).text;
    if (first_w < content_col || detect_comment_fence_line(cut_first) ||
        is_line_comment_any_column(cut_first) ||
        !a_band_line_ends_the_chunk(cursor, list_indent, content_col) ||
        body_ends_with_open_paragraph(cut_first, options)) {
      return list_indent;
    }
    std::vector<std::string> gathered;
    for (std::size_t i = start; i < cursor.lines.size(); ++i) {
      const std::string_view line = cursor.lines.at(i);
      if (is_blank_line(line) || indentation_width(line) < content_col) break;
      gathered.push_back(slice_columns_mapped(line, content_col, true).text);
    }
    std::size_t floor = content_col == 0 ? 0 : content_col - 1;
    if (std::optional<FenceOpen> fence = detect_fence_open(gathered.front())) {
      bool closed = false;
      for (std::size_t k = 1; k < gathered.size() && !closed; ++k) {
        closed = is_fence_close(trim_ascii_start(gathered[k]), fence->run, fence->fence);
      }
      if (!closed) floor = list_indent;
    } else {
      std::string joined;
      for (const std::string& line : gathered) {
        joined += line;
        joined += '\n';
      }
      if (colon_fences_left_open(joined) > 0) floor = list_indent;
    }
    return floor;
  }

  // Collects the chunk's lines; false when the collector takes none.
  bool collect(std::size_t floor) {
    // A chunk after a blank line, outside a fence the item left open, starts afresh: its first
    // line continues no text, so an indented construct on it is re-based as one after a blank
    // line inside a body is. The list loop took the blank lines, so the chunk says so itself,
    // and every re-based copy below, the probes' included, reads it the same way.
    const bool after_blank = !state.fence_state && line_before_pos_blank(cursor);
    NestedItemColumns columns;
    chunk = collect_indented_block_mapped_with_columns(
        cursor, floor, content_col, state.fence_state, {.continuation_chunk = true}, columns);
    if (cursor.pos == start) return false;
    if (after_blank) chunk.body_flags[kAfterBlankBodyFlag] = true;
    state.chunk_opened_block =
        state.chunk_opened_block ||
        item_block_opener_with_invisible_arms(
            std::string_view(chunk.text).substr(0, chunk.text.find('\n')), true);
    return true;
  }

  // A fence the item left open that the chunk still holds open, then the lazy lines that fold
  // into the chunk's last paragraph.
  void fold_lazy_lines() {
    std::optional<bool> lazy_answer;
    FenceRunWatch fence_runs;
    if (state.fence_state) {
      const bool open = rebased_body_open(chunk, options);
      if (open) state.fence_state.reset();
      if (open || state.fence_taken) {
        const bool dedented = cursor.pos > 0 && width_at(cursor, cursor.pos - 1) < content_col;
        lazy_answer = lazy_line_probe(chunk, dedented, options, fence_runs);
      }
    }
    const bool fold =
        !state.fence_state || (!line_before_pos_blank(cursor) && !cursor.at_end() &&
                               cursor.lines.at(cursor.pos).starts_with(LAZY_LINE_MARKER));
    if (!fold) return;
    FoldStops none;
    fold_lazy_run_and_resume_in_band(cursor, chunk, content_col,
                                     content_col == 0 ? 0 : content_col - 1, list_indent, none,
                                     list_indent, content_col, [&](const MappedSource& body) {
                                       if (lazy_answer) return *lazy_answer;
                                       return lazy_line_probe(body, false, options, fence_runs);
                                     });
  }

  // What the chunk's own text says, read before the chunk goes to its parse: whether it
  // loosens the list, holds a placeholder line, leaves a comment open, or ends in a comment's
  // closer.
  void read_own_text() {
    source_loosens = !state.fence_taken && continuation_source_loosens(chunk.text);
    for (std::string_view line : split_lines(chunk.text)) {
      if (placeholder_kind(trim_ascii_start(strip_lazy_marker(line))) == 0) {
        placeholder_line = true;
        break;
      }
    }
    const std::optional<std::size_t> open_comment = body_open_comment_run(chunk.text);
    comment_left_open =
        open_comment && !has_comment_closer_after(cursor, cursor.pos, *open_comment);
    const std::string_view text = trim_ascii_end(chunk.text);
    const std::size_t lf = text.rfind('\n');
    const std::string_view last =
        trim_ascii(lf == std::string_view::npos ? text : text.substr(lf + 1));
    last_closed_comment = last.size() >= 3 &&
                          last.find_first_not_of('%') == std::string_view::npos &&
                          !open_comment && text.find('\n') != std::string_view::npos;
  }

  // The chunk is parsed re-based when one of its lines is indented, and as collected
  // otherwise (re-basing would leave it exactly as it is). Its text was read above, so the
  // parse takes the chunk itself rather than a copy.
  void rebase() {
    if (has_indented_line(chunk.text)) {
      rebased = rebased_item_body(std::move(chunk), options);
    } else {
      rebased = std::move(chunk);
    }
    state.open_paragraph.defer(OpenParagraph::Probe::kNested, rebased.text);
  }

  // An attribute block at the end of the chunk waits for the item's next block.
  void cut_trailing_attributes() {
    std::optional<TrailingAttrs> attrs = cut_trailing_attrs(rebased);
    if (!attrs) return;
    if (options.positions && attrs->line) {
      ast::Pos p;
      p.start_line = p.end_line = *attrs->line;
      p.start_column = p.end_column = attrs->column + 1;
      trailing_pos = p;
    }
    trailing = std::move(attrs->attrs);
  }

  // The chunk is parsed now; its own deferred bodies travel with it.
  void parse_blocks() {
    const bool anchors =
        UNTERMINATED_SOURCE_LINE.has_value() || options.source_lines || options.positions;
    blocks = anchors ? parse_positioned_mapped_source(rebased, options,
                                                      {.list_markers_interrupt = true}, pending)
                     : parse_unpositioned_mapped_source(rebased, options,
                                                        {.list_markers_interrupt = true}, pending);
  }

  // Attributes held from an earlier chunk go to this chunk's first block; the chunk's own
  // trailing block is held for the next.
  void carry_attributes() {
    if (state.pending_attrs) {
      for (ast::BlockNode& block : blocks) {
        if (std::holds_alternative<ast::Comment>(block)) continue;
        apply_attrs_to_block(block, std::move(*state.pending_attrs.take()));
        state.pending_pos.reset();
        state.pending_slots.reset();
        break;
      }
    }
    if (trailing) {
      if (!state.pending_pos) state.pending_pos = trailing_pos;
      merge_attrs_indexed(state.pending_attrs, std::move(*trailing), state.pending_slots);
    }
  }

  // A paragraph or image first after a blank line, or a chunk whose text loosens, makes the
  // list loose (not inside a fence the item took).
  void update_tightness() {
    if (state.fence_taken) return;
    if (state.after_blank) {
      for (const ast::BlockNode& block : blocks) {
        if (std::holds_alternative<ast::Comment>(block)) continue;
        const auto* figure = std::get_if<ast::Figure>(&block);
        if (std::holds_alternative<ast::Paragraph>(block) ||
            std::holds_alternative<ast::Image>(block) ||
            (figure != nullptr && std::holds_alternative<ast::Image>(*figure->target))) {
          state.tight = false;
        }
        break;
      }
    }
    if (source_loosens) state.tight = false;
  }

  // The blocks go to the item. A chunk of definitions only (or of nothing once its attribute
  // block went pending) leaves no content between the blank line before it and what follows.
  void push_blocks() {
    bool only_definitions = true;
    for (const ast::BlockNode& block : blocks) {
      only_definitions =
          only_definitions && (std::holds_alternative<ast::AbbreviationDef>(block) ||
                               std::holds_alternative<ast::LinkReferenceDefinition>(block) ||
                               std::holds_alternative<ast::Comment>(block));
    }
    parser.push_ready_body(std::move(blocks), std::move(pending));
    if (only_definitions) {
      state.blank_run = 0;
    } else if (state.fence_state && line_before_pos_blank(cursor)) {
      state.blank_run = blank_lines_before(cursor, start, cursor.pos, 3);
      state.after_blank = true;
    } else {
      clear_blanks(state);
    }
  }

  // A line in the band between the list's indentation and the content column ends the list
  // after a chunk whose paragraph is closed, or one holding a placeholder line or a comment.
  void end_before_band_line() {
    if (cursor.at_end() || cursor.lines.at(cursor.pos).empty()) return;
    const std::size_t w = indentation_width(cursor.lines.at(cursor.pos));
    if (w > list_indent && w < content_col && !state.open_paragraph.get(options)) {
      state.ended = true;
    }
    if ((placeholder_line || comment_left_open || last_closed_comment) && w > 0 &&
        w < content_col) {
      state.ended = true;
    }
  }
};

void ListParser::continuation_chunk() { ContinuationChunk(*this).run(); }

void ListParser::band_chunk(std::size_t marker_indent) {
  const std::size_t list_indent = state_.list_indent;
  const std::size_t content_col = state_.content_col;
  const std::size_t below = content_col == 0 ? 0 : content_col - 1;
  std::size_t floor = list_indent;
  std::size_t cap = 0;
  std::size_t marker_col = 0;
  if (marker_indent >= content_col &&
      a_band_line_ends_the_chunk(cursor_, list_indent, content_col)) {
    std::optional<FenceOpen> fence;
    bool closed_last = false;
    std::size_t i = cursor_.pos;
    for (; i < cursor_.lines.size(); ++i) {
      const std::string_view line = cursor_.lines.at(i);
      const Indentation indentation = leading_indentation(line);
      if (indentation.bytes == line.size() || indentation.width < content_col) break;
      const std::string_view text = line.substr(indentation.bytes);
      closed_last = false;
      if (!fence) {
        if (detect_list_marker_full(text)) {
          fence = detect_fence_open(trim_ascii_start(innermost_marker_content(text)));
        }
      } else if (is_fence_close(text, fence->run, fence->fence)) {
        fence.reset();
        closed_last = true;
      }
    }
    bool plain = false;
    if (i < cursor_.lines.size()) {
      const std::string_view line = cursor_.lines.at(i);
      plain = closed_last || (!is_blank_line(line) && is_plus_line_after_blanks(line));
    }
    if (!plain) {
      floor = below;
      cap = below;
      marker_col = list_indent;
    }
  }
  const std::size_t start = cursor_.pos;
  MappedSource chunk;
  if (marker_indent < content_col) {
    // A marker left of the content column continues the item's open text: it is taken as a
    // lazy line, as the paragraph of a plain item takes it.
    collect_trailing_lazy_through_framed(cursor_, chunk, below, list_indent, false);
  }
  ItemFenceState fence;
  NestedItemColumns columns;
  append_run(chunk, collect_indented_block_mapped_with_columns(cursor_, floor, content_col, fence,
                                                               {}, columns));
  if (cursor_.pos == start) {
    state_.ended = true;  // nothing belongs to the item: the line is the list's end
    return;
  }
  if (!fence) {
    // The band step's in-band collection reads from the marker's indentation less one.
    const std::size_t band = marker_indent == 0 ? 0 : marker_indent - 1;
    FoldStops none;
    fold_lazy_run_and_resume_in_band(
        cursor_, chunk, content_col, cap, marker_col, none, band, content_col,
        [&, fence_runs = FenceRunWatch()](const MappedSource& body) mutable {
          return lazy_line_probe(body, false, options_, fence_runs);
        });
  }
  if (marker_indent >= content_col) {
    if (sublist_source_loosens_outer_item(chunk.text)) state_.tight = false;
  } else if (continuation_source_loosens(chunk.text)) {
    state_.tight = false;
  }
  report_pending_attrs(state_);
  chunk = rebased_item_body(std::move(chunk), options_);
  state_.open_paragraph.defer(OpenParagraph::Probe::kNested, chunk.text);
  item_body_rebased(bodies_, state_.items.size() - 1, std::move(chunk), std::nullopt, false);
  clear_blanks(state_);
}

ast::BlockNode ListParser::run(const ListMarker& first) {
  const std::string_view first_line = cursor_.lines.at(cursor_.pos);
  state_.list_indent = indentation_width(first_line);
  state_.start_line = cursor_.pos;
  state_.kind = list_kind(*cursor_.lines, cursor_.pos, state_.list_indent, first);
  state_.content_col = state_.list_indent + 2;

  while (!cursor_.at_end() && !state_.ended) {
    const std::size_t i = cursor_.pos;
    const std::string_view line = cursor_.lines.at(i);
    if (is_blank_line(line)) {
      ++cursor_.pos;
      state_.after_blank = true;
      ++state_.blank_run;
      continue;
    }
    const std::size_t w = indentation_width(line);
    if (is_plus_line_after_blanks(line) && w == state_.list_indent &&
        flag_allows_plus(cursor_, i) && !state_.items.empty()) {
      plus_continuation();
      continue;
    }
    marker_ = detect_list_marker_full(line);
    if (marker_) {
      const std::size_t m = marker_->indent;
      if (m < state_.list_indent) break;
      if (m > state_.list_indent) {
        if (state_.items.empty()) break;
        if (state_.after_blank && m < state_.content_col) break;
        if (m < state_.content_col &&
            !(state_.open_paragraph.get(options_) && !state_.fence_state && !state_.plus_item &&
              !state_.attr_item)) {
          break;
        }
        band_chunk(m);
        continue;
      }
      report_pending_attrs(state_);
      if (!sibling_marker_fits(state_.kind, *marker_, state_.items.empty(), state_.blank_run)) {
        break;
      }
      start_item(*marker_);
      continue;
    }

    // A line without a marker.
    if (state_.items.empty()) break;
    if (w < state_.content_col && is_line_comment_any_column(line) &&
        !line.starts_with(LAZY_LINE_MARKER) && !state_.open_paragraph.get(options_)) {
      break;
    }
    if (w <= state_.list_indent) {
      if (state_.fence_state) break;
      if (state_.after_blank || !state_.open_paragraph.get(options_) ||
          !flush_comment_keeps_the_item_open(cursor_, line) || placeholder_kind(line) == 1) {
        break;
      }
      kept_open_comment();
      continue;
    }
    if (w < state_.content_col) {
      if (state_.after_blank) break;
      if (state_.fence_state &&
          !(line.starts_with(LAZY_LINE_MARKER) && !state_.plus_item && !state_.attr_item)) {
        break;
      }
      if (!state_.fence_state && (state_.plus_item || state_.attr_item)) break;
      if (last_item_has_only_definitions()) break;
    }
    continuation_chunk();
  }
  return finish();
}

ast::BlockNode ListParser::finish() {
  report_pending_attrs(state_);
  const std::size_t indent = state_.list_indent;
  const bool lower = indent > 0 && !cursor_.body_flag;
  auto lowered = [&](std::uint64_t column) { return column > indent ? column - indent : 0; };
  for (ast::ListItem& item : state_.items) {
    if (lower && item.pos) item.pos->start_column = lowered(item.pos->start_column);
    widen_item_over_children(item);
  }
  std::optional<ast::Pos> pos =
      span_of(cursor_, state_.start_line, cursor_.pos, options_.positions);
  if (!pos) {
    if (!state_.items.empty() && state_.items.front().pos && state_.items.back().pos) {
      ast::Pos joined = *state_.items.front().pos;
      const ast::Pos& last = *state_.items.back().pos;
      joined.end_line = last.end_line;
      joined.end_column = last.end_column;
      joined.end_offset = last.end_offset;
      pos = joined;
    }
    for (std::size_t k = bodies_start_; k < bodies_.size(); ++k) bodies_[k].extends_list_end = true;
  }
  if (lower && pos) pos->start_column = lowered(pos->start_column);

  ast::List list;
  list.ordered = state_.kind.ordered;
  list.tight = state_.tight;
  list.items = std::move(state_.items);
  list.start = state_.kind.start;
  if (state_.kind.ordered && state_.kind.ol_type) {
    switch (*state_.kind.ol_type) {
      case 'a':
        list.ol_type = ast::OrderedListType::LowerAlpha;
        break;
      case 'A':
        list.ol_type = ast::OrderedListType::UpperAlpha;
        break;
      case 'i':
        list.ol_type = ast::OrderedListType::LowerRoman;
        break;
      default:
        list.ol_type = ast::OrderedListType::UpperRoman;
        break;
    }
  }
  list.bare_marker = state_.kind.ordered && state_.kind.marker.empty();
  if (state_.kind.ordered && state_.kind.delimiter != '.') {
    list.delim = static_cast<char32_t>(state_.kind.delimiter);
  }
  if (!state_.kind.ordered && state_.kind.marker.starts_with('*')) list.bullet_char = U'*';
  list.pos = pos;
  return boxed_list_node(std::move(list));
}

}  // namespace

std::optional<ast::BlockNode> parse_list(LineCursor& cursor, const Options& options,
                                         std::vector<ItemBody>& bodies) {
  if (cursor.at_end()) panic("list parser called past the end of its lines");
  // The parser's state lives on the heap: trial parses of nested bodies may re-enter this
  // function once per nesting level, so its frame must stay small.
  auto parser = std::make_unique<ListParser>(cursor, options, bodies);
  parser->marker_ = detect_list_marker_full(cursor.lines.at(cursor.pos));
  if (!parser->marker_) panic("list parser called on a line without a list marker");
  return parser->run(*parser->marker_);
}

}  // namespace tovel::parse
