#include "common/referenced_labels.h"

#include <cstddef>
#include <variant>

#include "model/include_walk.h"
#include "model/label_key.h"

namespace tovel::common {

namespace {

// Gathers the label keys of reference-style links and images; every other operation keeps the
// walker's default, which reaches every nested block and inline list.
class Labels : public include_walk::SubtreeVisitor<Labels> {
 public:
  explicit Labels(LabelSet& found) : found_(found) {}

  void inlines(ast::InlineList& list) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (const auto* link = std::get_if<ast::Link>(&list[i].as_variant())) {
        if (!link->href.empty() && link->rare->ref) found_.insert(label_key(*link->rare->ref));
      }
      include_walk::visit_inline_children(list[i], *this);
    }
  }

  void image(ast::Image& image) {
    if (!image.src.empty() && image.rare->ref) found_.insert(label_key(*image.rare->ref));
  }

 private:
  LabelSet& found_;
};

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
  // The walkers hand out mutable lists because most passes rewrite them; `Labels` only reads,
  // so walking the caller's tree in place is sound and spares a copy of the whole document.
  auto& tree = const_cast<ast::Document&>(document);
  Labels visitor(found);
  for (ast::BlockNode& block : tree.children) include_walk::visit_block_children(block, visitor);
  for (auto& [label, blocks] : tree.footnotes) {
    for (ast::BlockNode& block : blocks) include_walk::visit_block_children(block, visitor);
  }
  return found;
}

}  // namespace tovel::common
