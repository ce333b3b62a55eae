// Line guards of the canonical writer: lines the writer produces that the reader would take
// as the start of a block ("---" in a paragraph, ">" or ":::" on a continuation line of a
// multi-line verbatim span) are prefixed with a session token, which the restore passes turn
// into a space or an indentation that stops the block reading. Also the trimming of blanks
// around hard breaks in table cells.
//
// Invariants:
// - Every token inserted is counted in the session, so a collision with the document's own
//   text is always detected.
// - The first line of a text is never guarded: it continues whatever precedes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/ast.h"

namespace tovel::render_tovel {

class RenderSession;
struct TovelContext;

// How a continuation line of a paragraph is kept from opening a block: by a space after its
// prefix, or (where an indented line would end the paragraph, as in a list item) as a lazy
// line whose prefix the code guard replaces. In a definition description neither keeps a
// line of hyphens: a lazy line that reads as a rule ends the description, and an indented
// one ends the paragraph (`Unkept`).
enum class ContinuationGuard : uint8_t { IndentedLine, LazyLine, Unkept };

// Each line made only of three or more "-" (trailing blanks aside) gets the rule guard, or
// the code guard on a continuation line where `continuations` asks for lazy lines; where it
// says `Unkept`, such a continuation line is refused (recorded under "paragraph").
std::string guard_thematic_break_lines(RenderSession& session, std::string_view text,
                                       ContinuationGuard continuations);

// The spelled verbatim span with its continuation lines that read as block markers guarded
// (list markers too in a definition term or a paragraph directly in a list item or
// description). In a definition term such a line cannot be kept at all: the refusal is
// recorded under `node_type` and the line left as it is.
std::string guard_code_lines(RenderSession& session, std::string_view text, TovelContext& context,
                             std::string_view node_type);

// Whether a continuation line of a verbatim span may read as the start of a block in some
// container, so that the writer guards it or refuses it: a block or list marker (a line the
// pattern engine cannot judge counts), or, on the span's last line (`last`), which goes on
// past the span, a "[" or "*[" whose label may close after the span. Inside a footnote body
// no guard keeps such a line in its paragraph.
bool verbatim_line_may_open_block(std::string_view line, bool last);

// Removes the spaces and tabs around every hard break of the list and of its marks, links,
// spans and edits, dropping texts left empty; true when anything changed.
bool trim_break_layout(ast::InlineList& inlines);

}  // namespace tovel::render_tovel
