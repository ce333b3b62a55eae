/*
 * Exercises the document tree as a value: copying, moving, comparing, walking and destroying it,
 * for ordinary nodes and for trees a hundred thousand levels deep. The builders wrap a leaf from
 * the inside out, and the deep tests then do the costly step on a small stack, where recursion by
 * level would overflow. The later tests turn a walk into a list of short names to pin the order in
 * which children are met. Others cover the optional holders, the budget size and the byte sizes of
 * nodes.
 */
#include "model/ast.h"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "model/walk.h"
#include "test_support.h"

namespace tovel::ast::ast_tests {
namespace {

// Work that took one stack frame for each level would need a hundred thousand frames.
constexpr size_t kDeep = 100'000;

InlineNode text(std::string value) { return Text{.value = std::move(value)}; }

// Each string becomes its own unpositioned text node, so the expected names in the walk tests
// match these strings one for one.
InlineList texts(std::initializer_list<const char*> values) {
  InlineList list;
  for (const char* value : values) list.push_back(text(value));
  return list;
}

BlockNode paragraph(std::string value) {
  Paragraph p;
  p.children.push_back(text(std::move(value)));
  return p;
}

// A list nested `depth` levels deep around one paragraph, built bottom-up by moves only.
BlockNode deep_list(size_t depth, const std::string& leaf) {
  // The innermost block is made first, and each round of the loop wraps what exists so far. The
  // result has depth lists plus this paragraph and its text.
  BlockNode node = paragraph(leaf);
  for (size_t i = 0; i < depth; ++i) {
    ListItem item;
    item.children.push_back(std::move(node));
    List list;
    list.items.push_back(std::move(item));
    // By now node has been moved into the item, so it is free to take the list that contains it.
    node = std::move(list);
  }
  return node;
}

// Emphasis inside emphasis, `depth` levels deep around one text node.
InlineNode deep_emphasis(size_t depth, const std::string& leaf) {
  // A text that differs only in its leaf gives two trees whose first difference is at the bottom,
  // which the comparison tests rely on.
  InlineNode node = text(leaf);
  for (size_t i = 0; i < depth; ++i) {
    Emphasis emphasis;
    emphasis.children.push_back(std::move(node));
    node = std::move(emphasis);
  }
  return node;
}

// A block nested `depth` levels deep that goes through every kind of block child list in turn:
// list items, quotes, divs, sections, line blocks, admonitions, directives, extension
// containers, figure groups, definitions, table cells, figure targets and extension fallbacks.
BlockNode deep_mixed_blocks(size_t depth, const std::string& leaf) {
  // Level 0 is the innermost wrapper and the kinds repeat every 15 levels. With a depth of 100,000
  // the last level is 99,999, whose remainder is 9, so the outermost block is a definition list.
  BlockNode node = paragraph(leaf);
  for (size_t i = 0; i < depth; ++i) {
    BlockList children;
    // The node built so far always goes into a one-element list first; the cases that need a
    // single node take it back out as children[0].
    children.push_back(std::move(node));
    switch (i % 15) {
      case 0: {
        List list;
        list.items.push_back(ListItem{.children = std::move(children)});
        node = std::move(list);
        break;
      }
      case 1:
        node = BlockQuote{.children = std::move(children)};
        break;
      case 2:
        node = Div{.children = std::move(children)};
        break;
      case 3:
        node = Section{.level = 2, .children = std::move(children)};
        break;
      case 4:
        node = LineBlock{.children = std::move(children)};
        break;
      case 5:
        node = Admonition{.kind = "note", .children = std::move(children)};
        break;
      case 6:
        node = Directive{.kind = "aside", .children = std::move(children)};
        break;
      case 7:
        node = ExtensionContainer{.kind = "tovel-tabs", .children = std::move(children)};
        break;
      case 8:
        node = FigureGroup{.children = std::move(children)};
        break;
      case 9: {
        DefinitionItem item;
        item.definitions.push_back(DefinitionDef{.children = std::move(children)});
        DefinitionList list;
        list.items.push_back(std::move(item));
        node = std::move(list);
        break;
      }
      case 10: {
        // The nested content goes into the cell's blocks, leaving its inline children empty.
        TableCell cell;
        cell.blocks = std::move(children);
        TableRow row;
        row.cells.push_back(std::move(cell));
        Table table;
        table.rows.push_back(std::move(row));
        node = std::move(table);
        break;
      }
      // The quote is held as the figure's target and is not a block node of its own, so this level
      // adds one node to the count, not two.
      case 11: {
        Figure figure;
        figure.target = FigureTarget(BlockQuote{.children = std::move(children)});
        node = std::move(figure);
        break;
      }
      // A table as the target puts the child list three holders below the figure: target, row and
      // cell.
      case 12: {
        TableCell cell;
        cell.blocks = std::move(children);
        TableRow row;
        row.cells.push_back(std::move(cell));
        Table table;
        table.rows.push_back(std::move(row));
        Figure figure;
        figure.target = FigureTarget(std::move(table));
        node = std::move(figure);
        break;
      }
      case 13: {
        // A fallback is one boxed node, so this level is reached through a pointer and not through
        // a child list.
        BlockExtension extension{.name = "x"};
        extension.fallback = std::move(children[0]);
        node = std::move(extension);
        break;
      }
      case 14: {
        // An extension whose fallback is an extension: a chain held by boxes, not lists.
        BlockExtension inner{.name = "inner"};
        inner.fallback = std::move(children[0]);
        BlockExtension outer{.name = "outer"};
        // The inner extension is a node as well, which makes this the one case that adds two nodes
        // for a level.
        outer.fallback = BlockNode(std::move(inner));
        node = std::move(outer);
        break;
      }
    }
  }
  return node;
}

// An inline node nested `depth` levels deep that goes through every kind of inline child list.
InlineNode deep_mixed_inlines(size_t depth, const std::string& leaf) {
  // The kinds repeat every 14 levels, and each level adds exactly one inline node, since ruby
  // pairs and citations are not nodes themselves.
  InlineNode node = text(leaf);
  for (size_t i = 0; i < depth; ++i) {
    InlineList children;
    children.push_back(std::move(node));
    switch (i % 14) {
      case 0:
        node = Emphasis{.kind = EmphasisKind::Strong, .children = std::move(children)};
        break;
      case 1:
        node = Link{.href = "#", .children = std::move(children)};
        break;
      case 2:
        node = Span{.children = std::move(children)};
        break;
      case 3:
        // The ruby is placed in node first and the pair is added to it there; this level nests
        // through the base and the next one through the annotation.
        node = Ruby{.pairs = {}};
        std::get<Ruby>(node).pairs.push_back(RubyPair{.base = std::move(children)});
        break;
      case 4: {
        Ruby ruby;
        ruby.pairs.push_back(RubyPair{.annotation = std::move(children)});
        node = std::move(ruby);
        break;
      }
      case 5:
      case 6:
      // Three remainders share this body because a citation has three child lists, and each must
      // be nested through in turn.
      case 7: {
        Citation citation{.key = "k"};
        // The remainder has one value, so exactly one of these three conditions holds and the
        // children are moved once.
        if (i % 14 == 5) citation.prefix = std::move(children);
        if (i % 14 == 6) citation.locator = std::move(children);
        if (i % 14 == 7) citation.suffix = std::move(children);
        CitationGroup group;
        group.items.push_back(std::move(citation));
        node = std::move(group);
        break;
      }
      case 8:
        node = InlineExtension{.name = "x", .content = std::move(children)};
        break;
      case 9:
        node = Footnote{.inline_ = std::move(children)};
        break;
      case 10:
        // The replaced and the replacing text are separate lists, so each gets a level of its own.
        node = CriticSubstitute{.old = std::move(children)};
        break;
      case 11:
        node = CriticSubstitute{.new_ = std::move(children)};
        break;
      case 12:
        node = CriticInsert{.children = std::move(children)};
        break;
      case 13:
        node = CriticDelete{.children = std::move(children)};
        break;
    }
  }
  return node;
}

// The order of parts in which `markdown_code_values` meets a document's nodes.
constexpr walk::WalkOptions kCodeValueOrder{
    .figure_order = walk::FigureOrder::CaptionsThenTarget,
    .container_title_order = walk::ContainerTitleOrder::AfterChildren};

// A node with children gives an Enter and later an Exit, and one without gives a single Leaf, so
// accepting Enter and Leaf counts each node once. Events for lists or for records that are not
// nodes carry neither pointer.
bool is_node_event(const walk::WalkEvent& event) {
  return (event.step == walk::Step::Enter || event.step == walk::Step::Leaf) &&
         (event.block() != nullptr || event.inline_node() != nullptr);
}

// Counts every block and inline node the tree walk reaches.
size_t count_nodes(const BlockNode& root) {
  // The root is passed as a list of one node, so it is part of its own count.
  walk::TreeWalk tree(std::span<const BlockNode>(&root, 1));
  size_t count = 0;
  while (const walk::WalkEvent* event = tree.next()) count += is_node_event(*event);
  return count;
}

// ---------------------------------------------------------------------------------------------
// Deep trees on a small stack.

TEST(DeepTrees, ListNestedOneHundredThousandLevelsIsDestroyedOnASmallStack) {
  // The document lives on the heap so that its destruction can be started from inside the small
  // stack; building it happens on the normal one.
  auto doc = std::make_unique<Document>();
  doc->children.push_back(deep_list(kDeep, "leaf"));
  tovel::testing::run_on_small_stack([&] { doc.reset(); });
}

TEST(DeepTrees, ExtensionFallbackNestedDeepIsDestroyedOnASmallStack) {
  // Here the deep list hangs below a boxed fallback, so destruction has to pass from the box into
  // ordinary child lists.
  BlockExtension extension{.name = "tabs"};
  extension.fallback = deep_list(kDeep, "leaf");
  auto node = std::make_unique<BlockNode>(std::move(extension));
  tovel::testing::run_on_small_stack([&] { node.reset(); });
}

TEST(DeepTrees, ChainOfExtensionFallbacksIsCopiedComparedAndDestroyedOnASmallStack) {
  BlockNode node = paragraph("leaf");
  for (size_t i = 0; i < kDeep; ++i) {
    BlockExtension extension{.name = "x"};
    // No list lies between the levels, so each extension is held directly by the box of the next.
    extension.fallback = std::move(node);
    node = std::move(extension);
  }
  tovel::testing::run_on_small_stack([&] {
    BlockNode copy = node;
    EXPECT_TRUE(copy == node);
    // The two extra nodes are the paragraph at the bottom and its text.
    EXPECT_EQ(count_nodes(copy), kDeep + 2);
    // The temporary takes over the chain and dies at the end of the statement, so the release
    // happens here on the small stack.
    BlockNode{std::move(copy)};
    // The captured node outlives the lambda, so its chain is moved out and released here;
    // otherwise it would be destroyed later on the normal stack.
    BlockNode{std::move(node)};
  });
}

TEST(DeepTrees, EmphasisInEmphasisIsCopiedComparedAndDestroyedOnASmallStack) {
  // Both trees have the same shape and kinds and differ only in the leaf text, so telling them
  // apart takes a comparison through every level.
  auto a = std::make_unique<InlineNode>(deep_emphasis(kDeep, "a"));
  auto b = std::make_unique<InlineNode>(deep_emphasis(kDeep, "b"));
  tovel::testing::run_on_small_stack([&] {
    InlineNode copy = *a;
    EXPECT_TRUE(copy == *a);
    EXPECT_FALSE(*a == *b);  // the difference is at the very bottom
    // Both originals are released inside the lambda, and the local copy follows when the lambda
    // ends.
    a.reset();
    b.reset();
  });
}

TEST(DeepTrees, EveryKindOfChildListIsCopiedComparedWalkedAndDestroyedOnASmallStack) {
  Document doc;
  // The document gets one deep tree of blocks, one of inlines and one in a footnote body, so each
  // operation below meets all three.
  doc.children.push_back(deep_mixed_blocks(kDeep, "leaf"));
  Paragraph holder;
  holder.children.push_back(deep_mixed_inlines(kDeep, "leaf"));
  doc.children.push_back(std::move(holder));
  doc.footnotes["note"].push_back(deep_list(kDeep / 10, "note"));

  Document different;
  different.children.push_back(deep_mixed_blocks(kDeep, "leaf"));
  Paragraph other;
  // The upper-case leaf is the only difference between the two documents, and it lies at the
  // bottom of the inline tree.
  other.children.push_back(deep_mixed_inlines(kDeep, "LEAF"));
  different.children.push_back(std::move(other));
  different.footnotes["note"].push_back(deep_list(kDeep / 10, "note"));

  tovel::testing::run_on_small_stack([&] {
    Document copy = doc;
    EXPECT_TRUE(copy == doc);
    EXPECT_FALSE(copy == different);
    // The block tree has 100,000 levels, 6,666 extra nodes from the double extensions and two
    // leaves: 106,668. The inline tree has its paragraph, 100,000 levels and one text: 100,002.
    // Footnote bodies are not counted.
    size_t nodes = 0;
    for (const BlockNode& block : copy.children) nodes += count_nodes(block);
    // Every level adds one node, except the extension-in-extension level, which adds two, and
    // the leaves.
    EXPECT_EQ(nodes, (kDeep + kDeep / 15 + 1 + 1) + (kDeep + 1 + 1));
    Document assigned;
    // Copy assignment is a separate path from the copy construction above, here with an empty
    // document as its target.
    assigned = copy;
    EXPECT_TRUE(assigned == doc);
    // The target already holds deep trees, so the assignment has to release them without recursion
    // as well as take over the new ones.
    copy = std::move(different);
    EXPECT_FALSE(copy == doc);
  });
  tovel::testing::run_on_small_stack([&] {
    // Moving into a local makes the trees die at the end of this lambda, on the small stack.
    Document gone = std::move(doc);
    // This document was already moved from above, so the line also moves and destroys one in its
    // moved-from state.
    Document also_gone = std::move(different);
  });
}

TEST(DeepTrees, DisposePendingTakesDeepListsOnASmallStack) {
  // Each entry is a list of nodes still to be destroyed, and the two entries cover the block and
  // the inline form.
  std::vector<DropWork> stack;
  std::vector<BlockNode> blocks;
  blocks.push_back(deep_list(kDeep, "a"));
  stack.emplace_back(std::move(blocks));
  std::vector<InlineNode> inlines;
  inlines.push_back(deep_emphasis(kDeep, "b"));
  stack.emplace_back(std::move(inlines));
  // Only the disposal runs on the small stack; the lists were built outside it and are handed over
  // by the move.
  tovel::testing::run_on_small_stack([&] { dispose_pending(std::move(stack)); });
}

// ---------------------------------------------------------------------------------------------
// Copies, assignment and equality.

TEST(Copies, AreDeepAndIndependent) {
  BlockQuote quote;
  quote.children.push_back(paragraph("inside"));
  BlockNode original = quote;
  BlockNode copy = original;
  // The write goes two levels below the copy's root, so a copy that shared its child lists would
  // change the original too.
  std::get<Text>(std::get<Paragraph>(std::get<BlockQuote>(copy).children[0]).children[0]).value =
      "changed";
  EXPECT_FALSE(copy == original);
  EXPECT_EQ(
      std::get<Text>(std::get<Paragraph>(std::get<BlockQuote>(original).children[0]).children[0])
          .value,
      "inside");
}

TEST(Copies, ExtensionFallbackIsCopiedAndDroppedWithTheExtension) {
  BlockExtension extension{.name = "x", .fallback = paragraph("fallback")};
  BlockExtension copy = extension;
  EXPECT_TRUE(copy == extension);
  // The two fallbacks compared equal just above although they are separate nodes, so equality
  // looks at their content and not at the pointers.
  EXPECT_NE(copy.fallback.get(), extension.fallback.get());
  *copy.fallback = paragraph("other");
  EXPECT_FALSE(copy == extension);
  // A default extension holds a thematic break as its fallback.
  BlockExtension fresh;
  // The fallback can therefore be dereferenced on an extension that never had one set.
  EXPECT_TRUE(std::holds_alternative<ThematicBreak>(*fresh.fallback));
}

TEST(Copies, ANodeCanBeAssignedItsOwnDescendant) {
  // The fenced flag is true on the outer quote and false on the inner one, so keeping the wrong
  // level would fail the comparison.
  BlockNode outer = BlockQuote{.children = {}, .fenced = true};
  std::get<BlockQuote>(outer).children.push_back(BlockQuote{.children = {}, .fenced = false});
  std::get<BlockQuote>(std::get<BlockQuote>(outer).children[0]).children.push_back(paragraph("x"));
  // The expected value is copied out before any assignment, since the source in each case below
  // lies inside the node being overwritten.
  BlockNode expected = std::get<BlockQuote>(outer).children[0];

  BlockNode by_copy = outer;
  // If the old value were destroyed before the source was copied, the source would be destroyed
  // along with it.
  by_copy = std::get<BlockQuote>(by_copy).children[0];
  EXPECT_TRUE(by_copy == expected);

  BlockNode by_move = outer;
  by_move = std::move(std::get<BlockQuote>(by_move).children[0]);
  EXPECT_TRUE(by_move == expected);

  BlockNode by_record = outer;
  // The source here is the BlockQuote itself and not the node around it, which goes through the
  // variant's assignment from a contained type.
  by_record = std::move(std::get<BlockQuote>(std::get<BlockQuote>(by_record).children[0]));
  EXPECT_TRUE(by_record == expected);

  InlineNode emphasis = deep_emphasis(3, "t");
  InlineNode inner = std::get<Emphasis>(emphasis).children[0];
  // Of the three emphasis levels the outermost goes, which leaves two levels around the text.
  emphasis = std::move(std::get<Emphasis>(emphasis).children[0]);
  EXPECT_TRUE(emphasis == inner);

  BlockList list;
  list.push_back(outer);
  // The source list belongs to the target list's own first element. The outer quote has one child,
  // so the list again has one element, now the inner quote.
  list = std::get<BlockQuote>(list[0]).children;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0] == expected);

