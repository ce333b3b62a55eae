#include "parse/block/list_body.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "parse/block/colon_fence.h"
#include "parse/block/comments.h"
#include "parse/block/definition_lines.h"
#include "parse/block/definition_list_lines.h"
#include "parse/block/fence_closers.h"
#include "parse/block/list_closers.h"
#include "parse/block/list_continuation.h"
#include "parse/block/list_marker.h"
#include "parse/block/paragraph.h"
#include "parse/block/prepass_comments.h"
#include "parse/block/standalone_attrs.h"
#include "parse/scan/lines.h"
#include "parse/scan/placeholder_lines.h"

namespace tovel::parse {

namespace {

// Builds the body line by line, keeping the per-line records in step with the text.
class BodyBuilder {
 public:
  explicit BodyBuilder(const LineCursor& cursor)
      : cursor_(cursor), anchored_(cursor.line_numbers || cursor.line_columns) {
    // Most item bodies hold a few lines: room for them up front saves the per-line lists
    // growing one line at a time (an allocation each for the first, second and third line).
    out_.line_flags.reserve(kFirstLines);
    if (anchored_) {
      out_.line_origins.reserve(kFirstLines);
      out_.line_columns.reserve(kFirstLines);
    }
  }

  // Appends cursor line i as `text`; the column moves right by the characters the cut
  // removed and back by the spaces it inserted for a straddling tab, so that the first
  // character after those spaces maps back to its own source column.
  void push(std::size_t i, std::string_view text, std::size_t removed, std::size_t inserted,
            std::uint8_t flag, std::optional<bool> blank = std::nullopt) {
    start_line(text, flag, blank);
    if (!anchored_) return;
    out_.line_origins.push_back(cursor_.source_line(i));
    std::optional<std::uint64_t> column = cursor_.source_col(i);
    if (column) *column = *column + removed - inserted;
    out_.line_columns.push_back(column);
  }

  // An empty line that stands for no source line.
  void push_separator() {
    start_line({}, 1);
    if (!anchored_) return;
    out_.line_origins.emplace_back();
    out_.line_columns.emplace_back();
  }

  bool empty() const noexcept { return out_.line_flags.empty(); }
  bool last_blank() const noexcept { return !empty() && last_blank_; }
  bool last_two_blank() const noexcept {
    return out_.line_flags.size() >= 2 && last_blank_ && previous_blank_;
  }

  MappedSource finish() && {
    if (!empty() && last_empty_) out_.text.push_back('\n');
    return std::move(out_);
  }

  MappedSource& source() { return out_; }

 private:
  // `blank` is whether the text (without a lazy marker) is blank, when the caller knows.
  void start_line(std::string_view text, std::uint8_t flag,
                  std::optional<bool> blank = std::nullopt) {
    if (!out_.line_flags.empty()) out_.text.push_back('\n');
    out_.text.append(text);
    out_.line_flags.push_back(flag);
    last_empty_ = text.empty();
    previous_blank_ = last_blank_;
    last_blank_ = blank ? *blank : is_blank_line(strip_lazy_marker(text));
  }

  static constexpr std::size_t kFirstLines = 4;

  const LineCursor& cursor_;
  bool anchored_;
  MappedSource out_;
  bool last_empty_ = false;
  bool last_blank_ = false;
  bool previous_blank_ = false;
};

bool has_tab_in_indent(std::string_view line) {
  for (char c : line) {
    if (c == '\t') return true;
    if (c != ' ') return false;
  }
  return false;
}

// Whether the text (trailing blanks removed) is nothing but `run` colons.
bool is_colon_run(std::string_view text, std::size_t run) {
  text = trim_ascii_end(text);
  if (text.size() != run) return false;
  for (char c : text) {
    if (c != ':') return false;
  }
  return true;
}

// The backtick run of a code span still open at the end of `text`, given the run of one open
// at its start (none when none is open). Outside a span a backslash hides the next byte.
std::optional<std::size_t> open_code_span_after(std::string_view text,
                                                std::optional<std::size_t> open) {
  std::size_t k = 0;
  while (k < text.size()) {
    const char c = text[k];
    if (c == '\\' && !open) {
      k += 2;
      continue;
    }
    if (c != '`') {
      ++k;
      continue;
    }
    std::size_t run = 0;
    while (k < text.size() && text[k] == '`') {
      ++run;
      ++k;
    }
    if (!open) {
      open = run;
    } else if (*open == run) {
      open.reset();
    }
  }
  return open;
}

// Code spans that open on one body line and close on a later one. The lines up to the closing
// run are paragraph text whatever they begin with, so the collector must not read them as
// block starts. A span that finds no closing run before the paragraph's end (a blank line) is
// no span: its backticks are plain text.
class BodyCodeSpans {
 public:
  // Whether line i lies inside a span opened on an earlier line.
  bool inside(std::size_t i) const noexcept { return until_ && i <= *until_; }

