/*
 * Answers whether a fence opened on some line closes in time, by turning lines into searchable
 * columns of run lengths and indentations. A column keeps line numbers in one vector and a maximum
 * tree over their values in another, and both sides of the file query it through first_after. For
 * quoted text, indexed_code_closes extends the index of one depth with refresh and then compares
 * the nearest closer with the line where the quote stops. For list items, the closers are built
 * once, kept on the cursor, and compared with the nearest line that ends the item. The remaining
 * functions are single-pass trackers that hold just the state of open fences and need their lines
 * in order.
 */
#include "parse/block/list_closers.h"

#include <algorithm>
#include <memory>

#include "parse/block/colon_fence.h"
#include "parse/block/comments.h"
#include "parse/scan/lines.h"
#include "parse/block/list_marker.h"

namespace tovel::parse {

namespace {

// After leading blanks, a run of backticks or tildes (any length) followed only by blanks.
std::optional<std::pair<char, std::size_t>> fence_run_line(std::string_view rest) {
  // Blanks around the run are dropped on both sides, so an indented "```" gives a backtick and 3,
  // while "```cpp" gives nothing because text follows the run. Runs of 1 or 2 are returned as
  // well, so a caller that needs a minimum has to compare the length itself.
  rest = trim_ascii_start(rest);
  if (rest.empty() || (rest[0] != '`' && rest[0] != '~')) return std::nullopt;
  const char fence = rest[0];
  std::size_t run = 0;
  while (run < rest.size() && rest[run] == fence) ++run;
  if (!is_blank_line(rest.substr(run))) return std::nullopt;
  return std::pair{fence, run};
}

// The line without `depth` levels of quote prefixes ("> " or a lone ">"), or none when a
// level is missing.
std::optional<std::string_view> strip_quote_levels(std::string_view line, std::size_t depth) {
  for (std::size_t level = 0; level < depth; ++level) {
    if (line.starts_with("> ")) {
      line.remove_prefix(2);
    } else if (line == ">") {
      line = {};
      // A lone ">" has nothing left for a deeper level to strip, so it passes at its last level
      // only: at depth 2, "> >" yields an empty line and ">" yields none.
      if (level + 1 < depth) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return line;
}

}  // namespace

// Lines have to arrive in ascending order, because first_after runs a binary search over them. The
// leaf for the entry at position p sits at tree index leaves_ + p, the children of node k are 2k
// and 2k + 1, and the root is node 1.
void LiteralCodeColumn::push(std::size_t line, std::uint64_t value) {
  const std::size_t count = lines_.size();
  // Growing doubles the leaves and recomputes the inner nodes from the bottom up, which keeps
  // pushes cheap on average. With 4 entries and 4 leaves, the fifth push makes 8 leaves at indexes
  // 8 to 15, stores its value at 12 and then updates nodes 6, 3 and 1.
  if (count == leaves_) {
    const std::size_t grown = 2 * std::max<std::size_t>(count, 1);
    std::vector<std::uint64_t> tree(2 * grown, 0);
    for (std::size_t p = 0; p < count; ++p) tree[grown + p] = tree_[leaves_ + p];
    for (std::size_t k = grown - 1; k >= 1; --k) tree[k] = std::max(tree[2 * k], tree[2 * k + 1]);
    tree_ = std::move(tree);
    leaves_ = grown;
  }
  lines_.push_back(line);
  std::size_t node = leaves_ + count;
  tree_[node] = value;
  for (node /= 2; node >= 1; node /= 2) {
    tree_[node] = std::max(tree_[2 * node], tree_[2 * node + 1]);
  }
}

std::optional<std::size_t> LiteralCodeColumn::find(std::size_t node, std::size_t lo, std::size_t hi,
                                                   std::size_t from, std::uint64_t min) const {
  // A subtree is skipped when it ends before `from` or when its maximum is too small. The maximum
  // may belong to an entry before `from`, so the left half can still come back empty and the right
  // half is then tried.
  if (from >= hi || value(node) < min) return std::nullopt;
  if (hi - lo == 1) return lo;
  const std::size_t mid = lo + (hi - lo) / 2;
  if (std::optional<std::size_t> left = find(2 * node, lo, mid, from, min)) return left;
  return find(2 * node + 1, mid, hi, from, min);
}

std::optional<std::size_t> LiteralCodeColumn::first_after(std::size_t after,
                                                          std::uint64_t min) const {
  if (lines_.empty()) return std::nullopt;
  const std::size_t from = static_cast<std::size_t>(
      std::upper_bound(lines_.begin(), lines_.end(), after) - lines_.begin());
  std::optional<std::size_t> position = find(1, 0, leaves_, from, min);
  // Unused leaves hold 0 and would match a `min` of 0, so a position past the last added line
  // counts as no result.
  if (!position || *position >= lines_.size()) return std::nullopt;
  return lines_[*position];
}

void LiteralCodeIndex::refresh(std::span<const std::string_view> lines, std::size_t end,
                               std::size_t depth, std::size_t from_line) {
  if (stop_line_) {
    // A question from before the stop line needs nothing new, since the region is already indexed
    // up to its end. One from the stop line or later concerns another region, so the old closers
    // are thrown away first.
    if (from_line < *stop_line_) return;
    *this = LiteralCodeIndex();
  }
  end = std::min(end, lines.size());
  // Starting at next_line_ keeps a line from being pushed twice, which would break the ascending
  // order of the columns. Lines up to `from_line` that were not read yet are skipped for good, so
  // questions should come in ascending order.
  for (std::size_t i = std::max(next_line_, from_line + 1); i < end; ++i) {
    const std::string_view line = lines[i];
    std::optional<std::string_view> rest;
    if (!line.starts_with(LAZY_LINE_MARKER)) rest = strip_quote_levels(line, depth);
    if (!rest) {
      // A lazy line or a line outside the quote ends the region a fence can close in.
      stop_line_ = i;
      stop_lines_.push_back(i);
      next_line_ = i + 1;
      return;
    }
    const std::size_t width = indentation_width(*rest);
    if (!is_blank_line(*rest)) indent_column_.push(i, indent_key(width));
    if (std::optional<std::pair<char, std::size_t>> closer = fence_run_line(*rest)) {
      closers_by_indent_[{closer->first, width}].push(i, closer->second);
      closers_by_char_[closer->first].push(i, closer->second);
    }
  }
  // The maximum keeps the mark from moving back when a later call passes a smaller `end`.
  next_line_ = std::max(next_line_, end);
}

std::optional<std::size_t> LiteralCodeIndex::next(std::size_t after, std::size_t width,
                                                  std::size_t run, char fence) const {
  auto column = closers_by_indent_.find({fence, width});
  if (column == closers_by_indent_.end()) return std::nullopt;
  return column->second.first_after(after, run);
}

std::optional<std::size_t> LiteralCodeIndex::payload_closer(std::size_t after,
                                                            const FenceOpen& opener) const {
  auto column = closers_by_char_.find(opener.fence);
  if (column == closers_by_char_.end()) return std::nullopt;
  return column->second.first_after(after, opener.run);
}

std::optional<std::size_t> LiteralCodeIndex::stop_after(std::size_t after) const {
  // The list holds at most one line, because refresh stops at the first one it finds and clears
  // the list before it reads on.
  for (std::size_t line : stop_lines_) {
    if (line > after) return line;
  }
  return std::nullopt;
}

bool indexed_code_closes(std::span<const std::string_view> lines, std::size_t count, std::size_t a,
                         std::size_t depth, std::size_t w1, bool second, std::size_t w2,
                         std::size_t run, char fence,
                         std::unordered_map<std::size_t, LiteralCodeIndex>& memo) {
  // The memo is keyed by depth alone, so one memo must serve one set of lines.
  LiteralCodeIndex& index = memo[depth];
  index.refresh(lines, count, depth, a);
  std::optional<std::size_t> closer = index.next(a, w1, run, fence);
  if (second) {
    std::optional<std::size_t> other = index.next(a, w2, run, fence);
    if (other && (!closer || *other < *closer)) closer = other;
  }
  if (!closer) return false;
  if (std::optional<std::size_t> stop = index.stop_after(a)) return *closer < *stop;
  return true;
}

ListCodeClosers ListCodeClosers::build(std::span<const std::string_view> lines) {
  ListCodeClosers out;
  bool after_blank = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (is_blank_line(line)) {
      after_blank = true;
      continue;
    }
    const std::size_t width = indentation_width(line);
    // Just the first line with text after a blank line is recorded, however many blank lines come
    // before it.
    if (after_blank) out.after_blank_lines.push(i, indent_key(width));
    after_blank = false;
    if (detect_task(line) || detect_ordered_full(line) || detect_unordered(line)) {
      out.marker_lines.push(i, indent_key(width));
    }
    std::string_view rest = line;
    if (rest.starts_with(LAZY_LINE_MARKER)) {
      rest.remove_prefix(LAZY_LINE_MARKER.size());
      if (rest.empty()) continue;
    }
    if (std::optional<std::pair<char, std::size_t>> closer = fence_run_line(rest)) {
      if (closer->second >= 3)
        out.closers_by_indent[{closer->first, width}].push(i, closer->second);
    }
  }
  return out;
}

bool list_code_fence_closer_ahead_from(const LineCursor& cursor, std::size_t run, char fence,
                                       std::size_t content_col, std::size_t marker_limit,
                                       std::size_t i) {
  if (!cursor.list_code_closers) {
    // The index is built on the first question and kept on the cursor, so it is right only while
    // the cursor's lines stay the same.
    cursor.list_code_closers =
        std::make_shared<ListCodeClosers>(ListCodeClosers::build(*cursor.lines));
  }
  const ListCodeClosers& closers = *cursor.list_code_closers;
  std::size_t bound = cursor.lines.size();
  if (std::optional<std::size_t> marker =
          closers.marker_lines.first_after(i, indent_key(marker_limit))) {
    bound = std::min(bound, *marker);
  }
  // No line can start left of column 0, and subtracting 1 from 0 would wrap around. With a content
  // column of 2, the key for width 1 matches lines indented by 0 or 1.
  if (content_col != 0) {
    if (std::optional<std::size_t> dedent =
            closers.after_blank_lines.first_after(i, indent_key(content_col - 1))) {
      bound = std::min(bound, *dedent);
    }
  }
  const auto closes_at = [&](std::size_t width) {
    auto column = closers.closers_by_indent.find({fence, width});
    if (column == closers.closers_by_indent.end()) return false;
    std::optional<std::size_t> closer = column->second.first_after(i, run);
    return closer && *closer < bound;
  };
  const std::size_t own = i < cursor.lines.size() ? indentation_width(cursor.lines.at(i)) : 0;
  return closes_at(own) || closes_at(content_col);
}

// An open fence is handled before anything else, so text that looks like a marker or another
// opener inside it changes nothing. Closing a fence puts the next line at a block start again.
void BodyCommentState::observe(std::string_view line) {
  if (line.size() > 2 && line.starts_with(LAZY_LINE_MARKER)) {
    line.remove_prefix(LAZY_LINE_MARKER.size());
  } else if (line == LAZY_LINE_MARKER) {
    line = {};
  }
  std::string_view content = trim_ascii_start(line);
  if (open_code_fence) {
    if (content.empty()) return;
    std::size_t count = 0;
    while (count < content.size() && content[count] == open_code_fence->fence) ++count;
    if (count >= open_code_fence->run && is_blank_line(content.substr(count))) {
      open_code_fence.reset();
      at_block_start = true;
    }
    return;
  }
  if (open_comment_run) {
    const std::string_view trimmed = trim_ascii_end(content);
    std::size_t count = 0;
    while (count < trimmed.size() && trimmed[count] == '%') ++count;
    // A comment closes on a leading run of exactly the opening length, and text may follow it:
    // after "%%%", the line "%%% end" closes and "%%%%" does not. A code fence instead accepts a
    // longer run but no text after it.
    if (count == *open_comment_run) {
      open_comment_run.reset();
      at_block_start = true;
    }
    return;
  }
  if (is_blank_line(content)) {
    at_block_start = true;
    return;
  }
  // List markers are looked past only at a block start, so within a paragraph a line is tested for
  // an opener as it stands.
  if (at_block_start) {
    content = trim_ascii_start(innermost_marker_content(content));
    at_block_start = false;
  }
  if (std::optional<FenceOpen> open = detect_fence_open(content)) {
    open_code_fence = open;
  } else if (std::optional<CommentFenceLine> comment = detect_comment_fence_line(content)) {
    open_comment_run = comment->run;
  }
}

std::optional<std::size_t> body_open_comment_run(std::string_view text) {
  BodyCommentState state;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    // A carriage return is dropped only where a line feed followed it. Text that ends in a line
    // feed passes one more empty line to the tracker, which leaves an open comment open.
    if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
    state.observe(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return state.open_comment_run;
}

void track_collected_fence(std::optional<FenceOpen>& state, std::string_view line,
                           std::size_t index) {
  if (!state) {
    if (std::optional<FenceOpen> open = detect_fence_open(line)) {
      open->line = index;
      state = open;
    }
    return;
  }
  if (is_fence_close(line, state->run, state->fence)) state.reset();
}

std::size_t blank_lines_before(const LineCursor& cursor, std::size_t start, std::size_t end,
                               std::size_t limit) {
  std::size_t count = 0;
  // The scan looks at i - 1 and stops at `start`, so an empty range gives 0 and the index never
  // drops below zero.
  for (std::size_t i = end; i > start && count < limit; --i) {
    if (!is_blank_line(cursor.lines.at(i - 1))) break;
    ++count;
  }
  return count;
}

void track_collected_colon_fence(std::vector<std::size_t>& stack, std::string_view line,
                                 bool enabled) {
  if (!enabled) return;
  const std::string_view text = trim_ascii_end(line);
  // A line of colons closes the innermost fence only when the lengths are equal. With 4 and 3
  // open, ":::" removes the 3, while "::::" goes on to the opener checks below.
  if (!text.empty() && text.find_first_not_of(':') == std::string_view::npos) {
    if (!stack.empty() && stack.back() == text.size()) {
      stack.pop_back();
      return;
    }
  }
  // The first detector that matches wins and returns, so one line adds at most one entry to the
  // stack.
  for (auto detect :
       {detect_line_block_open, detect_hardbreaks_block_open, detect_quote_block_open}) {
    const auto [opens, run] = detect(line);
    if (opens) {
      stack.push_back(run);
      return;
    }
  }
  // Every container opener starts with a run of three colons; asking only then keeps a long
  // line that is collected again at each of its nesting levels from being read whole each time.
  if (!trim_ascii_start(line).starts_with(":::")) return;
  if (std::optional<ContainerOpen> open = detect_container_open(line)) stack.push_back(open->run);
}

}  // namespace tovel::parse
