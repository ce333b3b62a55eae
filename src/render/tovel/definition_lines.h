// One-line sources of definitions and comments, shared with the text writers.
//
// `render_link_reference_definition` writes the canonical line of a link reference definition;
// the plain-text and ANSI writers print the same line for definitions no link uses.
#pragma once

#include <string>
#include <string_view>

#include "model/ast.h"

namespace tovel::render_tovel {

class RenderSession;

// "[label]: destination", then ` "title"` and " {attrs}" when present; no line feed. Never
// fails.
std::string render_link_reference_definition(const ast::LinkReferenceDefinition& definition);

// Whether the definition's destination and title can be written on its one line: the
// destination holds no white space and the title no line break. Importers check this before
// they make a definition, so that a link keeps its resolved form instead.
bool link_definition_fields_fit_one_line(const ast::LinkReferenceDefinition& definition);

// A fence of "%" one longer than the longest run in the text (at least three), a line feed,
// the text with its blank lines and trailing layout protected, a line feed, the fence.
std::string render_block_comment(RenderSession& session, std::string_view text);

}  // namespace tovel::render_tovel
