/*
 * Checks that the blocks or inlines of a table cell are flattened into one run of inline nodes.
 * Each case builds a small tree, flattens it and compares a compact spelling of the result, in
 * which a bar marks each node boundary, so a missing or extra separator node shows as a text
 * difference. The block function returns a new list, while flatten_cell_inline_breaks rewrites the
 * list it is given. The last test runs both on trees 20000 levels deep inside a small stack.
 */
#include "common/cell_flatten.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <variant>

#include "test_support.h"
#include "tree_builders.h"

namespace tovel::common {
namespace {

using tovel::testing::blocks;
using tovel::testing::emphasis;
using tovel::testing::inlines;
using tovel::testing::paragraph;
using tovel::testing::text;

// Texts as themselves, "|" between nodes, other kinds by a short name.
std::string spelled(const ast::InlineList& list) {
  std::string out;
  for (const ast::InlineNode& node : list) {
    // The bar depends on the text written so far, so a leading node that spells as nothing leaves
    // no bar behind it.
    if (!out.empty()) out += '|';
    // Kinds outside this chain spell as "?", so an unexpected node fails the comparison instead of
    // vanishing. Emphasis recurses, one call per nesting level.
    std::visit(
        [&](const auto& record) {
          using T = std::decay_t<decltype(record)>;
          if constexpr (std::is_same_v<T, ast::Text>)
            out += record.value;
          else if constexpr (std::is_same_v<T, ast::Image>)
            out += "img(" + record.rare->alt + ")";
          else if constexpr (std::is_same_v<T, ast::HardBreak>)
            out += "<br>";
          else if constexpr (std::is_same_v<T, ast::Emphasis>)
            out += "em(" + spelled(record.children) + ")";
          else
            out += "?";
        },
        node.as_variant());
  }
  return out;
}

TEST(CellFlatten, BlocksBecomeOneRun) {
  ast::Table table;
  // One cell holds inline children and the other holds blocks, so both forms of cell content are
  // read. The CellWrap node must leave nothing behind, or the run would not start with t1.
  table.rows.push_back(
      ast::TableRow{.cells = {
                        ast::TableCell{.children = inlines(ast::CellWrap{}, text("t1"))},
                        ast::TableCell{.blocks = blocks(paragraph("t2"))},
                    }});
  ast::List list;
  list.items.push_back(ast::ListItem{.children = blocks(paragraph("i1"))});
  list.items.push_back(ast::ListItem{.children = blocks(ast::CodeBlock{.content = "  \r\n"})});
  list.items.push_back(ast::ListItem{.children = blocks(paragraph("i2"))});
  struct Case {
    const char* name;
    ast::BlockList cell;
    std::string expected;
  };
  // Segments are joined by a text node holding one space, spelled "| |". In "x\r\ny\nz\r" the CRLF
  // becomes one space, not two, and the final CR leaves none.
  const Case cases[] = {
      {"two paragraphs", blocks(paragraph("a"), paragraph("b")), "a| |b"},
      {"code on one line", blocks(ast::CodeBlock{.content = "x\r\ny\nz\r"}), "x y z"},
      // Empty code gives no segment; list markers are not produced.
      {"list", blocks(std::move(list)), "i1| |i2"},
      {"table", blocks(std::move(table)), "t1| |t2"},
      {"figure: target, then caption",
       blocks(ast::Figure{
           .target = ast::FigureTarget(ast::Image{.rare = ast::ImageRare{.alt = "a\nb"}}),
           .caption = inlines(text("cap"))}),
       "img(a b)| |cap"},
      {"figure group: members, no caption",
       blocks(ast::FigureGroup{.children = blocks(paragraph("m")), .caption = inlines(text("c"))}),
       "m"},
      {"image without alt keeps its separators",
       blocks(paragraph("a"), ast::Image{}, paragraph("b")), "a| |img()| |b"},
      {"admonition title first",
       blocks(ast::Admonition{.title = inlines(text("T")), .children = blocks(paragraph("body"))}),
       "T| |body"},
      {"nothing from definitions and raw content",
       blocks(ast::RawBlock{.content = "<b>"}, ast::ThematicBreak{},
              ast::LinkReferenceDefinition{.label = "l"}),
       ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spelled(flatten_cell_block_inlines_with(c.cell, HardBreaks::Flatten)), c.expected)
        << c.name;
  }
}

TEST(CellFlatten, BreaksBecomeSpacesUnlessKept) {
  const ast::InlineList cell =
      inlines(text("a"), ast::SoftBreak{}, emphasis(inlines(text("b"), ast::HardBreak{})));
  EXPECT_EQ(spelled(flatten_cell_inlines(cell, HardBreaks::Flatten)), "a| |em(b| )");
  // Keep spares hard breaks only; the soft break still turns into a space.
  EXPECT_EQ(spelled(flatten_cell_inlines(cell, HardBreaks::Keep)), "a| |em(b|<br>)");
}

TEST(CellFlatten, DeepCellsOnASmallStack) {
  constexpr int kDepth = 20000;
  ast::BlockList deep = blocks(paragraph(inlines(text("x"), ast::SoftBreak{})));
  for (int i = 0; i < kDepth; ++i) deep = blocks(ast::BlockQuote{.children = std::move(deep)});
  ast::InlineList deep_inlines = inlines(ast::HardBreak{});
  for (int i = 0; i < kDepth; ++i) deep_inlines = inlines(emphasis(std::move(deep_inlines)));
  tovel::testing::run_on_small_stack([&] {
    EXPECT_EQ(spelled(flatten_cell_block_inlines_with(deep, HardBreaks::Flatten)), "x| ");
    flatten_cell_inline_breaks(deep_inlines, HardBreaks::Flatten);
  });
  // Descends by loop to the innermost node, which was a hard break and must now be the text that
  // replaced it in place.
  const ast::InlineNode* innermost = &deep_inlines[0];
  while (const auto* e = std::get_if<ast::Emphasis>(innermost)) innermost = &e->children[0];
  EXPECT_TRUE(std::holds_alternative<ast::Text>(*innermost));
}

}  // namespace
}  // namespace tovel::common
