// No anchor inside another: content that a writer puts inside a link is rebuilt so that it
// holds no link of its own.
//
// With the inside-anchor flag set, every link-like node is flattened: a link gives way to its
// (processed) children, an autolink to the text of its address. Unresolved references stay,
// since they are written as text. The children of every link are processed as inside an
// anchor whatever the flag, so a link inside a link's text always disappears. An inline
// note's content is written outside the anchor and is processed with the flag clear.
//
// Invariants:
// - The operation never fails and keeps every node it does not flatten, in order.
// - It recurses once per nesting level of the inlines; the parser's nesting cap bounds that.
#pragma once

#include "model/ast.h"

namespace tovel::passes {

// The inlines rebuilt so that they hold no nested anchor; `inside_anchor` tells whether the
// list itself stands inside a link.
ast::InlineList enforce_no_nesting_inline(ast::InlineList inlines, bool inside_anchor);

}  // namespace tovel::passes
