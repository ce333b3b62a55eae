/*
 * Answers whether a code or comment fence opened on some line has a closing line further down,
 * without rescanning the lines for each opener. One pass over the lines records the last closer
 * for each run length, and each query is then a lookup. The `LineCursor` overloads build these
 * tables on first use and keep them on the cursor, so the cursor's lines must not change after the
 * first query.
 */
#include "parse/fence_closers.h"

#include "parse/comments.h"
#include "parse/line_cursor.h"
#include "parse/lines.h"

namespace tovel::parse {

namespace {

constexpr std::size_t fence_slot(char fence) { return fence == '`' ? 0 : 1; }

}  // namespace

std::optional<CloserShape> closer_shape(std::string_view line) noexcept {
  line.remove_prefix(unicode_white_space_prefix(line));
  if (line.empty() || (line.front() != '`' && line.front() != '~')) return std::nullopt;
  const char fence = line.front();
  std::size_t run = 0;
  while (run < line.size() && line[run] == fence) ++run;
  if (!is_blank_line(line.substr(run))) return std::nullopt;
  return CloserShape{fence, run};
}

bool CodeCloserLastIndex::closer_after(std::size_t i, char fence,
                                       std::size_t n) const noexcept {
  // `fence_slot` sends everything but a backtick to slot 1, so other characters must be turned
  // away first.
  if (fence != '`' && fence != '~') return false;
  const std::vector<std::size_t>& list = last[fence_slot(fence)];
  return n < list.size() && list[n] > i + 1;
}

CodeCloserLastIndex build_code_closer_last_index(std::span<const std::string_view> lines) {
  CodeCloserLastIndex index;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::optional<CloserShape> shape = closer_shape(lines[k]);
    if (!shape) continue;
    std::vector<std::size_t>& list = index.last[fence_slot(shape->fence)];
    if (list.size() < shape->run + 1) list.resize(shape->run + 1, 0);
    // Stored as line index plus one, so that 0 can mean no closer.
    list[shape->run] = std::max(list[shape->run], k + 1);
  }
  for (std::vector<std::size_t>& list : index.last) {
    for (std::size_t n = list.size(); n-- > 1;) list[n - 1] = std::max(list[n - 1], list[n]);
  }
  return index;
}

CommentCloserLastIndex build_comment_closer_last_index(std::span<const std::string_view> lines) {
  CommentCloserLastIndex index;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (std::optional<CommentFenceLine> fence = detect_comment_fence_line(
            trim_ascii_start(lines[k]))) {
      // Later lines overwrite earlier ones, leaving the last for each exact run; longer runs do
      // not count here.
      index[fence->run] = k;
    }
  }
  return index;
}

bool has_indexed_comment_closer_after(std::span<const std::string_view> lines,
                                      std::optional<CommentCloserLastIndex>& cache,
                                      std::size_t from, std::size_t run) {
  if (!cache) cache = build_comment_closer_last_index(lines);
  auto it = cache->find(run);
  // Line `from` itself counts, unlike line `i` in `closer_after`.
  return it != cache->end() && it->second >= from;
}

bool has_code_closer_after(const LineCursor& cursor, std::size_t i, char fence, std::size_t n) {
  if (!cursor.code_closer_index) {
    cursor.code_closer_index = build_code_closer_last_index(*cursor.lines);
  }
  return cursor.code_closer_index->closer_after(i, fence, n);
}

bool has_comment_closer_after(const LineCursor& cursor, std::size_t from, std::size_t run) {
  return has_indexed_comment_closer_after(*cursor.lines, cursor.comment_closer_index, from, run);
}

}  // namespace tovel::parse
