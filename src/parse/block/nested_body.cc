/*
 * Rewrites the text of a nested block body so that indented constructs standing outside the
 * content column of a nested item are moved left, each line losing at most its own indentation.
 * The entry function turns away bodies without an indented line; the rest are split into two line
 * lists, one kept as it came and one edited. A cursor walks the edited list, and each step settles
 * one line or a whole construct from the stack of content columns and a few flags left by earlier
 * lines. At the end the text is joined again if a line changed.
 */
#include "parse/block/nested_body.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/slot_guard.h"
#include "base/unicode.h"
#include "parse/block/blockquote.h"
#include "parse/block/body_code_columns.h"
#include "parse/block/code_fence.h"
#include "parse/block/colon_fence.h"
#include "parse/block/comments.h"
#include "parse/block/definition_entry_extent.h"
#include "parse/block/definition_lines.h"
#include "parse/block/definition_list_lines.h"
#include "parse/block/fence_closers.h"
#include "parse/block/heading.h"
#include "parse/block/line_cursor.h"
#include "parse/block/list_continuation.h"
#include "parse/block/list_marker.h"
#include "parse/block/paragraph.h"
#include "parse/block/standalone_attrs.h"
#include "parse/block/table_rows.h"
#include "parse/scan/lines.h"
#include "parse/scan/slots.h"

namespace tovel::parse {

namespace {

// Which body flags the collectors set (see `MappedSource::body_flags`).
constexpr std::size_t kFirstLineIsMarkerContent = kFirstLineBodyFlag;
constexpr std::size_t kStartsOnBlankLine = kStartsBlankBodyFlag;
constexpr std::size_t kFollowsBlankLine = kAfterBlankBodyFlag;

// The item text after a list marker, the markers tried as task, ordered, bullet.
std::optional<std::string_view> marker_item_text(std::string_view line) {
  // The first detector to accept decides, so a line that reads both as a task and as a bullet
  // yields the task's content.
  if (std::optional<TaskMarker> m = detect_task(line)) return m->content;
  if (std::optional<OrderedMarker> m = detect_ordered_full(line)) return m->content;
  if (std::optional<UnorderedMarker> m = detect_unordered(line)) return m->content;
  return std::nullopt;
}

// A colon container, line block, hard-break block or quote block opener: its run.
std::optional<std::size_t> colon_block_run(std::string_view content) {
  // The returned run is the colon count that a closing line is later matched against; no value
  // means the content opens no colon block.
  if (std::optional<ContainerOpen> open = detect_container_open(content)) return open->run;
  if (auto [ok, run] = detect_line_block_open(content); ok) return run;
  if (auto [ok, run] = detect_hardbreaks_block_open(content); ok) return run;
  if (auto [ok, run] = detect_quote_block_open(content); ok) return run;
  return std::nullopt;
}

bool starts_quote_prefix(std::string_view content) {
  // A quote mark with text directly behind it, as in ">a", does not count; a lone ">" or one
  // followed by a space does.
  return content == ">" || content.starts_with("> ");
}

// "^ " followed by at least one character that is not white space.
bool is_caption_text(std::string_view content) {
  if (!content.starts_with("^ ")) return false;
  std::string_view rest = content.substr(2);
  rest.remove_prefix(unicode::white_space_prefix(rest));
  return !rest.empty();
}

// What an indented construct is, for the way its lines are re-sliced.
enum class Construct { kCodeFence, kCommentFence, kContainer, kLineBlock, kOther };

// An open code fence: its character, the length of its run and the indentation of its opener. The
// column matters as much as the run, because a less indented line interrupts the fence.
struct Fence {
  char fence = 0;
  std::size_t run = 0;
  std::size_t column = 0;
};

// Kept in step with the stack of content columns, one record for each column. The indentation is
// that of the marker itself, not of the item's text, so a later line can be recognised as standing
// exactly where the marker stood. The flag is false for markers at column 0 and for description
// lines.
struct MarkerRecord {
  bool from_marker_line = false;
  std::size_t indent = 0;
};

// Works on one body and is meant to be run once: the lines are split in the constructor and
// written back by finish(). Constructs are measured on the working lines before those lines are
// cut, since the extents depend on the indentation still being there.
class BodyRebaser {
 public:
  BodyRebaser(MappedSource& body, BodyRebase how, const Options& options)
      : body_(body),
        definition_body_(how.definition_body),
        options_(options),
        paragraph_lead_(how.paragraph_lead),
        entry_lines_(body.text),
        lines_(entry_lines_),
        starts_blank_(body.body_flags[kStartsOnBlankLine]),
        follows_blank_(body.body_flags[kFollowsBlankLine]),
        first_is_marker_content_(body.body_flags[kFirstLineIsMarkerContent]) {
    // A body that goes on after a blank line its owner took reads its first line as the line
    // after a blank one, with the owner's last block ended before it.
    after_blank_ = follows_blank_;
    boundary_ = follows_blank_;
    // A final line feed is represented by an extra empty line, added to both lists so that equal
    // indexes still mean the same line. For "a\n" the lines are "a" and ""; finish() drops the
    // empty one and appends the line feed again.
    ends_with_lf_ = !body.text.empty() && body.text.back() == '\n';
    if (ends_with_lf_) {
      entry_lines_.push_back(std::string_view());
      lines_.push_back(std::string_view());
    }
  }

  void run();

