// Closer indexes of list bodies, quoted bodies and containers, and the line trackers their
// collectors run.
//
// Collectors keep asking whether a code fence opened on some line closes before the item,
// quote or region ends. Each question is answered from an index built once and queried in
// logarithmic time: `LiteralCodeColumn` is a growable maximum segment tree over lines in the
// order they are added, whose values are fence runs or the complement of an indentation width
// (so that "value at least ~w" means "indented at most w"). `LiteralCodeIndex` grows one per
// quote depth as questions reach further down; `ListCodeClosers` covers a cursor's lines once.
//
// The trackers are fed every line in order and keep only what is open right now, because
// inside a code or comment fence no line can end an item, start an item or be folded lazily.
//
// Invariants:
// - Lines are added to a column in ascending order; a column's leaf count is a power of two
//   (0 when empty), doubled whenever it is full, with one rebuild of the inner nodes then.
// - A `LiteralCodeIndex` never revisits a line until a question starts after its stop line,
//   which resets it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "parse/block/code_fence.h"
#include "parse/block/line_cursor.h"

namespace tovel::parse {

// The value a column stores for an indentation width: its complement, so that a search for
// values at least `indent_key(w)` finds lines indented at most w.
inline constexpr std::uint64_t indent_key(std::size_t width) noexcept {
  return ~static_cast<std::uint64_t>(width);
}

class LiteralCodeColumn {
 public:
  void push(std::size_t line, std::uint64_t value);
  // The first position in [lo, hi) of the subtree at `node`, at or after `from`, whose value
  // is at least `min`.
  std::optional<std::size_t> find(std::size_t node, std::size_t lo, std::size_t hi,
                                  std::size_t from, std::uint64_t min) const;
  // The first added line after `after` whose value is at least `min`.
  std::optional<std::size_t> first_after(std::size_t after, std::uint64_t min) const;

  std::size_t leaves() const noexcept { return leaves_; }
  std::size_t size() const noexcept { return lines_.size(); }

 private:
  std::uint64_t value(std::size_t node) const noexcept {
    return node < tree_.size() ? tree_[node] : 0;
  }
  std::vector<std::size_t> lines_;
  std::vector<std::uint64_t> tree_;
  std::size_t leaves_ = 0;
};

// Closers inside one quote depth, indexed as far as questions have reached.
class LiteralCodeIndex {
 public:
  void refresh(std::span<const std::string_view> lines, std::size_t end, std::size_t depth,
               std::size_t from_line);
  // The first closer of `fence` at indentation `width` after line `after` with run >= `run`.
  std::optional<std::size_t> next(std::size_t after, std::size_t width, std::size_t run,
                                  char fence) const;
  // The first closer of the opener's character, at any indentation, after line `after`.
  std::optional<std::size_t> payload_closer(std::size_t after, const FenceOpen& opener) const;

  // The first stop line after `after`, if any.
  std::optional<std::size_t> stop_after(std::size_t after) const;

 private:
  std::optional<std::size_t> stop_line_;
  std::vector<std::size_t> stop_lines_;
  LiteralCodeColumn indent_column_;
  std::map<std::pair<char, std::size_t>, LiteralCodeColumn> closers_by_indent_;
  std::map<char, LiteralCodeColumn> closers_by_char_;
  std::size_t next_line_ = 0;
};

// Whether a fence opened on line `a` inside a quote of depth `depth` closes at indentation
// `w1` (or `w2` when `second` is set) before its quoted region ends.
bool indexed_code_closes(std::span<const std::string_view> lines, std::size_t count, std::size_t a,
                         std::size_t depth, std::size_t w1, bool second, std::size_t w2,
                         std::size_t run, char fence,
                         std::unordered_map<std::size_t, LiteralCodeIndex>& memo);

// Closers inside list bodies: marker lines, first lines after blank lines, and closer runs
// per fence character and indentation.
struct ListCodeClosers {
  LiteralCodeColumn marker_lines;
  LiteralCodeColumn after_blank_lines;
  std::map<std::pair<char, std::size_t>, LiteralCodeColumn> closers_by_indent;

  static ListCodeClosers build(std::span<const std::string_view> lines);
};

// Whether a fence opened on line `i` of a list item (content column `content_col`, markers at
// or left of `marker_limit` end the item) closes inside the item: at the opener's own
// indentation or at the content column, before the next such marker and before the first
// line after a blank line that starts left of the content column.
bool list_code_fence_closer_ahead_from(const LineCursor& cursor, std::size_t run, char fence,
                                       std::size_t content_col, std::size_t marker_limit,
                                       std::size_t i);

// Run length (3 or more) to the ascending indexes of the lines whose text, after leading
// blanks, begins with a "%" run of exactly that length.
using CommentClosersByRun = std::unordered_map<std::size_t, std::vector<std::size_t>>;
template <class Line>
CommentClosersByRun comment_closers_by_run(std::span<const Line> lines) {
  CommentClosersByRun map;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view line(lines[k]);
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t run = 0;
    while (i + run < line.size() && line[i + run] == '%') ++run;
    if (run >= 3) map[run].push_back(k);
  }
  return map;
}

// The comment fence and code fence open so far in a body, fences after list markers included.
struct BodyCommentState {
  std::optional<std::size_t> open_comment_run;
  std::optional<FenceOpen> open_code_fence;
  bool at_block_start = true;

  void observe(std::string_view line);
};

// The run of a comment fence left open after the text's last line.
std::optional<std::size_t> body_open_comment_run(std::string_view text);

// Follows the code fence open among collected lines; a closer must start at byte 0.
void track_collected_fence(std::optional<FenceOpen>& state, std::string_view line,
                           std::size_t index);

// Follows the colon fences (containers, line blocks, hard-break and quote blocks) open among
// collected lines, innermost last; does nothing unless `enabled`.
void track_collected_colon_fence(std::vector<std::size_t>& stack, std::string_view line,
                                 bool enabled);

// The blank lines directly before line `end` within [start, end), counted backwards and at
// most `limit`.
std::size_t blank_lines_before(const LineCursor& cursor, std::size_t start, std::size_t end,
                               std::size_t limit);

}  // namespace tovel::parse