  BlockExtension extension{.name = "x", .fallback = outer};
  // The fallback's box is given a node that lies inside the node it already owns.
  extension.fallback = std::move(std::get<BlockQuote>(*extension.fallback).children[0]);
  EXPECT_TRUE(*extension.fallback == expected);
}

TEST(Equality, ComparesEveryFieldIncludingPositionsAndAttributes) {
  Paragraph a;
  a.children = texts({"x"});
  Paragraph b = a;
  EXPECT_TRUE(a == b);
  b.pos = Pos{.start_line = 1};
  EXPECT_FALSE(a == b);
  // Resetting b before each change leaves one field different at a time, so each check covers that
  // field alone.
  b = a;
  b.attrs = Attrs{};
  EXPECT_FALSE(a == b) << "an empty attribute set differs from none";
  b = a;
  b.starts_unindented = true;
  EXPECT_FALSE(a == b);

  // Attribute sets built by code may have no order while holding an id, classes and keys.
  Attrs built{.id = "x", .classes = {"c"}, .key_values = {{"k", "v"}}};
  EXPECT_TRUE(built.order.empty());
  // Emptiness depends on the id, classes and keys as well, so a set with no recorded order is
  // still not empty.
  EXPECT_FALSE(built.empty());
  Attrs authored = built;
  authored.order = {AttrSlot::id(), AttrSlot::class_(), AttrSlot::key("k")};
  // Only the order differs between the two sets, which is enough to make them unequal.
  EXPECT_FALSE(built == authored);
  EXPECT_TRUE(Attrs{}.empty());

  // A table cell with blocks present but empty is a block cell; one without uses its inlines.
  TableCell block_cell;
  block_cell.blocks = BlockList{};
  TableCell inline_cell;
  EXPECT_FALSE(block_cell == inline_cell);

  // Lists of different lengths, and nodes of different kinds, differ.
  EXPECT_FALSE(texts({"a"}) == texts({"a", "b"}));
  // Neither node has any content here, so only the kind can tell them apart.
  EXPECT_FALSE(InlineNode(SoftBreak{}) == InlineNode(HardBreak{}));
  // The two kinds hold the same string, and that does not make them equal.
  EXPECT_FALSE(InlineNode(Text{.value = "a"}) == InlineNode(EscapedText{.value = "a"}));
}