  // Line i was taken as paragraph text (`text` without lazy marker or indentation).
  void paragraph_line(const CursorLines& lines, std::size_t i, std::string_view text) {
    if (until_ && i < *until_) return;  // inside a span whose closing line is known
    std::optional<std::size_t> open;
    if (inside(i)) open = run_;
    open = open_code_span_after(text, open);
    until_.reset();
    if (!open) return;
    // An earlier search for this run, from a line before i, met the paragraph end first.
    if (auto it = no_closer_.find(*open); it != no_closer_.end() && i < it->second) return;
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      const std::string_view line = strip_lazy_marker(lines.at(j));
      if (is_blank_line(line)) {
        no_closer_[*open] = j;
        return;
      }
      if (closes_within(line, *open)) {
        until_ = j;
        run_ = *open;
        return;
      }
    }
    no_closer_[*open] = lines.size();
  }

  // A line that is not paragraph text ends every span.
  void other_line() noexcept { until_.reset(); }

 private:
  // Whether a run of exactly `run` backticks occurs in the line (a span open at its start
  // closes there, even when another opens after it).
  static bool closes_within(std::string_view line, std::size_t run) {
    std::size_t k = 0;
    while (k < line.size()) {
      if (line[k] != '`') {
        ++k;
        continue;
      }
      std::size_t n = 0;
      while (k < line.size() && line[k] == '`') {
        ++n;
        ++k;
      }
      if (n == run) return true;
    }
    return false;
  }

  std::optional<std::size_t> until_;  // last line inside the open span
  std::size_t run_ = 0;
  std::map<std::size_t, std::size_t> no_closer_;  // run -> line before which none closes
};

}  // namespace

std::size_t lazy_rebase_column(std::string_view line) {
  const std::size_t w = indentation_width(line);
  const std::string_view t = trim_ascii_start(line);
  if (t.starts_with(":  ") || t.starts_with("%%") || line_starts_paragraph(t)) return w;
  return w == 0 ? 0 : w - 1;
}

namespace {

// The walk of `item_body_fence_has_closer`, with the index (into `lines`) of the line that
// decided it, or the line count.
std::pair<bool, std::size_t> fence_closer_walk(std::span<const std::string_view> lines,
                                               std::size_t min_run, char fence_char,
                                               std::size_t content_col, std::size_t marker_indent) {
  bool after_blank = false;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view line = lines[k];
    if (is_blank_line(line)) {
      after_blank = true;
      continue;
    }
    const std::size_t w = indentation_width(line);
    if (w <= marker_indent && detect_list_marker_full(line)) return {false, k};
    if (w < content_col) {
      if (after_blank) return {false, k};
      continue;
    }
    const SlicedColumns cut = slice_columns_mapped(line, content_col, false);
    if (is_fence_close(cut.text, min_run, fence_char)) return {true, k};
    after_blank = false;
  }
  return {false, lines.size()};
}

// Answers of earlier walks in one collection. A walk from a later opener that starts before
// the line where an earlier walk with the same question decided passes the same lines and
// gives the same answer, so a run of unclosed openers costs one walk, not one walk each.
struct FenceWalkMemo {
  struct Entry {
    std::size_t run;
    char fence;
    std::size_t content_col;
    std::size_t marker_indent;
    std::size_t decided_at;  // cursor line index
    bool answer;
  };
  std::vector<Entry> entries;

  bool ask(const CursorLines& lines, std::size_t from, std::size_t run, char fence,
           std::size_t content_col, std::size_t marker_indent) {
    auto same = [&](const Entry& e) {
      return e.run == run && e.fence == fence && e.content_col == content_col &&
             e.marker_indent == marker_indent;
    };
    for (const Entry& e : entries) {
      if (same(e) && from <= e.decided_at) return e.answer;
    }
    const auto [answer, at] =
        fence_closer_walk(lines.range(from, lines.size()), run, fence, content_col, marker_indent);
    std::erase_if(entries, same);
    entries.push_back(Entry{run, fence, content_col, marker_indent, from + at, answer});
    return answer;
  }
};

}  // namespace

bool item_body_fence_has_closer(std::span<const std::string_view> lines, std::size_t min_run,
                                char fence_char, std::size_t content_col,
                                std::size_t marker_indent) {
  return fence_closer_walk(lines, min_run, fence_char, content_col, marker_indent).first;
}

