#include "model/table_spans.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/panic.h"
#include "model/ast.h"

namespace tovel::table_spans::table_spans_tests {
namespace {

// Rows written as cells: "^" is a row-span marker, "<" a column-span marker, anything else an
// ordinary cell.
using Rows = std::vector<std::vector<std::string>>;

SpanMarker marker_of(const std::string& cell) {
  return cell.size() == 1 ? span_marker_of(static_cast<unsigned char>(cell[0])) : std::nullopt;
}

ast::Table table_of(const Rows& rows) {
  ast::Table table;
  for (const auto& cells : rows) {
    ast::TableRow& row = table.rows.emplace_back();
    for (const std::string& text : cells) {
      ast::TableCell& cell = row.cells.emplace_back();
      cell.span = marker_of(text);
      if (!cell.span) cell.children.push_back(ast::InlineNode(ast::Text{text, {}}));
    }
  }
  return table;
}

// The grid as text, one string per row: "RxC" for an entry spanning R rows and C columns,
// "." for a covered position.
std::vector<std::string> picture(const SpanGrid& grid) {
  std::vector<std::string> out;
  for (const auto& row : grid) {
    std::string line;
    for (const SpanEntry& entry : row) {
      if (!line.empty()) line += ' ';
      if (entry.covered) {
        EXPECT_EQ(entry.row_span, 1u);
        EXPECT_EQ(entry.col_span, 1u);
        line += '.';
      } else {
        line += std::to_string(entry.row_span) + "x" + std::to_string(entry.col_span);
      }
    }
    out.push_back(line);
  }
  return out;
}

TEST(TableSpanPlan, ResolvesMarkersIntoSpans) {
  struct Case {
    const char* name;
    Rows rows;
    std::vector<std::string> grid;
  };
  const Case cases[] = {
      {"no rows", {}, {}},
      {"plain cells", {{"a", "b"}, {"c", "d"}}, {"1x1 1x1", "1x1 1x1"}},
      {"row marker in the first row", {{"^", "a"}}, {"1x1 1x1"}},
      {"column marker in the first column", {{"a", "b"}, {"<", "c"}}, {"1x1 1x1", "1x1 1x1"}},
      {"a column marker joins an unabsorbed marker", {{"<", "<"}}, {"1x2 ."}},
      {"row span", {{"a", "b"}, {"^", "c"}}, {"2x1 1x1", ". 1x1"}},
      {"row span at the right edge", {{"a", "b"}, {"c", "^"}}, {"1x1 2x1", "1x1 ."}},
      {"a full row of row markers",
       {{"a", "b", "c"}, {"^", "^", "^"}},
       {"2x1 2x1 2x1", ". . ."}},
      {"row spans chain", {{"a", "b"}, {"^", "c"}, {"^", "d"}}, {"3x1 1x1", ". 1x1", ". 1x1"}},
      {"column spans chain", {{"a", "<", "<"}}, {"1x3 . ."}},
      {"a wide cell needs markers under all its columns",
       {{"a", "<"}, {"^", "x"}},
       {"1x2 .", "1x1 1x1"}},
      {"a wide cell continued by row markers", {{"a", "<"}, {"^", "^"}}, {"2x2 .", ". ."}},
      {"a wide cell continued by mixed markers", {{"a", "<"}, {"^", "<"}}, {"2x2 .", ". ."}},
      {"a wide cell continued twice",
       {{"a", "<", "b"}, {"^", "^", "c"}, {"^", "<", "^"}},
       {"3x2 . 1x1", ". . 2x1", ". . ."}},
      {"a row marker under a wide cell's second column",
       {{"a", "<"}, {"x", "^"}},
       {"1x2 .", "1x1 1x1"}},
      {"a column marker after a covered position",
       {{"a", "b"}, {"^", "<"}},
       {"2x1 1x1", ". 1x1"}},
      {"a column marker joins its own row's cell beside a covered one",
       {{"a", "b", "c"}, {"^", "x", "<"}},
       {"2x1 1x1 1x1", ". 1x2 ."}},
      {"a shorter row continues a wide cell as far as it goes",
       {{"a", "<", "<"}, {"^", "^"}},
       {"2x3 . .", ". ."}},
      {"a shorter row leaves the rest alone",
       {{"a", "b", "c"}, {"x", "^"}},
       {"1x1 2x1 1x1", "1x1 ."}},
      {"a longer row has no owners above its extra columns",
       {{"a"}, {"^", "^"}},
       {"2x1", ". 1x1"}},
      {"an empty row breaks a chain", {{"a"}, {}, {"^"}}, {"1x1", "", "1x1"}},
  };
  for (const Case& c : cases) {
    const ast::Table table = table_of(c.rows);
    EXPECT_EQ(picture(TableSpanPlan(table).rows), c.grid) << c.name;
  }
}

TEST(TableSpanPlan, ReportsEachAbsorbedPositionInOrder) {
  const Rows rows = {{"a", "<", "x"}, {"^", "^", "^"}, {"y", "z", "^"}};
  std::vector<std::size_t> widths;
  for (const auto& row : rows) widths.push_back(row.size());
  std::vector<SpanAbsorption> reports;
  const SpanGrid grid = resolve_span_grid_absorbing(
      widths, [&](std::size_t r, std::size_t c) { return marker_of(rows[r][c]); },
      [&](const SpanAbsorption& report) { reports.push_back(report); });
  EXPECT_EQ(picture(grid), (std::vector<std::string>{"2x2 . 3x1", ". . .", "1x1 1x1 ."}));
  const std::vector<SpanAbsorption> expected = {
      {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 0, 1, 1}, {0, 2, 1, 2}, {0, 2, 2, 2},
  };
  EXPECT_EQ(reports, expected);
  // The silent form gives the same grid, and so does the document table.
  EXPECT_EQ(resolve_span_grid(widths, [&](std::size_t r, std::size_t c) {
              return marker_of(rows[r][c]);
            }),
            grid);
  EXPECT_EQ(TableSpanPlan(table_of(rows)).rows, grid);
}

TEST(TableSpanPlan, ListTableMarkerCharacters) {
  EXPECT_EQ(span_marker_of(U'^'), ast::CellSpan::Row);
  EXPECT_EQ(span_marker_of(U'<'), ast::CellSpan::Col);
  for (char32_t other : {U'>', U'v', U'|', U' ', U'\0', U'\u02C6'}) {
    EXPECT_EQ(span_marker_of(other), std::nullopt);
  }
}

TEST(ResolveTableSpans, WritesSpansIntoOwnersOnly) {
  ast::Table table = table_of({{"a", "<", "b"}, {"^", "^", "c"}, {"d", "e", "^"}});
  resolve_table_spans(table);
  const auto& rows = table.rows;
  EXPECT_EQ(rows[0].cells[0].rowspan, 2u);
  EXPECT_EQ(rows[0].cells[0].colspan, 2u);
  EXPECT_EQ(rows[1].cells[2].rowspan, 2u);
  EXPECT_EQ(rows[1].cells[2].colspan, std::nullopt);  // a span of 1 is not written
  EXPECT_EQ(rows[0].cells[2].rowspan, std::nullopt);
  // Covered cells keep their markers and get nothing.
  const std::pair<int, int> covered[] = {{0, 1}, {1, 0}, {1, 1}, {2, 2}};
  for (const auto& [r, c] : covered) {
    const ast::TableCell& cell = rows[r].cells[c];
    EXPECT_TRUE(cell.span.has_value()) << r << "," << c;
    EXPECT_EQ(cell.rowspan, std::nullopt) << r << "," << c;
    EXPECT_EQ(cell.colspan, std::nullopt) << r << "," << c;
  }
}

TEST(ResolveTableSpans, KeepsExplicitSpans) {
  ast::Table table = table_of({{"a", "<", "b"}, {"^", "^", "^"}});
  table.rows[0].cells[0].rowspan = 7;  // explicit: stays
  table.rows[0].cells[2].colspan = 3;  // explicit: stays, and the row span is still added
  table.rows[1].cells[1].colspan = 4;  // on a covered cell: untouched
  resolve_table_spans(table);
  EXPECT_EQ(table.rows[0].cells[0].rowspan, 7u);
  EXPECT_EQ(table.rows[0].cells[0].colspan, 2u);
  EXPECT_EQ(table.rows[0].cells[2].rowspan, 2u);
  EXPECT_EQ(table.rows[0].cells[2].colspan, 3u);
  EXPECT_EQ(table.rows[1].cells[1].colspan, 4u);
  // The grid reads markers only: explicit spans do not widen it.
  EXPECT_EQ(picture(TableSpanPlan(table).rows), (std::vector<std::string>{"2x2 . 2x1", ". . ."}));
}

TEST(TableSpanPlan, LooksCellsUpOnlyInsideItsRows) {
  const TableSpanPlan plan(table_of({{"a", "b", "x"}, {"^", "c"}}));
  constexpr std::size_t kFar = std::numeric_limits<std::size_t>::max();
  ASSERT_NE(plan.find(0, 2), nullptr);
  EXPECT_EQ(plan.find(0, 0)->row_span, 2u);
  EXPECT_TRUE(plan.at(1, 0).covered);
  // Ragged rows: the second row has no third position.
  EXPECT_EQ(plan.find(1, 2), nullptr);
  EXPECT_EQ(plan.find(2, 0), nullptr);
  EXPECT_EQ(plan.find(kFar, kFar), nullptr);
  std::string message = "<no panic>";
  try {
    (void)plan.at(2, 0);
  } catch (const EngineDefect& defect) {
    message = defect.message();
  }
  EXPECT_EQ(message, "table span plan has no entry for a cell");
}

TEST(TableSpanPlan, CrossingSpansAtGroupBoundaries) {
  constexpr std::size_t kFar = std::numeric_limits<std::size_t>::max();
  // Row 1 continues into row 2: a span from the last row of a group of rows 0-1 into the next.
  const TableSpanPlan plan(table_of({{"a", "x"}, {"b", "y"}, {"^", "z"}, {"c", "w"}}));
  struct BoundaryCase {
    std::vector<std::size_t> boundaries;
    bool crosses;
  };
  const BoundaryCase cases[] = {
      {{}, false},
      {{2}, true},
      {{4, 2}, true},  // any order
      {{1, 3}, false},  // the span lies inside the group of rows 1-2
      {{0, 1, 3, 4}, false},
      // Group extents that claim rows the table does not have: never crossed, never read.
      {{3, 1000, kFar}, false},
      {{kFar, kFar - 1}, false},
  };
  for (const BoundaryCase& c : cases) {
    EXPECT_EQ(spans_cross_boundaries(plan, c.boundaries), c.crosses) << c.boundaries.size();
  }

  // A span larger than any table (a plan no table yields, but one a writer could be handed)
  // must not wrap around when it is added to its row.
  TableSpanPlan hostile;
  hostile.rows = {{SpanEntry{}}, {SpanEntry{std::numeric_limits<uint64_t>::max(), 1, false}}};
  const std::vector<std::size_t> third_row = {3};
  EXPECT_TRUE(spans_cross_boundaries(hostile, third_row));
  const std::vector<std::size_t> first_row = {1};
  EXPECT_FALSE(spans_cross_boundaries(hostile, first_row));
  // A covered entry's span never counts.
  hostile.rows[1][0].covered = true;
  EXPECT_FALSE(spans_cross_boundaries(hostile, third_row));
}

}  // namespace
}  // namespace tovel::table_spans::table_spans_tests