TEST(Equality, FigureTargetKeepsItsOwnAttributesAndPosition) {
  Table table;
  table.attrs = Attrs{.id = "table"};
  table.pos = Pos{.start_line = 2};
  Figure figure;
  // The table goes in with its own id and line, which must stay apart from those set on the figure
  // below.
  figure.target = FigureTarget(table);
  figure.attrs = Attrs{.id = "figure"};
  figure.pos = Pos{.start_line = 1};
  Figure copy = figure;
  EXPECT_TRUE(copy == figure);
  EXPECT_EQ(*std::get<Table>(*copy.target).attrs->id, "table");
  EXPECT_EQ(*copy.attrs->id, "figure");
  // Only the copied table's line changes, from 2 to 3. The figure keeps its own line, so this
  // shows that the target's position takes part in equality.
  std::get<Table>(*copy.target).pos->start_line = 3;
  EXPECT_FALSE(copy == figure);
}

TEST(AttrSlot, ComparesAndHashesByKindAndKeyName) {
  EXPECT_EQ(AttrSlot::key("a"), AttrSlot::key("a"));
  EXPECT_NE(AttrSlot::key("a"), AttrSlot::key("b"));
  EXPECT_NE(AttrSlot::id(), AttrSlot::class_());
  // An empty key name is still a key, so the kind has to be compared along with the name.
  EXPECT_NE(AttrSlot::key(""), AttrSlot::id());
  // Five slots go in and two are repeats, the key "a" and the id, which leaves three. Equal slots
  // must also hash alike for the set to drop them.
  std::unordered_set<AttrSlot> seen{AttrSlot::id(), AttrSlot::class_(), AttrSlot::key("a"),
                                    AttrSlot::key("a"), AttrSlot::id()};
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(*AttrSlot::key("k").key_name(), "k");
  // A slot that is not a key has no name and gives a null pointer, so callers must check before
  // dereferencing.
  EXPECT_EQ(AttrSlot::class_().key_name(), nullptr);
}

