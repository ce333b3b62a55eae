// Combining attribute sets, and attaching a set to a block or an inline node.
//
// Sets reach nodes from standalone attribute lines, list markers, inline attribute blocks and
// link reference definitions. Merging keeps three rules: the later set wins for the id and for
// each key, classes accumulate in reading order, and `order` keeps the place where each thing
// was first written. Attaching stores the set on the node, except for the kinds it changes
// (lists and definition lists read "loose", tables read their columns and row groups) and the
// kinds that take no attributes, which drop it without a trace.
//
// A slot index is owned by the caller and kept for a run of merges into one target, so that
// each merge costs time in proportion to the merged set, not to the target's `order`.
#pragma once

#include <optional>
#include <unordered_set>
#include <vector>

#include "model/ast.h"

namespace tovel::parse {

// The slots of a merge target's `order`; absent until the first merge into a present target.
using SlotIndex = std::optional<std::unordered_set<ast::AttrSlot>>;

// Merges `source` into `target`: an absent target takes the source (and the index is dropped);
// otherwise the source's id and keys replace the target's, its classes follow the target's
// and its slots not yet in the index are appended to the target's `order`.
void merge_attrs_indexed(ast::OptAttrs& target, ast::Attrs source, SlotIndex& index);

// Puts `leading` in front of the target: the target's own id and keys win, the leading
// classes come first and the leading slots precede the target's.
void merge_leading_attrs(ast::OptAttrs& target, ast::OptAttrs leading);

// Attaches a set to a block by the block's kind.
void apply_attrs_to_block(ast::BlockNode& block, ast::Attrs attrs);

// Replaces the attributes of the inline kinds that take a trailing attribute block; every
// other kind drops the set.
void apply_attrs_to_inline(ast::InlineNode& node, ast::Attrs attrs);

// Merges a set into the attributes of the inline kinds that carry attributes (the given set
// is the later one); every other kind drops it.
void merge_attrs_into_inline(ast::InlineNode& node, ast::Attrs attrs, SlotIndex& index);

// True exactly when the set holds the key "loose" with the empty value (the bare word
// "loose"); the key and every key slot "loose" are then removed.
bool consume_loose(ast::Attrs& attrs);

// The column descriptions that the "aligns", "valigns" and "widths" keys describe.
std::vector<ast::TableColumn> table_columns_from_attrs(const ast::Attrs& attrs);

}  // namespace tovel::parse
