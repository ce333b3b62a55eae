#include "extension/list_table.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <span>
#include <system_error>
#include <utility>
#include <variant>

#include "base/chars.h"
#include "base/panic.h"
#include "base/unicode.h"
#include "model/table_spans.h"
#include "common/escape.h"
#include "extension/walk_filters.h"
#include "model/walk.h"
#include "render/html/extension_services.h"

namespace tovel::extension {
namespace list_table {
namespace {

// The table options: read from the container, never written on the `table` element.
constexpr std::array<std::string_view, 6> kTableOptionKeys = {
    "aligns", "widths", "valigns", "header-rows", "header-cols", "footer-rows"};
// The cell settings (and the spans the writer computes itself): never written on a cell, in
// any ASCII case.
constexpr std::array<std::string_view, 6> kCellSettingKeys = {"align",   "header",  "valign",
                                                              "rowspan", "colspan", "header-row"};

bool has_attrs(const ast::OptAttrs& attrs) { return attrs && !attrs->empty(); }

// The value of `key` (exact name), or null.
const std::string* value_of(const ast::OptAttrs& attrs, std::string_view key) {
  if (!attrs) return nullptr;
  const auto found = attrs->key_values.find(std::string(key));
  return found == attrs->key_values.end() ? nullptr : &found->second;
}

// A bare flag: the key is present with the empty value.
bool has_flag(const ast::OptAttrs& attrs, std::string_view key) {
  const std::string* value = value_of(attrs, key);
  return value != nullptr && value->empty();
}

std::optional<ast::TableAlign> align_word(std::string_view word) {
  if (word == "left") return ast::TableAlign::Left;
  if (word == "right") return ast::TableAlign::Right;
  if (word == "center") return ast::TableAlign::Center;
  return std::nullopt;
}

std::optional<ast::TableVerticalAlign> valign_word(std::string_view word) {
  if (word == "top") return ast::TableVerticalAlign::Top;
  if (word == "middle") return ast::TableVerticalAlign::Middle;
  if (word == "bottom") return ast::TableVerticalAlign::Bottom;
  return std::nullopt;
}

std::string_view align_name(ast::TableAlign align) {
  switch (align) {
    case ast::TableAlign::Left:
      return "left";
    case ast::TableAlign::Right:
      return "right";
    case ast::TableAlign::Center:
      return "center";
  }
  return "";
}

std::string_view valign_name(ast::TableVerticalAlign valign) {
  switch (valign) {
    case ast::TableVerticalAlign::Top:
      return "top";
    case ast::TableVerticalAlign::Middle:
      return "middle";
    case ast::TableVerticalAlign::Bottom:
      return "bottom";
  }
  return "";
}

// The pieces of a comma-separated option, untrimmed; none without the key.
std::vector<std::string_view> option_pieces(const ast::OptAttrs& attrs, std::string_view key) {
  std::vector<std::string_view> pieces;
  const std::string* value = value_of(attrs, key);
  if (value == nullptr) return pieces;
  std::string_view rest = *value;
  while (true) {
    const std::size_t comma = rest.find(',');
    pieces.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return pieces;
}

// A column width in percent: a plain floating-point number (an optional sign, digits, an
// optional fraction and exponent; no spaces, no "%") in (0, 100].
std::optional<double> width_percent(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Not-a-number fails both comparisons.
  if (!(value > 0) || !(value <= 100)) return std::nullopt;
  return value;
}

// The shortest decimal text that reads back as `value`, without exponent: 25 gives "25", 12.5
// gives "12.5".
std::string shortest_decimal(double value) {
  // A fixed-notation double in (0, 100] needs at most about 330 characters (the smallest
  // subnormal); the buffer leaves room to spare.
  std::array<char, 512> buffer;
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (error != std::errc()) panic("list table column width does not fit its buffer");
  return std::string(buffer.data(), end);
}

void trim_trailing_line_feeds(std::string& text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
}

// ---- Rewriting list-table containers into carriers.

// Replaces every renderable list-table admonition in `blocks` and below by its carrier. The
// walk enters the blocks of list items, quotes, admonitions, directives, divisions,
// definitions and extension containers, and nothing else. A container's own list tables are
// rewritten before the container is judged: candidates are gathered parent before child and
// replaced in reverse, so each replacement moves children that are already final, and no
// replacement touches a node gathered before it.
void rewrite_blocks(ast::BlockList& blocks) {
  std::vector<ast::BlockNode*> candidates;
  walk::MutableTreeWalk walk(blocks, {.filter = &kContainedBlocks});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    if (event->step != walk::Step::Enter) continue;
    if (auto* admonition = event->block_as<ast::Admonition>();
        admonition && admonition->kind == "list-table") {
      candidates.push_back(event->block());
    }
  }
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    ast::Admonition& admonition = std::get<ast::Admonition>(**it);
    if (!is_renderable(admonition)) continue;
    ast::ExtensionContainer carrier;
    carrier.kind = std::string(kGenerator);
    carrier.children = std::move(admonition.children);
    carrier.attrs = std::move(admonition.attrs);
    carrier.title = std::move(admonition.title);
    carrier.label = std::move(admonition.label);
    **it = std::move(carrier);
  }
}

// ---- The reservation tree of placement.

// Per column, the first row at which it is free again (0 when never reserved), as a segment
// tree whose nodes keep the minimum and maximum of their range. Node 1 is the root over
// [0, capacity); node n has the children 2n and 2n + 1, the left one over [lo, mid).
class ColumnReservations {
 public:
  explicit ColumnReservations(std::uint64_t capacity) : capacity_(capacity) {}

