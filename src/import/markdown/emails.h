// The e-mail pass over the imported tree.
//
// The builder marks what it made of links and images with an empty destination as protected
// spans (a generated `Span` without attributes). The final pass over the finished document
// dissolves them: each is replaced by its children. A formatting mark (emphasis, critic
// insertion or deletion) that held nothing but such spans and is left empty is dropped with
// them: an empty mark has no Tovel spelling.
//
// Bare e-mail addresses become links: every run of adjacent text-like nodes (text, escaped
// text, smart punctuation) is joined and scanned as one text, so an address the parser gave
// in pieces is still found; the run is then rebuilt as text, links and text. Nothing inside a
// link, an image or a protected span is linked.
//
// Invariants: explicit stacks; a run without an address keeps its nodes, kinds and positions;
// nothing fails.
#pragma once

#include "model/ast.h"

namespace tovel::import::markdown {

// Links the addresses of `run` and of every list nested in it; with `inside_link`, the run
// itself lies in a link and nothing is linked. Protected spans stay.
void link_emails(ast::InlineList& run, bool inside_link);

// Links the addresses and dissolves the protected spans of the body, then of every footnote
// body in label order.
void link_email_text(ast::Document& document);

}  // namespace tovel::import::markdown