TEST(HeapOptional, BehavesLikeAnOptional) {
  HeapOptional<std::string> value;
  EXPECT_FALSE(value.has_value());
  EXPECT_TRUE(value == std::nullopt);
  EXPECT_EQ(value.value_or("fallback"), "fallback");
  // Reading an absent value through value() throws, while value_or above gives the fallback.
  EXPECT_THROW(value.value(), std::bad_optional_access);
  value = "";
  EXPECT_TRUE(value.has_value()) << "an empty string is present";
  EXPECT_TRUE(value == "");
  // Values pass in from a std::optional and, in the next step, back out to one.
  value = std::optional<std::string>("x");
  std::optional<std::string> out = value;
  EXPECT_EQ(out, "x");
  HeapOptional<std::string> copy = value;
  *copy = "y";
  // Writing through the copy leaves this one alone, so each holder owns its own heap value.
  EXPECT_EQ(*value, "x");
  // take() hands the value out and leaves the holder empty.
  EXPECT_EQ(value.take(), "x");
  EXPECT_FALSE(value.has_value());
  // The arguments go on to the string's constructor, so 3 and 'z' build "zzz" in place and replace
  // the "y".
  copy.emplace(3, 'z');
  EXPECT_EQ(*copy, "zzz");
  copy = std::nullopt;
  EXPECT_FALSE(copy);
}

