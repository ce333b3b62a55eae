#include "model/walk_slots.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "model/include_walk.h"
#include "model/options.h"
#include "parse/driver.h"

namespace tovel::walk {
namespace {

// One offered slot: which slot (by address), whether a position, and the inline flag.
using Offered = std::tuple<const void*, bool, bool>;

struct Recorder {
  std::vector<Offered> offered;
  void position_slot(ast::OptPos& pos) { offered.emplace_back(&pos, true, false); }
  void attributes(ast::OptAttrs& attrs, bool on_inline) {
    offered.emplace_back(&attrs, false, on_inline);
  }
};

struct SubtreeRecorder : include_walk::SubtreeVisitor<SubtreeRecorder> {
  Recorder* recorder = nullptr;
  void position_slot(ast::OptPos& pos) { recorder->position_slot(pos); }
  void attributes(ast::OptAttrs& attrs, bool on_inline) {
    recorder->attributes(attrs, on_inline);
  }
};

ast::Document parsed(const std::string& source) {
  return parse::parse_with_steps(source, Options{})
      .document;
}

// The slot walk offers the slots the subtree walker has always offered, in the same order:
// tables with both captions and row groups, figures with image, table and quote targets,
// lists, definitions, citations, notes and an extension container's title left out.
TEST(WalkSlots, OfferTheSubtreeWalkersSlotsInItsOrder) {
  const std::string source =
      "# Head {#h .c}\n\n"
      "{.row}\n| *a* | [b](/u){k=v} |\n|---|---|\n| ^ | c |\n\n"
      "Caption: table *cap*\n\n"
      "![fig](f.png){.i}\n\nCaption: image figure\n\n"
      "> q {.x}\n\nCaption: quote figure\n\n"
      "- item [^n] and ^[inline note]\n  - nested `code`{.k}\n\n"
      ":: term *t*\n: def [s]{.s}\n\n"
      "[@key, p. 3; -@other] and {+ins+} {~a~>b~}\n\n"
      "::: note Title\nbody\n:::\n\n"
      "[^n]: note body *x*\n";
  ast::Document document = parsed(source);

  Recorder old_order;
  SubtreeRecorder subtree;
  subtree.recorder = &old_order;
  for (ast::BlockNode& block : document.children) {
    include_walk::visit_block_children(block, subtree);
  }
  for (auto& [label, body] : document.footnotes) {
    for (ast::BlockNode& block : body) include_walk::visit_block_children(block, subtree);
  }

  Recorder new_order;
  MutableTreeWalk walk(document, FootnoteBodies::Included, kSlotWalkOptions);
  while (const MutableWalkEvent* event = walk.next()) visit_slots(*event, new_order);

  ASSERT_GT(old_order.offered.size(), 60u);
  EXPECT_EQ(new_order.offered, old_order.offered);
}

// A table's and a figure's short caption come before the caption under
// `ShortCaptionOrder::BeforeCaption`, and after it by default.
TEST(WalkSlots, ShortCaptionOrder) {
  ast::Table table;
  table.caption = ast::InlineList{ast::InlineNode(ast::Text{"long", {}})};
  table.short_caption = ast::InlineList{ast::InlineNode(ast::Text{"short", {}})};
  ast::Figure figure;
  figure.caption = ast::InlineList{ast::InlineNode(ast::Text{"long", {}})};
  figure.short_caption = ast::InlineList{ast::InlineNode(ast::Text{"short", {}})};
  figure.target = ast::FigureTarget(ast::Image{});
  const ast::BlockList blocks{ast::BlockNode(table), ast::BlockNode(figure)};
  const auto captions = [&](WalkOptions options) {
    std::vector<ListTag> tags;
    TreeWalk walk(blocks, options);
    while (const WalkEvent* event = walk.next()) {
      if (event->step == Step::EnterList && event->tag != ListTag::Root) tags.push_back(event->tag);
    }
    return tags;
  };
  using enum ListTag;
  EXPECT_EQ(captions({}), (std::vector{Caption, ShortCaption, Caption, ShortCaption}));
  EXPECT_EQ(captions({.short_caption_order = ShortCaptionOrder::BeforeCaption}),
            (std::vector{ShortCaption, Caption, ShortCaption, Caption}));
}

}  // namespace
}  // namespace tovel::walk