MappedSource collect_indented_block_mapped_with(LineCursor& cursor, std::size_t outer_indent,
                                                std::size_t content_col,
                                                ItemFenceState& fence_state,
                                                IndentedCollection how) {
  NestedItemColumns columns;
  return collect_indented_block_mapped_with_columns(cursor, outer_indent, content_col, fence_state,
                                                    how, columns);
}

namespace {

// What a step of the body collection does with the line at the cursor.
enum class LineVerdict : std::uint8_t {
  Taken,     // the line (and maybe more) went into the body; the cursor moved past it
  BodyEnds,  // the body ends before the line
  Pass,      // not this step's line: the next step reads it
};

// The line at the cursor, read once: its indentation and the text after it.
struct BodyLine {
  std::size_t i;
  std::string_view line;
  Indentation indentation;
  std::size_t w;       // indentation width
  std::string_view t;  // the text after the indentation
};

// One collection of an item's indented body: the facts of the marker line, the fences and
// comments open in the body and the state of a definition item's description, shared by the
// steps that read one line each. `run` reads the marker line, then hands every line to the
// first step that claims it.
struct IndentedBodyCollector {
  LineCursor& cursor;
  const std::size_t outer_indent;
  const std::size_t content_col;
  ItemFenceState& fence_state;
  const bool continuation_chunk;
  const bool attached;
  NestedItemColumns& columns;
  BodyBuilder body;

  // Facts of the marker line, when the line before the body carries a marker.
  bool definition_like = false;
  bool definition_item = false;            // the marker line holds a ":: " term
  bool line_block_item = false;            // the marker line opens a verse block
  std::optional<std::size_t> comment_run;  // a "%%%" fence open in the body
  std::size_t comment_col = 0;
  std::optional<std::size_t> marker_colon_run;
  std::vector<std::size_t> colon_stack;

  std::optional<std::size_t> body_col;
  FenceWalkMemo fence_walks;
  std::optional<OpenItemFence> nested_fence;  // opened at a nested item's content column
  const bool carried_on_entry;
  bool carried_checked = false;  // the closer-ahead question was asked for a dedented line

  // A code fence opened deeper than the content column at the start of a continuation chunk
  // or after a blank line in it: walks that found no closer, by (fence, run, indentation), and
  // the line that decided them.
  std::map<std::tuple<char, std::size_t, std::size_t>, std::size_t> chunk_fence_unclosed;
  BodyCodeSpans spans;

  // Definition items: whether the description collected last ends in an open paragraph, the
  // code block a description opened, and whether a description line came yet.
  bool description_open = true;
  std::optional<FenceOpen> description_fence;
  bool description_seen = false;

  IndentedBodyCollector(LineCursor& at, std::size_t outer, std::size_t col, ItemFenceState& fence,
                        IndentedCollection how, NestedItemColumns& nested)
      : cursor(at),
        outer_indent(outer),
        content_col(col),
        fence_state(fence),
        continuation_chunk(how.continuation_chunk),
        attached(how.attached),
        columns(nested),
        body(at),
        carried_on_entry(fence.has_value()) {}

  MappedSource run() {
    body.source().body_flags[2] = !cursor.at_end() && is_blank_line(*cursor.peek());
    if (cursor.pos > 0 && cursor.pos <= cursor.lines.size()) read_marker_line();
    while (!cursor.at_end()) {
      const std::size_t i = cursor.pos;
      const std::string_view line = cursor.lines.at(i);
      // The line's indentation is read once; the steps look at the text after it.
      const Indentation indentation = leading_indentation(line);
      const BodyLine l{i, line, indentation, indentation.width, line.substr(indentation.bytes)};
      if (take_line(l) == LineVerdict::BodyEnds) break;
    }
    return std::move(body).finish();
  }

  // The steps for one line, in order: the first that does not pass decides.
  LineVerdict take_line(const BodyLine& l) {
    if (l.indentation.bytes == l.line.size()) return blank_line(l);
    if (attached && body.empty()) {
      if (const LineVerdict v = attached_first_line(l); v != LineVerdict::Pass) return v;
    }
    if (nested_fence) {
      if (const LineVerdict v = nested_fence_line(l); v != LineVerdict::Pass) return v;
    }
    if (fence_state && carried_on_entry) {
      if (const LineVerdict v = carried_fence_line(l); v != LineVerdict::Pass) return v;
    }
    if (comment_run) return comment_line(l);
    if (l.w >= content_col) return content_line(l);
    return dedented_line(l);
  }