// ---------------------------------------------------------------------------------------------
// Document

TEST(Document, BudgetSizeTakesTheSmallerLengthOnlyWhenReadFromJson) {
  Document doc;
  doc.json_byte_length = 3000;
  doc.src_byte_length = 1000;
  // Both lengths are set, so the smaller of 3000 and 1000 is used; with a source length of 5000
  // the JSON length becomes the limit.
  EXPECT_EQ(doc.budget_size(), 1000u);
  doc.src_byte_length = 5000;
  EXPECT_EQ(doc.budget_size(), 3000u);
  doc.json_byte_length = 0;
  // A JSON length of 0 means there is none to compare with, not a minimum of 0, so the source
  // length stands alone.
  EXPECT_EQ(doc.budget_size(), 5000u);
  doc.src_byte_length = 0;
  EXPECT_EQ(doc.budget_size(), 0u);
}

TEST(Document, EqualityComparesEveryField) {
  Document a;
  a.children.push_back(paragraph("body"));
  a.footnotes["1"].push_back(paragraph("note"));
  a.footnote_positions["1"] = Pos{.start_line = 3};
  a.frontmatter = Frontmatter{.format = "yaml", .content = "a: b"};
  a.frontmatter_values["a"] = "b";
  a.src_byte_length = 10;
  Document b = a;
  EXPECT_TRUE(a == b);
  // Each call starts from a fresh copy of a and applies one change, so the checks do not build on
  // one another.
  auto differs = [&](auto change) {
    Document c = a;
    change(c);
    return !(c == a);
  };
  EXPECT_TRUE(differs([](Document& d) { d.children.clear(); }));
  EXPECT_TRUE(differs([](Document& d) { d.footnotes["1"].push_back(paragraph("more")); }));
  // Indexing a missing label inserts it with an empty body, and a footnote without content still
  // makes the documents differ.
  EXPECT_TRUE(differs([](Document& d) { d.footnotes["2"]; }));
  EXPECT_TRUE(differs([](Document& d) { d.footnote_positions.clear(); }));
  // A default position counts as present, so it differs from the frontmatter's missing one.
  EXPECT_TRUE(differs([](Document& d) { d.frontmatter->pos = Pos{}; }));
  EXPECT_TRUE(differs([](Document& d) { d.frontmatter_values.clear(); }));
  EXPECT_TRUE(differs([](Document& d) { d.src_byte_length = 11; }));
  EXPECT_TRUE(differs([](Document& d) { d.json_byte_length = 1; }));
}

