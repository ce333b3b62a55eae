/*
 * Turns the question of a closer further down into a comparison against precomputed tables. One
 * pass over the lines records the last position per fence character and run, or per comment run,
 * and the cursor functions store that table in the cursor on the first call, so the cursor's lines
 * must not change afterwards. AlignedCloserIndex works apart from them, since limiting the answer
 * to one indentation and region takes more than a last position.
 */
#include "parse/block/fence_closers.h"

#include <algorithm>

#include "parse/block/comments.h"
#include "parse/block/line_cursor.h"
#include "parse/scan/lines.h"

namespace tovel::parse {

namespace {}  // namespace

// What the rule leaves of the line must be one run and then blanks: "~~~~ " gives a tilde run of
// 4, "~~~ x" gives nothing. No minimum run is applied here, so a lone backtick also has a shape.
std::optional<CloserShape> closer_shape(std::string_view line, CloserRule rule) noexcept {
  switch (rule) {
    case CloserRule::kAnyIndent:
      line.remove_prefix(unicode_white_space_prefix(line));
      break;
    case CloserRule::kFlush:
      break;
    case CloserRule::kAfterBlanks:
      line = trim_ascii_start(line);
      break;
  }
  if (line.empty() || (line.front() != '`' && line.front() != '~')) return std::nullopt;
  const char fence = line.front();
  std::size_t run = 0;
  while (run < line.size() && line[run] == fence) ++run;
  if (!is_blank_line(line.substr(run))) return std::nullopt;
  return CloserShape{fence, run};
}

bool CodeCloserLastIndex::closer_after(std::size_t i, char fence, std::size_t n) const noexcept {
  if (fence != '`' && fence != '~') return false;
  const std::vector<std::size_t>& list = last[fence_slot(fence)];
  return n < list.size() && list[n] > i + 1;
}

CodeCloserLastIndex build_code_closer_last_index(std::span<const std::string_view> lines,
                                                 CloserRule rule) {
  CodeCloserLastIndex index;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::optional<CloserShape> shape = closer_shape(lines[k], rule);
    if (!shape) continue;
    std::vector<std::size_t>& list = index.last[fence_slot(shape->fence)];
    if (list.size() < shape->run + 1) list.resize(shape->run + 1, 0);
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
    if (std::optional<CommentFenceLine> fence =
            detect_comment_fence_line(trim_ascii_start(lines[k]))) {
      // Overwriting keeps the last line of each run. Runs are not merged as in the code table
      // because a comment closer has to match its run exactly.
      index[fence->run] = k;
    }
  }
  return index;
}

bool has_indexed_comment_closer_after(std::span<const std::string_view> lines,
                                      std::optional<CommentCloserLastIndex>& cache,
                                      std::size_t from, std::size_t run) {
  // The cache is not tied to the lines it was built from, so a caller must pair one cache with one
  // unchanging line list.
  if (!cache) cache = build_comment_closer_last_index(lines);
  auto it = cache->find(run);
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

namespace tovel::parse {

AlignedCloserIndex::AlignedCloserIndex(std::span<const std::string_view> lines) {
  const std::size_t count = lines.size();
  indent_.resize(count);
  std::vector<bool> blank(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::string_view line = lines[k];
    std::size_t b = 0;
    while (b < line.size() && is_blank_char(line[b])) ++b;
    indent_[k] = b;
    blank[k] = b == line.size();
    if (blank[k]) continue;
    const std::string_view rest = line.substr(b);
    if (rest.front() != '`' && rest.front() != '~') continue;
    std::size_t run = 0;
    while (run < rest.size() && rest[run] == rest.front()) ++run;
    if (!is_blank_line(rest.substr(run))) continue;
    // Indentation and character share one key: tildes at indentation 4 use 9, backticks there 8.
    Column& column = columns_[b * 2 + (rest.front() == '`' ? 0 : 1)];
    column.lines.push_back(k);
    column.tree.push_back(run);  // runs for now; the tree is built below
  }
  for (auto& [key, column] : columns_) {
    const std::size_t size = column.lines.size();
    std::vector<std::size_t> tree(2 * size, 0);
    for (std::size_t k = 0; k < size; ++k) tree[size + k] = column.tree[k];
    for (std::size_t k = size; k-- > 1;) tree[k] = std::max(tree[2 * k], tree[2 * k + 1]);
    column.tree = std::move(tree);
  }

  // Next less indented non-blank line, right to left with a stack of non-blank lines whose
  // indentation strictly decreases from the top down.
  region_end_.assign(count, count);
  std::vector<std::size_t> stack;
  for (std::size_t k = count; k-- > 0;) {
    const std::size_t w = indent_[k];
    if (blank[k]) {
      // A blank line must not disturb the stack: find the topmost entry indented less.
      auto it = std::partition_point(stack.rbegin(), stack.rend(),
                                     [&](std::size_t e) { return indent_[e] >= w; });
      region_end_[k] = it == stack.rend() ? count : *it;
      continue;
    }
    while (!stack.empty() && indent_[stack.back()] >= w) stack.pop_back();
    // Popped entries are not needed again: for a line further up, this one is nearer and indented
    // no more than they are.
    region_end_[k] = stack.empty() ? count : stack.back();
    stack.push_back(k);
  }
}

std::size_t AlignedCloserIndex::Column::max_in(std::size_t a, std::size_t b) const {
  const std::size_t size = lines.size();
  std::size_t best = 0;
  // The half-open range climbs from the leaves, taking a node whenever an end is odd, where the
  // parent would reach outside the range.
  for (std::size_t lo = a + size, hi = b + size; lo < hi; lo /= 2, hi /= 2) {
    if (lo & 1) best = std::max(best, tree[lo++]);
    if (hi & 1) best = std::max(best, tree[--hi]);
  }
  return best;
}

bool AlignedCloserIndex::closer_within(std::size_t i, char fence, std::size_t n) const {
  if (i >= indent_.size() || (fence != '`' && fence != '~')) return false;
  auto it = columns_.find(indent_[i] * 2 + (fence == '`' ? 0 : 1));
  if (it == columns_.end()) return false;
  const Column& column = it->second;
  const auto first = std::upper_bound(column.lines.begin(), column.lines.end(), i);
  const auto last = std::lower_bound(first, column.lines.end(), region_end_[i]);
  // Without this return an empty range would yield 0 and satisfy a question with n of 0.
  if (first == last) return false;
  return column.max_in(first - column.lines.begin(), last - column.lines.begin()) >= n;
}

}  // namespace tovel::parse
