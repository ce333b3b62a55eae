// Texts nested where the Tovel reader stops nesting, escaped for writing.
//
// The reader nests 200 levels (block lists and inline runs on one count) and takes an inline
// run entered at that cap as one text, so the canonical writer writes an inline list of text
// alone that deep as the text is, without escapes. What holds such a list is still read as
// markup one level up (or, in list items and footnote bodies, which the reader nests less
// deeply than the writer counts, the list itself is): there a bare backtick of the text opens
// code that takes in the closing bracket and whatever follows up to the next backtick run, the
// document's own code included; a bracket or a trailing backslash ends or breaks the link
// around it; three backticks at a line start read as a fence, which the writer refuses. No
// rewrite of the document's code mends that. So for a document that cannot be written, or
// whose code does not read back, with such texts as they are, the import escapes their
// backslashes, brackets and backticks: a run the reader reads as markup takes each as the
// character, and one it takes as text keeps the backslash, with one record per list so the
// change is never silent.
//
// Levels are counted as the writer counts them, as for the deep marks (deep_marks.h): the
// tree walk's block level plus its inline level, footnote bodies one block level deeper.
//
// Invariants:
// - Only lists of texts alone at the writer's level 199 or deeper change, and only their
//   backslashes, brackets and backticks; every other node stays as it is.
// - Records come in document order, the body first, then the footnote bodies in label order.
// - Nothing recurses: one mutable tree walk per body.
#pragma once

#include <vector>

#include "import/markdown/builder.h"
#include "model/ast.h"

namespace tovel::import::markdown {

// Puts a backslash before every backslash, bracket and backtick of the texts the writer
// writes as they are, past the reader's nesting cap. Returns one "structure-unspellable"
// record (without a line: the builder keeps none for texts) per changed list.
std::vector<MarkdownImportLoss> escape_texts_past_nesting_cap(ast::Document& document);

}  // namespace tovel::import::markdown
