/*
 * Turns byte ranges of a block's text into source positions, using the anchor's line origins and
 * optional column maps. The constructor picks the cheapest of three forms: nothing for a single
 * ASCII line, line starts for other ASCII text, or per-byte line and column tables. `line_at` and
 * `column_at` hide that choice from `pos`, which answers none whenever part of the range has no
 * known origin. The functions at the end store positions in nodes and in the items of a citation
 * group.
 */
#include "parse/inline/inline_positions.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/chars.h"

namespace tovel::parse {

InlinePositionMap::InlinePositionMap(std::string_view text, const InlineAnchor& anchor)
    : anchor_(anchor),
      size_(text.size()),
      has_continuations_(!anchor.continuation_offsets.empty()) {
  // Offsets and columns are held in 32 bits; a text too long for them gets no positions.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
    usable_ = false;
    return;
  }
  const std::size_t n = text.size();
  const bool maps = !anchor.column_maps.empty();
  if (!maps && all_ascii(text)) {
    // One ASCII line (an item's word, a heading, a short paragraph): every offset is its own
    // column on line 0, and nothing needs recording.
    if (!has_continuations_ && std::memchr(text.data(), '\n', n) == nullptr) {
      single_line_ = true;
      return;
    }
    build_line_starts(text);
    return;
  }
  // One entry more than there are bytes, since a range may end at the text's end.
  line_.resize(n + 1);
  column_.resize(n + 1);
  if (maps) inserted_.resize(n + 1);

  const std::vector<std::size_t>& breaks = anchor.continuation_offsets;
  std::size_t next_break = 0;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::uint32_t inserted = 0;
  std::size_t e = 0;
  while (e < n) {
    while (next_break < breaks.size() && breaks[next_break] <= e) {
      // A continuation offset that falls inside a multi-byte character is passed over without
      // starting a line.
      if (breaks[next_break] == e) {
        ++line;
        column = 0;
      }
      ++next_break;
    }
    std::size_t width = utf8_width(text[e]);
    // A character cut off by the text's end must not write past the tables.
    if (e + width > n) width = n - e;
    const bool line_feed = text[e] == '\n';
    std::uint32_t inserted_after = inserted;
    // Counts the characters the column map gives no source column. The first byte of such a
    // character holds the count before it and its other bytes the count after it, so two offsets
    // differ exactly when such a character starts between them.
    if (maps && !line_feed && !mapped_column(line, column)) ++inserted_after;
    for (std::size_t k = 0; k < width; ++k) {
      line_[e + k] = line;
      column_[e + k] = column;
      if (maps) inserted_[e + k] = k == 0 ? inserted : inserted_after;
    }
    inserted = inserted_after;
    if (line_feed) {
      ++line;
      column = 0;
    } else {
      ++column;
    }
    e += width;
  }
  line_[n] = line;
  column_[n] = column;
  if (maps) inserted_[n] = inserted;

  fill_missing(line);
}