  // The marker line's facts: a term, a placeholder or footnote (definition-like), a comment
  // fence or colon fence it opens, and the columns of items opening on it.
  void read_marker_line() {
    const std::string_view marker_line = cursor.lines.at(cursor.pos - 1);
    std::optional<ListMarker> marker = detect_list_marker_full(marker_line);
    if (!marker) return;
    const std::string_view content = trim_ascii_start(marker->content);
    // A code span the marker line's text opens runs on into the body as it would in the
    // item's own paragraph: its lines are text, however they begin.
    if (!continuation_chunk && !attached) {
      follow_spans(cursor.pos - 1, trim_ascii_start(marker_line),
                   innermost_marker_content(marker->content));
    }
    const bool term = content.starts_with(":: ") && !is_blank_line(content.substr(3));
    definition_item = term;
    definition_like = term || placeholder_kind(content).has_value() ||
                      (content.starts_with("[^") && parse_footnote_def_line(content));
    if (std::optional<CommentFenceLine> comment = detect_comment_fence_line(content)) {
      if (has_comment_closer_after(cursor, cursor.pos, comment->run)) {
        comment_run = comment->run;
        comment_col = content_col;
      }
    }
    if (outer_indent >= marker->indent) {
      track_collected_colon_fence(colon_stack, content, true);
      if (!colon_stack.empty()) marker_colon_run = colon_stack.back();
      line_block_item = marker_colon_run && detect_line_block_open(content).first;
    }
    // Items that open on the marker line itself («- - - x»): their content columns, which
    // only the lines below read, and only at their own indentation. A line of nested markers
    // is collected again at each of its levels, so the walk stops at the first column past
    // every line below (kept: as the innermost item it stops a line below from matching a
    // shallower one until a marker or a blank line drops it), and is skipped when no line
    // follows.
    std::size_t sum = marker_content_col_of(marker_line, *marker, marker->indent);
    if (!cursor.at_end()) {
      const std::size_t bound = std::max(cursor.widest_indentation_below(cursor.pos), content_col);
      for (const std::size_t step :
           nested_marker_steps(marker->content, bound > sum ? bound - sum : 0)) {
        const std::size_t before = sum;
        sum += step;
        if (sum > content_col) columns.emplace_back(before, sum);
      }
    }
  }

  std::size_t cut_column(std::size_t w) const {
    if (body_col && w >= *body_col) return *body_col;
    return content_col;
  }
  SlicedColumns take_cut(std::size_t i, std::string_view line, std::size_t at, std::uint8_t flag) {
    SlicedColumns cut = slice_columns_mapped(line, at, true);
    body.push(i, cut.text, cut.chars_removed, cut.padding_added, flag);
    return cut;
  }
  void feed_colon(std::string_view text) {
    if (!marker_colon_run) return;
    track_collected_colon_fence(colon_stack, text, true);
  }

  // Blank lines: kept inside fences; elsewhere kept only when the body goes on after them.
  LineVerdict blank_line(const BodyLine& l) {
    const std::size_t i = l.i;
    const std::size_t at = body_col.value_or(content_col);
    spans.other_line();
    if (!description_fence) description_open = false;
    // A comment fence opened in a continuation chunk keeps the chunk going to its closer,
    // so that the whole comment ends up in one chunk.
    if (fence_state || nested_fence || (continuation_chunk && comment_run)) {
      take_cut(i, l.line, at, 0);
      ++cursor.pos;
      return LineVerdict::Taken;
    }
    std::size_t j = i + 1;
    while (j < cursor.lines.size() && is_blank_line(cursor.lines.at(j))) ++j;
    const bool more = j < cursor.lines.size();
    const bool goes_on =
        more && (indentation_width(cursor.lines.at(j)) >= content_col ||
                 (comment_run && cursor.lines.at(j).starts_with(LAZY_LINE_MARKER)));
    if (goes_on) {
      take_cut(i, l.line, at, 0);
      ++cursor.pos;
      return LineVerdict::Taken;
    }
    for (std::size_t k = i; k < j; ++k) take_cut(k, cursor.lines.at(k), at, 0);
    return LineVerdict::BodyEnds;
  }

  // The block attached below a "+" item starts flush or at a deeper column.
  LineVerdict attached_first_line(const BodyLine& l) {
    const bool marker = is_list_marker(l.t);
    if (l.w == 0 && !marker) {
      body.push(l.i, l.line, 0, 0, 0);
      ++cursor.pos;
      return LineVerdict::Taken;
    }
    if (l.w == 0 || l.w < content_col || (l.w == content_col && !marker)) {
      return LineVerdict::BodyEnds;
    }
    return LineVerdict::Pass;
  }

  // A code fence opened at a nested item's content column: its lines go in up to its closer;
  // a line left of the item's content column hands the open fence on to the next collection.
  LineVerdict nested_fence_line(const BodyLine& l) {
    if (l.w < content_col) {
      fence_state = nested_fence;
      return LineVerdict::BodyEnds;
    }
    if (l.w < nested_fence->indent) {
      nested_fence.reset();
      columns.clear();
      return LineVerdict::Pass;
    }
    if (l.w == nested_fence->indent &&
        is_fence_close(l.t, nested_fence->open.run, nested_fence->open.fence)) {
      nested_fence.reset();
    }
    take_cut(l.i, l.line, cut_column(l.w), 1);
    spans.other_line();
    ++cursor.pos;
    return LineVerdict::Taken;
  }

