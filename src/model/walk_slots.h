// The position and attribute slots of what a tree walk enters: for the passes that act on
// every position (shifting, stamping with a file) or every attribute set (dropping keys,
// reporting reserved ones) whatever the kind that holds it.
//
// At the Enter or Leaf event of a node or record, `visit_slots` hands `slots` the position
// first, then the attribute sets, each slot possibly absent and free to be filled, changed or
// cleared:
//
//   a block                  its position; its attributes (`on_inline` false) where the kind
//                            has any; for a table, then its row groups' (head, foot, each body)
//   an inline node           its position; its attributes (`on_inline` true) where it has any
//   a list item, row, cell,
//   term or definition       its position and attributes (`on_inline` false)
//   a figure target          as the block it holds, with `on_inline` true for an image
//   a citation               its position
//   a definition item, a ruby pair, any other event: nothing
//
// A walk with `kSlotWalkOptions` and `kSlotWalkFilter` offers the slots in the order the
// position passes have always used: a figure's and a table's short caption before the caption,
// a figure's captions before its target, and neither an extension container's title nor a
// citation definition's text (those stay with whatever made them).
//
//   walk::MutableTreeWalk walk(document, walk::FootnoteBodies::Included, walk::kSlotWalkOptions);
//   while (const walk::MutableWalkEvent* event = walk.next()) {
//     walk::visit_slots(*event, stamp);  // stamp.position_slot(pos), stamp.attributes(...)
//   }
#pragma once

#include <type_traits>
#include <variant>

#include "model/walk.h"

namespace tovel::walk {

inline constexpr WalkFilter kSlotWalkFilter =
    WalkFilter{}
        .leave_out<ast::ExtensionContainer>({ListTag::Title})
        .leave_out<ast::CitationDefinition>({ListTag::Children});

inline constexpr WalkOptions kSlotWalkOptions = {
    .figure_order = FigureOrder::CaptionsThenTarget,
    .short_caption_order = ShortCaptionOrder::BeforeCaption,
    .filter = &kSlotWalkFilter};

namespace slots_detail {

template <class Slots, class Node>
void own_slots(Node& node, Slots& slots, bool on_inline) {
  slots.position_slot(node.pos);
  if constexpr (requires { node.attrs; }) slots.attributes(node.attrs, on_inline);
  if constexpr (std::is_same_v<Node, ast::Table>) {
    if (node.row_groups) {
      slots.attributes(node.row_groups->head_attrs, false);
      slots.attributes(node.row_groups->foot_attrs, false);
      for (ast::TableBodyGroup& body : node.row_groups->bodies) slots.attributes(body.attrs, false);
    }
  }
}

}  // namespace slots_detail

// `slots` needs `position_slot(ast::OptPos&)` and `attributes(ast::OptAttrs&, bool on_inline)`.
template <class Slots>
void visit_slots(const MutableWalkEvent& event, Slots& slots) {
  if (event.step != Step::Enter && event.step != Step::Leaf) return;
  using slots_detail::own_slots;
  if (ast::BlockNode* block = event.block()) {
    std::visit([&](auto& node) { own_slots(node, slots, false); }, block->as_variant());
  } else if (ast::InlineNode* inline_node = event.inline_node()) {
    std::visit([&](auto& node) { own_slots(node, slots, true); }, inline_node->as_variant());
  } else if (auto* item = event.record<ast::ListItem>()) {
    own_slots(*item, slots, false);
  } else if (auto* row = event.record<ast::TableRow>()) {
    own_slots(*row, slots, false);
  } else if (auto* cell = event.record<ast::TableCell>()) {
    own_slots(*cell, slots, false);
  } else if (auto* term = event.record<ast::DefinitionTerm>()) {
    own_slots(*term, slots, false);
  } else if (auto* definition = event.record<ast::DefinitionDef>()) {
    own_slots(*definition, slots, false);
  } else if (auto* target = event.record<ast::FigureTarget>()) {
    std::visit(
        [&](auto& node) {
          own_slots(node, slots, std::is_same_v<std::decay_t<decltype(node)>, ast::Image>);
        },
        *target);
  } else if (auto* citation = event.record<ast::Citation>()) {
    slots.position_slot(citation->pos);
  }
}

// Every slot of a list of blocks, offered in the order of the slot walk.
template <class Slots>
void visit_slots_of(ast::BlockList& blocks, Slots& slots) {
  MutableTreeWalk walk(blocks, kSlotWalkOptions);
  while (const MutableWalkEvent* event = walk.next()) {
    visit_slots(*event, slots);
    if (event->enters_empty_cell()) walk.skip_children();
  }
}

}  // namespace tovel::walk
