#include "render/tovel/table.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "model/table_source_metadata.h"
#include "model/table_width.h"
#include "common/cell_flatten.h"
#include "render/tovel/attrs.h"
#include "render/tovel/blocks.h"
#include "render/tovel/context.h"
#include "render/tovel/errors.h"
#include "render/tovel/inlines.h"
#include "render/tovel/line_guards.h"
#include "render/tovel/session.h"

namespace tovel::render_tovel {

namespace {

// The largest separator row or continuation grid the writer builds. An authored table never
// comes near it (its source held every dash and cell); only a tree built elsewhere does.
constexpr uint64_t kTableAllocationCap = uint64_t{1} << 24;

template <class T>
class [[nodiscard]] CellFieldRestore {
 public:
  CellFieldRestore(T& field, T value)
      : field_(field), saved_(std::exchange(field, std::move(value))) {}
  ~CellFieldRestore() { field_ = std::move(saved_); }
  CellFieldRestore(const CellFieldRestore&) = delete;
  CellFieldRestore& operator=(const CellFieldRestore&) = delete;

 private:
  T& field_;
  T saved_;
};

std::string_view align_word(const std::optional<ast::TableAlign>& align) {
  if (!align) return "";
  switch (*align) {
    case ast::TableAlign::Left:
      return "left";
    case ast::TableAlign::Right:
      return "right";
    case ast::TableAlign::Center:
      return "center";
  }
  return "";
}

std::string_view valign_word(const std::optional<ast::TableVerticalAlign>& valign) {
  if (!valign) return "";
  switch (*valign) {
    case ast::TableVerticalAlign::Top:
      return "top";
    case ast::TableVerticalAlign::Middle:
      return "middle";
    case ast::TableVerticalAlign::Bottom:
      return "bottom";
  }
  return "";
}

char align_mark(ast::TableAlign align) {
  switch (align) {
    case ast::TableAlign::Left:
      return '<';
    case ast::TableAlign::Right:
      return '>';
    case ast::TableAlign::Center:
      return '~';
  }
  return '<';
}

char valign_mark(ast::TableVerticalAlign valign) {
  switch (valign) {
    case ast::TableVerticalAlign::Top:
      return '^';
    case ast::TableVerticalAlign::Middle:
      return '~';
    case ast::TableVerticalAlign::Bottom:
      return 'v';
  }
  return '^';
}

bool is_hard_break(const ast::InlineNode& node) {
  return std::holds_alternative<ast::HardBreak>(node);
}

bool is_break(const ast::InlineNode& node) {
  return std::holds_alternative<ast::SoftBreak>(node) ||
         std::holds_alternative<ast::HardBreak>(node);
}

// Whether any block at any depth of a cell's blocks is a thematic break, which a cell line
// cannot hold. Walked with an explicit stack: cell blocks may nest as deep as the tree.
bool holds_thematic_break(const ast::BlockList& blocks) {
  std::vector<const ast::BlockNode*> stack;
  for (const ast::BlockNode& block : blocks) stack.push_back(&block);
  auto push_all = [&](const ast::BlockList& list) {
    for (const ast::BlockNode& block : list) stack.push_back(&block);
  };
  while (!stack.empty()) {
    const ast::BlockNode* block = stack.back();
    stack.pop_back();
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, ast::List>) {
            for (const ast::ListItem& item : node.items) push_all(item.children);
          } else if constexpr (std::is_same_v<T, ast::BlockQuote> ||
                               std::is_same_v<T, ast::Admonition> ||
                               std::is_same_v<T, ast::Directive> || std::is_same_v<T, ast::Div> ||
                               std::is_same_v<T, ast::Section> ||
                               std::is_same_v<T, ast::LineBlock> ||
                               std::is_same_v<T, ast::FigureGroup> ||
                               std::is_same_v<T, ast::ExtensionContainer>) {
            push_all(node.children);
          } else if constexpr (std::is_same_v<T, ast::Table>) {
            for (const ast::TableRow& row : node.rows) {
              for (const ast::TableCell& cell : row.cells) {
                if (cell.blocks) push_all(*cell.blocks);
              }
            }
          } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
            for (const ast::DefinitionItem& item : node.items) {
              for (const ast::DefinitionDef& def : item.definitions) push_all(def.children);
            }
          } else if constexpr (std::is_same_v<T, ast::Figure>) {
            if (const auto* quote = std::get_if<ast::BlockQuote>(&*node.target))
              push_all(quote->children);
            if (const auto* table = std::get_if<ast::Table>(&*node.target)) {
              for (const ast::TableRow& row : table->rows) {
                for (const ast::TableCell& cell : row.cells) {
                  if (cell.blocks) push_all(*cell.blocks);
                }
              }
            }
          } else if constexpr (std::is_same_v<T, ast::BlockExtension>) {
            stack.push_back(node.fallback.get());
          }
        },
        block->as_variant());
    if (std::holds_alternative<ast::ThematicBreak>(*block)) return true;
  }
  return false;
}