  // A fence carried over from an earlier collection of the item. A dedented line first asks
  // whether the fence closes ahead; when not, the fence is abandoned and the line is read as
  // any other.
  LineVerdict carried_fence_line(const BodyLine& l) {
    const std::size_t w = l.w;
    const OpenItemFence& open = *fence_state;
    bool content = true;
    if (w < content_col && !carried_checked) {
      carried_checked = true;
      content = list_code_fence_closer_ahead_from(cursor, open.open.run, open.open.fence,
                                                  content_col, outer_indent, l.i);
      if (!content) fence_state.reset();
    }
    if (!content || !fence_state) return LineVerdict::Pass;
    spans.other_line();
    const std::uint8_t flag = w >= content_col ? 1 : 0;
    // The closer stands left of the opener or level with it (the item's own closer at
    // its content column); level with it, it is cut like the fence's other lines.
    if (w <= open.indent && is_fence_close(l.t, open.open.run, open.open.fence)) {
      take_cut(l.i, l.line, w < open.indent ? w : std::min(w, cut_column(w)), flag);
      fence_state.reset();
      ++cursor.pos;
      return LineVerdict::Taken;
    }
    const std::size_t c = w >= cut_column(w) ? cut_column(w) : w;
    if (c < w && w <= open.indent) {
      // Code keeps its indentation relative to the fence; tabs there become spaces.
      std::string rebuilt(w - c, ' ');
      rebuilt.append(l.t);
      const SlicedColumns cut = slice_columns_mapped(l.line, w, false);
      body.push(l.i, rebuilt, cut.chars_removed, w - c, flag);
    } else {
      take_cut(l.i, l.line, c, flag);
    }
    ++cursor.pos;
    return LineVerdict::Taken;
  }

  // Inside a comment fence every line belongs to the body until the closer.
  LineVerdict comment_line(const BodyLine& l) {
    spans.other_line();
    const std::size_t at = l.w >= content_col ? cut_column(l.w) : l.w;
    take_cut(l.i, l.line, at, l.w >= content_col ? 1 : 0);
    ++cursor.pos;
    const std::string_view trimmed = trim_ascii_end(l.t);
    std::size_t run = 0;
    while (run < trimmed.size() && trimmed[run] == '%') ++run;
    if (run == trimmed.size() && run == *comment_run) {
      comment_run.reset();
      cursor.indent_memo = std::make_pair(l.i, comment_col);
    }
    return LineVerdict::Taken;
  }

  // A line at or right of the content column: the body's own. On the way in it may open a
  // fenced block of a continuation chunk (taken whole), a nested item, a fence, or a comment;
  // the code spans, the description and the colon fences follow it.
  LineVerdict content_line(const BodyLine& l) {
    const std::size_t i = l.i;
    const std::size_t w = l.w;
    const std::string_view t = l.t;
    const bool after_blank = body.last_blank();
    // A line inside a code span opened above is paragraph text, whatever it begins with.
    const bool in_span = spans.inside(i);
    if (continuation_chunk && w > content_col && (body.empty() || after_blank) && !in_span &&
        take_chunk_fence(l)) {
      return LineVerdict::Taken;
    }
    const std::optional<ListMarker> marker = in_span ? std::nullopt : detect_list_marker_full(t);
    if (!marker_colon_run && !in_span) follow_nested_items(l, marker, after_blank);
    if (std::optional<CommentFenceLine> comment =
            in_span ? std::nullopt : detect_comment_fence_line(t)) {
      if (comment_closes(i, comment->run)) {
        comment_run = comment->run;
        comment_col = w;
      }
    }
    if (in_span) {
      spans.paragraph_line(cursor.lines, i, t);
    } else if (comment_run || nested_fence) {
      spans.other_line();
    } else {
      follow_spans(i, t, marker ? innermost_marker_content(marker->content) : t);
    }
    follow_description(i, t, w);
    // An indentation of spaces only is cut by skipping `at` bytes: the line goes into the
    // body without being walked or copied once more.
    const std::size_t at = cut_column(w);
    std::string sliced;
    std::string_view kept;
    if (l.indentation.bytes == w) {
      kept = l.line.substr(at);
      // The text is not blank (the line is not), unless all it holds is a lazy marker.
      const bool known = !kept.starts_with(LAZY_LINE_MARKER);
      body.push(i, kept, at, 0, 1, known ? std::optional<bool>(false) : std::nullopt);
    } else {
      sliced = take_cut(i, l.line, at, 1).text;
      kept = sliced;
    }
    if (marker_colon_run && w == content_col && is_colon_run(kept, *marker_colon_run)) {
      cursor.colon_closer_seen = true;
      marker_colon_run.reset();
      colon_stack.clear();
    } else {
      feed_colon(kept);
    }
    ++cursor.pos;
    return LineVerdict::Taken;
  }