  bool built() const noexcept { return !nodes_.empty(); }
  void build() { nodes_.assign(4 * capacity_, Range{}); }

  // True when some column is reserved past `row`.
  bool reserved_beyond(std::uint64_t row) const noexcept { return built() && nodes_[1].max > row; }

  // Reserves `column` until `row` (a column keeps the later of two reservations).
  void set(std::uint64_t column, std::uint64_t row) {
    if (column >= capacity_) panic("list table column past its reservations");
    set_at(1, 0, capacity_, column, row);
  }

  // The leftmost column at or after `first` that is free at `row`; the capacity when none is.
  std::uint64_t find_free(std::uint64_t first, std::uint64_t row) const {
    return find_free_at(1, 0, capacity_, first, row);
  }

  // The rightmost column reserved past `row`; only asked when `reserved_beyond(row)`.
  std::uint64_t rightmost_beyond(std::uint64_t row) const {
    std::size_t node = 1;
    std::uint64_t lo = 0;
    std::uint64_t hi = capacity_;
    while (hi - lo > 1) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      if (at(2 * node + 1).max > row) {
        node = 2 * node + 1;
        lo = mid;
      } else {
        node = 2 * node;
        hi = mid;
      }
    }
    return lo;
  }

 private:
  struct Range {
    std::uint64_t min = 0;
    std::uint64_t max = 0;
  };

  const Range& at(std::size_t node) const {
    if (node >= nodes_.size()) panic("list table reservation node past its tree");
    return nodes_[node];
  }
  Range& at(std::size_t node) {
    if (node >= nodes_.size()) panic("list table reservation node past its tree");
    return nodes_[node];
  }

  void set_at(std::size_t node, std::uint64_t lo, std::uint64_t hi, std::uint64_t column,
              std::uint64_t row) {
    if (hi - lo == 1) {
      Range& leaf = at(node);
      leaf.min = leaf.max = std::max(leaf.max, row);
      return;
    }
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (column < mid) {
      set_at(2 * node, lo, mid, column, row);
    } else {
      set_at(2 * node + 1, mid, hi, column, row);
    }
    const Range& left = at(2 * node);
    const Range& right = at(2 * node + 1);
    Range& here = at(node);
    here.min = std::min(left.min, right.min);
    here.max = std::max(left.max, right.max);
  }

