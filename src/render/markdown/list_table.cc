/*
 * Turns a suitable admonition into a table in two passes over its nested list. The first pass only
 * checks that every row item opens with a list, so a mismatch is found before any row is built.
 * The second gathers each row's cells, then settles span, alignment and header state cell by cell,
 * with a cell's own attributes weighed against those of the admonition. The source tree is only
 * read; block content is copied into the result.
 */
#include "render/markdown/list_table.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "base/unicode.h"

namespace tovel::render_markdown {

namespace {

// Null covers both a missing attribute block and a missing key. The pointer leads into `attrs`, so
// it must not outlive them.
const std::string* attr_value(const ast::OptAttrs& attrs, std::string_view key) {
  if (!attrs) return nullptr;
  auto found = attrs->key_values.find(std::string(key));
  return found == attrs->key_values.end() ? nullptr : &found->second;
}

// The match is exact, so "Left" gives no alignment.
std::optional<ast::TableAlign> parse_align(std::string_view value) {
  if (value == "left") return ast::TableAlign::Left;
  if (value == "right") return ast::TableAlign::Right;
  if (value == "center") return ast::TableAlign::Center;
  return std::nullopt;
}

// Empty pieces are kept so that a piece's index stays equal to its column: "left,,right" gives
// three pieces, and column 1 has no alignment.
std::vector<std::string> split_aligns(const std::string& value) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = value.find(',', from);
    pieces.push_back(value.substr(from, comma == std::string::npos ? comma : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return pieces;
}

// `item` points into the admonition, while `blocks` is a copy that can grow with later blocks of
// the row.
struct CollectedCell {
  const ast::ListItem* item;
  ast::BlockList blocks;
};

// A cell holding only "^" or "<": a span marker.
std::optional<ast::CellSpan> span_marker(const CollectedCell& cell) {
  // Attributes on the item or on its paragraph make the cell ordinary content, since a span cell
  // has no place to carry them.
  if (cell.item->attrs || cell.blocks.size() != 1) return std::nullopt;
  const auto* paragraph = std::get_if<ast::Paragraph>(&cell.blocks[0].as_variant());
  if (!paragraph || paragraph->attrs || paragraph->children.size() != 1) return std::nullopt;
  const auto* text = std::get_if<ast::Text>(&paragraph->children[0].as_variant());
  if (!text) return std::nullopt;
  const std::string_view trimmed = unicode::trim_white_space(text->value);
  if (trimmed == "^") return ast::CellSpan::Row;
  if (trimmed == "<") return ast::CellSpan::Col;
  return std::nullopt;
}

}  // namespace

std::uint64_t list_table_count(const std::string* value) {
  if (!value) return 0;
  const std::string_view text = unicode::trim_white_space(*value);
  if (text.empty()) return 1;
  std::size_t end = 0;
  if (text[0] == '+' || text[0] == '-') end = 1;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  std::string_view digits = text.substr(0, end);
  // `from_chars` accepts a leading '-' but not a '+'. "+3 rows" is cut to "+3" and read as 3; "-1"
  // parses and is then turned into 0.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  long long number = 0;
  const auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // No digits at all, or a number too large for `long long`, ends here as 0 as well.
  if (error != std::errc() || ptr != digits.data() + digits.size() || number <= 0) return 0;
  return static_cast<std::uint64_t>(number);
}

std::optional<ast::Table> list_table_as_table(const ast::Admonition& admonition) {
  if (admonition.kind != "list-table" || admonition.children.size() != 1) return std::nullopt;
  const auto* rows = std::get_if<ast::List>(&admonition.children[0].as_variant());
  if (!rows) return std::nullopt;
  for (const ast::ListItem& item : rows->items) {
    if (item.children.empty() ||
        !std::holds_alternative<ast::List>(item.children[0].as_variant())) {
      return std::nullopt;
    }
  }
  const std::uint64_t header_rows = list_table_count(attr_value(admonition.attrs, "header-rows"));
  const std::uint64_t header_cols = list_table_count(attr_value(admonition.attrs, "header-cols"));
  std::vector<std::string> aligns;
  if (const std::string* value = attr_value(admonition.attrs, "aligns"))
    aligns = split_aligns(*value);

  ast::Table table;
  for (std::size_t r = 0; r < rows->items.size(); ++r) {
    std::vector<CollectedCell> cells;
    for (const ast::BlockNode& block : rows->items[r].children) {
      if (const auto* list = std::get_if<ast::List>(&block.as_variant())) {
        for (const ast::ListItem& cell_item : list->items) {
          cells.push_back({&cell_item, cell_item.children});
        }
      } else if (!cells.empty()) {
        cells.back().blocks.push_back(block);
      }
    }
    // Only the presence of "header-row" on the first cell counts; its value is not read.
    const bool header_row =
        r < header_rows || (!cells.empty() && attr_value(cells[0].item->attrs, "header-row"));
    ast::TableRow row;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      CollectedCell& cell = cells[c];
      ast::TableCell out;
      // A span cell still uses up its column index, so the cells after it keep their own entries
      // in `aligns`.
      if (std::optional<ast::CellSpan> span = span_marker(cell)) {
        out.span = span;
        row.cells.push_back(std::move(out));
        continue;
      }
      std::optional<ast::TableAlign> align;
      if (const std::string* own = attr_value(cell.item->attrs, "align")) align = parse_align(*own);
      // The column's alignment also applies when the cell's own value was not recognised.
      if (!align && c < aligns.size()) align = parse_align(aligns[c]);
      out.align = align;
      out.header = header_row || c < header_cols || attr_value(cell.item->attrs, "header");
      // A lone paragraph gives up its inline content directly; other content stays as blocks, and
      // an empty cell gets neither.
      if (cell.blocks.size() == 1 &&
          std::holds_alternative<ast::Paragraph>(cell.blocks[0].as_variant())) {
        out.children = std::get<ast::Paragraph>(cell.blocks[0].as_variant()).children;
      } else if (!cell.blocks.empty()) {
        out.blocks = std::move(cell.blocks);
      }
      row.cells.push_back(std::move(out));
    }
    table.rows.push_back(std::move(row));
  }
  if (admonition.title && !admonition.title->empty()) table.caption = *admonition.title;
  return table;
}

}  // namespace tovel::render_markdown