TEST(Document, FootnoteBodiesAreDestroyedWithTheDocumentEmptyOnesIncluded) {
  // Runs under the leak checker in the sanitized build: every body must be released.
  auto doc = std::make_unique<Document>();
  doc->footnotes["a"].push_back(deep_list(1000, "a"));
  // This indexing alone creates the entry, which gives the document a body with no blocks in it.
  doc->footnotes["b"];
  doc->footnotes["c"].push_back(paragraph("c"));
  doc->footnote_positions["a"] = Pos{.file = SourceFile("inc.tov")};
  tovel::testing::run_on_small_stack([&] { doc.reset(); });
}

// ---------------------------------------------------------------------------------------------
// The walk's children in the code-value order

// A readable name for each walked node: a text's value, or the kind of any other node.
std::string describe_walked(const walk::WalkEvent& event) {
  if (const BlockNode* block = event.block()) {
    if (auto* p = std::get_if<Paragraph>(block))
      if (!p->children.empty())
        if (auto* t = std::get_if<Text>(&p->children[0])) return "P(" + t->value + ")";
    // Other blocks are named by their index in the variant, which is enough to identify an
    // unexpected node in a failure message.
    return "B" + std::to_string(block->index());
  }
  // The event must hold a node of one sort or the other; walked_children filters out the rest
  // before it asks for a name.
  const InlineNode* node = event.inline_node();
  if (auto* t = std::get_if<Text>(node)) return t->value;
  return "I" + std::to_string(node->index());
}

// The nodes directly below the one node of `root`, records looked through, in the order
// `markdown_code_values` meets them.
std::vector<std::string> walked_children(walk::TreeWalk tree) {
  std::vector<std::string> out;
  // For a list holding P(1), the root is met at 0 and raises the count to 1, P(1) is met at 1 and
  // recorded, and its text is met at 2 and skipped.
  size_t open_nodes = 0;  // the root node and its descendants entered and not yet left
  while (const walk::WalkEvent* event = tree.next()) {
    // Events without a node are dropped before the counter is touched, so children of list items,
    // rows or pairs count as direct children of the node that holds them.
    if (event->block() == nullptr && event->inline_node() == nullptr) continue;
    // An Exit closes the node that an earlier Enter opened. A Leaf has no Exit, which is why it
    // never raises the count.
    if (event->step == walk::Step::Exit) --open_nodes;
    if (event->is_list_event() || event->step == walk::Step::Exit) continue;
    if (open_nodes == 1) out.push_back(describe_walked(*event));
    // The count rises only after the node's own depth has been tested, or the root would be listed
    // among its children.
    if (event->step == walk::Step::Enter) ++open_nodes;
  }
  return out;
}

// The walk borrows the argument and is finished before the call returns, so a temporary node can
// be passed; the names returned are strings of their own.
std::vector<std::string> children_of(const BlockNode& block) {
  return walked_children(walk::TreeWalk(std::span<const BlockNode>(&block, 1), kCodeValueOrder));
}

std::vector<std::string> children_of(const InlineNode& node) {
  return walked_children(walk::TreeWalk(std::span<const InlineNode>(&node, 1), kCodeValueOrder));
}

using Names = std::vector<std::string>;

