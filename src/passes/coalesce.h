// Text coalescing and the filters that keep only what the author wrote.
//
// `coalesce_block` merges adjacent `Text` nodes throughout a block, so that a parse yields one
// text node per run of plain text. `strip_non_authored` cleans a title that is shown
// elsewhere (the cross-reference index, tables of contents, heading numbers, the index) of
// what extensions and passes generated, and reduces citations and abbreviations to their
// text. `holds_nested_anchor` tells the writers whether an inline is or holds an anchor, so
// that they never put a link inside a link.
//
// Invariants:
// - Merging never reorders nodes and never merges across any other kind of node; a merged
//   node keeps a position only when the two spans touch (by offset).
// - Merging works in place: the kept node's text grows and the list is compacted once.
// - Merging and stripping run on the tree walk and never recurse natively;
//   `holds_nested_anchor` recurses once per nesting level, which the parser's nesting cap
//   bounds.
#pragma once

#include "model/ast.h"

namespace tovel::passes {

// Merges adjacent text nodes in every inline list of the block (but those of sections,
// citation definitions, directive titles, extension fallbacks, ruby, short captions and
// table cells' blocks), each list once the lists below it are merged.
void coalesce_block(ast::BlockNode& block);

// Merges adjacent text nodes in the nested inline lists of each inline, then in the list.
void coalesce_inlines(ast::InlineList& inlines);

// The span of two merged text nodes: present only when both are and `a` ends where `b`
// starts; then `a`'s start (and file) with `b`'s end.
ast::OptPos merged_text_pos(const ast::OptPos& a, const ast::OptPos& b);

// Removes generated spans and raw inlines, index markers and footnotes, recursively, and
// replaces citation groups by their raw text and abbreviations by the abbreviation.
void strip_non_authored(ast::InlineList& inlines);

// Whether the inline is an anchor (an autolink, or a link that is not an unresolved
// reference) or holds one among its nested inlines. Mentions and heading references are
// never counted.
bool holds_nested_anchor(const ast::InlineNode& node);

}  // namespace tovel::passes
