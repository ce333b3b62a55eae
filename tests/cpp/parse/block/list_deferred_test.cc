/*
 * Checks that list item bodies set aside during parsing are parsed later and moved into the items
 * they belong to. A body is either source text still to be parsed or blocks that are ready,
 * possibly with pending bodies of their own. Each one names an item by its slot, and the wrapper
 * around it names the owning list by its index in the block list it travels with. The tests build
 * such worklists by hand or through item_body, resolve them against a prepared tree, and then
 * inspect the items.
 */
#include "parse/block/deferred_bodies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse/scan/slots.h"
#include "parse/block/list_looseness.h"
#include "parse_test_support.h"
#include "base/slot_guard.h"
#include "test_support.h"

namespace tovel::parse::list_deferred_tests {
namespace {

using testing::paragraph_text;

// The start column is fixed at 1 and the offsets keep their defaults, as the tests here compare
// lines and end columns.
ast::Pos pos_of(std::uint64_t start_line, std::uint64_t end_line, std::uint64_t end_column) {
  ast::Pos pos;
  pos.start_line = start_line;
  pos.start_column = 1;
  pos.end_line = end_line;
  pos.end_column = end_column;
  return pos;
}

// A document of one list with `items` empty items.
ast::BlockList one_list(std::size_t items) {
  ast::List list;
  list.items.resize(items);
  ast::BlockList blocks;
  blocks.push_back(boxed_list_node(std::move(list)));
  return blocks;
}

// Leaves line origins and columns empty, which is enough for tests that resolve without positions.
MappedSource text_source(std::string text) {
  MappedSource source;
  source.text = std::move(text);
  return source;
}

// A wrong index or a block that is no list throws, so an unexpected tree fails the test instead of
// being read wrongly.
const ast::List& list_at(const ast::BlockList& blocks, std::size_t i) {
  return std::get<ast::List>(blocks.at(i));
}

TEST(ParseListDeferred, EmptyWorklistLeavesTheBlocksAlone) {
  ast::BlockList blocks = one_list(1);
  const ast::BlockList before = blocks;
  resolve_pending_bodies(blocks, {}, Options());
  EXPECT_EQ(blocks, before);
}

TEST(ParseListDeferred, SeveralBodiesOfOneItemLandInPushOrder) {
  ast::BlockList blocks = one_list(2);
  std::vector<ItemBody> bodies;
  // The returned block list is empty because the text is only queued in bodies. Nothing reaches
  // the item until the worklist is resolved.
  EXPECT_TRUE(item_body(bodies, 1, text_source("first"), std::nullopt, false, Options()).empty());
  ItemBody ready;
  ready.slot = 1;
  ParsedBody parsed;
  ast::Paragraph paragraph;
  paragraph.children.push_back(ast::InlineNode(ast::Text{"second"}));
  parsed.blocks.emplace_back(std::move(paragraph));
  // This body is parsed already, so resolving has only to place it. It must still land behind
  // "first", which was queued earlier for the same item.
  ready.body = std::move(parsed);
  bodies.push_back(std::move(ready));
  // Queued last but meant for slot 0: push order decides the order within one item, while the slot
  // decides which item.
  item_body(bodies, 0, text_source("zero\n\nzero again"), std::nullopt, false, Options());

  std::vector<PendingBody> pending;
  // The 0 is the index in blocks of the list that owns the items.
  for (ItemBody& body : bodies) pending.push_back(PendingBody{std::move(body), 0});
  resolve_pending_bodies(blocks, std::move(pending), Options());

  const ast::List& list = list_at(blocks, 0);
  ASSERT_EQ(list.items[0].children.size(), 2u);
  EXPECT_EQ(paragraph_text(list.items[0].children[1]), "zero again");
  ASSERT_EQ(list.items[1].children.size(), 2u);
  EXPECT_EQ(paragraph_text(list.items[1].children[0]), "first");
  EXPECT_EQ(paragraph_text(list.items[1].children[1]), "second");
}

TEST(ParseListDeferred, BodiesFoundInsideABodyLandInTheirOwnOwners) {
  // A ready body holding a list whose item has its own deferred body: the inner body is
  // parsed after the outer one and placed into the inner list before that list moves.
  ast::BlockList blocks = one_list(1);
  ItemBody outer;
  outer.slot = 0;
  ParsedBody parsed;
  parsed.blocks = one_list(1);
  ItemBody inner;
  inner.slot = 0;
  inner.body = text_source("deep text");
  // This 0 counts in parsed.blocks, the list the inner body travels with, and not in the outer
  // blocks.
  parsed.pending.push_back(PendingBody{std::move(inner), 0});
  outer.body = std::move(parsed);
  std::vector<PendingBody> pending;
  pending.push_back(PendingBody{std::move(outer), 0});
  resolve_pending_bodies(blocks, std::move(pending), Options());

  const ast::List& list = list_at(blocks, 0);
  ASSERT_EQ(list.items[0].children.size(), 1u);
  const ast::List& nested = list_at(list.items[0].children, 0);
  ASSERT_EQ(nested.items[0].children.size(), 1u);
  EXPECT_EQ(paragraph_text(nested.items[0].children[0]), "deep text");
}

TEST(ParseListDeferred, AttributesGoToTheFirstBlockThatIsNoComment) {
  ast::Attrs attrs;
  attrs.classes.push_back("note");
  // The order list records which kind of attribute was set, next to the class value itself.
  attrs.order.push_back(ast::AttrSlot::class_());
  {
    ast::BlockList blocks = one_list(1);
    std::vector<ItemBody> bodies;
    item_body(bodies, 0, text_source("%% remark\ntext"), attrs, false, Options());
    std::vector<PendingBody> pending{PendingBody{std::move(bodies[0]), 0}};
    resolve_pending_bodies(blocks, std::move(pending), Options());
    const ast::BlockList& children = list_at(blocks, 0).items[0].children;
    // The comment stays as the first child, and the attributes pass over it to the paragraph.
    ASSERT_EQ(children.size(), 2u);
    const auto& paragraph = std::get<ast::Paragraph>(children[1]);
    ASSERT_TRUE(paragraph.attrs);
    EXPECT_EQ(paragraph.attrs->classes, std::vector<std::string>{"note"});
  }
  {
    // A body of comments only drops them.
    ast::BlockList blocks = one_list(1);
    std::vector<ItemBody> bodies;
    item_body(bodies, 0, text_source("%% remark"), attrs, false, Options());
    std::vector<PendingBody> pending{PendingBody{std::move(bodies[0]), 0}};
    resolve_pending_bodies(blocks, std::move(pending), Options());
    EXPECT_EQ(list_at(blocks, 0).items[0].children.size(), 1u);
  }
}

TEST(ParseListDeferred, BodiesParseUnderTheirCapturedNestingDepth) {
  ast::BlockList blocks = one_list(1);
  std::vector<ItemBody> bodies;
  {
    // The guard raises the depth only while the body is queued. Resolving happens after the scope
    // has ended and the depth is back at 0, so the cap can take effect only if the body carries
    // the depth it was collected under.
    SlotGuard<std::size_t> depth(NESTING_DEPTH, kNestingCap);
    item_body(bodies, 0, text_source("# heading\n\ntext"), std::nullopt, false, Options());
  }
  EXPECT_EQ(NESTING_DEPTH, 0u);
  std::vector<PendingBody> pending{PendingBody{std::move(bodies[0]), 0}};
  resolve_pending_bodies(blocks, std::move(pending), Options());
  EXPECT_EQ(NESTING_DEPTH, 0u);
  // Collected at the cap, the body became one flat paragraph.
  const ast::BlockList& children = list_at(blocks, 0).items[0].children;
  // Parsed at depth 0, the same text would give a heading and a paragraph, that is two blocks.
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(paragraph_text(children[0]), "# heading\n\ntext");
}

TEST(ParseListDeferred, EmptyParagraphsAreDroppedAndOwnersRenumbered) {
  // An empty paragraph before a list: once it is dropped, the list's own deferred body must
  // still find it.
  ast::BlockList blocks = one_list(1);
  ItemBody outer;
  // Dropping applies to the blocks of this body, where the empty paragraph sits at index 0 and the
  // list at index 1.
  outer.drop_empty_paragraphs = true;
  ParsedBody parsed;
  parsed.blocks.emplace_back(ast::Paragraph{});
  ast::BlockList inner_list = one_list(1);
  parsed.blocks.push_back(std::move(inner_list[0]));
  ItemBody inner;
  inner.body = text_source("kept");
  // The owner index 1 is right only while the empty paragraph is there. Once that is gone the list
  // moves to index 0, and the pending entry has to follow or "kept" would miss its list.
  parsed.pending.push_back(PendingBody{std::move(inner), 1});
  outer.body = std::move(parsed);
  std::vector<PendingBody> pending{PendingBody{std::move(outer), 0}};
  resolve_pending_bodies(blocks, std::move(pending), Options());

  const ast::BlockList& children = list_at(blocks, 0).items[0].children;
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(paragraph_text(list_at(children, 0).items[0].children.at(0)), "kept");
}

TEST(ParseListDeferred, LastItemBodyExtendsTheListEnd) {
  Options options;
  options.positions = true;
  for (bool extends : {false, true}) {
    ast::List list;
    list.items.resize(1);
    list.items[0].pos = pos_of(1, 1, 5);
    list.pos = pos_of(1, 1, 5);
    ast::BlockList blocks;
    blocks.push_back(boxed_list_node(std::move(list)));
    MappedSource source = text_source("a\nlonger line");
    source.line_origins = {1, 2};
    source.line_columns = {2, 2};
    ItemBody body;
    body.body = std::move(source);
    body.extends_list_end = extends;
    std::vector<PendingBody> pending{PendingBody{std::move(body), 0}};
    resolve_pending_bodies(blocks, std::move(pending), options);
    const ast::List& out = list_at(blocks, 0);
    EXPECT_EQ(out.items[0].pos->end_line, 2u);
    EXPECT_EQ(out.pos->end_line, extends ? 2u : 1u);
  }
}

TEST(ParseListDeferred, ABodyForAnOwnerThatIsNoListIsDropped) {
  ast::BlockList blocks;
  blocks.emplace_back(ast::Paragraph{});
  std::vector<ItemBody> bodies;
  item_body(bodies, 0, text_source("lost"), std::nullopt, false, Options());
  std::vector<PendingBody> pending{PendingBody{std::move(bodies[0]), 0}};
  // The owner at index 0 is a paragraph, which has no items to take the body. Resolving must
  // neither throw nor change that paragraph.
  resolve_pending_bodies(blocks, std::move(pending), Options());
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_TRUE(std::get<ast::Paragraph>(blocks[0]).children.empty());
}

TEST(ParseListDeferred, WideningFollowsTheGreatestChildEnd) {
  ast::ListItem item;
  item.pos = pos_of(1, 3, 1);
  ast::Paragraph late;
  late.pos = pos_of(2, 9, 1);
  ast::Paragraph last;
  last.pos = pos_of(8, 7, 3);
  item.children.emplace_back(std::move(late));
  item.children.emplace_back(std::move(last));
  widen_item_over_children(item);
  EXPECT_EQ(item.pos->end_line, 9u);
  EXPECT_EQ(item.pos->end_column, 1u);
  EXPECT_EQ(item.pos->start_line, 1u);

  // The end can move backwards to the children's greatest end.
  ast::ListItem shrinking;
  shrinking.pos = pos_of(1, 12, 4);
  ast::Paragraph child;
  child.pos = pos_of(1, 2, 6);
  shrinking.children.emplace_back(std::move(child));
  widen_item_over_children(shrinking);
  EXPECT_EQ(shrinking.pos->end_line, 2u);
  EXPECT_EQ(shrinking.pos->end_column, 6u);
}

// The worklist is nested 200 deep, so a resolver that called itself for each level would need
// stack in step with the depth.
TEST(ParseListDeferred, TwoHundredLevelsResolveOnASmallStack) {
  ::tovel::testing::run_on_small_stack([] {
    // Built from the innermost level out: each level is a ready body holding a one-item list
    // whose own body is the next level.
    constexpr std::size_t kLevels = 200;
    std::optional<PendingBody> next;
    for (std::size_t level = 0; level < kLevels; ++level) {
      ItemBody body;
      ParsedBody parsed;
      parsed.blocks = one_list(1);
      if (next) {
        // The level built so far moves into the new one. The emptied holder is filled again at the
        // end of the same pass.
        parsed.pending.push_back(std::move(*next));
      } else {
        ItemBody leaf;
        leaf.body = text_source("leaf");
        parsed.pending.push_back(PendingBody{std::move(leaf), 0});
      }
      body.body = std::move(parsed);
      next = PendingBody{std::move(body), 0};
    }
    ast::BlockList blocks = one_list(1);
    std::vector<PendingBody> pending;
    pending.push_back(std::move(*next));
    resolve_pending_bodies(blocks, std::move(pending), Options());

    std::size_t depth = 0;
    const ast::BlockList* current = &blocks;
    // Walks down through the first block of each first item and stops at the first block that is
    // no list, which is the leaf paragraph.
    while (const auto* list = std::get_if<ast::List>(&current->at(0))) {
      ++depth;
      current = &list->items.at(0).children;
    }
    // The 200 built levels hold one list each, and the prepared outermost list adds one more,
    // giving 201.
    EXPECT_EQ(depth, kLevels + 1);
    EXPECT_EQ(paragraph_text(current->at(0)), "leaf");
  });
}

}  // namespace
}  // namespace tovel::parse::list_deferred_tests
