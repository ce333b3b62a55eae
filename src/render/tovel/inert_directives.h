// Text that spells an include directive, made to read back as text.
//
// A Tovel document's own directives are written as they stand, so that they stay directives.
// Text an import brings in is text: a page whose text reads "{{ secret.txt }}" must not come
// back as a directive that a later expansion fills with the file. Before such a document is
// written, every "{{" of its text at which a directive could be read once the text is written
// (`passes::directive_openers`) loses its first brace to an escaped text of its own, which the
// writer always spells "\{". The reader gives that back as an escaped brace, which the include
// expansion never reads as the start of a directive, and the read-back comparison takes as the
// same text, since it joins escaped and plain text.
//
// Invariants:
// - Only the inline lists the include expansion reads directives from are changed: paragraphs,
//   headings, table and figure captions and cells, and the inline containers inside them, in
//   the body and the footnote bodies. Titles, short captions, definition terms, line blocks,
//   figure groups, extension containers, block extension fallbacks and citation definitions
//   are never expanded and stay as they are.
// - A changed list holds the same text: only `Text` nodes are cut, and the pieces around each
//   escaped brace keep the node's position.
// - A document with no such text is not walked beyond one read-only pass, and not copied.
#pragma once

#include <string>
#include <string_view>

#include "model/ast.h"

namespace tovel::render_tovel::inert_directives {

// Whether some text of the document could read back as an include directive.
bool document_needs(const ast::Document& document);

// Escapes the first brace of every "{{" of the document's text that could read back as the
// start of an include directive.
void escape_openers(ast::Document& document);

// One text as the writer spells its braces when the text is a run of its own: with a
// backslash before the first brace of each "{{" that could start a directive.
std::string with_escaped_openers(std::string_view text);

}  // namespace tovel::render_tovel::inert_directives
