// Inline-run services that both importers share: the visit of every inline run of a block list,
// and the unwrapping of formatting spans nested in a span of their own kind, which the
// canonical writer cannot spell.
//
// A run is a list of inline nodes that a block (or a block's record) holds directly: heading
// and paragraph text, table captions and cell text, titles of admonitions, directives and
// extension containers, definition terms, citation definition text, figure and figure-group
// captions and paragraph figure targets.
//
// Span marks: the unwrapping names formatting spans (`Emphasis`, `CriticInsert`,
// `CriticDelete`) by a mark position, a `Pos` whose start offset holds a mark number i >= 1
// and every other field 0. The canonical writer reports the start offsets of the spans it
// refuses (`render_tovel::NESTED_SAME_KIND`), so the refused spans are found by their marks.
//
// Invariants:
// - Explicit stacks everywhere: no operation here recurses, whatever the nesting.
// - The run operation of `for_each_inline_run` may rebuild the run it is given; the walk
//   reads a block's runs and nested block lists only after the runs before them were handled.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "model/ast.h"

namespace tovel::import {

// Calls `run` with every inline run of `blocks`, depth first in document order. It descends
// into list items, block quotes, divs, sections, line blocks, admonition, directive and
// extension container bodies, definitions, figure and figure-group contents and a block
// extension's fallback block; a table gives its caption, short caption and every cell's
// inline children (not a cell's blocks). Inline nodes are not looked into. A table cell's run
// goes to `cell` instead, when given, as in `for_each_inline_run_in_table`.
void for_each_inline_run(ast::BlockList& blocks, const std::function<void(ast::InlineList&)>& run,
                         const std::function<void(ast::InlineList&, bool last_in_row)>& cell = {});

// The same for one table: caption, short caption, then every cell's inline children, row by
// row; `cell` is called instead of `run` for cells, with whether the cell is the last of its
// row (when `cell` is empty, `run` serves).
void for_each_inline_run_in_table(
    ast::Table& table, const std::function<void(ast::InlineList&)>& run,
    const std::function<void(ast::InlineList&, bool last_in_row)>& cell = {});

// The inline lists one node holds directly, in the order of the model's walk: the children of
// emphasis, links, spans and critic marks, ruby bases and annotations, citation prefixes,
// locators and suffixes, an inline extension's content, an inline note's content, and a
// critic substitution's old and new text.
void nested_inline_lists(ast::InlineNode& node, std::vector<ast::InlineList*>& out);

// Calls `visit` with `run` and with every inline list nested in it, in document order, a list
// before the lists inside its nodes. `visit` may rebuild the list it is given: the lists
// inside its nodes are looked up after it returns.
void for_each_inline_list(ast::InlineList& run, const std::function<void(ast::InlineList&)>& visit);

// Appends `node`; when `joined` and both the node and the run's last node are `Text`, the
// value joins that last `Text` instead.
void append_inline_boundary(ast::InlineList& run, ast::InlineNode node, bool joined);

// Kinds of formatting spans for the same-kind test: the emphasis kinds, then insertion and
// deletion.
using SpanKind = std::uint8_t;
inline constexpr SpanKind kInsertionSpanKind = 100;
inline constexpr SpanKind kDeletionSpanKind = 101;

// Whether a formatting span of the run sits inside one of its own kind, counting the kinds
// already on `kind_stack` (links, spans, inline extensions and inline notes pass through).
bool holds_same_kind_nesting(const ast::InlineList& run, std::vector<SpanKind> kind_stack = {});

// Gives every formatting span of the run a fresh mark (counter + 1, then the counter rises),
// in document order, a node before its children. With `previous`, the position each span had
// is appended there first, so entry mark - 1 holds the position of the span given that mark.
void stamp_span_marks(ast::InlineList& run, std::uint64_t& counter,
                      std::vector<ast::OptPos>* previous = nullptr);
// Removes the position of every formatting span of the run.
void strip_span_marks(ast::InlineList& run);
// Gives every formatting span of the run that carries a mark the position `previous` holds
// for that mark, as `stamp_span_marks` recorded it; a span without a mark loses its position.
void restore_span_positions(ast::InlineList& run, std::vector<ast::OptPos>& previous);
// Replaces every formatting span whose mark is refused by its children, appending mark - 1 to
// `unwrapped`; the texts on both sides of an unwrapped span are joined.
void take_span_marks(ast::InlineList& run, const std::unordered_set<std::uint64_t>& refused,
                     std::vector<std::uint64_t>& unwrapped);

// When some run holds same-kind nesting and the canonical writer refuses the document,
// unwraps the spans it refused (by their marks) and returns their indices (mark - 1),
// ascending. The document's formatting spans must carry marks.
std::vector<std::uint64_t> unwrap_refused_same_kind_spans(ast::Document& document);

// Stamps fresh marks, unwraps the refused same-kind spans, gives every span left the position
// it had before, and returns one message per unwrapped span. No mark stays behind.
std::vector<std::string> unwrap_same_kind_spans_for_writing(ast::Document& document);

// Removes the spaces and tabs on either side of each line break of the text (CR LF, a lone
// CR or LF): the block layer strips them from a paragraph's lines.
void strip_blanks_around_line_breaks(std::string& content);

// Inline HTML may run over lines, and some lines have no spelling inside a raw inline: a
// line that begins with "%%" is a comment line wherever it stands, and in a footnote body a
// line that reads as a block marker ends the note's paragraph however it is indented. Each
// HTML raw inline is cut before such lines into raw inlines joined by soft breaks (the same
// HTML). Then the spaces and tabs around the line breaks inside each piece, which the block
// layer would strip, are removed, and each run of line breaks (a blank line, which would end
// the paragraph) becomes its first one.
//
// With `RawLineCuts::BeforeBlockLines` every raw inline is cut as in a footnote body, before
// each line that ends a paragraph in some container: the fallback of a page whose write the
// writer refused, where a line no guard keeps inside the raw inline there (a block marker in a
// definition description) stands. With `RawLineCuts::BeforeEveryLine` every raw inline is cut
// before each of its lines: the last fallback, for a line that ends the construct around the
// raw inline though it would not end a paragraph (a caption line, or "[]:" in a caption), so
// that every line of the raw HTML starts with its piece's opening backtick.
enum class RawLineCuts : std::uint8_t { Unkept, BeforeBlockLines, BeforeEveryLine };
void split_raw_html_before_unkept_lines(ast::Document& document,
                                        RawLineCuts cuts = RawLineCuts::Unkept);

}  // namespace tovel::import
