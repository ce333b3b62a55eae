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
#include <span>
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
// says `Unkept`, such a continuation line is refused (recorded under "paragraph"). Where it
// asks for indented lines, each line a code span opens that reads as a backtick fence opener
// gets the rule guard too; elsewhere (and in a note body, `fences` being `Left`) such a first
// line is refused (recorded under "code").
// A note body has no lazy lines and refuses a guard at a body line's start, so there fence
// lines are `Left` as they are.
enum class FenceLines : bool { Guarded, Left };
std::string guard_thematic_break_lines(RenderSession& session, std::string_view text,
                                       ContinuationGuard continuations,
                                       FenceLines fences = FenceLines::Guarded);

// Where a continuation line with a list marker is guarded: for a verbatim span, in a paragraph
// directly in a list item or a description (a guarded line there is the outer item's lazy
// line, which the reader keeps inside the span's open backtick run); for a comment, which the
// block layer does not see, only in an item's own paragraph, since in a description a list
// marker continues the paragraph and the same lazy line would open a list.
enum class ListMarkerLines : bool { InItemsAndDescriptions, InItemsOnly };

// The spelled verbatim span with its continuation lines that read as block markers guarded
// (list markers too in a definition term, and where `list_markers` says). In a definition
// term such a line cannot be kept at all: the refusal is recorded under `node_type` and the
// line left as it is.
std::string guard_code_lines(
    RenderSession& session, std::string_view text, TovelContext& context,
    std::string_view node_type,
    ListMarkerLines list_markers = ListMarkerLines::InItemsAndDescriptions);

// The spelled delimited comment, with its continuation lines guarded as a verbatim span's
// are: the reader skips a comment only once the block layer and the definition prepasses have
// read its lines, so a line that opens a block or reads as a footnote, link or abbreviation
// definition would end the paragraph (and the comment) there. What no guard keeps is refused
// under "comment": the closing sequence or a carriage return in the content, and, outside a
// line block, a blank line (it ends the paragraph) or blanks next to a line feed (the block
// layer strips them; a caption or definition term keeps those at a line's start). A comment
// with a position whose spelling was refused is noted in REFUSED_COMMENTS.
std::string guard_comment_lines(RenderSession& session, std::string spelled,
                                const ast::Comment& comment, TovelContext& context);

// Whether a continuation line of a verbatim span may read as the start of a block in some
// container: a block or list marker (a line the pattern engine cannot judge counts), or, on
// the span's last line (`last`), which goes on past the span, a "[" or "*[" whose label may
// close after the span. Where the container is not known (a carried description being put
// back), this is the cautious test.
bool verbatim_line_may_open_block(std::string_view line, bool last);

// Whether a continuation line of a verbatim span, standing at the start of a footnote body
// line, ends the note's paragraph there, so that no spelling keeps it inside the span: the
// note reads it as a nested note or link definition, or (by the parser's own paragraph test,
// `rest` being the span's lines after it) as interrupting the paragraph; in an item
// (`list_markers`) a list marker does too. The span's last line (`last`) goes on past the
// span, so a table row or a definition label that may end after the span counts as well.
bool verbatim_line_ends_note_paragraph(std::string_view line,
                                       std::span<const std::string_view> rest, bool last,
                                       bool list_markers);

// In a footnote body the code-line guard before a span's last line is written while the text
// after the span is unknown (see `verbatim_line_ends_note_paragraph`). With the paragraph's
// whole text at hand, each guard that starts a line of it goes where the whole line, with the
// paragraph's lines after it, does not end the note's paragraph; so does its record among
// `context.guarded_lines` (those from `records_before` on are the paragraph's own).
std::string settle_note_guards(RenderSession& session, std::string_view text,
                               TovelContext& context, std::size_t records_before,
                               bool list_markers);

// In a description (outside notes, with no item outside it) a guarded line is a lazy line of
// the description, which ends at a table row there. Whether a span's last line is one is known
// only with the text after the span: each guarded line of the paragraph's whole text that
// reads as a table row, with the paragraph's lines after it, is refused.
void refuse_description_rows_past_spans(RenderSession& session, std::string_view text);

// Removes the spaces and tabs around every hard break of the list and of its marks, links,
// spans and edits, dropping texts left empty; true when anything changed.
bool trim_break_layout(ast::InlineList& inlines);
// Whether a hard break lies at any depth of the inlines (only such a list can
// `trim_break_layout` change).
bool holds_hard_break(const ast::InlineList& inlines);

}  // namespace tovel::render_tovel
