// The e-mail pass over the imported tree.
//
// The builder marks what it made of links and images with an empty destination as protected
// spans (a generated `Span` without attributes). The final pass over the finished document
// dissolves them: each is replaced by its children. A formatting mark (emphasis, critic
// insertion or deletion) that held nothing but such spans and is left empty is dropped with
// them: an empty mark has no Tovel spelling.
//
// Linking bare e-mail addresses in text is not done yet: the pass leaves text as it is.
//
// Invariants: an explicit stack; nothing fails.
#pragma once

#include "model/ast.h"

namespace tovel::import::markdown {

// Runs over the body, then every footnote body in label order.
void link_email_text(ast::Document& document);

}  // namespace tovel::import::markdown
