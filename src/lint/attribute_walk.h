// The attribute walk: every node of a tree that can carry an attribute set, with its type
// name, handed to a visitor in document order; and the semantic attribute rules that the
// driver runs through it.
//
// The type names are the nodes' AST JSON type names, except the extension container's
// ("inline_extension"), list items, table rows and cells, definition terms and descriptions
// (each under its own name) and the emphasis kinds (bold italic is "strong"). Abbreviation
// definitions, comments and the inline kinds that hold no attribute set are never handed
// over; a node without an attribute set is passed over, but its children are walked.
//
// Invariants:
// - Footnote references do not lead into their definitions: callers walk each footnote body
//   themselves.
// - The walk recurses once per tree level; the parser's nesting cap bounds the depth.
#pragma once

#include <string_view>
#include <vector>

#include "lint/warning.h"
#include "model/ast.h"

namespace tovel::lint {

class AttributeVisitor {
 public:
  virtual ~AttributeVisitor() = default;
  // One node that has an attribute set.
  virtual void visit(std::string_view type_name, const ast::Attrs& attrs,
                     const ast::OptPos& pos) = 0;
};

void walk_blocks(const ast::BlockList& blocks, AttributeVisitor& visitor);
void walk_inlines(const ast::InlineList& inlines, AttributeVisitor& visitor);
void walk_table(const ast::Table& table, AttributeVisitor& visitor);
void walk_block_quote(const ast::BlockQuote& quote, AttributeVisitor& visitor);

// The rules "semantic-attribute-value-ignored" (a semantic key given a value on a span whose
// element drops it) and "semantic-attribute-outside-span" (a semantic key on anything but a
// span). `semantic_names` are the names that select a semantic element in this call.
class SemanticAttributeCheck final : public AttributeVisitor {
 public:
  SemanticAttributeCheck(std::vector<std::string_view> semantic_names, const LintContext& context,
                         Warnings& warnings)
      : semantic_names_(std::move(semantic_names)), context_(context), warnings_(warnings) {}

  void visit(std::string_view type_name, const ast::Attrs& attrs, const ast::OptPos& pos) override;

 private:
  bool is_semantic(std::string_view name) const;

  std::vector<std::string_view> semantic_names_;
  const LintContext& context_;
  Warnings& warnings_;
};

}  // namespace tovel::lint