// Reads "row,line,col" of a sentinel; none when malformed.
std::optional<std::array<uint64_t, 3>> read_sentinel_numbers(std::string_view text) {
  std::array<uint64_t, 3> numbers{};
  std::size_t k = 0;
  for (std::size_t n = 0; n < 3; ++n) {
    std::size_t end = n < 2 ? text.find(',', k) : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view piece = text.substr(k, end - k);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), numbers[n]);
    if (ec != std::errc() || ptr != piece.data() + piece.size()) return std::nullopt;
    k = end + 1;
  }
  return numbers;
}

struct ContinuationEntry {
  std::string text = " ";
  bool occupied = false;
};
using ContinuationGrid = std::vector<std::vector<ContinuationEntry>>;  // [line][cell]

// Resolves the cell-wrap markers of one cell text into its row entry and continuation
// entries. `written` is the number of markers the writer put into this cell: a cell without
// any keeps its text as it is, and one holding the opener more often than that also holds it
// in its own text, which the write then sets right with another opener.
std::string resolve_cell_wraps(RenderSession& session, std::string cell_text, uint64_t written,
                              bool span_marker, std::size_t r, std::size_t c,
                              std::vector<ContinuationGrid>& grids) {
  if (written == 0) return cell_text;
  const std::string& opener = session.cell_wrap_opener;
  const std::size_t first = cell_text.find(opener);
  if (first == std::string::npos) return cell_text;
  if (count_occurrences(cell_text, opener) > written) {
    if (opener == kFirstCellWrapOpener) {
      session.cell_wrap_collided = true;
    } else {
      record_unspellable("table_row", "a cell_wrap sentinel occurs in the cell's own text");
    }
    return cell_text;
  }
  std::string entry = cell_text.substr(0, first);
  if (!span_marker) entry += ' ';
  const bool ends_with_space = !cell_text.empty() && cell_text.back() == ' ';
  std::size_t at = first;
  while (at != std::string::npos) {
    const std::size_t close = cell_text.find('\x03', at + opener.size());
    if (close == std::string::npos) {
      record_unspellable("table_row", "cell_wrap sentinel is not closed");
      return cell_text;
    }
    const std::optional<std::array<uint64_t, 3>> numbers = read_sentinel_numbers(
        std::string_view(cell_text).substr(at + opener.size(), close - at - opener.size()));
    if (!numbers) {
      record_unspellable("table_row", "cell_wrap sentinel is malformed");
      return cell_text;
    }
    const std::size_t next = cell_text.find(opener, close + 1);
    std::string segment = cell_text.substr(
        close + 1, next == std::string::npos ? std::string::npos : next - close - 1);
    if (next == std::string::npos && ends_with_space && !segment.empty() && segment.back() == ' ') {
      segment.pop_back();
    }
    const auto [a, l, b] = *numbers;
    const bool fits =
        l != 0 && a <= std::numeric_limits<uint64_t>::max() - r && r + a < grids.size() &&
        l - 1 < grids[r + a].size() && c < grids[r + a][l - 1].size() &&
        b <= std::numeric_limits<uint64_t>::max() - c && c + b < grids[r + a][l - 1].size();
    if (!fits) {
      record_unspellable("table_row", "cell_wrap points outside its continuation row");
      return cell_text;
    }
    ContinuationEntry& target = grids[r + a][l - 1][c + b];
    std::string text = segment.empty() ? " " : " " + segment + " ";
    // A row-span cell's continuation text reaches the grid twice: from the cell the span
    // starts at (with its row offset) and from the span marker of the later row. The same
    // text is one entry.
    if (target.occupied && target.text != text) {
      record_unspellable("table_row", "cell_wrap continuation cell is occupied or out of bounds");
      return cell_text;
    }
    target.occupied = true;
    target.text = std::move(text);
    at = next;
  }
  return entry;
}

}  // namespace

