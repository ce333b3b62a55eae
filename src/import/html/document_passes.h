// The steps `import` runs around the walk: the editor footnote detection before it, and the
// passes over the imported document after it, which read and clear the mark positions the
// mapping put on nodes.
//
// A mark position is a `Pos` used as a label: its start offset holds a mark number m >= 1,
// naming entry m - 1 of one of the importer's lists; every other field is 0 and it names no
// file. No mark survives `import`.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "import/html/importer.h"

namespace tovel::html_import {

using FootnoteDefinitions = std::map<std::string, ast::BlockList>;

// A mark position numbered `mark`, and the mark number of a position (0 when it is none).
ast::Pos mark_position(std::size_t mark);
std::size_t mark_number(const ast::OptPos& pos);

// The editor footnotes of the document, found before the walk: fills the footnote-reference
// map, takes the notes' packaging out of the DOM and gives the definitions by label
// (footnote_adapter.cc).
ImportResult<FootnoteDefinitions> adapter_footnotes(Importer& importer, Node* document,
                                                    bool word_processor);

// Clears the candidate mark of every paragraph in the blocks and sets the flag it names.
void take_candidate_marks(ast::BlockList& blocks, std::vector<bool>& flags);
// Settles the empty code spans the inline mapping marked; clears their marks.
void settle_empty_codes(Importer& importer, FootnoteDefinitions& footnotes, ast::BlockList& body);
// Unwraps the formatting spans nested in one of their kind that the canonical writer refuses.
void unwrap_refused_same_kind_spans(Importer& importer, ast::Document& document);
// Drops, when the document is written (`for_source`), every inline comment the canonical
// writer refuses where it stands (a line of it opens a block there or no guard keeps it), with
// a report for each; clears every comment mark.
void settle_comment_marks(Importer& importer, ast::Document& document, bool for_source);
// The last resort of a write the canonical writer refuses: backticks of a link or image
// destination, or of an inline comment, can pair with backticks around them into a code span
// that no spelling keeps off. Each backtick of a destination becomes "%60" (the same address),
// and each inline comment holding one goes, with every mark it leaves empty (backtick_fallback.cc).
struct BacktickRespelling {
  std::size_t destinations = 0;
  std::size_t comments = 0;
};
BacktickRespelling respell_backticks(ast::Document& document);
// The last resort after that: a bracket (a span or link) holding a code span, formula or raw
// piece with a "]" reads, where it opens a line, as a link definition whose label the reader
// closes inside the verbatim text, when a line break follows the destination; no escape reaches
// into verbatim text. In such a bracket every line break of its verbatim texts and every soft
// break becomes a space, as a table cell joins them; the count of what was joined
// (backtick_fallback.cc).
std::size_t join_bracketed_verbatim_lines(ast::Document& document);
// When that leaves a line a definition still (the destination ending the line in the verbatim
// text itself): every code span, formula or raw piece in a bracket is cut right after each "]"
// a colon follows, the pieces of one kind side by side, so that the "]" closing the label is
// followed by the next piece's delimiter instead of the colon; the count of pieces added.
std::size_t split_bracketed_verbatim(ast::Document& document);

// Removes the span marks of every formatting span (footnote definitions, then the body).
void strip_span_marks(ast::Document& document);
// Parses every kept raw HTML piece of the document again, where it renders, and reports what
// it yields that its own tree's reports do not name; clears the raw nodes' marks
// (raw_html.cc).
void report_reparsed_raw_html(Importer& importer, ast::Document& document);

}  // namespace tovel::html_import