  std::uint64_t find_free_at(std::size_t node, std::uint64_t lo, std::uint64_t hi,
                             std::uint64_t first, std::uint64_t row) const {
    if (first >= hi) return capacity_;
    const Range& here = at(node);
    if (row < here.min) return capacity_;
    if (row >= here.max) return std::max(lo, first);
    const std::uint64_t mid = lo + (hi - lo) / 2;
    const std::uint64_t left = find_free_at(2 * node, lo, mid, first, row);
    if (left < capacity_) return left;
    return find_free_at(2 * node + 1, mid, hi, first, row);
  }

  std::uint64_t capacity_;
  std::vector<Range> nodes_;
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// ---- Writing.

// The model of one carrier, worked out whole before any row is written.
struct TableModel {
  std::vector<std::vector<const ast::ListItem*>> rows;
  std::vector<bool> header_rows;
  std::uint64_t head_rows = 0;    // H
  std::uint64_t header_cols = 0;  // C
  std::vector<ColumnSpec> columns;
  GridRows grid;
  PlacementResult placement;
  // Row index ranges [first, end) of the head, the body groups and the foot.
  std::size_t head_end = 0;
  std::vector<std::pair<std::size_t, std::size_t>> bodies;
  std::size_t body_end = 0;
  std::vector<std::size_t> group_of_row;
};

TableModel build_model(const ast::List& list, const ast::OptAttrs& attrs) {
  TableModel model;
  model.rows.reserve(list.items.size());
  for (const ast::ListItem& item : list.items) model.rows.push_back(row_cells(item));
  const std::size_t n = model.rows.size();
  model.head_rows = attr_count(attrs, "header-rows");
  model.header_cols = attr_count(attrs, "header-cols");
  const std::uint64_t footer_rows = attr_count(attrs, "footer-rows");
  model.columns = list_table_columns(attrs);

  model.header_rows.resize(n);
  for (std::size_t r = 0; r < n; ++r) {
    model.header_rows[r] = r < model.head_rows || (!model.rows[r].empty() &&
                                                   has_flag(model.rows[r][0]->attrs, "header-row"));
  }

  model.head_end = static_cast<std::size_t>(std::min<std::uint64_t>(model.head_rows, n));
  const std::uint64_t after_head = model.head_rows >= n ? 0 : n - model.head_rows;
  model.body_end = n - static_cast<std::size_t>(std::min(footer_rows, after_head));

  // Group numbers: 0 for the head, 1, 2, ... for the body groups, one more for the foot. A body
  // group is a run of header rows followed by other rows.
  model.group_of_row.assign(n, 0);
  for (std::size_t r = model.head_end; r < model.body_end; ++r) {
    if (r == model.head_end || (model.header_rows[r] && !model.header_rows[r - 1])) {
      model.bodies.emplace_back(r, r);
    }
    model.bodies.back().second = r + 1;
    model.group_of_row[r] = model.bodies.size();
  }
  for (std::size_t r = model.body_end; r < n; ++r) model.group_of_row[r] = model.bodies.size() + 1;

  model.grid = resolve_spans(model.rows);
  model.placement = place_cells(model.grid);
  return model;
}

// True when an uncovered cell's row span ends in another group than the one it starts in.
bool spans_cross_groups(const TableModel& model) {
  const std::size_t n = model.grid.size();
  for (std::size_t r = 0; r < n; ++r) {
    for (const GridEntry& entry : model.grid[r]) {
      if (entry.covered || entry.rowspan <= 1) continue;
      const std::uint64_t last = std::min<std::uint64_t>(r + (entry.rowspan - 1), n - 1);
      if (model.group_of_row[last] != model.group_of_row[r]) return true;
    }
  }
  return false;
}

bool has_scope_key(const ast::OptAttrs& attrs) {
  if (!attrs) return false;
  return std::any_of(attrs->key_values.begin(), attrs->key_values.end(), [](const auto& entry) {
    return parse::ascii_lowered_equals(entry.first, "scope");
  });
}

// The table element's attributes: the author's, without the table options (exact names).
std::string table_attrs(const ast::OptAttrs& attrs) {
  if (!attrs) return {};
  const auto is_option = [](std::string_view key) {
    return std::find(kTableOptionKeys.begin(), kTableOptionKeys.end(), key) !=
           kTableOptionKeys.end();
  };
  ast::Attrs copy = *attrs;
  std::erase_if(copy.key_values, [&](const auto& entry) { return is_option(entry.first); });
  std::erase_if(copy.order, [&](const ast::AttrSlot& slot) {
    const std::string* key = slot.key_name();
    return key != nullptr && is_option(*key);
  });
  std::string out;
  render::html::write_attrs(out, copy);
  return out;
}

// The content of a written cell.
std::string cell_content(const GridEntry& entry, const RenderContext& context) {
  if (entry.marker) return {};
  const ast::BlockList& children = entry.item->children;
  if (children.size() == 1) {
    const auto* paragraph = std::get_if<ast::Paragraph>(&children.front());
    if (paragraph != nullptr && !has_attrs(paragraph->attrs)) {
      return render::html::render_inlines_at_link_depth(paragraph->children, context.options, 0);
    }
  }
  std::string html = render::html::render_blocks_in_context(children, context, 0);
  trim_trailing_line_feeds(html);
  return html;
}

// One written cell: "<th ...>" or "<td ...>", content, closing tag.
void write_cell(std::string& out, const TableModel& model, const GridEntry& entry,
                std::uint64_t column, bool header_row, const RenderContext& context) {
  const ast::OptAttrs& attrs = entry.item->attrs;
  const bool header = header_row || column < model.header_cols || has_flag(attrs, "header");
  const std::string_view element = header ? "th" : "td";

  std::optional<ast::TableAlign> align;
  if (const std::string* value = value_of(attrs, "align")) {
    align = align_word(*value);
  } else if (column < model.columns.size()) {
    align = model.columns[column].align;
  }
  std::optional<ast::TableVerticalAlign> valign;
  if (const std::string* value = value_of(attrs, "valign")) {
    valign = valign_word(*value);
  } else if (column < model.columns.size()) {
    valign = model.columns[column].valign;
  }
  std::string style;
  if (align) {
    style += "text-align: ";
    style += align_name(*align);
    style += ';';
  }
  if (valign) {
    if (!style.empty()) style += ' ';
    style += "vertical-align: ";
    style += valign_name(*valign);
    style += ';';
  }

  // An element keeps the first of two equal attributes, so the author's style joins the
  // alignment in one attribute instead of following it as a second, ignored one.
  bool style_merged = false;
  if (!style.empty() && attrs) {
    for (const auto& [key, value] : attrs->key_values) {
      if (!parse::ascii_lowered_equals(key, "style")) continue;
      style_merged = true;
      const std::string_view authored = common::sanitize_attr_value(key, value);
      if (!authored.empty()) {
        style += ' ';
        style += authored;
      }
    }
  }

  out += '<';
  out += element;
  if (header && !has_scope_key(attrs)) out += header_row ? " scope=\"col\"" : " scope=\"row\"";
  if (entry.rowspan > 1) {
    out += " rowspan=\"";
    out += std::to_string(entry.rowspan);
    out += '"';
  }
  if (entry.colspan > 1) {
    out += " colspan=\"";
    out += std::to_string(entry.colspan);
    out += '"';
  }
  if (!style.empty()) {
    out += " style=\"";
    common::write_escaped_attr(out, style);
    out += '"';
  }
  std::array<std::string_view, kCellSettingKeys.size() + 1> left_out{};
  std::copy(kCellSettingKeys.begin(), kCellSettingKeys.end(), left_out.begin());
  std::size_t left_out_count = kCellSettingKeys.size();
  if (style_merged) left_out[left_out_count++] = "style";
  out += render::html::render_attrs_without_keys(attrs, std::span(left_out.data(), left_out_count));
  out += '>';
  out += cell_content(entry, context);
  out += "</";
  out += element;
  out += '>';
}

// One row: its written cells, then empty cells up to the table width.
std::string render_row(const TableModel& model, std::size_t row, const RenderContext& context) {
  const bool header_row = model.header_rows[row];
  const std::vector<GridEntry>& entries = model.grid[row];
  const std::vector<Placement>& placements = model.placement.rows[row];
  std::string out = "<tr>";
  std::uint64_t last_end = 0;
  for (std::size_t k = 0; k < entries.size() && k < placements.size(); ++k) {
    const GridEntry& entry = entries[k];
    if (entry.covered || !placements[k].placed) continue;
    const std::uint64_t column = placements[k].column;
    write_cell(out, model, entry, column, header_row, context);
    last_end = saturating_add(column, entry.colspan);
  }
  for (std::uint64_t column = std::max(last_end, model.placement.row_widths[row]);
       column < model.placement.table_width; ++column) {
    if (header_row) {
      out += "<th scope=\"col\"></th>";
    } else if (column < model.header_cols) {
      out += "<th scope=\"row\"></th>";
    } else {
      out += "<td></td>";
    }
  }
  out += "</tr>";
  return out;
}

// "  <{element}>", the rows [first, end) each on its own line, "  </{element}>".
std::string row_group(const TableModel& model, std::string_view element, std::size_t first,
                      std::size_t end, const RenderContext& context) {
  std::string out = "  <";
  out += element;
  out += ">\n";
  for (std::size_t r = first; r < end; ++r) {
    if (r > first) out += '\n';
    out += "    ";
    out += render_row(model, r, context);
  }
  out += "\n  </";
  out += element;
  out += '>';
  return out;
}

}  // namespace

std::uint64_t attr_count(const ast::OptAttrs& attrs, std::string_view key) {
  const std::string* value = value_of(attrs, key);
  if (value == nullptr) return 0;
  std::string_view text = unicode::trim_white_space(*value);
  if (text.empty()) return 1;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    if (!parse::is_ascii_digit(c)) return 0;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) return 0;
  // The count is read as a signed 64-bit number: past its largest value it overflows.
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
  return magnitude;
}