std::optional<std::string> caption_row(RenderSession& session, const ast::InlineList& caption,
                                       TovelContext& context) {
  std::string written;
  {
    CellFieldRestore in_caption(context.in_caption, true);
    written = render_inlines_with_caption(session, caption, context, false);
  }
  if (written.find_first_not_of(" \t\n\r") == std::string::npos) return std::nullopt;
  return "^ " + written;
}

namespace {

// The separator row under the first row: none, the authored dash widths, or the plain form
// that a header row needs when its cells are not all merged into the first.
enum class Separator : uint8_t { None, Widths, Plain };

// The table's separator; nothing where the tree has no spelling (recorded).
std::optional<Separator> choose_separator(const ast::Table& table, bool has_widths) {
  if (table.rows.empty()) {
    if (has_widths) {
      record_unspellable("table", "a separator row needs a preceding table row");
      return std::nullopt;
    }
    return Separator::None;
  }
  const ast::TableRow& first_row = table.rows.front();
  const bool header_first = !first_row.cells.empty() &&
                            std::all_of(first_row.cells.begin(), first_row.cells.end(),
                                        [](const ast::TableCell& cell) { return cell.header; });
  if (has_widths) {
    if (!header_first) {
      record_unspellable("table", "field separatorWidths needs a header row");
      return std::nullopt;
    }
    return Separator::Widths;
  }
  if (!header_first) return Separator::None;
  const auto& cells = first_row.cells;
  std::size_t s = 0;
  while (s < cells.size() && !cells[s].span) ++s;
  if (s == cells.size()) return Separator::None;
  bool all_colspan = true;
  for (std::size_t k = s; k < cells.size(); ++k) {
    all_colspan = all_colspan && cells[k].span == ast::CellSpan::Col;
  }
  return (s == 0 || !all_colspan) ? Separator::Plain : Separator::None;
}

// Each row's continuation grid, bounded before anything is built; false where a grid would
// pass the cap (recorded).
bool make_continuation_grids(const ast::Table& table, std::vector<ContinuationGrid>& grids) {
  grids.resize(table.rows.size());
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const ast::TableRow& row = table.rows[r];
    const uint64_t count = row.continuation_lines.value_or(0);
    const uint64_t width = std::max<uint64_t>(row.cells.size(), 1);
    if (count > kTableAllocationCap / width) {
      record_unspellable("table_row", "continuation lines exceed source allocation capacity");
      return false;
    }
    grids[r].assign(count, std::vector<ContinuationEntry>(row.cells.size()));
  }
  return true;
}

// Where a cell stands, for the marks its text opens with.
struct CellPlace {
  std::size_t row = 0;
  std::size_t column = 0;
  Separator separator = Separator::None;
  std::size_t width_count = 0;  // the authored separator widths
};

// The text of a merge marker that carries attributes or continuation text.
std::string merge_cell_text(RenderSession& session, const ast::TableRow& row,
                            const ast::TableCell& cell, const std::string& attrs,
                            TovelContext& context) {
  std::string cell_text;
  cell_text.reserve(attrs.size() + 3);
  cell_text += attrs;
  cell_text += cell.span == ast::CellSpan::Row ? " ^ " : " < ";
  if (row.continuation_lines.value_or(0) != 0 && !cell.children.empty()) {
    if (!std::holds_alternative<ast::CellWrap>(cell.children.front())) {
      cell_text += session.cell_wrap_marker(0, 1, 0);
    }
    CellFieldRestore depth(context.table_cell_depth, context.table_cell_depth + 1);
    cell_text += render_inlines_with_caption(session, cell.children, context, false);
  }
  return cell_text;
}

