#include "parse/block/list_looseness.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "parse/block/code_fence.h"
#include "parse/block/colon_body.h"
#include "parse/block/colon_fence.h"
#include "parse/block/comments.h"
#include "parse/block/definition_entry_extent.h"
#include "parse/block/definition_list_lines.h"
#include "parse/block/fence_closers.h"
#include "parse/block/list_continuation.h"
#include "parse/block/list_marker.h"
#include "parse/scan/lines.h"

namespace tovel::parse {

namespace {

// The text's lines, split at every LF (a final LF starts an empty last line).
std::vector<std::string_view> lf_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// A colon block opener: its run and whether it is a verse block (read flat).
std::optional<std::pair<std::size_t, bool>> colon_block_open(std::string_view line) {
  if (const auto [open, run] = detect_line_block_open(line); open) return std::make_pair(run, true);
  if (const auto [open, run] = detect_hardbreaks_block_open(line); open) {
    return std::make_pair(run, false);
  }
  if (const auto [open, run] = detect_quote_block_open(line); open) {
    return std::make_pair(run, false);
  }
  if (std::optional<ContainerOpen> container = detect_container_open(line)) {
    return std::make_pair(container->run, false);
  }
  return std::nullopt;
}

// Exactly `run` colons from the first byte, then only blanks.
bool is_colon_run_exactly(std::string_view line, std::size_t run) {
  const std::string_view text = trim_ascii_end(line);
  return text.size() == run && text.find_first_not_of(':') == std::string_view::npos;
}

}  // namespace

void widen_item_over_children(ast::ListItem& item) {
  if (!item.pos) return;
  const ast::Pos* widest = nullptr;
  for (const ast::BlockNode& child : item.children) {
    const ast::Pos* pos = ast::block_pos(child).get();
    if (pos == nullptr) continue;
    if (widest == nullptr || pos->end_line > widest->end_line ||
        (pos->end_line == widest->end_line && pos->end_column > widest->end_column)) {
      widest = pos;
    }
  }
  if (widest == nullptr) return;
  item.pos->end_line = widest->end_line;
  item.pos->end_column = widest->end_column;
  item.pos->end_offset = widest->end_offset;
}

bool continuation_source_loosens(std::string_view text) {
  const std::vector<std::string_view> lines = lf_lines(text);
  const std::size_t n = lines.size();
  std::optional<CommentCloserLastIndex> comment_last;
  std::optional<FenceOpen> fence;
  std::optional<CursorLines> cursor_lines;  // built at the first colon block
  std::optional<CodeCloserLastIndex> code_memo;
  CommentClosersCell entry_closers;
  // The entry being walked line by line: its last line and its first double blank line.
  std::optional<std::pair<std::size_t, std::size_t>> walked_entry;
  std::size_t i = 0;
  while (i < n) {
    const std::string_view line = lines[i];
    if (fence) {
      if (is_fence_close(line, fence->run, fence->fence)) fence.reset();
      ++i;
      continue;
    }
    if (std::optional<FenceOpen> open = detect_fence_open(line)) {
      // A fence that never closes hides every later line.
      fence = open;
      ++i;
      continue;
    }
    if (std::optional<CommentFenceLine> comment = detect_comment_fence_line(line)) {
      if (!comment_last) comment_last = build_comment_closer_last_index(lines);
      auto last = comment_last->find(comment->run);
      if (last != comment_last->end() && last->second > i) {
        std::size_t k = i + 1;
        while (k < n && leading_percent_run(lines[k]) != comment->run) ++k;
        if (k < n) {
          i = k + 1;
          continue;
        }
      }
    }
    // A closed colon block (verse, hard-break, quote block or container) is passed over
    // whole; an unclosed one ends the walk.
    if (std::optional<std::pair<std::size_t, bool>> colon = colon_block_open(line)) {
      if (!cursor_lines) cursor_lines.emplace(lines);
      const std::size_t end = find_colon_fence_end(*cursor_lines, i, colon->first, colon->second,
                                                   code_memo, comment_last);
      if (end <= i || end > n || !is_colon_run_exactly(lines[end - 1], colon->first)) return false;
      i = end;
      continue;
    }
    // A definition entry is passed over whole, single blank lines inside it included, unless
    // two blank lines stand together in it: then its lines are walked one by one.
    if (is_definition_list_start(line)) {
      const bool inside_walked =
          walked_entry && i <= walked_entry->first && i < walked_entry->second;
      if (!inside_walked) {
        const std::size_t e = definition_entry_extent(lines, i, entry_closers).last;
        if (e <= i) {
          ++i;
          continue;
        }
        std::optional<std::size_t> double_blank;
        for (std::size_t k = i; k < e && !double_blank; ++k) {
          if (is_blank_line(lines[k]) && is_blank_line(lines[k + 1])) double_blank = k;
        }
        if (!double_blank) {
          i = e + 1;
          continue;
        }
        walked_entry = std::make_pair(e, *double_blank);
      }
    }
    if (i == 0 || !is_blank_line(line)) {
      ++i;
      continue;
    }
    std::size_t k = i + 1;
    while (k < n && is_blank_line(lines[k])) ++k;
    if (k == n) return false;
    const std::span<const std::string_view> following(lines.data() + k + 1, n - k - 1);
    if (!continuation_line_opens_sub_block(lines[k], following)) return true;
    // Every blank line of this run sees the same next line: go on from it.
    i = k;
  }
  return false;
}

bool sublist_source_loosens_outer_item(std::string_view text) {
  // Only a line after a blank one can loosen the item: without such a line (a sublist written
  // without blank lines, the common case) no marker needs reading, and the text is not split.
  bool blank = false;
  bool line_after_blank = false;
  for (std::size_t start = 0; !line_after_blank;) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    const bool empty = leading_indentation(line).bytes == line.size();
    line_after_blank = blank && !empty;
    blank = blank || empty;
    if (end == text.size()) break;
    start = end + 1;
  }
  if (!line_after_blank) return false;
  const std::vector<std::string_view> lines = lf_lines(text);
  std::size_t first = 0;
  while (first < lines.size() && is_blank_line(lines[first])) ++first;
  if (first == lines.size()) return false;
  std::optional<std::size_t> column =
      marker_content_col_at(lines[first], indentation_width(lines[first]));
  if (!column) return false;
  bool after_blank = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const Indentation indentation = leading_indentation(line);
    if (indentation.bytes == line.size()) {
      after_blank = true;
      continue;
    }
    const std::size_t w = indentation.width;
    if (w == 0) {
      if (std::optional<std::size_t> flush = marker_content_col_at(line, 0)) {
        column = flush;
        after_blank = false;
        continue;
      }
    }
    if (after_blank && w < *column) {
      const std::span<const std::string_view> following(lines.data() + i + 1, lines.size() - i - 1);
      if (!continuation_line_opens_sub_block(line, following)) return true;
    }
    after_blank = false;
  }
  return false;
}

std::optional<ast::Pos> item_paragraph_span(const LineCursor& cursor, std::size_t start,
                                            std::size_t end, std::string_view content,
                                            bool positions) {
  if (!positions || start >= cursor.lines.size()) return std::nullopt;
  const std::optional<std::uint64_t> start_line = cursor.source_line(start);
  if (!start_line) return std::nullopt;
  const std::optional<std::uint64_t> column =
      stripped_col(cursor.source_col(start), cursor.lines.at(start), content);
  if (!column) return std::nullopt;
  ast::Pos pos;
  pos.start_line = *start_line;
  pos.start_column = *column + 1;
  pos.end_line = *start_line;
  std::uint64_t end_base = 0;
  std::size_t end_chars = 0;
  if (end < cursor.lines.size()) {
    pos.end_line = cursor.source_line(end).value_or(*start_line);
    end_base = cursor.source_col(end).value_or(0);
    end_chars = char_count(strip_lazy_marker(cursor.lines.at(end)));
  }
  pos.end_column = end_base + end_chars + 1;
  return pos;
}

}  // namespace tovel::parse