  // A code fence deeper than the content column at the start of a continuation chunk or after
  // a blank line in it, closed ahead: the fenced lines, blank ones included, go in whole, since
  // none of them starts a block. False when the line opens no such fence.
  bool take_chunk_fence(const BodyLine& l) {
    const std::size_t i = l.i;
    const std::optional<FenceOpen> fence = detect_fence_open(l.t);
    if (!fence || !has_code_closer_after(cursor, i, fence->fence, fence->run)) return false;
    const std::optional<std::size_t> closer = chunk_fence_closer(i, *fence, l.w);
    if (!closer) return false;
    for (std::size_t j = i; j <= *closer; ++j) {
      const std::string_view fenced = cursor.lines.at(j);
      if (is_blank_line(fenced)) {
        take_cut(j, fenced, body_col.value_or(content_col), 0);
      } else {
        take_cut(j, fenced, cut_column(indentation_width(fenced)), 1);
      }
    }
    spans.other_line();
    if (definition_item) description_open = false;
    cursor.pos = *closer + 1;
    return true;
  }

  // The line of the closer of `fence` opened on line i at width w, when one lies ahead before a
  // marker at or left of `outer_indent` and before a line dedented below the opener. Walks
  // that found none are remembered.
  std::optional<std::size_t> chunk_fence_closer(std::size_t i, const FenceOpen& fence,
                                                std::size_t w) {
    const auto key = std::make_tuple(fence.fence, fence.run, w);
    if (auto it = chunk_fence_unclosed.find(key);
        it != chunk_fence_unclosed.end() && i < it->second) {
      return std::nullopt;
    }
    std::size_t j = i + 1;
    for (; j < cursor.lines.size(); ++j) {
      const std::string_view line = cursor.lines.at(j);
      if (is_blank_line(line)) continue;
      const std::size_t width = indentation_width(line);
      if (width < w || (width <= outer_indent && is_list_marker(line))) break;
      if (is_fence_close(trim_ascii_start(line), fence.run, fence.fence)) return j;
    }
    chunk_fence_unclosed[key] = j;
    return std::nullopt;
  }

  // The nested items' content columns a content line opens or drops, and a fence it opens:
  // one that closes inside the item sets the body's cut column, one at a nested item's content
  // column opens `nested_fence`.
  void follow_nested_items(const BodyLine& l, const std::optional<ListMarker>& marker,
                           bool after_blank) {
    const std::size_t i = l.i;
    const std::size_t w = l.w;
    if (marker) {
      std::erase_if(columns, [&](const auto& entry) { return entry.first >= w; });
      columns.emplace_back(w, marker_content_col_of(l.t, *marker, w));
    } else if (after_blank) {
      std::erase_if(columns, [&](const auto& entry) { return entry.second > w; });
    }
    std::optional<FenceOpen> fence = detect_fence_open(l.t);
    if (!marker && !after_blank && !fence && !line_starts_paragraph(l.t) &&
        !l.t.starts_with("%%")) {
      // Left of a nested item's content column, a line that opens a block (other than a
      // fence, which the rule below weighs) cannot continue that item's paragraph lazily, so
      // the item has ended as surely as after a blank line; kept, its column would read the
      // closer of a fence such a line opens (a description's ": ```" at the nested column) as
      // a fence of the nested item.
      std::erase_if(columns, [&](const auto& entry) { return entry.second > w; });
    }
    // Inside a code block that a description opened, a fence line is code or that block's
    // closer, never an opener: taken for one, a closer indented past the content column would
    // move the body's cut column and leave the description's block unclosed.
    if (description_fence) return;
    if (!fence) {
      open_marker_line_fence(l, marker);
      return;
    }
    // A fence at or right of an open nested item's content column is that item's text: cut
    // at its own indentation it would stand at the body's left edge, outside the nested item.
    const bool in_nested_item = !columns.empty() && columns.back().second <= w;
    if (w > content_col && !body_col && !in_nested_item &&
        (has_tab_in_indent(l.line) || definition_like)) {
      // Only when the fence closes inside the item does its indentation become the
      // body's cut column.
      const bool closes = !quote_above_in_term() &&
                          (body.empty() || after_blank ||
                           list_code_fence_closer_ahead_from(cursor, fence->run, fence->fence,
                                                             content_col, outer_indent, i));
      if (closes) body_col = w;
    }
    if (!columns.empty() && columns.back().second == w && w > content_col) {
      const auto [marker_indent, nested_col] = columns.back();
      bool opens = after_blank;
      if (!opens) {
        // Right after the marker line the paragraph above is the nested item's text on that
        // line; left unopened there, the fence's closer would read as an opener below.
        opens = has_code_closer_after(cursor, i, fence->fence, fence->run) &&
                fence_walks.ask(cursor.lines, i + 1, fence->run, fence->fence, nested_col,
                                marker_indent);
        // The opener must not continue the paragraph above it.
        if (opens && !body.empty()) body.push_separator();
      }
      if (opens) nested_fence = OpenItemFence{*fence, w};
    }
  }

