/*
 * Answers whether a closing fence lies in a window of lines without rescanning them. The
 * constructor reads each line once, filling a maximum tree for code fences and line lists for
 * comment fences; both queries only read these. Code closers need a minimum run, which a maximum
 * can decide, while comment closers need an exact one.
 */
#include "parse/block/scoped_fence_closers.h"

#include <algorithm>
#include <optional>

#include "parse/block/comments.h"
#include "parse/block/fence_closers.h"
#include "parse/scan/lines.h"

namespace tovel::parse {

ScopedFenceClosers::ScopedFenceClosers(std::span<const std::string_view> lines, CloserRule rule) {
  while (leaves_ < lines.size()) leaves_ *= 2;
  tree_.assign(2 * leaves_, {0, 0});
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (std::optional<CloserShape> shape = closer_shape(lines[k], rule)) {
      tree_[leaves_ + k][shape->fence == '`' ? 0 : 1] = shape->run;
    }
    if (std::optional<CommentFenceLine> fence =
            detect_comment_fence_line(trim_ascii_start(lines[k]))) {
      comment_closers_[fence->run].push_back(k);
    }
  }
  // Goes downwards so both children are final before their parent.
  for (std::size_t k = leaves_; k-- > 1;) {
    for (std::size_t c = 0; c < 2; ++c) {
      tree_[k][c] = std::max(tree_[2 * k][c], tree_[2 * k + 1][c]);
    }
  }
}

bool ScopedFenceClosers::comment_in(std::size_t a, std::size_t b, std::size_t run) const {
  auto it = comment_closers_.find(run);
  if (it == comment_closers_.end()) return false;
  const std::vector<std::size_t>& lines = it->second;
  const std::size_t below = std::lower_bound(lines.begin(), lines.end(), b) - lines.begin();
  return below > 0 && lines[below - 1] >= a;
}

bool ScopedFenceClosers::code_in(std::size_t a, std::size_t b, char fence, std::size_t n) const {
  if (fence != '`' && fence != '~') return false;
  const std::size_t c = fence == '`' ? 0 : 1;
  if (a >= b || tree_[1][c] < n) return false;
  std::size_t lo = leaves_ + a;
  std::size_t hi = leaves_ + std::min(b, leaves_);
  while (lo < hi) {
    if (lo & 1) {
      if (tree_[lo][c] >= n) return true;
      ++lo;
    }
    if (hi & 1) {
      --hi;
      if (tree_[hi][c] >= n) return true;
    }
    lo /= 2;
    hi /= 2;
  }
  return false;
}

}  // namespace tovel::parse