 private:
  std::uint8_t member(std::size_t i) const {
    // Lines past the end of the flags, such as the extra empty last one, read as 0.
    return i < body_.line_flags.size() ? body_.line_flags[i] : 0;
  }
  std::optional<std::size_t> top() const {
    if (columns_.empty()) return std::nullopt;
    return columns_.back();
  }
  // False on an empty stack, so a negative answer does not mean that the line is inside an item;
  // that needs top() to hold a value as well.
  bool below_top(std::size_t indent) const { return !columns_.empty() && indent < columns_.back(); }
  const BodyCodeColumns& code_columns() {
    // Built on the first request and then kept, so a body without a fence question never pays for
    // the index.
    if (!code_columns_) code_columns_.emplace(lines_.view());
    return *code_columns_;
  }
  const std::vector<bool>& fences_before() {
    if (!fences_before_) fences_before_ = fences_open_before(entry_lines_.view());
    return *fences_before_;
  }
  const CodeCloserLastIndex& code_closers() {
    if (!code_closers_) code_closers_ = build_code_closer_last_index(lines_.view());
    return *code_closers_;
  }
  LineColumns* columns_map() { return &body_.line_columns; }
  void pass_over(std::size_t count = 1) { cursor_ += count; }

  void step();
  bool paragraph_and_lazy_tests(std::string_view line, std::size_t indent, std::string_view content,
                                bool prev_blank);
  void indented_construct(std::string_view line, std::size_t indent, std::string_view content,
                          bool prev_blank);
  void paragraph_text(std::string_view content);
  std::size_t extent_end(Construct& kind, std::string_view line, std::size_t indent,
                         std::string_view content);
  std::size_t line_block_end(std::size_t start, std::size_t indent, std::size_t run);
  void reslice_extent(std::size_t start, std::size_t end, std::size_t indent, Construct kind,
                      const std::optional<FenceOpen>& fence, std::size_t comment_run);
  void column_zero(std::string_view line, bool prev_boundary);
  void blockquote_probe(std::string_view line);
  void container_scan(std::size_t run);
  void finish();

  MappedSource& body_;
  const bool definition_body_;
  const Options& options_;
  const bool paragraph_lead_;
  BodyLines entry_lines_;  // the lines as they were on entry
  // Copied from the entry lines, which must therefore be declared first: members are initialised
  // in declaration order. Lines are replaced or cut here but not added or removed during the walk,
  // which lets finish() compare the two lists index by index.
  BodyLines lines_;        // the working lines
  const bool starts_blank_;
  const bool follows_blank_;
  const bool first_is_marker_content_;
  bool ends_with_lf_ = false;

  // The next line to settle. run() loops until this passes the last line, so each path through
  // step() has to move it forward.
  std::size_t cursor_ = 0;
  // Content columns of the nested items around the cursor, innermost last. Pushed and popped
  // together with the marker records, so the last record may be read whenever below_top() is true.
  std::vector<std::size_t> columns_;
  std::vector<MarkerRecord> markers_;
  // Whether the line before left a paragraph that the next line may continue. A blank line clears
  // it.
  bool paragraph_open_ = false;
  bool after_blank_ = false;
  // Whether an indented construct may open directly under a line that is not blank. Read by
  // indented_construct() and set by whatever came before it.
  bool boundary_ = false;
  std::optional<Fence> fence_;
  // A fence that a less indented line interrupted. It is remembered so that its closer is passed
  // over as a closer and not taken for the opener of a new fence.
  std::optional<Fence> suspended_;
  // Indentation of the last line block; it has a meaning only while the follow flag below is set.
  std::size_t line_block_column_ = 0;
  bool line_block_follow_ = false;
  // Set when a quote on the body's first line opened a code fence and the quote ended with that
  // fence still open.
  bool quote_fence_hold_ = false;
  // True while the last definition entry ended on a term, so that a description line may still
  // follow it. The first line that starts a paragraph clears it.
  bool definition_list_ = false;
  bool held_paragraph_ = false;