// The text of a cell with content: its marks (header, alignment, attributes), then its
// inlines, or its blocks flattened, on one line.
std::string content_cell_text(RenderSession& session, const ast::TableCell& cell,
                              const CellPlace& place, const std::string& attrs,
                              TovelContext& context) {
  // The marks: a header mark outside a separated first row, an alignment the separator does
  // not give, a vertical alignment, the attributes.
  std::string prefix;
  const bool in_separated_first_row = place.row == 0 && place.separator != Separator::None;
  if (cell.header && !in_separated_first_row) prefix += '=';
  const bool align_from_separator =
      place.row == 0 && place.separator == Separator::Widths && place.column < place.width_count;
  const bool writes_align = cell.align && !align_from_separator;
  if (writes_align) prefix += align_mark(*cell.align);
  if (!writes_align && cell.valign) prefix += '?';
  if (cell.valign) prefix += valign_mark(*cell.valign);
  prefix += attrs;

  // Only one break can end a cell: the reader trims the blanks a second one would leave
  // before the backslash.
  const bool ends_with_hard_break =
      !cell.blocks && !cell.children.empty() && is_hard_break(cell.children.back());
  if (ends_with_hard_break && cell.children.size() > 1 &&
      is_break(cell.children[cell.children.size() - 2])) {
    record_unspellable("hard_break", "a hard break after a break ends no table cell");
  }
  std::string content;
  {
    CellFieldRestore depth(context.table_cell_depth, context.table_cell_depth + 1);
    if (cell.blocks) {
      if (holds_thematic_break(*cell.blocks)) {
        record_unspellable("thematic_break",
                           "a thematic break has no inline spelling in a table cell");
      }
      const ast::InlineList flat =
          common::flatten_cell_block_inlines_with(*cell.blocks, common::HardBreaks::Flatten);
      content = render_inlines_with_caption(session, flat, context, false);
    } else if (ends_with_hard_break) {
      // A hard break that ends the cell is written as the cell's last character, a backslash
      // (the reader takes one there as a hard break, keeping the blanks before it); the rest
      // of the content is written as a cell without it.
      ast::InlineList trimmed = cell.children;
      trimmed.pop_back();
      if (std::any_of(trimmed.begin(), trimmed.end(), is_hard_break)) {
        trim_break_layout(trimmed);
      }
      content = render_inlines_with_caption(session, trimmed, context, false);
    } else if (holds_hard_break(cell.children)) {
      ast::InlineList trimmed = cell.children;
      const bool changed = trim_break_layout(trimmed);
      content = render_inlines_with_caption(session, changed ? trimmed : cell.children, context,
                                            false);
    } else {
      content = render_inlines_with_caption(session, cell.children, context, false);
    }
  }
  // A row is one line.
  for (char& ch : content) {
    if (ch == '\n' || ch == '\r') ch = ' ';
  }
  // The breaks at the edges of the inlines leave no text in the cell.
  if (!cell.blocks) {
    std::span<const ast::InlineNode> children(cell.children.data(), cell.children.size());
    if (ends_with_hard_break) children = children.first(children.size() - 1);
    std::size_t k = 0;
    while (k < children.size() && is_break(children[k])) ++k;
    if (k == children.size()) {
      content.clear();
    } else {
      std::size_t m = 0;
      while (m < children.size() && is_break(children[children.size() - 1 - m])) ++m;
      if (k + m <= content.size()) content = content.substr(k, content.size() - k - m);
    }
  }
  if (ends_with_hard_break) content += '\\';
  return content.empty() ? prefix + " " : prefix + " " + content + " ";
}

// Writes the separator row of authored dash widths after the first row, its colons from the
// first row's alignments; false where the row would pass the cap (recorded, nothing written).
template <class LineStart>
bool write_widths_separator(const std::vector<uint64_t>& widths, const ast::TableRow& row,
                            const LineStart& line_start) {
  uint64_t total = 2;
  bool overflow = false;
  for (std::size_t k = 0; k < widths.size() && !overflow; ++k) {
    const uint64_t dashes = std::max<uint64_t>(widths[k], 1);
    const uint64_t extra = 2 + (k != 0 ? 1 : 0);
    overflow = dashes > kTableAllocationCap || total > kTableAllocationCap - dashes - extra;
    total += dashes + extra;
  }
  if (overflow) {
    record_unspellable("table", "separator row exceeds source allocation capacity");
    return false;
  }
  std::string& sep = line_start();
  sep.reserve(sep.size() + total);
  sep += '|';
  for (std::size_t k = 0; k < widths.size(); ++k) {
    if (k != 0) sep += '|';
    const ast::TableCell* head = k < row.cells.size() ? &row.cells[k] : nullptr;
    const bool left = head && (head->align == ast::TableAlign::Left ||
                               head->align == ast::TableAlign::Center);
    const bool right = head && (head->align == ast::TableAlign::Right ||
                                head->align == ast::TableAlign::Center);
    if (left) sep += ':';
    sep.append(std::max<uint64_t>(widths[k], 1), '-');
    if (right) sep += ':';
  }
  sep += '|';
  return true;
}

}  // namespace