  // A nested item whose first line opens a code fence ("- ```", also after a description's
  // ": "): the lines up to its closer at that item's content column are its code, so the
  // closer is not read as an opener (which would put an empty line into the code, or move
  // the body's cut column).
  void open_marker_line_fence(const BodyLine& l, const std::optional<ListMarker>& marker) {
    std::string_view item = l.t;
    std::size_t at = l.w;
    if (!marker) {
      const std::optional<std::string_view> d =
          definition_item ? strip_description_prefix(l.t) : std::nullopt;
      if (!d) return;
      at += l.t.size() - d->size();
      item = *d;
    }
    const auto [sum, inner] = innermost_marker_tail(item);
    if (sum == 0) return;
    if (const std::optional<FenceOpen> opened = detect_fence_open(inner)) {
      nested_fence = OpenItemFence{*opened, at + sum};
    }
  }

  // Whether a comment fence opened on line i closes. Inside a verse block opened on the
  // marker line the closer must stand inside the item: before the first line left of the
  // content column, not merely somewhere further down the document.
  bool comment_closes(std::size_t i, std::size_t run) {
    if (!line_block_item || !marker_colon_run) return has_comment_closer_after(cursor, i + 1, run);
    if (!cursor.container_comment_closers) {
      cursor.container_comment_closers =
          std::make_shared<ContainerCommentClosers>(ContainerCommentClosers::build(*cursor.lines));
    }
    ContainerCommentClosers& closers = *cursor.container_comment_closers;
    const std::optional<std::uint64_t> k = closers.next_closer(i, run, 0);
    return k && closers.first_dedent(*cursor.lines, i, content_col) >= *k;
  }

  // A taken line whose text may hold a code span running on to later lines; `innermost` is
  // the text after the line's list markers.
  void follow_spans(std::size_t i, std::string_view text, std::string_view innermost) {
    std::string_view para = innermost;
    if (std::optional<std::string_view> d = strip_description_prefix(para)) para = *d;
    if (!detect_fence_open(para) && line_starts_paragraph(para)) {
      spans.paragraph_line(cursor.lines, i, text);
    } else {
      spans.other_line();
    }
  }

  // A dedented line: lazy paragraph text, or the end of the body. Inside a code span opened
  // above it is text whatever it begins with.
  LineVerdict dedented_line(const BodyLine& l) {
    const std::size_t i = l.i;
    const std::size_t w = l.w;
    const std::string_view line = l.line;
    const std::string_view t = l.t;
    const bool in_span = spans.inside(i);
    if (i > 0 && !in_span) {
      const std::string_view previous = cursor.lines.at(i - 1);
      if (!fence_state && indentation_width(previous) >= content_col &&
          is_line_comment_any_column(previous)) {
        return LineVerdict::BodyEnds;
      }
    }
    if (w <= outer_indent && !marker_colon_run) return LineVerdict::BodyEnds;
    if (!in_span) {
      const bool marker = is_list_marker(t);
      if (marker_colon_run) {
        if (marker && w <= outer_indent) return LineVerdict::BodyEnds;
      } else if (marker || placeholder_kind(t)) {
        return LineVerdict::BodyEnds;
      }
      if (interrupts_lazy_continuation_as_container(cursor, line)) return LineVerdict::BodyEnds;
    }
    const std::string_view text = trim_ascii_start(strip_lazy_marker(line));
    // In a definition item a description line starts a description of the term and a term
    // line a further entry; any other line continues only an open description paragraph.
    const bool description = definition_item && (strip_description_prefix(text).has_value() ||
                                                 is_definition_list_start(text));
    if (definition_item && !description && !description_open && !in_span) {
      return LineVerdict::BodyEnds;
    }
    follow_description(i, text, w);
    spans.paragraph_line(cursor.lines, i, text);
    if (line.starts_with(LAZY_LINE_MARKER)) {
      body.push(i, line, 0, 0, 0);
    } else if (description) {
      // Flush, so that the nested parse reads it as a line of the item's definition list.
      const SlicedColumns cut = slice_columns_mapped(line, w, true);
      body.push(i, cut.text, cut.chars_removed, cut.padding_added, 0);
    } else {
      // Code span text keeps no column of indentation: nothing on it can open a block.
      const std::size_t at = in_span ? w : lazy_rebase_column(line);
      const SlicedColumns cut = slice_columns_mapped(line, at, true);
      std::string marked(LAZY_LINE_MARKER);
      marked += cut.text;
      body.push(i, marked, cut.chars_removed, cut.padding_added, 0);
    }
    feed_colon(t);
    ++cursor.pos;
    return LineVerdict::Taken;
  }