std::vector<const ast::ListItem*> row_cells(const ast::ListItem& row) {
  std::vector<const ast::ListItem*> cells;
  for (const ast::BlockNode& child : row.children) {
    if (const auto* list = std::get_if<ast::List>(&child)) {
      for (const ast::ListItem& item : list->items) cells.push_back(&item);
    }
  }
  return cells;
}

bool is_renderable(const ast::Admonition& admonition) {
  if (admonition.children.size() != 1) return false;
  const auto* list = std::get_if<ast::List>(&admonition.children.front());
  if (list == nullptr || list->items.empty()) return false;
  // The size limits are tested first: they decide alone, and they bound the work of the rest.
  if (list->items.size() > kMaxRows) return false;
  std::size_t cell_count = 0;
  for (const ast::ListItem& row : list->items) {
    const std::vector<const ast::ListItem*> cells = row_cells(row);
    if (cells.empty()) return false;
    cell_count += cells.size();
    if (cell_count > kMaxCells) return false;
    for (std::size_t k = 0; k < cells.size(); ++k) {
      const ast::OptAttrs& attrs = cells[k]->attrs;
      if (!attrs) continue;
      if (const std::string* value = value_of(attrs, "header-row")) {
        if (k > 0 || !value->empty()) return false;
      }
      if (const std::string* value = value_of(attrs, "header"); value && !value->empty()) {
        return false;
      }
      if (const std::string* value = value_of(attrs, "align"); value && !align_word(*value)) {
        return false;
      }
      if (const std::string* value = value_of(attrs, "valign"); value && !valign_word(*value)) {
        return false;
      }
    }
  }
  const TableModel model = build_model(*list, admonition.attrs);
  const std::uint64_t rows = model.grid.size();
  return model.placement.table_width <= kMaxPaddedCells / rows;
}