Table sample_table() {
  Table table;
  // The captions use the same words as the figure's in the figure test, so there they appear once
  // for each.
  table.caption = texts({"caption"});
  table.short_caption = texts({"short"});
  TableRow row;
  TableCell both;  // a cell with both inlines and blocks: both are walked, inlines first
  both.children = texts({"c1"});
  // The optional list has to be made present before a block can be pushed into it.
  both.blocks = BlockList{};
  both.blocks->push_back(paragraph("b1"));
  TableCell plain;
  plain.children = texts({"c2"});
  row.cells.push_back(std::move(both));
  row.cells.push_back(std::move(plain));
  table.rows.push_back(std::move(row));
  return table;
}

TEST(CodeValueWalkOrder, BlockKindsGiveTheirChildrenInTheModelsOrder) {
  EXPECT_EQ(children_of(Heading{.level = 1, .children = texts({"a", "b"})}), (Names{"a", "b"}));
  EXPECT_EQ(children_of(CitationDefinition{.key = "k", .children = texts({"a"})}), Names{"a"});

  List list;
  // The items themselves never appear in the result; their children follow one another in item
  // order.
  list.items.push_back(ListItem{.children = {}});
  list.items[0].children.push_back(paragraph("1"));
  list.items.push_back(ListItem{.children = {}});
  list.items[1].children.push_back(paragraph("2"));
  list.items[1].children.push_back(paragraph("3"));
  EXPECT_EQ(children_of(list), (Names{"P(1)", "P(2)", "P(3)"}));

  // An admonition gives its title before its body, and the container title setting does not move
  // it.
  Admonition admonition{.kind = "note", .title = texts({"title"})};
  admonition.children.push_back(paragraph("body"));
  EXPECT_EQ(children_of(admonition), (Names{"title", "P(body)"}));

  // An extension container is the kind that setting affects: its body comes first and the title
  // after it.
  ExtensionContainer container{.kind = "tovel-tabs", .title = texts({"title"})};
  container.children.push_back(paragraph("body"));
  EXPECT_EQ(children_of(container), (Names{"P(body)", "title"}));

  // A group gives its panels before its caption, although a single figure gives its captions
  // first.
  FigureGroup group{.caption = texts({"caption"})};
  group.children.push_back(paragraph("panel"));
  EXPECT_EQ(children_of(group), (Names{"P(panel)", "caption"}));

  DefinitionList definitions;
  for (const char* n : {"1", "2"}) {
    DefinitionItem item;
    item.terms.push_back(DefinitionTerm{.children = texts({"term"})});
    item.definitions.push_back(DefinitionDef{.children = {}});
    item.definitions[0].children.push_back(paragraph(n));
    definitions.items.push_back(std::move(item));
  }
  // Terms and definitions alternate item by item; the walk does not gather all the terms first.
  EXPECT_EQ(children_of(definitions), (Names{"term", "P(1)", "term", "P(2)"}));

  EXPECT_EQ(children_of(sample_table()), (Names{"caption", "short", "c1", "P(b1)", "c2"}));

  BlockExtension extension{.name = "x", .fallback = paragraph("fallback")};
  EXPECT_EQ(children_of(extension), Names{"P(fallback)"});

  // These kinds hold strings or nothing at all, not child nodes, so the walk gives them no
  // children even where content is set.
  for (BlockNode leaf : {BlockNode(CodeBlock{.content = "x"}), BlockNode(Image{.src = "a"}),
                         BlockNode(RawBlock{.format = "html"}), BlockNode(ThematicBreak{}),
                         BlockNode(Comment{.content = "x"}), BlockNode(AbbreviationDef{}),
                         BlockNode(LinkReferenceDefinition{})}) {
    EXPECT_TRUE(children_of(leaf).empty()) << leaf.index();
  }
}

TEST(CodeValueWalkOrder, FiguresWalkTheirCaptionsThenTheTargetsChildrenButNeverTheRenderedBlock) {
  Figure figure;
  figure.caption = texts({"caption"});
  figure.short_caption = texts({"short"});
  // The rendered block stays set for every target below and never shows up in the names.
  figure.rendered = RawBlock{.format = "html", .content = "<svg/>"};

  // The target is not listed itself. Its children follow the figure's two captions, so the caption
  // names come twice, first the figure's and then the table's.
  figure.target = FigureTarget(sample_table());
  EXPECT_EQ(children_of(figure),
            (Names{"caption", "short", "caption", "short", "c1", "P(b1)", "c2"}));

  BlockQuote quote;
  quote.children.push_back(paragraph("quoted"));
  figure.target = FigureTarget(std::move(quote));
  EXPECT_EQ(children_of(figure), (Names{"caption", "short", "P(quoted)"}));

  // The name is "para" and not "P(para)", because a paragraph used as the target is looked through
  // like the other targets.
  figure.target = FigureTarget(Paragraph{.children = texts({"para"})});
  EXPECT_EQ(children_of(figure), (Names{"caption", "short", "para"}));

  figure.target = FigureTarget(Image{.src = "a.png"});
  EXPECT_EQ(children_of(figure), (Names{"caption", "short"}));
  figure.target = FigureTarget(CodeBlock{.content = "x"});
  // With the short caption removed and a target that has no children, only the main caption is
  // left.
  figure.short_caption.reset();
  EXPECT_EQ(children_of(figure), (Names{"caption"}));
}