bool InlinePositionMap::all_ascii(std::string_view text) noexcept {
  // OR-ing every byte is a loop the compiler widens; a branch per byte would not be.
  unsigned char any = 0;
  for (const char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

void InlinePositionMap::build_line_starts(std::string_view text) {
  // In an ASCII text every byte is one character, so a line's columns are byte distances
  // from its start and only the starts need recording. A line feed at p starts a line at
  // p + 1; a continuation offset b below the text's end starts one at b, after a line feed
  // ending at b (the per-byte walk of the general case counts in that order).
  const std::size_t n = text.size();
  const std::vector<std::size_t>& breaks = anchor_.continuation_offsets;
  std::size_t next_break = 0;
  starts_.push_back(0);
  const char* const base = text.data();
  std::size_t at = 0;
  while (at < n) {
    const void* hit = std::memchr(base + at, '\n', n - at);
    const std::size_t next_line = hit == nullptr ? n + 1 : static_cast<const char*>(hit) - base + 1;
    // The strict comparison leaves a continuation at `next_line` for the following round, after
    // the line feed's own start. "ab\ncd" with a continuation at 3 gives the starts 0, 3, 3.
    while (next_break < breaks.size() && breaks[next_break] < std::min(next_line, n)) {
      starts_.push_back(static_cast<std::uint32_t>(breaks[next_break]));
      ++next_break;
    }
    if (hit == nullptr) break;
    starts_.push_back(static_cast<std::uint32_t>(next_line));
    at = next_line;
  }
  while (next_break < breaks.size() && breaks[next_break] < n) {
    starts_.push_back(static_cast<std::uint32_t>(breaks[next_break]));
    ++next_break;
  }
  fill_missing(static_cast<std::uint32_t>(starts_.size() - 1));
}

void InlinePositionMap::fill_missing(std::uint32_t last_line) {
  missing_.resize(static_cast<std::size_t>(last_line) + 2);
  for (std::uint32_t l = 0; l <= last_line; ++l) {
    const bool has_origin = l < anchor_.lines.size() && anchor_.lines[l].has_value();
    missing_[l + 1] = missing_[l] + (has_origin ? 0 : 1);
  }
}

std::uint32_t InlinePositionMap::line_at(std::size_t offset) const {
  if (single_line_) return 0;
  if (starts_.empty()) return line_[offset];
  // The last start at or before the offset; equal starts (a line feed and a continuation at
  // one offset) all count.
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
  return static_cast<std::uint32_t>(after - starts_.begin() - 1);
}

// `line` must be what `line_at` returns for the same offset, or the subtraction from the line's
// start is meaningless.
std::uint32_t InlinePositionMap::column_at(std::size_t offset, std::uint32_t line) const {
  if (single_line_) return static_cast<std::uint32_t>(offset);
  if (starts_.empty()) return column_[offset];
  return static_cast<std::uint32_t>(offset - starts_[line]);
}

std::optional<std::uint64_t> InlinePositionMap::mapped_column(std::uint32_t line,
                                                              std::uint32_t column) const {
  const auto& maps = anchor_.column_maps;
  if (line >= maps.size() || !maps[line] || column >= maps[line]->size()) return std::nullopt;
  return (*maps[line])[column];
}

// The range is half-open, and an `end` equal to the text's size is allowed.
std::optional<ast::Pos> InlinePositionMap::pos(std::size_t start, std::size_t end) const {
  if (!usable_ || end < start || end > size_) return std::nullopt;
  const std::uint32_t l1 = line_at(start);
  const std::uint32_t l2 = line_at(end);
  const std::uint32_t column_start = column_at(start, l1);
  const std::uint32_t column_end = column_at(end, l2);
  if (l1 != l2 && has_continuations_) return std::nullopt;
  if (single_line_) {
    if (anchor_.lines.empty() || !anchor_.lines.front()) return std::nullopt;
  } else if (missing_[l2 + 1] != missing_[l1]) {
    return std::nullopt;
  }
  const AnchorLine& origin1 = *anchor_.lines[l1];
  const AnchorLine& origin2 = *anchor_.lines[l2];

  std::int64_t start_col = 0;
  std::int64_t end_col = 0;
  const bool maps = !anchor_.column_maps.empty();
  if (maps) {
    const std::optional<std::uint64_t> first = mapped_column(l1, column_start);
    if (!first) return std::nullopt;
    start_col = static_cast<std::int64_t>(*first);
    // An end at column 0 has no character before it on its line, so `end_col` stays 0.
    if (column_end != 0) {
      // The end is taken one past the last character inside the range, because the character at
      // the end offset may map elsewhere or nowhere. If column 2 maps to 7, an end at column 3
      // gives 8.
      const std::optional<std::uint64_t> last = mapped_column(l2, column_end - 1);
      if (!last) return std::nullopt;
      end_col = static_cast<std::int64_t>(*last) + 1;
    }
  } else {
    start_col = column_start;
    end_col = column_end;
  }
  // The origin's column is an offset added to the column in the line; a negative sum is held at 0.
  // The result becomes one-based below: origin 4 and column 2 give 7.
  const std::int64_t c1 = std::max<std::int64_t>(0, origin1.second + start_col);
  const std::int64_t c2 = std::max<std::int64_t>(0, origin2.second + end_col);
  if (maps && origin1.first == origin2.first && c1 == c2) return std::nullopt;

  ast::Pos out;
  out.start_line = origin1.first;
  out.end_line = origin2.first;
  out.start_column = static_cast<std::uint64_t>(c1) + 1;
  out.end_column = static_cast<std::uint64_t>(c2) + 1;
  return out;
}

// Stricter than `pos`, which looks up only the first and last characters in the column maps: an
// unmapped character anywhere in the range gives none.
std::optional<ast::Pos> InlinePositionMap::text_pos(std::size_t start, std::size_t end) const {
  if (!inserted_.empty()) {
    if (start >= inserted_.size() || end >= inserted_.size()) return std::nullopt;
    if (inserted_[start] != inserted_[end]) return std::nullopt;
  }
  return pos(start, end);
}

void set_inline_node_pos(ast::InlineNode& node, std::optional<ast::Pos> pos) {
  std::visit([&](auto& record) { record.pos = std::move(pos); }, node.as_variant());
}

// Matches items to the ";"-separated pieces of `raw` by order; `offset` is where `raw` starts in
// the mapped text. For "[@a; @b]" at offset 10 with a one-byte opener, the second piece starts at
// 3 with one space, so its item covers 15 to 17.
void position_citation_items_from_map(ast::CitationGroup& group, const InlinePositionMap* map,
                                      std::size_t offset) {
  const bool all_integral = std::all_of(group.items.begin(), group.items.end(),
                                        [](const ast::Citation& item) { return item.integral; });
  const std::size_t opener = all_integral ? 2 : 1;
  const std::string_view raw = group.raw;
  if (raw.size() <= opener || raw.back() != ']') return;
  const std::string_view inner = raw.substr(opener, raw.size() - 1 - opener);
  std::size_t piece_start = 0;
  for (ast::Citation& item : group.items) {
    // After the last piece `piece_start` is one past the size; surplus items keep the position
    // they had.
    if (piece_start > inner.size()) break;
    std::size_t piece_end = inner.find(';', piece_start);
    if (piece_end == std::string_view::npos) piece_end = inner.size();
    const std::string_view piece = inner.substr(piece_start, piece_end - piece_start);
    const std::string_view trimmed = trim_unicode_white_space(piece);
    // A blank piece gets an empty range at its end, without relying on where the empty trimmed
    // view points.
    const std::size_t lead = trimmed.empty() ? piece.size() : trimmed.data() - piece.data();
    const std::size_t from = offset + opener + piece_start + lead;
    item.pos = map != nullptr ? map->pos(from, from + trimmed.size()) : std::nullopt;
    piece_start = piece_end + 1;
  }
}

}  // namespace tovel::parse