std::vector<ColumnSpec> list_table_columns(const ast::OptAttrs& attrs) {
  const std::vector<std::string_view> aligns = option_pieces(attrs, "aligns");
  const std::vector<std::string_view> valigns = option_pieces(attrs, "valigns");
  const std::vector<std::string_view> widths = option_pieces(attrs, "widths");
  std::vector<ColumnSpec> columns(std::max({aligns.size(), valigns.size(), widths.size()}));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i < aligns.size()) columns[i].align = align_word(aligns[i]);
    if (i < valigns.size()) columns[i].valign = valign_word(valigns[i]);
    if (i < widths.size()) columns[i].width = width_percent(widths[i]);
  }
  return columns;
}

GridRows resolve_spans(const std::vector<std::vector<const ast::ListItem*>>& rows) {
  // A marker cell: no attributes and one paragraph without attributes holding one text that is
  // "^" or "<" once trimmed.
  const auto marker_of = [](const ast::ListItem& cell) -> std::optional<char> {
    if (has_attrs(cell.attrs) || cell.children.size() != 1) return std::nullopt;
    const auto* paragraph = std::get_if<ast::Paragraph>(&cell.children.front());
    if (paragraph == nullptr || has_attrs(paragraph->attrs) || paragraph->children.size() != 1) {
      return std::nullopt;
    }
    const auto* text = std::get_if<ast::Text>(&paragraph->children.front());
    if (text == nullptr) return std::nullopt;
    const std::string_view trimmed = unicode::trim_white_space(text->value);
    if (trimmed == "^") return '^';
    if (trimmed == "<") return '<';
    return std::nullopt;
  };

  GridRows grid(rows.size());
  std::vector<std::size_t> widths(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    widths[r] = rows[r].size();
    grid[r].resize(rows[r].size());
    for (std::size_t k = 0; k < rows[r].size(); ++k) {
      grid[r][k].item = rows[r][k];
      grid[r][k].marker = marker_of(*rows[r][k]);
    }
  }
  const table_spans::SpanGrid spans = table_spans::resolve_span_grid(
      widths, [&](std::size_t r, std::size_t k) -> table_spans::SpanMarker {
        const std::optional<char> marker = grid[r][k].marker;
        return marker ? table_spans::span_marker_of(static_cast<char32_t>(*marker)) : std::nullopt;
      });
  for (std::size_t r = 0; r < grid.size(); ++r) {
    for (std::size_t k = 0; k < grid[r].size(); ++k) {
      const table_spans::SpanEntry& span = spans[r][k];
      grid[r][k].rowspan = span.row_span;
      grid[r][k].colspan = span.col_span;
      grid[r][k].covered = span.covered;
    }
  }
  return grid;
}

