// The cursor over the lines of one block list, and the functions that turn a cursor line
// into a source position.
//
// Every block and list parser takes the cursor by mutable reference, looks at the line at
// `pos` and advances `pos` only past the lines it consumed. One cursor serves one block list;
// it borrows its lines, so the text they were cut from must outlive it.
//
// Invariants:
// - `pos` only moves forward and never passes `lines.size()`.
// - `line_numbers`, when present, has one entry per line (line i of the text is source line
//   `line_numbers[i]`, when known); `line_columns`, when present, likewise gives the 0-based
//   character column at which line i's text begins in its source line. `line_columns` is
//   present only when positions are wanted.
// - Reading a line past the end through `CursorLines::at` is a defect ("cursor line index");
//   callers compare `pos` with the line count first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "parse/block/fence_closers.h"
#include "model/source_positions.h"

namespace tovel::parse {

class ColonSource;
class LiteralCodeIndex;
class ContainerCommentClosers;
struct QuotedCommentCaches;
struct ListCodeClosers;

// The lines of a cursor: string slices borrowed from the text that the entry split (plain
// form), or a window [start, end) of the lines of a colon-fenced body (view form), which the
// cursor then keeps alive.
class CursorLines {
 public:
  CursorLines() = default;
  explicit CursorLines(std::vector<std::string_view> lines) : lines_(std::move(lines)) {}
  CursorLines(std::shared_ptr<const ColonSource> source, std::size_t start, std::size_t end);

  // The body this window belongs to, or null for plain lines.
  const ColonSource* view() const noexcept { return source_.get(); }
  const std::shared_ptr<const ColonSource>& shared_view() const noexcept { return source_; }
  // Line 0 of the window is this line of its body.
  std::size_t window_start() const noexcept { return window_start_; }

  std::size_t size() const noexcept { return lines_.size(); }
  bool empty() const noexcept { return lines_.empty(); }

  // Line i; stops the engine with "cursor line index" when i is past the end.
  std::string_view at(std::size_t i) const;

  // All lines, in order.
  const std::vector<std::string_view>& operator*() const noexcept { return lines_; }
  // Lines [a, b).
  std::span<const std::string_view> range(std::size_t a, std::size_t b) const;

 private:
  std::vector<std::string_view> lines_;
  std::shared_ptr<const ColonSource> source_;
  std::size_t window_start_ = 0;
};

using LineNumbers = std::vector<std::optional<std::uint64_t>>;

struct LineCursor {
  // Start line of the last block that the block list loop appended (comments included).
  std::optional<std::size_t> last_block_start;
  // Line on which a caption consumed after a colon container began.
  std::optional<std::size_t> caption_start;
  // Memo of one line's indentation width: (line index, width).
  std::optional<std::pair<std::size_t, std::size_t>> indent_memo;
  CursorLines lines;
  std::optional<LineNumbers> line_numbers;
  std::optional<LineNumbers> line_columns;
  std::size_t pos = 0;
  // The body's per-line flag bytes; empty for plain texts.
  std::span<const std::uint8_t> line_flags;
  // Copied from the body's `MappedSource::body_value`; absent for plain texts.
  std::optional<std::uint64_t> first_line_hint;
  // Abbreviation definitions are recognised.
  bool document_level = false;
  // A list-marker line interrupts an open paragraph.
  bool list_markers_interrupt = false;
  // A flush attribute block interrupts an open paragraph.
  bool attrs_interrupt = true;
  // Copied from the body's fourth body flag; false for plain texts.
  bool body_flag = false;
  bool colon_closer_seen = false;
  // Closer indexes of the cursor's lines, built on the first question and kept, since the
  // lines never change; filling them does not change what the cursor reads.
  mutable std::optional<CodeCloserLastIndex> code_closer_index;
  mutable std::optional<CommentCloserLastIndex> comment_closer_index;
  mutable std::optional<AlignedCloserIndex> aligned_closer_index;
  // Closers inside list bodies, built on the first question (shared so the cursor stays
  // copyable; the lines never change).
  mutable std::shared_ptr<const ListCodeClosers> list_code_closers;
  // The look-ahead of quoted bodies: the comment closers of the cursor's lines by container
  // and quote depth, the quoted-comment look-ahead cache (its blank lines and item scopes,
  // sharing those closers), and the literal code-fence closer indexes found so far. Each
  // stays absent until its owner's first question and is then kept for the cursor's life,
  // so that every blockquote of one block list reuses them instead of rescanning the lines
  // that follow it (shared, like the closers above, so the cursor stays copyable).
  mutable std::shared_ptr<ContainerCommentClosers> container_comment_closers;
  mutable std::shared_ptr<QuotedCommentCaches> future_quoted_comments;
  mutable std::shared_ptr<std::unordered_map<std::size_t, LiteralCodeIndex>> literal_code_indexes;
  // Closers under the colon-fence walks' own rule (a run at byte 0), for the body collector.
  mutable std::optional<CodeCloserLastIndex> colon_code_closer_index;
  // The same under the flat rule of line blocks (a run after any blanks), kept apart because
  // the two rules answer differently for indented closers.
  mutable std::optional<CodeCloserLastIndex> flat_colon_code_closer_index;
  // Entry i: the widest indentation of lines [i, end), built on the first question.
  mutable std::shared_ptr<const std::vector<std::size_t>> widest_indentation_from;

  // The line at `pos`, or none at the end.
  std::optional<std::string_view> peek() const {
    if (pos < lines.size()) return lines.at(pos);
    return std::nullopt;
  }
  bool at_end() const noexcept { return pos >= lines.size(); }

  // The source line of line i, when known.
  std::optional<std::uint64_t> source_line(std::size_t i) const;
  // The 0-based start column of line i, when positions are on and it is known.
  std::optional<std::uint64_t> source_col(std::size_t i) const;
  // The widest indentation (as `indentation_width`) among lines i onwards; 0 past the end.
  std::size_t widest_indentation_below(std::size_t i) const;
};

// The position of the block on lines [start, end), or none when positions are off or the
// start line has no known source line and column.
std::optional<ast::Pos> span_of(const LineCursor& cursor, std::size_t start, std::size_t end,
                                bool positions);

// Where `text`, taken from the end of `line`, begins, given the column at which `line`
// begins in its source line.
std::optional<std::uint64_t> stripped_col(std::optional<std::uint64_t> anchor,
                                          std::string_view line, std::string_view text);

// (source line, column) of a piece of text cut from the end of cursor line i: the anchor the
// inline parser needs to position the text's nodes.
using LineAnchor = std::pair<std::uint64_t, std::uint64_t>;
std::optional<LineAnchor> inline_anchor_for_line(const LineCursor& cursor, std::size_t i,
                                                 std::string_view text);

}  // namespace tovel::parse