std::string render_table(RenderSession& session, const ast::Table& table, TovelContext& context) {
  const bool has_widths = table.separator_widths && !table.separator_widths->empty();
  // The table's lines, one after another as they are made.
  std::string out;
  bool first_line = true;
  const auto line_start = [&]() -> std::string& {
    if (!first_line) out += '\n';
    first_line = false;
    return out;
  };
  const std::optional<Separator> separator = choose_separator(table, has_widths);
  if (!separator) return "";
  std::vector<ContinuationGrid> grids;
  if (!make_continuation_grids(table, grids)) return "";

  const std::size_t width_count = has_widths ? table.separator_widths->size() : 0;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    // The row's line: its cells between pipes, then the row's attributes.
    const ast::TableRow& row = table.rows[r];
    std::string& line = line_start();
    line += '|';
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
      const ast::TableCell& cell = row.cells[c];
      context.cell_follows = c + 1 < row.cells.size();
      if (cell.blocks && !cell.children.empty()) {
        record_unspellable("table_cell", "a cell cannot carry both inline children and blocks");
      }
      if (cell.span && !cell.attrs && row.continuation_lines.value_or(0) == 0) {
        // The common merge marker: no attributes and no continuation text to resolve.
        if (c != 0) line += '|';
        line += cell.span == ast::CellSpan::Row ? " ^ " : " < ";
        continue;
      }
      const uint64_t wraps_before = session.cell_wraps_written;
      const std::string attrs = render_block_attrs(cell.attrs);
      std::string cell_text =
          cell.span ? merge_cell_text(session, row, cell, attrs, context)
                    : content_cell_text(session, cell, {r, c, *separator, width_count}, attrs,
                                        context);
      if (c != 0) line += '|';
      line += resolve_cell_wraps(session, std::move(cell_text),
                                 session.cell_wraps_written - wraps_before, cell.span.has_value(),
                                 r, c, grids);
    }
    if (row.cells.empty()) {
      record_unspellable("table_row", "a table row with no cells has no Tovel source spelling");
    }
    line += '|';
    line += render_block_attrs(row.attrs);
    context.cell_follows = false;
    // The row's continuation lines.
    for (const std::vector<ContinuationEntry>& continuation : grids[r]) {
      std::string& more = line_start();
      more += '+';
      for (std::size_t k = 0; k < continuation.size(); ++k) {
        if (k != 0) more += '|';
        more += continuation[k].text;
      }
      more += '|';
    }
    // The separator row under the first row.
    if (r == 0 && *separator == Separator::Widths) {
      if (!write_widths_separator(*table.separator_widths, row, line_start)) return "";
    } else if (r == 0 && *separator == Separator::Plain) {
      std::string& sep = line_start();
      sep += '|';
      for (std::size_t k = 0; k < row.cells.size(); ++k) {
        if (k != 0) sep += '|';
        sep += "---";
      }
      sep += '|';
    }
  }
  if (table.caption) {
    if (std::optional<std::string> caption = caption_row(session, *table.caption, context)) {
      line_start() += *caption;
    }
  }
  return out;
}

std::string render_table_block(RenderSession& session, const ast::Table& table,
                               TovelContext& context) {
  std::optional<ast::Attrs> attrs = table.attrs.to_optional();
  if (attrs && attrs->order.empty()) {
    if (attrs->id) attrs->order.push_back(ast::AttrSlot::id());
    if (!attrs->classes.empty()) attrs->order.push_back(ast::AttrSlot::class_());
    for (const auto& [key, value] : attrs->key_values)
      attrs->order.push_back(ast::AttrSlot::key(key));
  }
  if (!table.columns.empty()) {
    if (!attrs) attrs.emplace();
    std::string aligns, valigns, widths;
    for (std::size_t k = 0; k < table.columns.size(); ++k) {
      const ast::TableColumn& column = table.columns[k];
      if (k != 0) {
        aligns += ',';
        valigns += ',';
        widths += ',';
      }
      aligns += align_word(column.align);
      valigns += valign_word(column.valign);
      if (column.width) widths += table_width::percentage(*column.width);
    }
    const std::pair<std::string_view, const std::string*> column_keys[] = {
        {"aligns", &aligns}, {"valigns", &valigns}, {"widths", &widths}};
    for (const auto& [key, value] : column_keys) {
      if (value->find_first_not_of(',') == std::string::npos) continue;
      const std::string name(key);
      if (attrs->key_values.contains(name)) continue;
      attrs->key_values[name] = *value;
      attrs->order.push_back(ast::AttrSlot::key(name));
    }
  }
  if (table.row_groups) {
    if (!attrs) attrs.emplace();
    table_source_metadata::add_row_groups(*attrs, *table.row_groups);
  }
  const std::string text = render_table(session, table, context);
  return with_block_attrs(ast::OptAttrs(attrs), text);
}

}  // namespace tovel::render_tovel