PlacementResult place_cells(const GridRows& grid) {
  PlacementResult result;
  // Capacity: the widest row, plus every column that a span from above can push a row's cells
  // past.
  std::uint64_t widest = 0;
  std::uint64_t spanning = 0;
  for (const std::vector<GridEntry>& row : grid) {
    std::uint64_t width = 0;
    for (const GridEntry& entry : row) {
      if (entry.covered) continue;
      width = saturating_add(width, entry.colspan);
      if (entry.rowspan > 1) spanning = saturating_add(spanning, entry.colspan);
    }
    widest = std::max(widest, width);
  }
  result.capacity = std::max<std::uint64_t>(1, saturating_add(widest, spanning));

  ColumnReservations reservations(result.capacity);
  result.rows.resize(grid.size());
  result.row_widths.resize(grid.size());
  for (std::size_t r = 0; r < grid.size(); ++r) {
    std::uint64_t width = 0;
    if (reservations.reserved_beyond(r)) width = reservations.rightmost_beyond(r) + 1;
    std::uint64_t cursor = 0;
    std::vector<Placement>& placements = result.rows[r];
    placements.resize(grid[r].size());
    for (std::size_t k = 0; k < grid[r].size(); ++k) {
      const GridEntry& entry = grid[r][k];
      if (entry.covered) continue;
      std::uint64_t start = cursor;
      if (reservations.reserved_beyond(r) && cursor < result.capacity) {
        start = reservations.find_free(cursor, r);
      }
      placements[k] = Placement{true, start};
      if (entry.rowspan > 1) {
        if (!reservations.built()) reservations.build();
        const std::uint64_t free_from = saturating_add(r, entry.rowspan);
        for (std::uint64_t c = 0; c < entry.colspan; ++c) {
          reservations.set(saturating_add(start, c), free_from);
        }
      }
      cursor = saturating_add(start, entry.colspan);
      width = std::max(width, cursor);
    }
    result.row_widths[r] = width;
    result.table_width = std::max(result.table_width, width);
  }
  return result;
}

