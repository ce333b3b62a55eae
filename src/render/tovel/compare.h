// The read-back comparison of the canonical writer, and its text-run operations.
//
// The writer proves each text by parsing it again and comparing the tree it reads back with
// the tree it was given. Two trees of the same meaning still differ where writing cannot
// preserve the difference: positions, the source length, the footnote position map, the split
// between escaped and plain text, and how a run of text is cut into nodes. `comparable_document`
// clears or normalises exactly those, on both sides of the comparison.
//
// Invariants:
// - The JSON text length is kept: a tree read from AST JSON never compares equal to one read
//   back from written text.
// - The position stripping, paragraph flags and text merging run on the tree walk; the other
//   walks here recurse once per nesting level, and the writer's depth check (432) runs before
//   any of them.
#pragma once

#include <unordered_map>
#include <vector>

#include "model/ast.h"
#include "render/tovel/brackets.h"

namespace tovel::render_tovel {

// The document prepared for comparison.
ast::Document comparable_document(ast::Document document);

// Clears every position below the blocks (a slots visitor: see model/walk_slots.h).
struct Strip {
  void position_slot(ast::OptPos& pos) { pos = std::nullopt; }
  void attributes(ast::OptAttrs& /*attrs*/, bool /*on_inline*/) {}
  void blocks(ast::BlockList& list);
};

// Clears the paragraph flag the AST JSON does not carry (whether the first source line began
// unindented): a tree read from AST JSON never has it, a tree read back from text always does.
// A block extension's fallback keeps it, as it always has.
struct ClearParagraphFlags {
  void blocks(ast::BlockList& list);
};

// Makes one spelling of what the reader cannot tell apart, or of what the writer respells on its
// own, in every body of the document (a comparable one):
// - a rule of asterisks and a rule of hyphens are one rule (hyphens that would open a front
//   matter block are written as asterisks);
// - a separator row of three hyphens per column is the plain one the writer adds under a header
//   row that opens with a span marker, and counts as none;
// - a definition item without descriptions joins the item after it: a term list is read as one
//   run of terms, then its descriptions, whatever blank lines stood between the terms.
void forget_respellings(ast::Document& document);

// Every escaped text becomes plain text and adjacent texts one node, in the block's lists.
void normalize_escapes_block(ast::BlockNode& block);
void normalize_escapes_inlines(ast::InlineList& inlines);

namespace text_as_one_run {

// A ruby anywhere at the list's level, two adjacent texts, or the same inside a node.
bool splits(const ast::InlineList& inlines);
bool cells_split(const std::vector<ast::TableRow>& rows);
bool block_splits(const ast::BlockNode& block);

// Replaces rubies by their flattened content and joins adjacent texts, at every level but
// an extension container's title and a citation definition's text.
void merge_blocks(ast::BlockList& blocks);
void merge_inlines(ast::InlineList& inlines);

// The document with every top-level block and footnote body merged, when some top-level block
// splits; none otherwise.
bool document_splits(const ast::Document& document);
void merge_document(ast::Document& document);

}  // namespace text_as_one_run

namespace alias_flattened {

// Pairs the text nodes of `original` with those of its flattened copy `copy`: the map takes
// copy -> original, `order` the copies in visiting order.
void same(const ast::InlineNode& original, const ast::InlineNode& copy,
          std::unordered_map<NodeId, NodeId>& map, std::vector<NodeId>& order);

}  // namespace alias_flattened

// The identity of an inline node: the address of its payload.
inline NodeId node_id(const ast::InlineNode& node) {
  return std::visit([](const auto& record) -> NodeId { return &record; },
                    static_cast<const ast::InlineVariant&>(node));
}

}  // namespace tovel::render_tovel
