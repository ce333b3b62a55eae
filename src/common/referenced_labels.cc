#include "common/referenced_labels.h"

#include <cstddef>
#include <variant>

#include "model/label_key.h"
#include "model/walk.h"
#include "model/walk_slots.h"

namespace tovel::common {

namespace {

bool has_top_level_definition(const ast::Document& document) {
  for (const ast::BlockNode& block : document.children) {
    if (std::holds_alternative<ast::LinkReferenceDefinition>(block.as_variant())) return true;
  }
  return false;
}

}  // namespace

LabelSet referenced_link_labels(const ast::Document& document) {
  LabelSet found;
  if (!has_top_level_definition(document)) return found;
  // The label keys of reference-style links and images: blocks and inline nodes (an image
  // that is a figure's target is a record of its figure, not a node, and is not looked at).
  walk::TreeWalk walk(document, walk::FootnoteBodies::Included, walk::kSlotWalkOptions);
  while (const walk::WalkEvent* event = walk.next()) {
    if (event->step == walk::Step::Enter) {
      if (const auto* link = event->inline_as<ast::Link>()) {
        if (!link->href.empty() && link->rare->ref) found.insert(label_key(*link->rare->ref));
      }
    } else if (event->step == walk::Step::Leaf) {
      const ast::Image* image = event->inline_as<ast::Image>();
      if (image == nullptr) image = event->block_as<ast::Image>();
      if (image != nullptr && !image->src.empty() && image->rare->ref) {
        found.insert(label_key(*image->rare->ref));
      }
    }
  }
  return found;
}

}  // namespace tovel::common
