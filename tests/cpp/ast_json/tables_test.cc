/*
 * Checks how table nodes are turned into JSON text, how columns are derived from a table's
 * attributes, and how column widths are printed. The serialization tests build AST values by hand,
 * wrap them in a block node and compare the whole output string, so member order and the absence
 * of unset members are tested along with the values. Small helpers build cells and attributes and
 * the JSON fragments expected for them. The last two tests call the column and width functions
 * directly, so a failure there separates a derivation or formatting error from one in the
 * surrounding JSON.
 */
#include "ast_json/tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast_json/table_columns.h"
#include "ast_json_test_support.h"

namespace tovel::ast_json::tables_tests {
namespace {

using testing::id_attrs;
using testing::inlines;
using testing::is_json;
using testing::json_of;
using testing::span;
using testing::span_json;

// Matches id_attrs("x") as a whole member, key included but without a leading comma, so it can be
// spliced into an object. Where the same attributes sit under another key, such as headAttrs, the
// object is spelled out instead.
const std::string kAttrs = R"("attrs":{"id":"x","order":["#id"]})";

ast::TableCell cell(const char* text) {
  ast::TableCell c;
  c.children = inlines({text});
  return c;
}

// The text is pasted in unescaped, so it must not hold quotes, backslashes or control characters.
// The result fits only a cell with one text child and no span, alignment, attributes or position.
std::string cell_json(const char* text, bool header = false) {
  return std::string(R"({"type":"table_cell","header":)") + (header ? "true" : "false") +
         R"(,"children":[{"type":"text","value":")" + text + "\"}]}";
}

// Fills both the value lookup and the order list, because the expected JSON shows keyValues and
// order as separate members. Passing the same key twice would add two slots to the order.
ast::Attrs key_attrs(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  ast::Attrs attrs;
  for (const auto& [key, value] : pairs) {
    attrs.key_values[key] = value;
    attrs.order.push_back(ast::AttrSlot::key(key));
  }
  return attrs;
}

TEST(AstJsonTables, TableShapes) {
  struct Case {
    std::string name;
    ast::Table table;
    std::string json;
  };
  std::vector<Case> cases;
  {
    // An empty row list is still written as "rows":[], while unset optional members leave no key
    // at all.
    ast::Table table;
    table.pos = span(0, 5);
    cases.push_back({"bare table", table,
                     R"({"type":"table","rows":[],"pos":)" + span_json(0, 5) + "}"});
  }
  {
    ast::Table table;
    ast::TableRow row;
    ast::TableCell head = cell("h");
    head.header = true;
    row.cells = {head, cell("b")};
    ast::TableRow second;
    second.cells = {cell("c")};
    // Set on the second row only: the first row shows that continuationLines, attrs and pos vanish
    // when they are left alone.
    second.continuation_lines = 2;
    second.attrs = id_attrs("x");
    second.pos = span(3, 4);
    table.rows = {row, second};
    cases.push_back({"rows and cells", table,
                     R"({"type":"table","rows":[{"type":"table_row",)"
                     R"("cells":[)" + cell_json("h", true) +
                         "," + cell_json("b") +
                         R"(]},{"type":"table_row","cells":[)" + cell_json("c") +
                         R"(],"continuationLines":2,)" + kAttrs + R"(,"pos":)" + span_json(3, 4) +
                         "}]}"});
  }
  {
    // Columns of its own win over the attributes; they are written in order.
    ast::Table table;
    table.attrs = key_attrs({{"aligns", "right"}});
    ast::TableColumn left{.width = 1.0 / 3, .align = ast::TableAlign::Left,
                          .valign = ast::TableVerticalAlign::Bottom};
    ast::TableColumn empty{};
    ast::TableColumn whole{.width = 1.0, .align = std::nullopt, .valign = std::nullopt};
    ast::TableColumn half{.width = 0.5, .align = std::nullopt,
                          .valign = ast::TableVerticalAlign::Middle};
    // The empty column must come out as {} and not be dropped, or the columns after it would shift
    // to the left. Deriving from the attributes would have given one right-aligned column instead
    // of these four.
    table.columns = {left, empty, whole, half};
    table.separator_widths = std::vector<uint64_t>{3, 0, 12};
    cases.push_back({"own columns and separator widths", table,
                     R"({"type":"table","rows":[],"columns":[{"align":"left","valign":"bottom",)"
                     R"("width":0.3333333333333333},{},{"width":1},{"valign":"middle",)"
                     R"("width":0.5}],"separatorWidths":[3,0,12],)"
                     R"("attrs":{"keyValues":{"aligns":"right"},"order":["aligns"]}})"});
  }
  {
    ast::Table table;
    table.attrs = key_attrs({{"aligns", "left,,center"}});
    cases.push_back({"columns derived from aligns", table,
                     R"({"type":"table","rows":[],"columns":[{"align":"left"},{},)"
                     R"({"align":"center"}],"attrs":{"keyValues":{"aligns":"left,,center"},)"
                     R"("order":["aligns"]}})"});
    // Replacing the attributes removes the aligns key, so the columns member disappears rather
    // than becoming an empty array.
    table.attrs = id_attrs("x");
    cases.push_back({"no columns without the keys", table,
                     R"({"type":"table","rows":[],)" + kAttrs + "}"});
  }
  {
    ast::Table table;
    table.caption = inlines({"c"});
    // Set but empty, which differs from unset: it is written as "shortCaption":[].
    table.short_caption = ast::InlineList{};
    ast::TableRowGroups groups;
    groups.head_rows = 1;
    groups.foot_rows = 0;
    // Only body_rows is set, yet headRows is expected as 0, whereas rowHeadColumns and attrs are
    // left out.
    ast::TableBodyGroup plain;
    plain.body_rows = 2;
    ast::TableBodyGroup full;
    full.head_rows = 1;
    full.body_rows = 3;
    full.row_head_columns = 1;
    full.attrs = id_attrs("x");
    groups.bodies = {plain, full};
    groups.head_attrs = id_attrs("x");
    // Present but empty attributes are written as "footAttrs":{}, unlike the plain body's unset
    // ones.
    groups.foot_attrs = ast::Attrs{};
    table.row_groups = groups;
    table.attrs = id_attrs("x");
    table.pos = span(0, 1);
    cases.push_back(
        {"captions and row groups", table,
         R"({"type":"table","rows":[],"caption":[{"type":"text","value":"c"}],"shortCaption":[],)"
         R"("rowGroups":{"headRows":1,"bodies":[{"headRows":0,"bodyRows":2},{"headRows":1,)"
         R"("bodyRows":3,"rowHeadColumns":1,)" +
             kAttrs + R"(}],"footRows":0,"headAttrs":{"id":"x","order":["#id"]},"footAttrs":{}},)" +
             kAttrs + R"(,"pos":)" + span_json(0, 1) + "}"});
    // The earlier case holds its own copy of the table, so these resets affect only the next one.
    // What remains is the empty short caption, written without a full caption beside it.
    table.caption.reset();
    table.row_groups.reset();
    table.attrs.reset();
    table.pos.reset();
    cases.push_back({"short caption alone", table,
                     R"({"type":"table","rows":[],"shortCaption":[]})"});
  }
  for (const Case& c : cases) {
    const std::string out = json_of(ast::BlockNode(c.table));
    EXPECT_EQ(out, c.json) << c.name;
    // Guards the expected strings too: a malformed literal could equal equally malformed output.
    EXPECT_TRUE(is_json(out)) << c.name;
  }
}

TEST(AstJsonTables, CellContentAndSpans) {
  struct Case {
    std::string name;
    ast::TableCell cell;
    std::string json;
  };
  std::vector<Case> cases;
  {
    ast::TableCell c;
    cases.push_back({"empty inline cell", c, R"({"type":"table_cell","header":false,)"
        R"("children":[]})"});
    // Once blocks is set, even to an empty list, the cell is written with "blocks" in place of
    // "children".
    c.blocks = ast::BlockList{};
    cases.push_back({"empty block cell", c, R"({"type":"table_cell","header":false,"blocks":[]})"});
    c.blocks->push_back(testing::paragraph("p"));
    c.pos = span(1, 2);
    cases.push_back({"block cell", c,
                     R"({"type":"table_cell","header":false,"blocks":[{"type":"paragraph",)"
                     R"("children":[{"type":"text","value":"p"}]}],"pos":)" +
                         span_json(1, 2) + "}"});
  }
  {
    ast::TableCell c;
    c.span = ast::CellSpan::Row;
    c.rowspan = 2;
    cases.push_back({"row span marker", c,
                     R"({"type":"table_cell","header":false,"children":[],"span":"rowspan",)"
                     R"("rowspan":2})"});
    // Continues from the previous case, so rowspan is still 2 and appears beside the new span. The
    // colspan of 0 must be written, as zero is a value here and not a sign of absence.
    c.span = ast::CellSpan::Col;
    c.colspan = 0;
    c.align = ast::TableAlign::Center;
    c.valign = ast::TableVerticalAlign::Top;
    c.attrs = id_attrs("x");
    cases.push_back(
        {"every member", c,
         R"({"type":"table_cell","header":false,"children":[],"span":"colspan","colspan":0,)"
         R"("rowspan":2,"align":"center","valign":"top",)" +
             kAttrs + "}"});
  }
  // Each cell is placed in a table of one row, since serialization starts from a block node.
  for (const Case& c : cases) {
    ast::Table table;
    ast::TableRow row;
    row.cells = {c.cell};
    table.rows = {row};
    EXPECT_EQ(json_of(ast::BlockNode(table)),
              R"({"type":"table","rows":[{"type":"table_row","cells":[)" + c.json + "]}]}")
        << c.name;
  }
}

TEST(AstJsonTables, FigureOfATable) {
  ast::Table table;
  ast::TableRow row;
  row.cells = {cell("a")};
  table.rows = {row};
  table.caption = inlines({"inner"});
  ast::Figure figure;
  // Both captions are set to show that the table's stays inside the target object while the
  // figure's follows it.
  figure.target = ast::FigureTarget(table);
  figure.caption = inlines({"outer"});
  EXPECT_EQ(json_of(ast::BlockNode(figure)),
            R"({"type":"figure","target":{"type":"table","rows":[{"type":"table_row","cells":[)" +
                cell_json("a") +
                R"(]}],"caption":[{"type":"text","value":"inner"}]},"caption":[{"type":"text",)"
                R"("value":"outer"}]})");
}

TEST(AstJsonTables, ColumnsFromTableAttrs) {
  using ast::TableAlign;
  using ast::TableVerticalAlign;
  EXPECT_TRUE(columns_from_table_attrs(std::nullopt).empty());
  EXPECT_TRUE(columns_from_table_attrs(id_attrs("x")).empty());

  std::vector<ast::TableColumn> columns =
      columns_from_table_attrs(key_attrs({{"aligns", "left,,center"}, {"widths", "50"}}));
  // Stops the test on a wrong count, before the indexing below could run past the end.
  ASSERT_EQ(columns.size(), 3u);
  // The longest list sets the number of columns, here three from aligns. The single width, 50, is
  // a percentage that becomes 0.5 for the first column; the others get none.
  EXPECT_EQ(columns[0], (ast::TableColumn{.width = 0.5, .align = TableAlign::Left,
                                          .valign = std::nullopt}));
  EXPECT_EQ(columns[1], ast::TableColumn{});
  EXPECT_EQ(columns[2], (ast::TableColumn{.width = std::nullopt, .align = TableAlign::Center,
                                          .valign = std::nullopt}));

  columns = columns_from_table_attrs(key_attrs({{"aligns", ""}}));
  ASSERT_EQ(columns.size(), 1u);
  EXPECT_EQ(columns[0], ast::TableColumn{});

  // Words are compared exactly and pieces are not trimmed; bad widths give none.
  columns = columns_from_table_attrs(
      key_attrs({{"aligns", " left,Left,right"}, {"valigns", "top,middle,bottom,center"},
                 {"widths", "0,25,101,abc"}}));
  // Four pieces in valigns and widths outnumber the three in aligns. Of the widths, 25 becomes
  // 0.25, while 0, 101 and abc are rejected without losing their columns.
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_EQ(columns[0], (ast::TableColumn{.width = std::nullopt, .align = std::nullopt,
                                          .valign = TableVerticalAlign::Top}));
  EXPECT_EQ(columns[1], (ast::TableColumn{.width = 0.25, .align = std::nullopt,
                                          .valign = TableVerticalAlign::Middle}));
  EXPECT_EQ(columns[2], (ast::TableColumn{.width = std::nullopt, .align = TableAlign::Right,
                                          .valign = TableVerticalAlign::Bottom}));
  // Nothing survives for the fourth column: aligns has no fourth piece, "center" is not a vertical
  // alignment, and abc is not a number.
  EXPECT_EQ(columns[3], ast::TableColumn{});
}

TEST(AstJsonTables, WidthsInShortestPositionalForm) {
  struct Case {
    double width;
    const char* text;
  };
  // One third needs sixteen digits, while 0.07 must not pick up trailing noise digits. 1e-7 is a
  // value that common shortest formatting would print with an exponent.
  const Case cases[] = {{1.0, "1"}, {0.5, "0.5"}, {1.0 / 3, "0.3333333333333333"},
                        {0.07, "0.07"}, {1e-7, "0.0000001"}, {0.125, "0.125"}};
  for (const Case& c : cases) {
    std::string out;
    write_width(out, c.width);
    EXPECT_EQ(out, c.text);
  }
  // The shortest digits of this value are a single 5 at the 324th decimal place, so the positional
  // text runs to 326 characters. Only its start, its end and the lack of an exponent are checked.
  std::string tiny;
  write_width(tiny, 4.9406564584124654e-324);  // the smallest double: no exponent either
  EXPECT_EQ(tiny.substr(0, 4), "0.00");
  EXPECT_EQ(tiny.back(), '5');
  EXPECT_EQ(tiny.find('e'), std::string::npos);
}

}  // namespace
}  // namespace tovel::ast_json::tables_tests