  // Line k ends a run of lazy lines.
  bool lazy_run_ends_at(std::size_t k) const {
    if (k >= cursor.lines.size()) return true;
    const std::string_view line = cursor.lines.at(k);
    return is_blank_line(line) || detect_fence_open(trim_ascii_start(line)).has_value() ||
           interrupts_lazy_continuation_as_container(cursor, line);
  }

  // Whether line i (text `text` after its indentation, width w) ends an open description
  // paragraph.
  bool ends_description(std::size_t i, std::string_view text, std::size_t w) const {
    const std::string_view line = cursor.lines.at(i);
    const char c = text.empty() ? '\0' : text.front();
    const bool may_be_marker = c == '*' || c == '-' || c == '.' || (c >= '0' && c <= '9') ||
                               is_roman_numeral_letter(c) ||
                               (text.size() > 1 && (text[1] == '.' || text[1] == ')'));
    if (may_be_marker && is_list_marker(line)) return true;
    if (c != '\0' && std::string_view("#%*-:>^_{|").find(c) != std::string_view::npos &&
        interrupts_lazy_continuation_as_container(cursor, text)) {
      return true;
    }
    if (c == '{' && w == content_col && cursor.attrs_interrupt) {
      const std::optional<std::size_t> n = standalone_attrs_block_len_with_rest(
          text, cursor.lines.range(i + 1, cursor.lines.size()));
      if (n && lazy_run_ends_at(i + *n)) return true;
    }
    return false;
  }

  // Follows the description paragraph over line i before it is taken.
  void follow_description(std::size_t i, std::string_view text, std::size_t w) {
    if (!definition_item) return;
    if (description_fence) {
      if (is_fence_close(text, description_fence->run, description_fence->fence)) {
        description_fence.reset();
        description_open = false;
      }
      return;
    }
    if (is_definition_list_start(text)) {
      // A further term of the body: as after the item's own term, lines may fold into it.
      description_open = true;
      return;
    }
    if (std::optional<std::string_view> d = strip_description_prefix(text)) {
      // A new description: its first line decides on its own.
      description_seen = true;
      description_open = false;
      text = *d;
    }
    if (std::optional<FenceOpen> fence = detect_fence_open(text)) {
      if (!body.last_two_blank() &&
          list_code_fence_closer_ahead_from(cursor, fence->run, fence->fence, content_col,
                                            outer_indent, i)) {
        description_fence = *fence;
        description_open = false;
      } else {
        description_open = true;  // an opener that never closes is paragraph text
      }
      return;
    }
    if (description_open) {
      if (ends_description(i, text, w)) description_open = false;
    } else {
      description_open = line_starts_paragraph(text);
    }
  }

  // A fence opener deeper than the content column in a definition item, before the first
  // description: a quote line above it in the same paragraph keeps it from opening.
  bool quote_above_in_term() {
    if (!definition_item || description_seen) return false;
    // Backwards from the last line: the walk ends at the paragraph's first line, so a run of
    // openers costs one line each.
    const std::string_view all = body.source().text;
    std::size_t end = all.size();
    while (true) {
      const std::size_t lf = end == 0 ? std::string_view::npos : all.rfind('\n', end - 1);
      const std::size_t from = lf == std::string_view::npos ? 0 : lf + 1;
      const std::string_view text =
          trim_ascii_start(strip_lazy_marker(all.substr(from, end - from)));
      if (text.starts_with('>')) return true;
      if (is_blank_line(text) || item_block_opener_with_invisible_arms(text, true)) return false;
      if (lf == std::string_view::npos) return false;
      end = lf;
    }
  }
};

}  // namespace

MappedSource collect_indented_block_mapped_with_columns(
    LineCursor& cursor, std::size_t outer_indent, std::size_t content_col,
    ItemFenceState& fence_state, IndentedCollection how, NestedItemColumns& columns) {
  IndentedBodyCollector collector(cursor, outer_indent, content_col, fence_state, how, columns);
  return collector.run();
}

}  // namespace tovel::parse
