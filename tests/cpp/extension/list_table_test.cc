#include "extension/list_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "model/ast.h"
#include "model/options.h"
#include "tree_builders.h"

namespace tovel::extension::list_table_tests {
namespace {

using namespace list_table;
using testing::blocks;
using testing::paragraph;

// Rows written as cell texts: "^" and "<" are marker cells, anything else ordinary content.
using Rows = std::vector<std::vector<std::string>>;

ast::List list_of(const Rows& rows) {
  ast::List list;
  for (const auto& cells : rows) {
    ast::List row_list;
    for (const std::string& text : cells) {
      row_list.items.push_back(ast::ListItem{.children = blocks(paragraph(text))});
    }
    list.items.push_back(ast::ListItem{.children = blocks(std::move(row_list))});
  }
  return list;
}

ast::OptAttrs key_values(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  ast::Attrs attrs;
  for (const auto& [key, value] : pairs) attrs.key_values[key] = value;
  return attrs;
}

TEST(ListTableCounts, ReadAsSignedNumbersWithABareFlagCountingOne) {
  const struct {
    const char* value;
    std::uint64_t count;
  } cases[] = {
      {"", 1},
      {"  ", 1},
      {" 2 ", 2},
      {"+3", 3},
      {"-3", 0},
      {"-0", 0},
      {"+", 0},
      {"-", 0},
      {"two", 0},
      {"2x", 0},
      {"1 2", 0},
      {"0x10", 0},
      {"9223372036854775807", 9223372036854775807u},
      {"9223372036854775808", 0},
      {"99999999999999999999", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attr_count(key_values({{"header-rows", c.value}}), "header-rows"), c.count)
        << '"' << c.value << '"';
  }
  EXPECT_EQ(attr_count(std::nullopt, "header-rows"), 0u);
  EXPECT_EQ(attr_count(key_values({{"Header-Rows", "2"}}), "header-rows"), 0u);
}

TEST(ListTableColumns, PiecesAreNotTrimmedAndWidthsArePlainPercentages) {
  const std::vector<ColumnSpec> columns = list_table_columns(key_values({
      {"aligns", "left, right,center,Left"},
      {"valigns", "top,,bottom"},
      {"widths", "30,12.5,30%, 30,0,100,100.5,1e1,+5,-5,nan,inf"},
  }));
  ASSERT_EQ(columns.size(), 12u);
  EXPECT_EQ(columns[0].align, ast::TableAlign::Left);
  EXPECT_EQ(columns[1].align, std::nullopt);  // " right"
  EXPECT_EQ(columns[2].align, ast::TableAlign::Center);
  EXPECT_EQ(columns[3].align, std::nullopt);  // case counts
  EXPECT_EQ(columns[0].valign, ast::TableVerticalAlign::Top);
  EXPECT_EQ(columns[1].valign, std::nullopt);
  EXPECT_EQ(columns[2].valign, ast::TableVerticalAlign::Bottom);
  const std::optional<double> widths[] = {
      30, 12.5, std::nullopt, std::nullopt, std::nullopt, 100, std::nullopt,
      10, 5,    std::nullopt, std::nullopt, std::nullopt};
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(columns[i].width, widths[i]) << i;
  EXPECT_TRUE(list_table_columns(std::nullopt).empty());
}

// The placement as text, one string per row: "column:rowspan x colspan" for a placed cell, "."
// for a covered one.
std::vector<std::string> placed(const Rows& rows) {
  const ast::List list = list_of(rows);
  std::vector<std::vector<const ast::ListItem*>> cells;
  for (const ast::ListItem& row : list.items) cells.push_back(row_cells(row));
  const GridRows grid = resolve_spans(cells);
  const PlacementResult result = place_cells(grid);
  std::vector<std::string> out;
  for (std::size_t r = 0; r < grid.size(); ++r) {
    std::string line;
    for (std::size_t k = 0; k < grid[r].size(); ++k) {
      if (!line.empty()) line += ' ';
      if (grid[r][k].covered) {
        EXPECT_FALSE(result.rows[r][k].placed);
        line += '.';
        continue;
      }
      line += std::to_string(result.rows[r][k].column) + ":" + std::to_string(grid[r][k].rowspan) +
              "x" + std::to_string(grid[r][k].colspan);
    }
    out.push_back(line + " |" + std::to_string(result.row_widths[r]));
  }
  out.push_back("width " + std::to_string(result.table_width));
  return out;
}

TEST(ListTablePlacement, CellsSkipColumnsThatRowSpansHold) {
  using Lines = std::vector<std::string>;
  // a b / ^ c: a spans two rows, so c moves to column 1.
  EXPECT_EQ(placed({{"a", "b"}, {"^", "c"}}), (Lines{"0:2x1 1:1x1 |2", ". 1:1x1 |2", "width 2"}));
  // A marker with nothing to continue stays a cell of its own.
  EXPECT_EQ(placed({{"^", "a"}, {"<", "b"}}),
            (Lines{"0:1x1 1:1x1 |2", "0:1x1 1:1x1 |2", "width 2"}));
  // A row whose only cell sits under a span starts to its right; the row after it is short.
  EXPECT_EQ(placed({{"a", "<", "b"}, {"^", "^", "c"}, {"d"}}),
            (Lines{"0:2x2 . 2:1x1 |3", ". . 2:1x1 |3", "0:1x1 |1", "width 3"}));
  // A span from above in the middle of a row pushes the cells after it along.
  EXPECT_EQ(placed({{"a", "b", "c"}, {"d", "^", "e"}}),
            (Lines{"0:1x1 1:2x1 2:1x1 |3", "0:1x1 . 2:1x1 |3", "width 3"}));
}

// The placement of the HTML table model, by brute force: each cell takes the first column at or
// after the previous cell's end that no row span from above holds.
struct NaivePlacement {
  std::vector<std::vector<std::uint64_t>> columns;  // per placed cell, in order
  std::vector<std::uint64_t> widths;
};

NaivePlacement naive_placement(const GridRows& grid) {
  NaivePlacement out;
  std::vector<std::uint64_t> free_at;
  for (std::size_t r = 0; r < grid.size(); ++r) {
    std::uint64_t width = 0;
    for (std::size_t c = 0; c < free_at.size(); ++c) {
      if (free_at[c] > r) width = c + 1;
    }
    std::uint64_t cursor = 0;
    std::vector<std::uint64_t>& row = out.columns.emplace_back();
    for (const GridEntry& entry : grid[r]) {
      if (entry.covered) continue;
      std::uint64_t start = cursor;
      while (start < free_at.size() && free_at[start] > r) ++start;
      row.push_back(start);
      if (entry.rowspan > 1) {
        if (free_at.size() < start + entry.colspan) free_at.resize(start + entry.colspan, 0);
        for (std::uint64_t c = start; c < start + entry.colspan; ++c) {
          free_at[c] = std::max<std::uint64_t>(free_at[c], r + entry.rowspan);
        }
      }
      cursor = start + entry.colspan;
      width = std::max(width, cursor);
    }
    out.widths.push_back(width);
  }
  return out;
}

// Checks the placement of `rows` against the brute-force model and the capacity bound: no
// column the placement reaches lies at or past the capacity.
// Returns the number of cells that span rows, so that callers can tell a vacuous run.
std::size_t expect_sound_placement(const Rows& rows) {
  const ast::List list = list_of(rows);
  std::vector<std::vector<const ast::ListItem*>> cells;
  for (const ast::ListItem& row : list.items) cells.push_back(row_cells(row));
  const GridRows grid = resolve_spans(cells);
  const PlacementResult result = place_cells(grid);
  const NaivePlacement expected = naive_placement(grid);
  if (result.rows.size() != grid.size()) {
    ADD_FAILURE() << "placement rows " << result.rows.size();
    return 0;
  }
  EXPECT_EQ(result.row_widths, expected.widths);
  std::uint64_t widest = 0;
  for (std::size_t r = 0; r < grid.size(); ++r) {
    std::vector<std::uint64_t> columns;
    for (std::size_t k = 0; k < grid[r].size(); ++k) {
      if (!result.rows[r][k].placed) continue;
      columns.push_back(result.rows[r][k].column);
      EXPECT_LE(result.rows[r][k].column + grid[r][k].colspan, result.capacity);
    }
    EXPECT_EQ(columns, expected.columns[r]) << "row " << r;
    widest = std::max(widest, expected.widths[r]);
  }
  EXPECT_EQ(result.table_width, widest);
  EXPECT_LE(result.table_width, result.capacity);
  std::size_t spanning = 0;
  for (const auto& row : grid) {
    spanning += std::count_if(row.begin(), row.end(), [](const GridEntry& entry) {
      return !entry.covered && entry.rowspan > 1;
    });
  }
  return spanning;
}

TEST(ListTablePlacement, MatchesTheTableModelOnRandomGrids) {
  std::mt19937 random(20240611);
  std::size_t spanning = 0;
  for (int round = 0; round < 400; ++round) {
    const std::size_t row_count = 1 + random() % 12;
    const int marker_share = 1 + static_cast<int>(random() % 9);  // in tenths
    Rows rows(row_count);
    for (auto& row : rows) {
      const std::size_t width = 1 + random() % 7;
      for (std::size_t k = 0; k < width; ++k) {
        const int draw = static_cast<int>(random() % 10);
        row.push_back(draw >= marker_share ? "x" : (random() % 2 == 0 ? "^" : "<"));
      }
    }
    SCOPED_TRACE(round);
    spanning += expect_sound_placement(rows);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(spanning, 400u);
}

TEST(ListTablePlacement, HostileShapesStayInsideTheirCapacity) {
  // One cell spanning every one of the largest number of rows, beside a column of cells.
  Rows tall(kMaxRows, std::vector<std::string>{"^", "x"});
  tall[0][0] = "a";
  expect_sound_placement(tall);
  // The widest row: one cell spanning every column.
  Rows wide(1, std::vector<std::string>(kMaxCells, "<"));
  wide[0][0] = "a";
  expect_sound_placement(wide);
  // A staircase: every row starts a two-row span one column further right, so each row's cells
  // are pushed past every span from above.
  Rows stairs;
  for (std::size_t r = 0; r < 300; ++r) {
    std::vector<std::string> row(r + 1, "x");
    if (r > 0) row[r - 1] = "^";
    stairs.push_back(row);
  }
  expect_sound_placement(stairs);
  // Wide spans from above and long rows below them.
  Rows blocks_of_spans;
  for (std::size_t r = 0; r < 200; ++r) {
    blocks_of_spans.push_back(r % 2 == 0 ? std::vector<std::string>{"a", "<", "<", "<", "b", "<"}
                                         : std::vector<std::string>{"^", "^", "^", "^", "x", "x",
                                                                    "x", "x", "x", "x", "x"});
  }
  expect_sound_placement(blocks_of_spans);
}

TEST(ListTableLimits, ARaggedTableThatPaddingWouldBlowUpStaysAnAdmonition) {
  // One wide row over many one-cell rows: few cells, but every short row would be padded to
  // the wide row's width.
  auto admonition_of = [](const Rows& rows) {
    ast::Admonition admonition;
    admonition.kind = "list-table";
    admonition.children = blocks(list_of(rows));
    return admonition;
  };
  Rows ragged(2000, std::vector<std::string>{"x"});
  ragged[0] = std::vector<std::string>(kMaxPaddedCells / 2000 + 1, "x");
  EXPECT_FALSE(is_renderable(admonition_of(ragged)));
  ragged[0].pop_back();
  EXPECT_TRUE(is_renderable(admonition_of(ragged)));
}

TEST(ListTableRender, ACarrierWithoutAListIsAnEmptyTable) {
  const Options options;
  const RenderContext context{options, 0, nullptr};
  ast::ExtensionContainer carrier;
  carrier.kind = std::string(kGenerator);
  EXPECT_EQ(render_table(carrier, context), "<table>\n</table>");
  carrier.children = blocks(paragraph("text"));
  EXPECT_EQ(render_table(carrier, context), "<table>\n</table>");
}

TEST(ListTableRender, OnlyItsOwnCarrierIsAnswered) {
  const Options options;
  const RenderContext context{options, 0, nullptr};
  const ListTable extension;
  ast::ExtensionContainer carrier;
  carrier.kind = "tovel-tabs";
  carrier.children = blocks(list_of({{"a"}}));
  EXPECT_EQ(extension.render_extension_carrier(carrier, context), std::nullopt);
  carrier.kind = std::string(kGenerator);
  EXPECT_EQ(extension.render_extension_carrier(carrier, context),
            "<table>\n  <tbody>\n    <tr><td>a</td></tr>\n  </tbody>\n</table>");
}

TEST(ListTableRewrite, OnlyAnHtmlTargetSeesTables) {
  ast::Document document;
  document.children =
      blocks(ast::Admonition{.kind = "list-table", .children = blocks(list_of({{"a"}}))});
  const ast::Document original = document;
  const Options options;
  const ListTable extension;
  EXPECT_EQ(extension.before_render(document, BeforeRenderContext{options, false, false}),
            original);
  const ast::Document rewritten =
      extension.before_render(document, BeforeRenderContext{options, false, true});
  ASSERT_EQ(rewritten.children.size(), 1u);
  const auto* carrier = std::get_if<ast::ExtensionContainer>(&rewritten.children[0]);
  ASSERT_NE(carrier, nullptr);
  EXPECT_EQ(carrier->kind, "tovel-list-table");
}

}  // namespace
}  // namespace tovel::extension::list_table_tests
