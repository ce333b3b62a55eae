// Definition lists: runs of entries, each one or more term lines (":: term") followed by
// zero or more descriptions (": text").
//
// The block dispatcher hands a term line to `parse_definition_list`, which reads the entries
// from the cursor, folds each term (definition_terms.h), collects each description's body
// (definition_list_body.h), re-bases it and parses it at once into blocks.
//
// Invariants:
// - The list is never loose and leaves this reader without attributes; an entry never has a
//   position; terms and descriptions carry "data-source-line" only, when asked.
// - Blank lines after the last entry stay unconsumed for the caller.
// - No depth count of its own: each description body is parsed through the block parser's
//   shared nesting counter, and each term through the inline parser's, so nesting is bounded.
#pragma once

#include <cstddef>
#include <string_view>

#include "ast.h"
#include "options.h"
#include "parse/line_cursor.h"

namespace tovel::parse {

// The definition list that starts on the cursor's term line, with the cursor left on the
// first line after it. A line that is no term line gives a list without items.
ast::BlockNode parse_definition_list(LineCursor& cursor, const Options& options);

// Ends a block attached after a lone "+" description: a blank line, a "+" line, a term line,
// or a description line (a lazy-line marker skipped for the last two).
bool attachment_stop_line(std::string_view line, std::size_t index);

}  // namespace tovel::parse
