// Emphasis nested past what the Tovel reader nests, unwrapped for writing.
//
// The reader nests 200 levels (block lists and inline runs on one count) and takes an inline
// run entered at that cap as one text. A mark whose own list lies two levels short of the cap
// would have its content read there as text, markup and escapes included, so the canonical
// writer refuses every emphasis of such a list. Deep block content the import writes as it
// is; a mark there is written as its content instead, which is what its text reads back as at
// that depth, with one record per mark so that the change is never silent.
//
// Levels are counted as the writer counts them: the tree walk's block level plus its inline
// level, the blocks of a footnote body one level deeper than those of the document's body
// (the writer writes each body as one list, the body's blocks one by one).
//
// Invariants:
// - Only the marks the writer refuses are unwrapped; every other node stays as it is.
// - The texts on either side of an unwrapped mark join its first and last text, so a run
//   that was one text apart from its marks becomes one text again.
// - Every emphasis loses its position (the builder's opening line), unwrapped or not.
// - Records come in document order, the body first, then the footnote bodies in label order.
// - Nothing recurses: one mutable tree walk per body.
#pragma once

#include <vector>

#include "import/markdown/builder.h"
#include "model/ast.h"

namespace tovel::import::markdown {

// Unwraps every emphasis of an inline list at the writer's level 198 or deeper (two short of
// the reader's nesting cap) and takes the position off every emphasis of the document.
// Returns one "structure-unspellable" record per unwrapped mark, on the line the mark opens on
// (as the builder recorded it; no line for a mark without one).
std::vector<MarkdownImportLoss> unwrap_marks_past_nesting_cap(ast::Document& document);

// Runs `in_body(blocks, block level, records)` over the document's body at level 0, then over
// each footnote body in label order at level 1 (as the writer counts levels), and returns the
// records gathered.
template <class InBody>
std::vector<MarkdownImportLoss> losses_over_bodies(ast::Document& document, InBody in_body) {
  std::vector<MarkdownImportLoss> losses;
  in_body(document.children, 0, losses);
  for (auto& [label, body] : document.footnotes) in_body(body, 1, losses);
  return losses;
}

}  // namespace tovel::import::markdown
