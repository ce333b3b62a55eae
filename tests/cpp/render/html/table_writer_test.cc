// The HTML table writer on tables the parser does not make: row groups with attributes or
// counts that do not fit the rows (extensions build them), cells holding blocks, carriers.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "render/html/pass.h"
#include "render/html/table_layout.h"
#include "test_support.h"
#include "tree_builders.h"

namespace tovel::render::html {
namespace {

using testing::inlines;
using testing::text;

ast::TableCell cell(std::string value, bool header = false) {
  return {.header = header, .children = inlines(text(std::move(value)))};
}
// A marker cell without content: it continues the cell above it and gets no element of its own
// while that span holds.
ast::TableCell row_span() { return {.span = ast::CellSpan::Row}; }

ast::TableRow row(std::vector<ast::TableCell> cells) { return {.cells = std::move(cells)}; }

ast::Attrs class_attrs(std::string name) {
  ast::Attrs attrs;
  attrs.classes.push_back(std::move(name));
  return attrs;
}

// Goes through the whole page render, not the table writer alone. The table is taken by value, so
// a caller may pass a copy, change its own table and render again.
std::string table_html(ast::Table table, const Options& options = {}) {
  ast::Document document;
  document.children.push_back(ast::BlockNode(std::move(table)));
  auto html = render_html_owned_with_options(std::move(document), options);
  EXPECT_TRUE(html.has_value());
  return html.value_or("");
}

// Rows "a".."c" of two cells, the second row continuing the first row's first cell.
ast::Table spanning_table() {
  ast::Table table;
  table.rows.push_back(row({cell("a"), cell("b")}));
  table.rows.push_back(row({row_span(), cell("d")}));
  table.rows.push_back(row({cell("e"), cell("f")}));
  return table;
}

TEST(HtmlTables, SpanAcrossBodyGroups) {
  ast::Table table = spanning_table();
  // The first body is row 0 and the second is rows 1 and 2, so the span of "a" over rows 0 and 1
  // crosses the line between them.
  table.row_groups = ast::TableRowGroups{
      .bodies = {{.body_rows = 1}, {.body_rows = 2}},
  };
  // Without group attributes the span stays and one body holds every row.
  EXPECT_EQ(table_html(table),
            "<table>\n"
            "  <tbody>\n"
            "    <tr><td rowspan=\"2\">a</td><td>b</td></tr>\n"
            "    <tr><td>d</td></tr>\n"
            "    <tr><td>e</td><td>f</td></tr>\n"
            "  </tbody>\n"
            "</table>");
  // With them the continuation at the second group's start is an empty cell of its own.
  table.row_groups->bodies[1].attrs = class_attrs("second");
  // The class needs a tbody of its own, and a rowspan cannot reach from one row group into the
  // next in HTML. So "a" loses its rowspan, and the marker in row 1 becomes an empty cell that
  // keeps "d" in the second column.
  EXPECT_EQ(table_html(table),
            "<table>\n"
            "  <tbody>\n"
            "    <tr><td>a</td><td>b</td></tr>\n"
            "  </tbody>\n"
            "  <tbody class=\"second\">\n"
            "    <tr><td></td><td>d</td></tr>\n"
            "    <tr><td>e</td><td>f</td></tr>\n"
            "  </tbody>\n"
            "</table>");
}

TEST(HtmlTables, HeadAttributesWithoutHeadRows) {
  ast::Table table;
  table.rows.push_back(row({cell("x")}));
  // Neither a head nor a foot row count is given, yet the attributes alone are enough for an empty
  // thead and tfoot to be written.
  table.row_groups = ast::TableRowGroups{
      .bodies = {{.body_rows = 1}}, .head_attrs = class_attrs("h"), .foot_attrs = class_attrs("f")};
  EXPECT_EQ(table_html(table),
            "<table>\n"
            "  <thead class=\"h\">\n"
            "  </thead>\n"
            "  <tbody>\n"
            "    <tr><td>x</td></tr>\n"
            "  </tbody>\n"
            "  <tfoot class=\"f\">\n"
            "  </tfoot>\n"
            "</table>");
}

// Row groups from an extension need not fit the rows: counts past the end, bodies reaching
// into the foot and rows no group claims are written without a defect, each row at most once.
TEST(HtmlTables, RowGroupsThatDoNotFitTheRows) {
  // With the largest count, adding a start row or a second count would wrap around, so this case
  // only passes if the counts are limited to the rows that remain.
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  // `body` is the text expected between the table tags. In the first case the head takes all three
  // rows and the body stays as an empty tbody. In the second the first body takes all three as its
  // own head rows, leaving the second body and the foot empty. In the third the body takes row 0
  // and the foot row 2; row 1 is not written, and "a" loses its span with it.
  const struct {
    const char* name;
    ast::TableRowGroups groups;
    std::string body;
  } cases[] = {
      {"head longer than the table",
       {.head_rows = 5, .bodies = {{.body_rows = 2}}, .head_attrs = class_attrs("h")},
       "  <thead class=\"h\">\n"
       "    <tr><th scope=\"col\" rowspan=\"2\">a</th><th scope=\"col\">b</th></tr>\n"
       "    <tr><th scope=\"col\">d</th></tr>\n"
       "    <tr><th scope=\"col\">e</th><th scope=\"col\">f</th></tr>\n"
       "  </thead>\n"
       "  <tbody>\n"
       "  </tbody>\n"},
      {"bodies past the end and into the foot",
       {.bodies = {{.head_rows = huge, .body_rows = huge}, {.body_rows = 1}},
        .foot_rows = 9,
        .foot_attrs = class_attrs("f")},
       "  <tbody>\n"
       "    <tr><th scope=\"col\" rowspan=\"2\">a</th><th scope=\"col\">b</th></tr>\n"
       "    <tr><th scope=\"col\">d</th></tr>\n"
       "    <tr><th scope=\"col\">e</th><th scope=\"col\">f</th></tr>\n"
       "  </tbody>\n"
       "  <tbody>\n"
       "  </tbody>\n"
       "  <tfoot class=\"f\">\n"
       "  </tfoot>\n"},
      {"a row no group claims",
       {.bodies = {{.body_rows = 1, .attrs = class_attrs("b")}}, .foot_rows = 1},
       "  <tbody class=\"b\">\n"
       "    <tr><td>a</td><td>b</td></tr>\n"
       "  </tbody>\n"
       "  <tfoot>\n"
       "    <tr><td>e</td><td>f</td></tr>\n"
       "  </tfoot>\n"},
  };
  for (const auto& c : cases) {
    ast::Table table = spanning_table();
    table.row_groups = c.groups;
    EXPECT_EQ(table_html(std::move(table)), "<table>\n" + c.body + "</table>") << c.name;
  }
}

TEST(HtmlTables, LayoutOfGroupsPastTheRows) {
  ast::Table table = spanning_table();
  table.row_groups = ast::TableRowGroups{
      .head_rows = 2, .bodies = {{.body_rows = 7}}, .foot_rows = 2, .head_attrs = class_attrs("h")};
  // Asks for the layout directly, since the row ranges and the crossing flag cannot be read from
  // the HTML.
  const TableLayout layout = lay_out_table(table);
  ASSERT_EQ(layout.groups.size(), 3u);
  // The head keeps its rows, the body takes the last one, the foot's rows are taken already.
  EXPECT_EQ(std::pair(layout.groups[0].first, layout.groups[0].end), std::pair(0uz, 2uz));
  // The ranges are half-open. The body asks for seven rows from row 2, but the table ends at 3, so
  // it gets one.
  EXPECT_EQ(std::pair(layout.groups[1].first, layout.groups[1].end), std::pair(2uz, 3uz));
  EXPECT_EQ(std::pair(layout.groups[2].first, layout.groups[2].end), std::pair(3uz, 3uz));
  // Only row 2 is listed, where the body starts; the empty foot starts at 3, past the last row.
  EXPECT_EQ(layout.cut_rows, (std::vector<std::size_t>{2}));
  // The foot would start at row 1, inside the first row's span.
  EXPECT_TRUE(layout.crossing);
}

TEST(HtmlTables, SpansComeFromTheMarkersNotTheCellsCounts) {
  ast::Table table;
  ast::TableCell wide = cell("w");
  // Both counts on the cell contradict the markers and must have no effect on the output.
  wide.rowspan = std::numeric_limits<std::uint64_t>::max();
  wide.colspan = 1000;
  // The authored attributes fare differently: the marker below gives a rowspan of 2, which
  // replaces "99", while no marker gives a colspan, so "7" is written as it stands.
  wide.attrs = ast::Attrs{.key_values = {{"rowspan", "99"}, {"colspan", "7"}}};
  table.rows.push_back(row({std::move(wide), cell("x")}));
  // The column marker stands next to a row continuation, not next to a cell it could widen, so it
  // comes out as an empty cell.
  table.rows.push_back(row({row_span(), {.span = ast::CellSpan::Col}}));
  EXPECT_EQ(table_html(std::move(table)),
            "<table>\n"
            "  <tbody>\n"
            "    <tr><td colspan=\"7\" rowspan=\"2\">w</td><td>x</td></tr>\n"
            "    <tr><td></td></tr>\n"
            "  </tbody>\n"
            "</table>");
}

TEST(HtmlTables, CellsHoldingBlocksAndWraps) {
  // Once a cell has blocks, they are written in place of its inline children, so this text must
  // not appear.
  ast::TableCell blocks_cell{.children = inlines(text("not shown"))};
  // The comment and the raw block for another format write no text of their own; all that shows of
  // them is the one empty line between the two paragraphs.
  blocks_cell.blocks =
      testing::blocks(testing::paragraph("a"), ast::Comment{.content = "c"},
                      ast::RawBlock{.format = "latex", .content = "x"}, testing::paragraph("b"));
  ast::Table inner;
  inner.rows.push_back(row({cell("in")}));
  ast::TableCell table_cell;
  table_cell.blocks = testing::blocks(ast::BlockNode(std::move(inner)));
  // A wrap at the start of the cell writes nothing, while the one between the two texts becomes a
  // space, which gives "a b".
  ast::TableCell wrapped{.children =
                             inlines(ast::CellWrap{}, text("a"), ast::CellWrap{}, text("b"))};
  ast::Table table;
  table.rows.push_back(row({std::move(blocks_cell), std::move(table_cell), std::move(wrapped)}));
  table.rows.push_back(row({cell("x"), cell("y"), cell("z")}));
  // The inner table's lines keep their own indentation and are not shifted to the depth of the
  // cell that holds them.
  EXPECT_EQ(table_html(std::move(table)),
            "<table>\n"
            "  <tbody>\n"
            "    <tr><td><p>a</p>\n\n<p>b</p></td><td><table>\n"
            "  <tbody>\n"
            "    <tr><td>in</td></tr>\n"
            "  </tbody>\n"
            "</table></td><td>a b</td></tr>\n"
            "    <tr><td>x</td><td>y</td><td>z</td></tr>\n"
            "  </tbody>\n"
            "</table>");
}

TEST(HtmlTables, ColumnWidthCarrier) {
  const auto with_widths = [](std::vector<std::uint64_t> widths) {
    ast::Table table;
    table.rows.push_back(row({cell("x")}));
    table.separator_widths = std::move(widths);
    // The authored attribute has the same name as the carrier, so each case below also shows which
    // of the two wins; "k" must survive in all of them.
    table.attrs = ast::Attrs{.key_values = {{"data-tovel-col-widths", "9"}, {"k", "v"}}};
    return table;
  };
  Options carriers;
  carriers.carriers = true;
  const std::string rows = "\n  <tbody>\n    <tr><td>x</td></tr>\n  </tbody>\n</table>";
  // With carriers on, the table's own widths are written, joined by commas, and the authored "9"
  // gives way.
  EXPECT_EQ(table_html(with_widths({3, 5, 2}), carriers),
            "<table data-tovel-col-widths=\"3,5,2\" k=\"v\">" + rows);
  // A zero among the widths drops the whole carrier, not just that column, and the authored value
  // does not come back in its place. The width of 1001 below is refused in the same way.
  EXPECT_EQ(table_html(with_widths({3, 0}), carriers), "<table k=\"v\">" + rows);
  EXPECT_EQ(table_html(with_widths({1001}), carriers), "<table k=\"v\">" + rows);
  // With carriers off the name is not reserved, so the authored value passes through like any
  // other attribute.
  EXPECT_EQ(table_html(with_widths({3, 5, 2})),
            "<table data-tovel-col-widths=\"9\" k=\"v\">" + rows);
}

// Tables nested in cells and a link whose text holds a link deep inside spans are written
// without native recursion per level, on a small stack.
TEST(HtmlTables, DeepNestingOnASmallStack) {
  constexpr int kDepth = 400;
  ast::Table table;
  table.rows.push_back(row({cell("core")}));
  // Starts at 1 because the core table is already the innermost level, so the finished nest holds
  // exactly kDepth tables.
  for (int i = 1; i < kDepth; ++i) {
    ast::TableCell holder;
    holder.blocks = testing::blocks(ast::BlockNode(std::move(table)));
    // The old table was moved into the holder, so the variable gets a fresh value before rows are
    // added again.
    table = ast::Table{};
    table.rows.push_back(row({std::move(holder)}));
  }
  ast::InlineList link_text = inlines(ast::Link{.href = "inner", .children = inlines(text("x"))});
  for (int i = 0; i < kDepth; ++i) {
    link_text = inlines(ast::Span{.children = std::move(link_text)});
  }
  ast::Document document;
  document.children.push_back(ast::BlockNode(std::move(table)));
  document.children.push_back(
      testing::paragraph(inlines(ast::Link{.href = "outer", .children = std::move(link_text)})));
  std::string html;
  // A failed ASSERT leaves only the lambda, not the test. The page then stays empty, and the
  // checks below fail as well.
  testing::run_on_small_stack([&] {
    auto rendered = render_html_owned_with_options(std::move(document), {});
    ASSERT_TRUE(rendered.has_value());
    html = std::move(*rendered);
  });
  std::size_t tables = 0;
  // The search is for the bare tag, which finds every level because none of these tables has
  // attributes.
  for (std::size_t at = html.find("<table>"); at != std::string::npos;
       at = html.find("<table>", at + 1)) {
    ++tables;
  }
  EXPECT_EQ(tables, static_cast<std::size_t>(kDepth));
  EXPECT_NE(html.find("<td>core</td>"), std::string::npos);
  const std::string spans_open = [&] {
    std::string open;
    for (int i = 0; i < kDepth; ++i) open += "<span>";
    return open;
  }();
  // HTML does not allow a link inside a link, so only the outer one gets a tag; the inner one
  // leaves its text "x" within the spans.
  EXPECT_NE(html.find("<p><a href=\"outer\">" + spans_open + "x</span>"), std::string::npos);
  // The word occurs only as the inner link's target, so its absence shows that this link was not
  // written anywhere.
  EXPECT_EQ(html.find("inner"), std::string::npos);
}

}  // namespace
}  // namespace tovel::render::html
