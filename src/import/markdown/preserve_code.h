// Keeping the text of raw HTML `<code>` elements intact in imported Markdown.
//
// A `<code>` element that cannot become a code span stays raw HTML, while the text between its
// tags arrives as ordinary inline text, which the canonical writer would re-flow. The pass
// walks one inline run in document order (nested runs included, sharing one depth count),
// keeps line breaks and text as they are outside raw code, but freezes text inside raw code
// into escaped raw HTML whose line feeds are written as "<!---->&#10;<!---->".
//
// Invariants:
// - Adjacent `Text` nodes of every run it passes are merged; a run never ends in unfrozen text
//   while a code element is open.
// - An explicit stack: nesting of any depth costs no native stack.
#pragma once

#include <cstddef>

#include "model/ast.h"

namespace tovel::import::markdown {

// Rewrites `run` (and every run nested in it) in place, starting with `depth` raw code
// elements open.
void preserve_code_text_at_depth(ast::InlineList& run, std::size_t depth);

// Turns the last node of `out` into escaped raw HTML when it is a `Text`.
void freeze_tail(ast::InlineList& out);

}  // namespace tovel::import::markdown