TEST(CodeValueWalkOrder, InlineKindsGiveTheirChildrenInTheModelsOrder) {
  Ruby ruby;
  ruby.pairs.push_back(RubyPair{.base = texts({"b1"}), .annotation = texts({"a1"})});
  ruby.pairs.push_back(RubyPair{.base = texts({"b2"}), .annotation = texts({"a2"})});
  // Each base is followed by its own annotation before the next pair begins.
  EXPECT_EQ(children_of(ruby), (Names{"b1", "a1", "b2", "a2"}));

  CitationGroup group;
  // The lists left unset add nothing, so the first citation gives its prefix and suffix and the
  // second only its locator.
  group.items.push_back(Citation{.key = "a", .prefix = texts({"p1"}), .suffix = texts({"s1"})});
  group.items.push_back(Citation{.key = "b", .locator = texts({"l2"})});
  EXPECT_EQ(children_of(group), (Names{"p1", "s1", "l2"}));

  EXPECT_EQ(children_of(CriticSubstitute{.old = texts({"old"}), .new_ = texts({"new"})}),
            (Names{"old", "new"}));
  // A reference without inline content has no children; its body belongs to the document's
  // footnotes and is not reached from here.
  EXPECT_EQ(children_of(Footnote{.label = "1"}), Names{});
  EXPECT_EQ(children_of(Footnote{.label = "1", .inline_ = texts({"note"})}), Names{"note"});
  EXPECT_EQ(children_of(InlineExtension{.name = "x", .content = texts({"c"})}), Names{"c"});
  EXPECT_EQ(children_of(Link{.href = "#", .children = texts({"l"})}), Names{"l"});
  EXPECT_EQ(children_of(Emphasis{.children = texts({"e"})}), Names{"e"});
  EXPECT_EQ(children_of(Span{.children = texts({"s"})}), Names{"s"});
  EXPECT_EQ(children_of(CriticInsert{.children = texts({"i"})}), Names{"i"});
  EXPECT_EQ(children_of(CriticDelete{.children = texts({"d"})}), Names{"d"});
  // An image can be a block or an inline node, so the sort has to be spelled out to choose between
  // the two overloads.
  EXPECT_EQ(children_of(InlineNode(Image{.src = "x"})), Names{});
  EXPECT_EQ(children_of(text("t")), Names{});
}

// A node whose rare fields were made but left at their defaults is the same node as one that
// never made them; copies carry the fields and do not share them.
TEST(RareFields, AbsentEqualsDefaultsAndCopiesAreDeep) {
  Link plain{.href = "#"};
  Link touched{.href = "#"};
  // The call creates the rare fields without changing them, which must not be visible to equality.
  touched.rare.mut();
  EXPECT_EQ(InlineNode(plain), InlineNode(touched));
  touched.rare.mut().heading_reference = true;
  EXPECT_NE(InlineNode(plain), InlineNode(touched));
  // The plain link never made its rare fields, yet reading through them is allowed and gives the
  // defaults.
  EXPECT_FALSE(plain.rare->title.has_value());

  Image image{.src = "a.png", .rare = ImageRare{.alt = "cat", .ref = std::string("r")}};
  Image copy = image;
  // The copy's alt text changes while the original keeps "cat", and the copied ref stays "r", so
  // the whole set was copied and is not shared.
  copy.rare.mut().alt = "dog";
  EXPECT_EQ(image.rare->alt, "cat");
  EXPECT_EQ(*copy.rare->ref, "r");
  EXPECT_NE(InlineNode(image), InlineNode(copy));
}

// ---------------------------------------------------------------------------------------------
// Sizes: the common nodes stay small.

TEST(Sizes, CommonNodesKeepAttributesAndPositionsOutOfLine) {
  // These checks run at compile time: a text may hold its string and one pointer, so a position
  // stored inline would stop the build.
  static_assert(sizeof(Text) == sizeof(std::string) + sizeof(void*));
  static_assert(sizeof(SoftBreak) == sizeof(void*));
  static_assert(sizeof(OptPos) == sizeof(void*) && sizeof(OptAttrs) == sizeof(void*));
  // The rarely set fields of links, images and math sit behind one pointer.
  static_assert(sizeof(InlineNode) <= 88);
  // This and the check above are upper limits, so a larger member in any single kind can break
  // them, since a variant is at least as large as its largest kind.
  static_assert(sizeof(BlockNode) <= 104);
  // The actual sizes are printed to show how much room is left below the limits.
  std::cout << "sizeof(InlineNode) = " << sizeof(InlineNode)
            << ", sizeof(BlockNode) = " << sizeof(BlockNode) << "\n";
}

}  // namespace
}  // namespace tovel::ast::ast_tests
