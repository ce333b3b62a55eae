/*
 * Checks how a parsed attribute set is attached to tree nodes: merged into another set, merged in
 * front of it, or applied to a block or inline whose kind decides what happens. Attribute text
 * goes through attrs_of into the function under test, and the changed node is then compared field
 * by field. Successive merges into one target share a SlotIndex that the caller owns. Lists and
 * tables also turn some keys into fields of the node.
 */
#include "model/attach_attrs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse/scan/attrs.h"

namespace tovel::parse::attach_attrs_tests {
namespace {

using ast::AttrSlot;
using Strings = std::vector<std::string>;

ast::Attrs attrs_of(std::string_view inside) {
  // If the text does not parse, the test is marked failed but keeps running, and the empty set
  // returned below keeps callers from reading an absent optional.
  std::optional<ast::Attrs> attrs = parse_attrs_with(inside, false);
  EXPECT_TRUE(attrs.has_value()) << inside;
  return attrs.value_or(ast::Attrs());
}

TEST(ParseAttachAttrs, MergeLaterWinsClassesAccumulateOrderKeepsFirstPlace) {
  ast::OptAttrs target;
  SlotIndex index;
  merge_attrs_indexed(target, attrs_of("#a .x k=1"), index);
  // The second set replaces the id and the value of k, while y goes behind x. In the order, k
  // keeps its place and just j is new, giving id, class, k, j.
  merge_attrs_indexed(target, attrs_of("#b .y k=2 j=3"), index);
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(*target->id, "b");
  EXPECT_EQ(target->classes, (Strings{"x", "y"}));
  EXPECT_EQ(target->key_values.at("k"), "2");
  EXPECT_EQ(target->key_values.at("j"), "3");
  EXPECT_EQ(target->order, (std::vector<AttrSlot>{AttrSlot::id(), AttrSlot::class_(),
                                                  AttrSlot::key("k"), AttrSlot::key("j")}));

  // One class slot stands for the whole class list, so merging .x twice stores two classes but one
  // slot.
  ast::OptAttrs twice;
  SlotIndex fresh;
  merge_attrs_indexed(twice, attrs_of(".x"), fresh);
  merge_attrs_indexed(twice, attrs_of(".x"), fresh);
  EXPECT_EQ(twice->classes, (Strings{"x", "x"}));
  EXPECT_EQ(twice->order.size(), 1u);
}

TEST(ParseAttachAttrs, LeadingSetGoesInFront) {
  ast::OptAttrs target = attrs_of("#own .b k=own");
  // The target's own id and k win over the given ones, but the given class comes before the own
  // class.
  merge_leading_attrs(target, attrs_of("#given .a k=given x=1"));
  EXPECT_EQ(*target->id, "own");
  EXPECT_EQ(target->classes, (Strings{"a", "b"}));
  EXPECT_EQ(target->key_values.at("k"), "own");
  EXPECT_EQ(target->order, (std::vector<AttrSlot>{AttrSlot::id(), AttrSlot::class_(),
                                                  AttrSlot::key("k"), AttrSlot::key("x")}));
  // Merging an absent set into an absent target must not create an empty set.
  ast::OptAttrs empty;
  merge_leading_attrs(empty, std::nullopt);
  EXPECT_FALSE(empty.has_value());
}

TEST(ParseAttachAttrs, BlocksByKind) {
  ast::BlockNode div = ast::Div{};
  std::get<ast::Div>(div).attrs = attrs_of("#own .b");
  apply_attrs_to_block(div, attrs_of("#given .a"));
  const ast::Attrs& div_attrs = *std::get<ast::Div>(div).attrs;
  EXPECT_EQ(*div_attrs.id, "own");
  EXPECT_EQ(div_attrs.classes, (Strings{"a", "b"}));

  // Unlike the div, which merges and keeps its own id, a heading has its old set replaced, so .old
  // is gone.
  ast::BlockNode heading = ast::Heading{};
  std::get<ast::Heading>(heading).attrs = attrs_of(".old");
  apply_attrs_to_block(heading, attrs_of(".new"));
  EXPECT_EQ(std::get<ast::Heading>(heading).attrs->classes, Strings{"new"});

  ast::BlockNode comment = ast::Comment{};
  apply_attrs_to_block(comment, attrs_of(".gone"));
  ast::BlockNode section = ast::Section{};
  // A section has an attrs field, yet applying a set leaves it unset.
  apply_attrs_to_block(section, attrs_of(".gone"));
  EXPECT_FALSE(std::get<ast::Section>(section).attrs.has_value());
}

TEST(ParseAttachAttrs, LooseMarksLists) {
  struct Case {
    std::string attrs;
    bool tight;
    bool has_attrs;
  };
  const Case cases[] = {
      {"loose", false, false},
      {"loose .wide", false, true},
      {"loose=yes", true, true},
      {".wide", true, true},
  };
  for (const Case& c : cases) {
    ast::List list;
    // Starting from tight ties a false result to the call. A bare loose clears the flag and is
    // dropped from the set, so loose alone leaves no attributes; loose=yes is an ordinary key and
    // leaves the list tight.
    list.tight = true;
    ast::BlockNode block(std::move(list));
    apply_attrs_to_block(block, attrs_of(c.attrs));
    const ast::List& out = std::get<ast::List>(block);
    EXPECT_EQ(out.tight, c.tight) << c.attrs;
    EXPECT_EQ(out.attrs.has_value(), c.has_attrs) << c.attrs;
  }
  ast::BlockNode kept = ast::List{};
  apply_attrs_to_block(kept, attrs_of("loose=yes"));
  EXPECT_EQ(std::get<ast::List>(kept).attrs->key_values.at("loose"), "yes");

  ast::BlockNode wide = ast::List{};
  apply_attrs_to_block(wide, attrs_of("loose .wide"));
  EXPECT_EQ(std::get<ast::List>(wide).attrs->order, std::vector<AttrSlot>{AttrSlot::class_()});

  ast::BlockNode definitions = ast::DefinitionList{};
  apply_attrs_to_block(definitions, attrs_of("loose"));
  EXPECT_TRUE(std::get<ast::DefinitionList>(definitions).loose);
  EXPECT_FALSE(std::get<ast::DefinitionList>(definitions).attrs.has_value());
}

TEST(ParseAttachAttrs, TableColumnsAndRowGroups) {
  ast::Table table;
  // Going from five columns to three shows that the old ones are replaced. The longest list sets
  // the count: aligns has three pieces, counting the empty one, and widths has two.
  table.columns.resize(5);
  table.rows.resize(3);
  ast::BlockNode block(std::move(table));
  apply_attrs_to_block(block, attrs_of("aligns=left,,center widths=25,75 header-rows=1"));
  const ast::Table& out = std::get<ast::Table>(block);
  ASSERT_EQ(out.columns.size(), 3u);
  EXPECT_EQ(out.columns[0], (ast::TableColumn{0.25, ast::TableAlign::Left, std::nullopt}));
  // A width is a percentage stored as a fraction, so 75 becomes 0.75, and the empty aligns piece
  // leaves this column without an alignment.
  EXPECT_EQ(out.columns[1], (ast::TableColumn{0.75, std::nullopt, std::nullopt}));
  EXPECT_EQ(out.columns[2], (ast::TableColumn{std::nullopt, ast::TableAlign::Center,
                                              std::nullopt}));
  ASSERT_TRUE(out.row_groups.has_value());
  EXPECT_EQ(out.row_groups->head_rows, 1u);
  EXPECT_TRUE(out.attrs->key_values.contains("aligns"));  // the keys stay

  // A later set without the keys leaves no columns and no row groups.
  apply_attrs_to_block(block, attrs_of(".plain"));
  EXPECT_TRUE(std::get<ast::Table>(block).columns.empty());
  EXPECT_FALSE(std::get<ast::Table>(block).row_groups.has_value());
}

TEST(ParseAttachAttrs, ColumnPieces) {
  auto columns = table_columns_from_attrs(attrs_of("widths=0,150,abc"));
  ASSERT_EQ(columns.size(), 3u);
  // Zero, 150 and abc give no width but still count as columns, so an unusable piece does not
  // shift its neighbours.
  for (const ast::TableColumn& column : columns) EXPECT_FALSE(column.width.has_value());
  columns = table_columns_from_attrs(attrs_of("widths=100"));
  EXPECT_EQ(columns.at(0).width, 1.0);
  // Pieces are not trimmed: a blank before "left" is no alignment.
  columns = table_columns_from_attrs(attrs_of("aligns=' left,right' valigns=top,middle,bottom"));
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_FALSE(columns[0].align.has_value());
  EXPECT_EQ(columns[1].align, ast::TableAlign::Right);
  EXPECT_EQ(columns[2].valign, ast::TableVerticalAlign::Bottom);
}

TEST(ParseAttachAttrs, Inlines) {
  ast::InlineNode span = ast::Span{};
  apply_attrs_to_inline(span, attrs_of(".a"));
  EXPECT_EQ(std::get<ast::Span>(span).attrs->classes, Strings{"a"});

  ast::InlineNode code = ast::Code{};
  apply_attrs_to_inline(code, attrs_of(".a"));  // code spans take attributes only by merging
  EXPECT_FALSE(std::get<ast::Code>(code).attrs.has_value());
  SlotIndex index;
  merge_attrs_into_inline(code, attrs_of("#x .a"), index);
  merge_attrs_into_inline(code, attrs_of("#y .b"), index);
  EXPECT_EQ(*std::get<ast::Code>(code).attrs->id, "y");
  EXPECT_EQ(std::get<ast::Code>(code).attrs->classes, (Strings{"a", "b"}));

  ast::InlineNode text = ast::Text{"t", {}};
  merge_attrs_into_inline(text, attrs_of(".a"), index);
  EXPECT_EQ(text, ast::InlineNode(ast::Text{"t", {}}));
}

}  // namespace
}  // namespace tovel::parse::attach_attrs_tests
