// Definition lists: runs of entries, each one or more term lines (":: term") followed by
// zero or more descriptions (": text").
//
// The block dispatcher hands a term line to `parse_definition_list`, which reads the entries
// from the cursor, folds each term (definition_terms.h), collects each description's body
// (definition_list_body.h) and re-bases it. The bodies wait for the deferred-body worklist
// like list item bodies, so descriptions nested in descriptions cost no native stack per
// level; `place_description_body` puts each parsed body into its description.
//
// Invariants:
// - The list is never loose and leaves this reader without attributes; an entry never has a
//   position; terms and descriptions carry "data-source-line" only, when asked.
// - Blank lines after the last entry stay unconsumed for the caller.
// - No depth count of its own: each description body is parsed under the block parser's
//   shared nesting counter as it stood when the body was collected, and each term through the
//   inline parser's, so nesting is bounded.
// - A description's span ends where its last positioned block ends, once its body is placed.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "model/ast.h"
#include "model/options.h"
#include "parse/block/deferred_bodies.h"
#include "parse/block/line_cursor.h"

namespace tovel::parse {

// The definition list that starts on the cursor's term line, with the cursor left on the
// first line after it. A line that is no term line gives a list without items. The
// descriptions come without children: their bodies are appended to `bodies`.
ast::BlockNode parse_definition_list(LineCursor& cursor, const Options& options,
                                     std::vector<ItemBody>& bodies);

// Moves a parsed description body into description `index` of entry `entry` of the definition
// list `owner` and ends the description's span at its last positioned block. Any other owner,
// entry or index drops the body.
void place_description_body(ast::BlockNode& owner, std::size_t entry, std::size_t index,
                            ast::BlockList body);

// Ends a block attached after a lone "+" description: a blank line, a "+" line, a term line,
// or a description line (a lazy-line marker skipped for the last two).
bool attachment_stop_line(std::string_view line, std::size_t index);

}  // namespace tovel::parse