std::string render_table(const ast::ExtensionContainer& carrier, const RenderContext& context) {
  const ast::List* list =
      carrier.children.empty() ? nullptr : std::get_if<ast::List>(&carrier.children.front());
  if (list == nullptr) return "<table>\n</table>";
  const TableModel model = build_model(*list, carrier.attrs);

  std::vector<std::string> parts;
  if (carrier.title) {
    std::string caption =
        render::html::render_inlines_at_link_depth(*carrier.title, context.options, 0);
    if (!unicode::trim_white_space(caption).empty()) {
      parts.push_back("  <caption>" + caption + "</caption>");
    }
  }
  if (std::any_of(model.columns.begin(), model.columns.end(),
                  [](const ColumnSpec& column) { return column.width.has_value(); })) {
    std::string colgroup = "  <colgroup>";
    for (const ColumnSpec& column : model.columns) {
      colgroup += "\n    ";
      if (column.width) {
        colgroup += "<col style=\"width: ";
        colgroup += shortest_decimal(*column.width);
        colgroup += "%;\">";
      } else {
        colgroup += "<col>";
      }
    }
    colgroup += "\n  </colgroup>";
    parts.push_back(std::move(colgroup));
  }

  std::string label;
  if (carrier.label && !carrier.label->empty()) {
    label = "<p class=\"div-label\">";
    label += render::html::render_container_label(*carrier.label, context.options);
    label += "</p>\n";
  }

  const std::size_t n = model.rows.size();
  if (spans_cross_groups(model)) {
    // A row span may not leave its group, so the groups are given up for one body.
    parts.push_back(row_group(model, "tbody", 0, n, context));
  } else {
    if (model.head_rows != 0)
      parts.push_back(row_group(model, "thead", 0, model.head_end, context));
    for (const auto& [first, end] : model.bodies) {
      parts.push_back(row_group(model, "tbody", first, end, context));
    }
    if (model.body_end < n) parts.push_back(row_group(model, "tfoot", model.body_end, n, context));
  }

  std::string out = std::move(label);
  out += "<table";
  out += table_attrs(carrier.attrs);
  out += ">\n";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '\n';
    out += parts[i];
  }
  out += "\n</table>";
  return out;
}

}  // namespace list_table

std::unique_ptr<TovelExtension> new_list_table() { return std::make_unique<ListTable>(); }

ast::Document ListTable::before_render(ast::Document document,
                                       const BeforeRenderContext& context) const {
  if (!context.html) return document;
  list_table::rewrite_blocks(document.children);
  for (auto& [label, blocks] : document.footnotes) list_table::rewrite_blocks(blocks);
  return document;
}

std::optional<std::string> ListTable::render_extension_carrier(
    const ast::ExtensionContainer& carrier, const RenderContext& context) const {
  if (carrier.kind != list_table::kGenerator) return std::nullopt;
  return list_table::render_table(carrier, context);
}

}  // namespace tovel::extension
