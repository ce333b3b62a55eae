/*
 * Converts a tree node's code point offsets into byte offsets through a table built once per
 * non-ASCII source, and fills a warning's place from them.
 */
#include "lint/warning.h"

#include <algorithm>
#include <utility>

#include "base/unicode.h"

namespace tovel::lint {

LintContext::LintContext(std::string_view source) : source_(source) {
  if (unicode::is_ascii(source)) return;
  std::vector<std::size_t>& map = map_.emplace();
  map.reserve(source.size() + 1);
  for (std::size_t i = 0; i < source.size(); ++i) {
    // Every byte that does not continue a sequence starts a code point.
    if ((static_cast<unsigned char>(source[i]) & 0xC0) != 0x80) map.push_back(i);
  }
  // The closing entry lets an end offset just past the last code point resolve: "aé" gives 0, 1,
  // 3, so offset 2 maps to byte 3.
  map.push_back(source.size());
  map.shrink_to_fit();
}

std::size_t LintContext::to_byte_offset(std::uint64_t offset) const noexcept {
  // The minimum is taken in 64 bits before narrowing, so a huge offset clamps to the source length
  // instead of wrapping where size_t is smaller.
  if (!map_) return static_cast<std::size_t>(std::min<std::uint64_t>(offset, source_.size()));
  if (offset < map_->size()) return (*map_)[static_cast<std::size_t>(offset)];
  return source_.size();
}

LintWarning node_warning(const ast::OptPos& pos, std::string_view rule, std::string message,
                         const LintContext& context) {
  LintWarning warning{std::move(message), rule, 1, 1, 0, 0};
  if (!pos) return warning;
  warning.line = pos->start_line == 0 ? 1 : pos->start_line;
  warning.column = pos->start_column == 0 ? 1 : pos->start_column;
  warning.start = context.to_byte_offset(pos->start_offset);
  warning.end =
      std::max(context.to_byte_offset(std::max(pos->end_offset, pos->start_offset)), warning.start);
  return warning;
}

}  // namespace tovel::lint