  std::optional<BodyCodeColumns> code_columns_;
  CommentClosersCell comment_closers_;
  std::optional<std::vector<bool>> fences_before_;
  std::optional<CodeCloserLastIndex> code_closers_;
  std::optional<LineCursor> probe_cursor_;
};

void BodyRebaser::run() {
  bool any_indented = false;
  for (std::size_t i = 0; i < lines_.size() && !any_indented; ++i) {
    any_indented = starts_with_blank(lines_[i]);
  }
  if (!any_indented) return;
  while (cursor_ < lines_.size()) step();
  finish();
}

// Settles the line at the cursor. The tests are ordered: each one that decides moves the cursor
// and returns, so a later test sees only lines that the earlier ones let through. The blank test
// comes first, then open fences, the body's first line, lazy continuation, nested items, and last
// the constructs at column 0 or at an indentation of their own.
void BodyRebaser::step() {
  const std::size_t i = cursor_;
  const std::string_view line = lines_[i];
  // The line's indentation is read once; the tests below look at the content after it.
  const Indentation indentation = leading_indentation(line);
  // A blank line ends the paragraph but leaves the column stack, the open fence and the boundary
  // flag alone, so a nested item or a fence goes on across it.
  if (indentation.bytes == line.size()) {
    pass_over();
    paragraph_open_ = false;
    after_blank_ = true;
    line_block_follow_ = false;
    quote_fence_hold_ = false;
    return;
  }
  const bool prev_blank = after_blank_;
  after_blank_ = false;
  const std::size_t indent = indentation.width;
  const std::string_view content = line.substr(indentation.bytes);
  const std::optional<FenceOpen> opener = detect_fence_open(content);

  // A fence opener right after description text stays text unless a bare closer of its shape
  // follows, at column 0 or at its own indentation.
  if (definition_body_ && paragraph_open_ && opener &&
      !code_columns().closes_after(i, 0, opener->run, opener->fence) &&
      !code_columns().closes_after(i, indent, opener->run, opener->fence)) {
    // The paragraph flag stays set, so the line after this one is still read as following
    // description text.
    pass_over();
    return;
  }

  // The fence open inside the innermost content column: a less indented line suspends it, so
  // that its closer is still recognised after an interruption.
  bool is_closer = false;
  if (fence_) {
    if (indent < fence_->column) {
      suspended_ = fence_;
      fence_.reset();
    } else if (indent == fence_->column && is_run_closer(content, fence_->fence, fence_->run)) {
      // A closer counts only at the opener's own column: for a fence opened at column 4, the same
      // run at column 6 leaves it open, and a line at column 2 suspends it.
      is_closer = true;
      fence_.reset();
    }
  }
  // A heading at column 0 ends the interrupted fence for good; a later run at the fence's column
  // is then free to open a new one.
  if (indent == 0 && heading_content_starts(line)) suspended_.reset();
  if (suspended_ && indent == suspended_->column &&
      is_run_closer(content, suspended_->fence, suspended_->run)) {
    pass_over();
    // What follows the closer is treated like text after a paragraph line, so it can still join
    // lazily.
    paragraph_open_ = true;
    suspended_.reset();
    return;
  }
  // A bare run is shaped like an opener and a closer alike, so the line that has just closed a
  // fence must be kept from opening the next one. Fences outside nested items are not tracked
  // here; they are taken whole by the construct code further down.
  if (!is_closer && !fence_ && top() && indent >= *top() && opener) {
    fence_ = Fence{opener->fence, opener->run, indent};
  }

  if (indent == 0) line_block_follow_ = false;
  // After a line block, an indented fence at another column is skipped as one unit and keeps its
  // lines. With the block at column 0, a fence at indentation 2 is passed over up to its end; a
  // line at column 0 clears the flag first.
  if (line_block_follow_ && indent != line_block_column_ && opener) {
    cursor_ = rebased_code_fence_end(lines_.view(), i, indent, opener->run, opener->fence) + 1;
    paragraph_open_ = true;
    return;
  }

  // The first line of a body that does not start on a blank line continues its owner's line,
  // unless a blank line the owner took stands before it.
  if (i == 0 && indent != 0 && !starts_blank_ && !follows_blank_) {
    // The marker still opens a content column for the lines below, though this first line itself
    // is not cut.
    if (std::optional<ListMarker> marker = detect_list_marker_full(content)) {
      columns_.push_back(marker_content_col_of(content, *marker, indent));
      markers_.push_back(MarkerRecord{true, indent});
    }
    const bool comment = is_line_comment_any_column(line);
    paragraph_open_ = !comment;
    boundary_ = comment && member(0) == 1;
    pass_over();
    return;
  }

  // Indented lines are kept as they came while the hold lasts. A blank line ends it, and so does a
  // line that gets as far as column_zero().
  if (quote_fence_hold_ && !definition_body_ && indent > 0) {
    pass_over();
    return;
  }

  // This has to run before the columns are popped: a lazy line is recognised by falling short of
  // the innermost column, and one that is accepted must leave that item open.
  if (paragraph_and_lazy_tests(line, indent, content, prev_blank)) return;

  // With columns 2 and 4 on the stack, a line at indentation 3 drops the 4 and stays inside the 2.
  while (below_top(indent)) {
    columns_.pop_back();
    markers_.pop_back();
  }

  // Nested list items open a content column of their own.
  if (std::optional<ListMarker> marker = detect_list_marker_full(content);
      marker && (prev_blank || !(paragraph_lead_ && paragraph_open_)) &&
      !(definition_body_ && indent != 0 && columns_.empty())) {
    // An indented marker of a definition body with no item around it does not get here; it goes on
    // to indented_construct(), where its lines can be cut. With a paragraph lead, a marker
    // directly under an open paragraph opens no item either.
    const std::size_t k = marker_content_col_of(content, *marker, indent);
    const std::string_view item = marker->content;
    const bool opens_colon_block = colon_block_run(item).has_value();
    if (opens_colon_block && i + 1 < lines_.size() && !is_blank_line(lines_[i + 1])) {
      // A colon opener in the item needs its next line inside the item. With the content column at
      // 4, a next line at indentation 2 makes the opener count as paragraph text, while one at 4
      // does not.
      paragraph_open_ = body_indent(lines_[i + 1]) < k;
      if (!paragraph_open_ && definition_body_) paragraph_open_ = line_starts_paragraph(item);
    } else {
      paragraph_open_ = definition_body_ && line_starts_paragraph(item);
    }
    columns_.push_back(k);
    markers_.push_back(MarkerRecord{indent != 0, indent});
    boundary_ = false;
    pass_over();
    return;
  }

  if (content.starts_with(':')) {
    if (std::optional<std::size_t> col = definition_body_content_col(line)) {
      if (!(paragraph_lead_ && !definition_list_)) {
        // There is no return after this: the description line itself stands left of the column
        // just pushed, so it still passes through the tests below, and the new column governs the
        // lines after it.
        columns_.push_back(*col);
        markers_.push_back(MarkerRecord{false, indent});
      }
    }
  }

  // Because of this return, the footnote case in extent_end() is reached only for bodies that are
  // not definition bodies.
  if (definition_body_ && indent > 0 && parse_footnote_def_line(content)) {
    boundary_ = false;
    pass_over();
    return;
  }

  // Lines inside a nested item's content column stay as they are. In a definition body they can
  // open a paragraph here but not close one.
  if (top() && indent >= *top()) {
    if (definition_body_ && (line_starts_paragraph(content) || is_term_shape(content))) {
      paragraph_open_ = true;
    }
    boundary_ = false;
    pass_over();
    return;
  }

  if (indent == 0) {
    column_zero(line, boundary_);
    return;
  }
  indented_construct(line, indent, content, prev_blank);
}

// The tests that keep a line as paragraph text or as a lazy continuation; true when the
// line was passed over.
bool BodyRebaser::paragraph_and_lazy_tests(std::string_view line, std::size_t indent,
                                           std::string_view content, bool prev_blank) {
  const std::size_t i = cursor_;
  const std::uint8_t m = member(i);
  // Asked only by the tests that need it: inside a nested item's content column most lines
  // never reach one of them.
  std::optional<bool> opener_answer;
  // The answer is computed at most once for the line and shared by the tests below.
  auto opener = [&] {
    if (!opener_answer) opener_answer = item_block_opener_with_invisible_arms(content, true);
    return *opener_answer;
  };

  bool fence_at_marker = false;
  if (below_top(indent) && markers_.back().from_marker_line && markers_.back().indent == indent) {
    if (std::optional<FenceOpen> fence = detect_fence_open(content)) {
      // A fence standing exactly under the item's marker may interrupt the paragraph, provided a
      // closer follows. With the marker at indentation 2 and its text at column 4, a closed fence
      // at indentation 2 qualifies.
      fence_at_marker = code_columns().closes_after(i, indent, fence->run, fence->fence);
    }
  }
  if (!definition_body_ && paragraph_open_ && indent != 0 && opener() && !fence_at_marker) {
    pass_over();
    return true;
  }
  // Plain text short of the content column continues the item's paragraph. The stack is not
  // popped, so the next line at the full column is still inside the item.
  if (paragraph_open_ && !prev_blank && below_top(indent) && !opener()) {
    pass_over();
    return true;
  }
  // A line that counts as an opener only when the invisible arms are included cannot break an open
  // paragraph; it stays text.
  if (paragraph_open_ && indent != 0 && m == 0 && opener() &&
      !item_block_opener_with_invisible_arms(content, false)) {
    pass_over();
    return true;
  }
  if (!prev_blank && m == 0 && below_top(indent)) {
    // Without a blank line before it, an unflagged line that is indented but short of the column
    // stays with the item even if it is shaped like an opener. At column 0 an opener goes on to
    // the later tests.
    if (indent != 0 || !opener()) {
      boundary_ = false;
      pass_over();
      return true;
    }
  }
  // A flagged line left of the content column marks a boundary, so a construct may open on it
  // although no blank line stands before it.
  if (m == 1 && below_top(indent)) boundary_ = true;
  // A line comment ends the paragraph but not the item: returning here leaves the column stack as
  // it was.
  if (below_top(indent) && is_line_comment_any_column(line)) {
    paragraph_open_ = false;
    pass_over();
    return true;
  }
  return false;
}

void BodyRebaser::paragraph_text(std::string_view content) {
  const bool starts = line_starts_paragraph(content);
  // In a definition body, or after a definition entry that did not end on a term, the flag keeps
  // its earlier value whatever this line looks like.
  if (!definition_body_ && !held_paragraph_) paragraph_open_ = starts;
  if (starts) definition_list_ = false;
  pass_over();
}

// An indented line outside every nested content column.
void BodyRebaser::indented_construct(std::string_view line, std::size_t indent,
                                     std::string_view content, bool prev_blank) {
  const std::size_t i = cursor_;
  const bool list_marker = is_list_marker(content);
  if (!definition_body_ && list_marker) return paragraph_text(content);
  if (!list_marker && !item_block_opener_with_invisible_arms(content, true)) {
    return paragraph_text(content);
  }
  // Right after a paragraph line a construct may open only at a boundary.
  if (!prev_blank && !paragraph_open_ && i != 0 && !starts_blank_) {
    // Even at a boundary, an unflagged line directly under a line comment opens nothing and is
    // passed over as text.
    const bool after_comment = i > 0 && is_line_comment_any_column(lines_[i - 1]);
    if (!boundary_ || (member(i) == 0 && after_comment)) {
      paragraph_open_ = false;
      pass_over();
      return;
    }
  }

  Construct kind = Construct::kOther;
  const std::optional<FenceOpen> fence = detect_fence_open(content);
  std::optional<CommentFenceLine> comment;
  if (!fence) comment = detect_comment_fence_line(content);
  // The end is inclusive and must be found before anything is cut, as the search compares the
  // indentation of the lines still to be moved.
  std::size_t end = extent_end(kind, line, indent, content);

  // A caption right after the construct moves with it.
  if (end + 1 < lines_.size()) {
    const std::string_view next = lines_[end + 1];
    // The cut must bring the mark to column 0. For a construct at indentation 2, a caption line at
    // 2 is taken along, but one at 4 still begins with blanks after the cut and is left out.
    if (!is_blank_line(next) && body_indent(next) >= indent &&
        is_caption_text(strip_leading_columns(next, indent))) {
      ++end;
    }
  }
  reslice_extent(i, end, indent, kind, fence, comment ? comment->run : 0);
  cursor_ = end + 1;
  boundary_ = true;
  paragraph_open_ = false;
  if (kind == Construct::kLineBlock) {
    line_block_column_ = indent;
    line_block_follow_ = true;
  }
}

// Returns the index of the construct's last line, which is the opener itself for a one-line
// construct. The tests run in order and the first match decides. The kind is set only where
// re-slicing needs special handling; otherwise the caller's default stands.
std::size_t BodyRebaser::extent_end(Construct& kind, std::string_view line, std::size_t indent,
                                    std::string_view content) {
  const std::size_t i = cursor_;
  const std::size_t last = lines_.size() - 1;
  if (std::optional<FenceOpen> fence = detect_fence_open(content)) {
    kind = Construct::kCodeFence;
    return rebased_code_fence_end(lines_.view(), i, indent, fence->run, fence->fence);
  }
  if (std::optional<CommentFenceLine> comment = detect_comment_fence_line(content)) {
    kind = Construct::kCommentFence;
    for (std::size_t j = i + 1; j < lines_.size(); ++j) {
      const std::string_view l = lines_[j];
      if (is_blank_line(l)) continue;
      if (body_indent(l) < indent) return j - 1;
      const std::string t = strip_leading_columns(l, indent);
      const std::string_view text = trim_ascii_end(t);
      std::size_t run = 0;
      while (run < text.size() && text[run] == '%') ++run;
      // The run must have exactly the opener's length: after an opener of three percent signs, a
      // line of four does not close. A deeper line still begins with blanks after the cut, so its
      // run is 0 and it does not match.
      if (run == comment->run) return j;
    }
    return last;
  }
  if (std::optional<ContainerOpen> open = detect_container_open(content)) {
    kind = Construct::kContainer;
    return rebased_colon_group_end(lines_.view(), i, indent, open->run);
  }
  if (auto [ok, run] = detect_quote_block_open(content); ok) {
    kind = Construct::kContainer;
    return rebased_colon_group_end(lines_.view(), i, indent, run);
  }
  if (auto [ok, run] = detect_line_block_open(content); ok) {
    kind = Construct::kLineBlock;
    return line_block_end(i, indent, run);
  }
  if (parse_footnote_def_line(content)) {
    for (std::size_t j = i + 1; j < lines_.size(); ++j) {
      // Blank lines do not end the footnote; the first less indented line that is not blank does,
      // and blank lines before that one belong to the extent.
      if (!is_blank_line(lines_[j]) && body_indent(lines_[j]) < indent) return j - 1;
    }
    return last;
  }
  if (is_list_marker(content)) {
    const std::size_t k = marker_content_col_at(line, indent).value_or(indent);
    bool blank_seen = false;
    for (std::size_t j = i + 1; j < lines_.size(); ++j) {
      const std::string_view l = lines_[j];
      if (is_blank_line(l)) {
        blank_seen = true;
        continue;
      }
      const std::size_t w = body_indent(l);
      // With the marker at indentation 2 and its text at column 4, a line at 3 ends the list once
      // a blank line has been seen, while lines at 2 or at 4 and beyond carry on. Before a blank
      // line, 3 is still lazy text.
      if (w < indent || (blank_seen && w > indent && w < k)) return j - 1;
    }
    return last;
  }
  if (starts_quote_prefix(content)) {
    for (std::size_t j = i + 1; j < lines_.size(); ++j) {
      if (is_blank_line(lines_[j]) || body_indent(lines_[j]) < indent) return j - 1;
    }
    return last;
  }
  if (is_table_start(content)) {
    for (std::size_t j = i + 1; j < lines_.size(); ++j) {
      const std::string_view l = lines_[j];
      const std::string_view c = body_content(l);
      // Rows must share the first row's indentation exactly; a deeper row ends the table just as a
      // shallower one does.
      if (body_indent(l) != indent || is_blank_line(l) ||
          !(is_table_start(c) || is_table_continuation(c))) {
        return j - 1;
      }
    }
    return last;
  }
  if (is_term_shape(content)) {
    std::optional<std::size_t> description = definition_body_content_col(line);
    for (std::size_t j = i + 1; j < lines_.size(); ++j) {
      const std::string_view l = lines_[j];
      if (is_blank_line(l)) continue;
      const std::size_t w = body_indent(l);
      if (w < indent) return j - 1;
      if (w == indent) {
        // The description column follows the latest description line. With the term at indentation
        // 2 and the description text at column 4, a block opener at 3 belongs to neither and ends
        // the extent.
        if (std::optional<std::size_t> col = definition_body_content_col(l)) description = col;
        continue;
      }
      if (description && w < *description &&
          item_block_opener_with_invisible_arms(body_content(l), true)) {
        return j - 1;
      }
    }
    return last;
  }
  if (parse_standalone_attrs(content)) {
    if (i + 1 < lines_.size()) {
      const std::string_view next = lines_[i + 1];
      if (!is_blank_line(next) && body_indent(next) >= indent) {
        const std::string cut = strip_leading_columns(next, indent);
        if (is_list_marker(cut) ||
            (definition_body_ && item_block_opener_with_invisible_arms(cut, true))) {
          // The attributes and the line they stand before are cut together, so both land at the
          // same column.
          return i + 1;
        }
      }
    }
    return i;
  }
  return i;
}

// An indented line block runs to its closing colon line at its own indentation or at column
// 0; fences inside it are followed to their closers.
std::size_t BodyRebaser::line_block_end(std::size_t start, std::size_t indent, std::size_t run) {
  for (std::size_t j = start + 1; j < lines_.size(); ++j) {
    const std::string_view l = lines_[j];
    const std::size_t w = body_indent(l);
    // Lines at other indentations are skipped, whether they look like closers or like fence
    // openers.
    if (w != 0 && w != indent) continue;
    const std::string_view c = body_content(l);
    if (exact_colon_fence_len(c) == run) return j;
    if (std::optional<FenceOpen> fence = detect_fence_open(c)) {
      // Without a later closer the fence line is ordinary text; following it would run past the
      // colon line that ends the block.
      if (code_closers().closer_after(j, fence->fence, fence->run)) {
        std::size_t k = j + 1;
        while (k < lines_.size() &&
               !is_run_closer(body_content(lines_[k]), fence->fence, fence->run)) {
          ++k;
        }
        if (k >= lines_.size()) return lines_.size() - 1;
        j = k;
      }
    }
  }
  return lines_.size() - 1;
}

void BodyRebaser::reslice_extent(std::size_t start, std::size_t end, std::size_t indent,
                                 Construct kind, const std::optional<FenceOpen>& fence,
                                 std::size_t comment_run) {
  // Lines inside a comment fence keep their indentation: a comment is kept as written.
  std::optional<std::size_t> protect_until;
  if (kind == Construct::kCommentFence) {
    // With no closer there is no protected range, and the lines after the opener are cut like the
    // others.
    protect_until = comment_closers_.next_after(lines_.view(), comment_run, start);
  }
  LineColumns* columns = columns_map();
  for (std::size_t j = start; j <= end; ++j) {
    if (protect_until && j > start && j < *protect_until) continue;
    const std::string_view l = lines_[j];
    const bool code = kind == Construct::kCodeFence && fence;
    if (is_blank_line(l)) {
      // Blank lines are content inside code, so their leading columns go too; in other constructs
      // they stay as they are.
      if (code) reslice_line(lines_, columns, j, indent);
      continue;
    }
    if (code && j == end && j != start) {
      const std::string_view unmarked = strip_lazy_marker(l);
      if (unmarked.size() != l.size() && is_fence_close(unmarked, fence->run, fence->fence)) {
        // The extent ends on this line, so a closer that carries the lazy marker loses it here and
        // can close the fence.
        lines_.replace(j, std::string(unmarked));
        continue;
      }
    }
    const std::size_t w = body_indent(l);
    if (w < indent) {
      if (code) {
        // A line that already carries the marker is left alone, which keeps it from being marked
        // twice.
        if (strip_lazy_marker(l).size() != l.size()) continue;
        const std::size_t before = lines_[j].size();
        reslice_line(lines_, columns, j, w);
        const std::string_view text = lines_[j];
        (void)before;
        if (is_fence_close(text, fence->run, fence->fence)) {
          // A closer-shaped line left of the fence's column cannot close it: it stays a lazy
          // line of the code, never a closer.
          std::string marked(LAZY_LINE_MARKER);
          marked.append(text);
          lines_.replace(j, std::move(marked));
        }
      } else if (kind == Construct::kContainer || kind == Construct::kLineBlock) {
        // left as it is
      } else {
        // Only the blanks the line has are removed: with a construct at indentation 3, a line at 1
        // loses one column and no text.
        reslice_line(lines_, columns, j, w);
      }
      continue;
    }
    // Deeper lines keep their depth relative to the opener: with the construct at 2, a line at 6
    // ends up at 4.
    reslice_line(lines_, columns, j, indent);
  }
}

// A non-blank line at column 0 outside every nested content column.
void BodyRebaser::column_zero(std::string_view line, bool prev_boundary) {
  const std::size_t i = cursor_;
  if (starts_quote_prefix(line)) {
    blockquote_probe(line);
    return;
  }
  quote_fence_hold_ = false;
  if (std::optional<FenceOpen> fence = detect_fence_open(line)) {
    std::size_t j = i + 1;
    while (j < lines_.size() && !is_fence_close(lines_[j], fence->run, fence->fence)) ++j;
    // An unclosed code fence takes the rest of the body.
    cursor_ = j < lines_.size() ? j + 1 : lines_.size();
    paragraph_open_ = false;
    boundary_ = definition_list_;
    return;
  }
  if (std::optional<CommentFenceLine> comment = detect_comment_fence_line(line)) {
    const std::optional<std::size_t> close =
        comment_closers_.next_after(lines_.view(), comment->run, i);
    // Unlike a code fence, a comment fence without a closer takes only its own line, and the lines
    // below are read normally.
    cursor_ = close ? *close + 1 : i + 1;
    paragraph_open_ = false;
    if (close || definition_body_ || definition_list_) {
      boundary_ = definition_list_;
    } else if (i == 0) {
      boundary_ = true;
    }
    return;
  }
  if (auto [ok, run] = detect_line_block_open(line); ok) {
    // The length has to match exactly, so an opener of three colons is not closed by four. A line
    // that is no colon line yields no length, which compares unequal to the run and keeps the scan
    // going.
    std::size_t j = i + 1;
    while (j < lines_.size() && exact_colon_fence_len(lines_[j]) != run) ++j;
    cursor_ = j < lines_.size() ? j + 1 : lines_.size();
    paragraph_open_ = false;
    boundary_ = true;
    line_block_follow_ = true;
    line_block_column_ = 0;
    return;
  }
  if (std::optional<ContainerOpen> open = detect_container_open(line)) {
    container_scan(open->run);
    return;
  }
  if (auto [ok, run] = detect_quote_block_open(line); ok) {
    container_scan(run);
    return;
  }
  if (is_definition_list_start(line)) {
    const EntryExtent extent = definition_entry_extent(lines_.view(), i, comment_closers_);
    cursor_ = extent.last + 1;
    // The extent tells how the entry ended. Ending on a term keeps the list open for a
    // description; any other ending holds the paragraph flag against later indented text.
    definition_list_ = extent.ends_on_term;
    held_paragraph_ = !extent.ends_on_term;
    boundary_ = true;
    paragraph_open_ = false;
    return;
  }
  paragraph_open_ = line_starts_paragraph(line);
  if (paragraph_open_) definition_list_ = false;
  if (member(i) == 0 && !prev_boundary) {
    // An ordinary line opens a boundary, but an unflagged line comment with no boundary before it
    // does not, unless it is the body's first line and holds marker content.
    boundary_ = !is_line_comment_any_column(line) || (i == 0 && first_is_marker_content_);
  } else {
    boundary_ = true;
  }
  pass_over();
}

// A blockquote keeps its lines: the collector, run as a probe over the lines as they were
// passed in, tells where it ends and whether it ended inside its own code fence.
void BodyRebaser::blockquote_probe(std::string_view line) {
  const std::size_t i = cursor_;
  bool first_line_fence = false;
  if (i == 0 && !starts_blank_ && first_is_marker_content_) {
    std::string_view rest = line;
    while (true) {
      if (rest.starts_with("> ")) {
        // Nested prefixes come off one at a time, so "> > ```" is tested as "```", and "> >" ends
        // up empty and opens no fence.
        rest.remove_prefix(2);
      } else if (rest == ">") {
        rest = std::string_view();
        break;
      } else {
        break;
      }
    }
    first_line_fence = detect_fence_open(rest).has_value();
  }
  // One cursor over the lines as passed in serves every probe of this call.
  if (!probe_cursor_) {
    probe_cursor_.emplace();
    probe_cursor_->lines = CursorLines(
        std::vector<std::string_view>(entry_lines_.view().begin(), entry_lines_.view().end()));
    probe_cursor_->document_level = false;
    probe_cursor_->list_markers_interrupt = !definition_body_;
    probe_cursor_->line_flags = body_.line_flags;
  }
  LineCursor& probe = *probe_cursor_;
  // The cursor is reused, so its position must be set before each probe.
  probe.pos = i;
  CollectedQuote quote;
  {
    // The inner block limits the guard's lifetime: the slot is set for the collector call alone.
    SlotGuard<bool> probing(PROBING, true);
    quote = collect_blockquote_body(probe, options_);
  }
  // Moves on by at least one line even if the collector did not advance, so the walk cannot stall
  // on a quote.
  cursor_ = std::max(probe.pos, i + 1);
  paragraph_open_ = false;
  boundary_ = true;
  quote_fence_hold_ = first_line_fence && quote.ends_open;
}

// A colon container or quote block at column 0: its body is parsed later as a whole, so only
// constructs that entered it lazily (and, for a container on the body's first line, the named
// containers nested in it) are re-based here.
void BodyRebaser::container_scan(std::size_t run) {
  const std::size_t start = cursor_;
  // Read once before the loop, so setting the body flag during this scan does not switch the
  // nested re-basing off halfway.
  const bool first_line_container =
      start == 0 && first_is_marker_content_ && !body_.body_flags[kNestedColonRebasedBodyFlag];
  // Open colon lengths, innermost last. The container ends when its own length, the first entry,
  // is popped.
  std::vector<std::size_t> runs{run};
  std::vector<std::size_t> items;
  std::optional<Fence> fence;
  std::optional<std::size_t> comment;
  bool paragraph = false;
  // Whether the open paragraph began inside an item of the container, or went on lazily from
  // an item's text. Such a paragraph is the item's: a marker line that has left the item is a
  // sibling or outer item, not more text of it.
  bool paragraph_in_item = false;
  // The line before was an item's paragraph text (its marker line's or a later one's).
  bool item_text_open = false;
  std::optional<std::size_t> rebased_until;
  // A container that is never closed reaches to the last line.
  std::size_t end = lines_.size() - 1;

  for (std::size_t j = start + 1; j < lines_.size(); ++j) {
    std::string_view line = lines_[j];
    const bool blank = is_blank_line(line);
    std::size_t w = body_indent(line);
    std::string_view content = body_content(line);
    const bool after_item_text = item_text_open;
    item_text_open = false;

    if (fence) {
      if (blank || w >= fence->column) {
        if (w == fence->column && is_fence_close(content, fence->run, fence->fence)) fence.reset();
        continue;
      }
      // A less indented line ends the fence and is itself read by the tests below, hence no jump
      // to the next line here.
      fence.reset();
    }
    if (comment) {
      // A comment is entered only if a closer was found ahead, so this skipping cannot swallow the
      // rest of the container.
      if (is_comment_fence_close_any_column(line, *comment)) comment.reset();
      continue;
    }
    if (!blank) {
      while (!items.empty() && items.back() > w) items.pop_back();
    }
    const bool in_item = !items.empty() && w >= items.back();

    // Lines that joined a list item lazily but carry a construct of their own.
    if (!definition_body_ && w > 0 && !in_item && member(j) == 1) {
      std::optional<std::size_t> extent;
      std::optional<FenceOpen> code;
      std::size_t extent_run = 0;
      // Colon blocks, headings and thematic breaks are taken even inside an open paragraph; the
      // quote, attribute, link definition and fence forms tested after it are not.
      if (std::optional<std::size_t> r = colon_block_run(content);
          r && !is_bare_colon_line(content)) {
        extent = rebased_colon_group_end(lines_.view(), j, w, *r);
        extent_run = *r;
      } else if (heading_content_starts(content) || detect_thematic_break(content)) {
        extent = j;
      } else if (paragraph) {
        // text of the open paragraph
      } else if (starts_quote_prefix(content)) {
        std::size_t k = j + 1;
        while (k < lines_.size() && !is_blank_line(lines_[k]) && body_indent(lines_[k]) >= w) {
          ++k;
        }
        extent = k - 1;
      } else if (parse_standalone_attrs(content) || parse_link_def_line_with_value(content)) {
        extent = j;
      } else if ((code = detect_fence_open(content))) {
        extent = rebased_code_fence_end(lines_.view(), j, w, code->run, code->fence);
      }
      if (extent) {
        if (!quote_fence_hold_) {
          rebase_named_colon_extent(lines_, columns_map(), j, *extent, w, extent_run);
        } else {
          const bool unclosed_fence = code &&
                                      !(*extent > j && is_run_closer(body_content(lines_[*extent]),
                                                                     code->fence, code->run)) &&
                                      !fences_before()[j];
          for (std::size_t k = j; k <= *extent; ++k) {
            const bool had_indent = starts_with_blank(lines_[k]);
            reslice_line(lines_, columns_map(), k, w);
            if (unclosed_fence && k > j && had_indent && is_bare_colon_line(lines_[k])) {
              std::string marked(LAZY_LINE_MARKER);
              marked.append(lines_[k]);
              lines_.replace(k, std::move(marked));
            }
          }
        }
        body_.body_flags[kNestedColonRebasedBodyFlag] = true;
        // The whole extent is skipped, its closing colon line included. Its opener was not pushed
        // on the stack of runs, so letting the closer through could pop the wrong entry.
        j = *extent;
        continue;
      }
    }

    // Line blocks inside the container's items keep their lines, fences and all.
    std::optional<std::pair<std::size_t, std::size_t>> verse;  // (column, run)
    if (w > 0 && in_item) {
      if (auto [ok, r] = detect_line_block_open(content); ok) verse = std::pair{w, r};
    }
    if (!verse) {
      if (std::optional<std::string_view> text = marker_item_text(line)) {
        if (auto [ok, r] = detect_line_block_open(*text); ok) {
          if (std::optional<std::size_t> k = marker_content_col_at(line, w)) {
            // The block's lines are measured from the item's text column, not from the marker, so
            // that column is both pushed and used as the verse column.
            items.push_back(*k);
            verse = std::pair{*k, r};
          }
        }
      }
    }
    if (verse) {
      std::size_t k = j + 1;
      for (; k < lines_.size(); ++k) {
        const std::string_view l = lines_[k];
        if (is_blank_line(l)) continue;
        const std::size_t lw = body_indent(l);
        if (lw < verse->first) {
          // The less indented line is not part of the block; stepping back makes the loop read it
          // next.
          --k;
          break;
        }
        if (lw == verse->first && exact_colon_fence_len(body_content(l)) == verse->second) break;
      }
      // An unclosed block leaves the index one past the end, so it is brought back to the last
      // line.
      j = std::min(k, lines_.size() - 1);
      continue;
    }

    // An indented fence line outside an item opens nothing here and can count as paragraph text
    // further down.
    if (std::optional<FenceOpen> open = detect_fence_open(content); open && (w == 0 || in_item)) {
      fence = Fence{open->fence, open->run, w};
      continue;
    }
    if (std::optional<CommentFenceLine> open = detect_comment_fence_line(content)) {
      if (comment_closers_.next_after(lines_.view(), open->run, j)) {
        comment = open->run;
        continue;
      }
    }
    if (marker_item_text(line)) {
      // A marker shape within a paragraph that belongs to no item is more text of that paragraph
      // and opens no item.
      if (!(paragraph && !paragraph_in_item && items.empty())) {
        if (std::optional<std::size_t> k = marker_content_col_at(line, w)) {
          items.push_back(*k);
          const std::optional<std::string_view> text = marker_item_text(line);
          item_text_open = line_starts_paragraph(*text);
        }
      }
      continue;
    }

    if (first_line_container && w > 0 && !paragraph && !in_item &&
        (!rebased_until || j > *rebased_until)) {
      if (std::optional<ContainerOpen> open = detect_container_open(content);
          open && !is_bare_colon_line(content)) {
        const std::size_t group_end = rebased_colon_group_end(lines_.view(), j, w, open->run);
        body_.body_flags[kNestedColonRebasedBodyFlag] = true;
        rebase_named_colon_extent(lines_, columns_map(), j, group_end, w, open->run);
        rebased_until = group_end;
        // The line was just cut, so the copies taken at the top of the loop are stale. Read
        // afresh, the opener stands at column 0 and its run is pushed below, which lets its closer
        // pop that entry instead of ending the outer container.
        line = lines_[j];
        w = body_indent(line);
        content = body_content(line);
      }
    }

    if (blank || is_line_comment_any_column(line) || (w > 0 && is_bare_colon_line(line))) {
      paragraph = false;
    } else if (!item_block_opener_with_invisible_arms(content, false) ||
               detect_fence_open(content)) {
      // Fence lines that do open a fence have already left the loop body, so one that arrives here
      // is text. Where the paragraph began is recorded only on its first line.
      if (!paragraph) paragraph_in_item = in_item || after_item_text;
      paragraph = true;
      item_text_open = paragraph_in_item;
    }
    if (std::optional<std::size_t> colons = exact_colon_fence_len(line);
        colons && !runs.empty() && *colons == runs.back()) {
      // With an outer run of four and an inner run of three, the stack is 4, 3: a line of three
      // colons closes the inner block, and a line of four after that ends the container.
      runs.pop_back();
      if (runs.empty()) {
        end = j;
        break;
      }
    } else if (!starts_with_blank(line) && colon_block_run(line)) {
      if (runs.size() < kMaxColonRuns) runs.push_back(*colon_block_run(line));
    }
  }
  cursor_ = end + 1;
  boundary_ = true;
  paragraph_open_ = false;
}

void BodyRebaser::finish() {
  // A body whose lines all stand as they came keeps its text: joining them again would copy
  // the whole body for nothing, once per level of a nested list.
  bool rewritten = false;
  for (std::size_t k = 0; k < lines_.size() && !rewritten; ++k) {
    // Compares where each line's text lies and how long it is, not its characters, so the cost
    // does not depend on line length. A line replaced by equal text still counts as rewritten.
    rewritten =
        lines_[k].data() != entry_lines_[k].data() || lines_[k].size() != entry_lines_[k].size();
  }
  if (!rewritten) {
    body_.body_value.reset();
    return;
  }
  if (ends_with_lf_ && lines_.size() > 0 && lines_[lines_.size() - 1].empty()) lines_.pop_back();
  std::string text = lines_.join();
  if (ends_with_lf_) text.push_back('\n');
  body_.text = std::move(text);
  body_.body_value.reset();
}

}  // namespace

void rebase_body_blocks(MappedSource& body, BodyRebase how, const Options& options) {
  // Most bodies have no indented line at all (every nested item's body of an ordinary list):
  // they are answered from the text before the rebaser splits and copies its lines.
  const std::string_view text = body.text;
  bool any_indented = starts_with_blank(text);
  for (std::size_t lf = text.find('\n'); !any_indented && lf != std::string_view::npos;
       lf = text.find('\n', lf + 1)) {
    // After a final line feed this takes an empty view at the end of the text, which is within
    // range and not blank-led. For "a\n  b" the feed is at 1 and the view from 2 begins with a
    // blank, so the body goes to the rebaser.
    any_indented = starts_with_blank(text.substr(lf + 1));
  }
  if (!any_indented) return;
  BodyRebaser(body, how, options).run();
}

}  // namespace tovel::parse
