/*
 * Builds a table block from the lines at the cursor. parse_table takes a row line, gathers the "+"
 * lines below it and has parse_table_row turn the group into a row plus the raw inputs of its
 * cells; a delimiter line right after the first row only marks that row as header. Rows and inputs
 * grow in step, so the same pair of indices finds a cell in both. Once the last row is read,
 * join_marker_continuations uses the inputs to parse again the cells that take over text from span
 * markers. The caption and the final span resolution come after that.
 */
#include "parse/block/table.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include "parse/scan/attrs.h"
#include "parse/block/captions.h"
#include "parse/scan/lines.h"
#include "parse/block/table_cells.h"
#include "parse/block/table_rows.h"
#include "model/table_spans.h"

namespace tovel::parse {

namespace {

// One continuation line of the row being read.
struct ContinuationLine {
  std::string_view text;
  std::size_t index = 0;  // cursor line
};

// A "+" line that continues the row above: flush, trimmed longer than 2 bytes, "+" first and
// "|" last.
bool is_row_continuation(std::string_view line) {
  if (starts_with_blank(line)) return false;
  const std::string_view t = trim_ascii(line);
  // The size test refuses "+|", which has nothing between its marks; "+a|" with its 3 bytes
  // passes.
  return t.size() > 2 && t.front() == '+' && t.back() == '|';
}

// The inner text of a line that `is_delim_row` accepted.
std::vector<std::string> delim_cells(std::string_view line) {
  std::string_view t = trim_ascii(line);
  // Only one pipe is dropped at each end, so "|--|:-:|" is split as "--|:-:" and the border pipes
  // open no cells of their own.
  if (t.starts_with('|')) t.remove_prefix(1);
  if (t.ends_with('|')) t.remove_suffix(1);
  return split_table_cells(t);
}

ast::Pos one_char_pos(std::uint64_t line, std::uint64_t column_1) {
  ast::Pos pos;
  pos.start_line = line;
  pos.end_line = line;
  pos.start_column = column_1;
  pos.end_column = column_1 + 1;
  return pos;
}

// The two lists run in parallel: inputs[c] holds what row.cells[c] was parsed from, and
// join_marker_continuations depends on that match.
struct BuiltRow {
  ast::TableRow row;
  std::vector<CellInput> inputs;
};

// One row line plus its continuation lines.
BuiltRow parse_table_row(const LineCursor& cursor, std::size_t row_index,
                         std::span<const ContinuationLine> continuations, const Options& options) {
  BuiltRow out;
  const std::string_view line = cursor.lines.at(row_index);
  std::string_view text = trim_ascii(line);

  // A row may end in an attribute block glued to its last pipe.
  const std::size_t last_pipe = text.rfind('|');
  if (last_pipe != std::string_view::npos && last_pipe + 1 < text.size() &&
      text[last_pipe + 1] == '{') {
    const std::size_t last_close = text.rfind('}');
    if (last_close != std::string_view::npos) {
      // The block counts as the row's attributes only when it reads through to the end of the
      // text. Otherwise nothing is cut and the braces stay in the text that is split into cells.
      if (auto read = read_attrs_at_with(text, last_pipe + 1, last_close, true);
          read && read->second == text.size()) {
        out.row.attrs = std::move(read->first);
        // The last pipe is kept here because strip_unescaped_final_pipe still has to see it: "| a
        // |{.x}" becomes "| a |" first and " a " two steps later.
        text = text.substr(0, last_pipe + 1);
      }
    }
  }
  if (text.starts_with('|')) text.remove_prefix(1);
  text = strip_unescaped_final_pipe(text);
  CellSplit split = split_table_cells_seeded(text, false, 0, 0);

  // Source column of the inner text's first character.
  std::optional<LineAnchor> inner_anchor;
  if (options.positions) {
    const std::optional<std::uint64_t> source_line = cursor.source_line(row_index);
    const std::optional<std::uint64_t> column = cursor.source_col(row_index);
    if (source_line && column) {
      // `text` has only been narrowed, never copied, so it still points into `line` and the
      // pointer difference is the number of bytes cut in front. Those bytes are then counted as
      // characters, since columns are not byte based.
      const std::size_t before_byte = static_cast<std::size_t>(text.data() - line.data());
      inner_anchor = LineAnchor{*source_line, *column + char_count(line.substr(0, before_byte))};
    }
  }
  out.inputs.reserve(split.cells.size());
  for (CellSlice& cell : split.cells) {
    CellInput input;
    if (inner_anchor) {
      input.anchor = LineAnchor{inner_anchor->first, inner_anchor->second + cell.start_cp};
    }
    // Only the text is moved out. The slices stay in `split.cells`, so its size is still the row's
    // cell count further down.
    input.text = std::move(cell.text);
    out.inputs.push_back(std::move(input));
  }

  // The state in which the splitter left the row line starts the first continuation, and each
  // continuation hands its own end state to the next. The lines therefore have to be split in
  // order, including those that yield no text.
  bool seed_in_code = split.in_code;
  std::size_t seed_run = split.open_run;
  std::size_t seed_cell = split.last_cell;
  const std::size_t row_cells = split.cells.size();
  for (std::size_t k = 0; k < continuations.size(); ++k) {
    const ContinuationLine& continuation = continuations[k];
    std::string_view inner = trim_ascii(continuation.text);
    // is_row_continuation accepted this line, so the trimmed text is known to begin with the "+"
    // that is dropped here.
    inner.remove_prefix(1);  // the "+"
    inner = strip_unescaped_final_pipe(inner);
    const CellSplit pieces = split_table_cells_seeded(inner, seed_in_code, seed_run, seed_cell);
    seed_in_code = pieces.in_code;
    seed_run = pieces.open_run;
    seed_cell = pieces.last_cell;

    std::optional<std::uint64_t> source_line;
    std::optional<std::uint64_t> line_col;
    std::size_t before_cp = 0;
    if (options.positions) {
      source_line = cursor.source_line(continuation.index);
      line_col = cursor.source_col(continuation.index);
      before_cp = char_count(continuation.text.substr(
          0, static_cast<std::size_t>(inner.data() - continuation.text.data())));
    }
    const bool anchored = source_line && line_col;
    for (std::size_t c = 0; c < pieces.cells.size(); ++c) {
      const CellSlice& piece = pieces.cells[c];
      const std::string_view trimmed = trim_spaces(piece.text);
      // Blank pieces add no fragment, which keeps fragment texts non-empty, but they still advance
      // `c`: "+ | more |" puts "more" in cell 1.
      if (trimmed.empty()) continue;
      CellFragment fragment;
      fragment.text = std::string(trimmed);
      fragment.line = k + 1;
      // Text beyond the row line's cells stays with the row as a wrap of its last cell,
      // remembering how many cells further right it was written.
      const std::size_t owner = std::min(c, row_cells - 1);
      fragment.col_offset = c - owner;
      if (anchored) {
        // The source column counts from 0 and the position from 1, so adding 1 gives the "+"
        // itself, which is flush with the line's start.
        fragment.wrap_pos = one_char_pos(*source_line, *line_col + 1);
        if (c > 0) {
          // No 1 is added here: the 0-based column of the piece's first character equals the
          // 1-based column of the pipe before it. In "+ a | b |" the second piece starts at 1 + 4
          // = 5, and the pipe is the fifth character. The first piece follows the "+" and has no
          // such pipe.
          fragment.pipe_pos = one_char_pos(*source_line, *line_col + before_cp + piece.start_cp);
        }
        // The anchor must name the first character that is kept, so the spaces trimmed from the
        // front of the piece are added to its start.
        const std::size_t lead_byte = static_cast<std::size_t>(trimmed.data() - piece.text.data());
        fragment.anchor = LineAnchor{
            *source_line, *line_col + before_cp + piece.start_cp +
                              char_count(std::string_view(piece.text).substr(0, lead_byte))};
      }
      // Fragments arrive by line and, within a line, from left to right. parse_cell_content joins
      // them in this order and wrap_of compares each with the one before.
      out.inputs[owner].fragments.push_back(std::move(fragment));
    }
  }

  out.row.cells.reserve(split.cells.size());
  for (const CellInput& input : out.inputs) {
    // Cells are parsed only now, when all continuation lines have been distributed, because a
    // cell's own text and its fragments go through one inline parse.
    out.row.cells.push_back(parse_table_cell(input.text, options, input, input.fragments));
  }
  out.row.pos = span_of(cursor, row_index, row_index + 1, options.positions);
  if (!continuations.empty()) {
    // The row's range was measured on its first line alone; its end is moved to that of the last
    // continuation line.
    const std::size_t last = continuations.back().index;
    const std::optional<ast::Pos> end = span_of(cursor, last, last + 1, options.positions);
    if (out.row.pos && end) {
      out.row.pos->end_line = end->end_line;
      out.row.pos->end_column = end->end_column;
    }
    out.row.continuation_lines = continuations.size();
  }
  return out;
}

// Hands the continuation text written under absorbed span markers to the cells that absorb
// them, and parses those cells again with it.
void join_marker_continuations(std::vector<ast::TableRow>& rows,
                               std::vector<std::vector<CellInput>>& inputs,
                               const Options& options) {
  // Unless some span marker has continuation text under it there is nothing to hand over, and the
  // span grid need not be resolved here.
  bool any = false;
  for (std::size_t r = 0; r < rows.size() && !any; ++r) {
    for (std::size_t c = 0; c < rows[r].cells.size(); ++c) {
      if (rows[r].cells[c].span && !inputs[r][c].fragments.empty()) {
        any = true;
        break;
      }
    }
  }
  if (!any) return;

  std::vector<std::size_t> widths;
  widths.reserve(rows.size());
  for (const ast::TableRow& row : rows) widths.push_back(row.cells.size());
  std::vector<table_spans::SpanAbsorption> absorbed;
  table_spans::resolve_span_grid_absorbing(
      widths,
      [&](std::size_t r, std::size_t c) -> table_spans::SpanMarker {
        return rows[r].cells[c].span;
      },
      [&](const table_spans::SpanAbsorption& a) { absorbed.push_back(a); });

  // Owners in first-seen order; the flags keep the bookkeeping linear in the cell count.
  std::vector<std::pair<std::size_t, std::size_t>> owners;
  std::vector<std::vector<bool>> is_owner(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) is_owner[r].assign(rows[r].cells.size(), false);
  for (const table_spans::SpanAbsorption& a : absorbed) {
    std::vector<CellFragment>& moved = inputs[a.absorbed_row][a.absorbed_column].fragments;
    if (moved.empty()) continue;
    const bool other_row = a.absorbed_row != a.owner_row;
    for (CellFragment& fragment : moved) {
      // Offsets are added to, not replaced, because a fragment may already carry a column offset
      // from parse_table_row. Text written at index 4 under a last cell 2 has offset 2; if cell 1
      // absorbs cell 2, it becomes 3, which is 4 - 1.
      fragment.row_offset += a.absorbed_row - a.owner_row;
      fragment.col_offset += a.absorbed_column - a.owner_column;
      if (other_row) {
        // Text taken from another row gives up its source positions, so wrap_of leaves the
        // position of its wrap unset.
        fragment.wrap_pos.reset();
        fragment.pipe_pos.reset();
        fragment.anchor.reset();
      }
    }
    std::vector<CellFragment>& target = inputs[a.owner_row][a.owner_column].fragments;
    target.insert(target.end(), std::make_move_iterator(moved.begin()),
                  std::make_move_iterator(moved.end()));
    moved.clear();
    // An owner may absorb several cells. The flag lists it once, so it is parsed a single time,
    // after all its fragments have arrived.
    if (!is_owner[a.owner_row][a.owner_column]) {
      is_owner[a.owner_row][a.owner_column] = true;
      owners.emplace_back(a.owner_row, a.owner_column);
    }
  }
  for (const auto& [r, c] : owners) {
    const CellInput& input = inputs[r][c];
    ast::TableCell rebuilt = parse_table_cell(input.text, options, input, input.fragments);
    // Only the content is taken from the rebuilt cell. Replacing the whole cell would lose the
    // header flag and the alignment that parse_table set from the delimiter row after the first
    // parse.
    rows[r].cells[c].children = std::move(rebuilt.children);
    rows[r].cells[c].blocks = std::move(rebuilt.blocks);
  }
}

}  // namespace

std::vector<std::uint64_t> parse_delim_widths(const std::vector<std::string>& cells) {
  std::vector<std::uint64_t> out;
  out.reserve(cells.size());
  for (const std::string& cell : cells) {
    const std::string_view t = trim_spaces(cell);
    out.push_back(static_cast<std::uint64_t>(std::count(t.begin(), t.end(), '-')));
  }
  return out;
}

std::vector<std::optional<ast::TableAlign>> parse_delim_aligns(
    const std::vector<std::string>& cells) {
  std::vector<std::optional<ast::TableAlign>> out;
  out.reserve(cells.size());
  for (const std::string& cell : cells) {
    const std::string_view t = trim_spaces(cell);
    const bool first = t.starts_with(':');
    const bool last = t.ends_with(':');
    // A lone ":" both starts and ends the cell and so gives Center.
    if (t.empty() || (!first && !last)) {
      out.emplace_back();
    } else if (first && last) {
      out.emplace_back(ast::TableAlign::Center);
    } else {
      out.emplace_back(first ? ast::TableAlign::Left : ast::TableAlign::Right);
    }
  }
  return out;
}

ast::BlockNode parse_table(LineCursor& cursor, const Options& options) {
  const std::size_t start = cursor.pos;
  std::vector<ast::TableRow> rows;
  std::vector<std::vector<CellInput>> inputs;
  std::optional<std::vector<std::uint64_t>> separator_widths;
  bool first_looked_delim = false;
  bool delim_consumed = false;
  std::vector<ContinuationLine> continuations;

  while (!cursor.at_end()) {
    const std::size_t row_index = cursor.pos;
    const std::string_view line = cursor.lines.at(row_index);
    if (starts_with_blank(line) || !is_table_start(line)) break;
    ++cursor.pos;
    if (rows.empty()) {
      // A delimiter counts only directly after the first row and its continuations. It is not
      // added to `rows`, so the size stays 1 and the flag is what makes a second delimiter line an
      // ordinary row. If the first line looks like a delimiter itself, both it and the next one
      // are rows.
      first_looked_delim = is_delim_row(line);
    } else if (rows.size() == 1 && !delim_consumed && !first_looked_delim && is_delim_row(line)) {
      const std::vector<std::string> cells = delim_cells(line);
      separator_widths = parse_delim_widths(cells);
      const std::vector<std::optional<ast::TableAlign>> aligns = parse_delim_aligns(cells);
      std::vector<ast::TableCell>& header = rows.front().cells;
      for (std::size_t c = 0; c < header.size(); ++c) {
        header[c].header = true;
        // An alignment from the cell's own marker wins over the delimiter's. Surplus delimiter
        // cells are ignored, and header cells beyond the last one keep what they have.
        if (!header[c].align && c < aligns.size() && aligns[c]) header[c].align = aligns[c];
      }
      delim_consumed = true;
      continue;
    }
    continuations.clear();
    while (!cursor.at_end() && is_row_continuation(cursor.lines.at(cursor.pos))) {
      // The line index is stored with the text because the source position of each continuation is
      // looked up by it later.
      continuations.push_back(ContinuationLine{cursor.lines.at(cursor.pos), cursor.pos});
      ++cursor.pos;
    }
    BuiltRow built = parse_table_row(cursor, row_index, continuations, options);
    rows.push_back(std::move(built.row));
    inputs.push_back(std::move(built.inputs));
  }
  // This has to wait for the last row and must come before `rows` is moved into the table.
  join_marker_continuations(rows, inputs, options);

  ast::Table table;
  table.rows = std::move(rows);
  if (std::optional<ast::InlineList> caption = consume_caption(cursor, options)) {
    table.caption = std::move(*caption);
  }
  // Taken after the caption has moved the cursor, so the table's range includes the caption lines.
  table.pos = span_of(cursor, start, cursor.pos, options.positions);
  if (separator_widths) table.separator_widths = std::move(*separator_widths);
  table_spans::resolve_table_spans(table);
  return ast::BlockNode(std::move(table));
}

}  // namespace tovel::parse
