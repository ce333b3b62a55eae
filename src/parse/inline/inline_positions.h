// Source positions of inline nodes.
//
// The inline parser knows byte offsets into a block's inline text, and that text is not a
// slice of the source: container prefixes and indentation were cut, continuation lines
// joined, and a few characters inserted by the block parser. `InlinePositionMap`, built once
// per inline text from a line anchor the block parser supplies, turns a byte span of the text
// into source lines and columns.
//
// Invariants:
// - Columns count characters (code points) and start at 1 in the result; the span's end
//   column is exclusive. Start and end offsets are left 0: the parser's offset pass fills
//   them from lines and columns afterwards.
// - A span the map cannot place (a line without origin, a span across a joined line, a text
//   node covering an inserted character) has no position; nothing fails.
// - The tables are built in one pass over the text. An ASCII text without column maps (the
//   common case) keeps only its line starts, and a query finds its line by binary search; a
//   single such line keeps nothing; any other text keeps per-byte tables and answers in
//   constant time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ast.h"

namespace tovel::parse {

// Where one line of an inline text came from: (source line, signed column base). The base is
// added to the 0-based character column within the text line.
using AnchorLine = std::pair<std::uint64_t, std::int64_t>;

// The line anchor of an inline text, built by the block parser.
struct InlineAnchor {
  // One entry per text line (text line k follows the k-th line break, line feeds and
  // continuation offsets alike): its origin, or none.
  std::vector<std::optional<AnchorLine>> lines;
  // Ascending byte offsets at which the text continues on a new source line without a line
  // feed (joined table-cell lines); an offset listed twice counts two lines.
  std::vector<std::size_t> continuation_offsets;
  // Empty, or one entry per text line: per character of that line its 0-based source column,
  // or none for a character the block parser inserted. A line without a map, or characters
  // beyond its map, count as inserted.
  std::vector<std::optional<std::vector<std::optional<std::uint64_t>>>> column_maps;
};

class InlinePositionMap {
 public:
  // The map of `text` (borrowing the anchor, which must outlive the map).
  InlinePositionMap(std::string_view text, const InlineAnchor& anchor);

  // The source span of bytes [start, end) of the text, or none.
  std::optional<ast::Pos> pos(std::size_t start, std::size_t end) const;

  // The span a `Text` node may take: none when the span covers a character the block parser
  // inserted, else `pos`.
  std::optional<ast::Pos> text_pos(std::size_t start, std::size_t end) const;

 private:
  std::optional<std::uint64_t> mapped_column(std::uint32_t line, std::uint32_t column) const;
  static bool all_ascii(std::string_view text) noexcept;
  void build_line_starts(std::string_view text);
  void fill_missing(std::uint32_t last_line);
  std::uint32_t line_at(std::size_t offset) const;
  std::uint32_t column_at(std::size_t offset, std::uint32_t line) const;

  const InlineAnchor& anchor_;
  std::size_t size_ = 0;
  bool usable_ = true;
  bool has_continuations_ = false;
  bool single_line_ = false;             // one ASCII line without continuations: no table is kept
  std::vector<std::uint32_t> starts_;    // line start offsets (ASCII texts without maps only)
  std::vector<std::uint32_t> line_;      // text line of each offset, n + 1 entries (others)
  std::vector<std::uint32_t> column_;    // character column within its line, n + 1 entries
  std::vector<std::uint32_t> inserted_;  // inserted characters before each offset (maps only)
  std::vector<std::uint32_t> missing_;   // lines without origin before each line, prefix sums
};

// Replaces the node's position, whatever its kind.
void set_inline_node_pos(ast::InlineNode& node, std::optional<ast::Pos> pos);

// Gives each item of a citation group the position of its own piece of the group's raw text,
// the group lying at offset `offset` of the map's text; without a map every item loses it.
void position_citation_items_from_map(ast::CitationGroup& group, const InlinePositionMap* map,
                                      std::size_t offset);

}  // namespace tovel::parse
