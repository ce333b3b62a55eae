// Source offsets and container spans, filled after the parse when positions are on.
//
// The block and inline parsers give each node lines and columns only. `fill_offsets` turns
// them into code point offsets of the text as the caller passed it in, and
// `narrow_to_last_placed_child` trims container spans so that a container ends where its last
// placed child ends (or just after its own marker when it has none), moves a list that
// follows a quote marker onto its list marker, and ends headings, terms and definitions at
// their content.
//
// Invariants:
// - Both passes only rewrite positions that exist; a node without a position keeps none.
// - Columns and offsets count code points; a line or column beyond the text leaves the value
//   it would have computed untouched. Subtractions of 1 stop at 0.
// - When the text began with U+FEFF (the first line start is 1) the normaliser has dropped
//   the mark, so parsed columns on line 1 are one short: filling adds that one back, and
//   narrowing, which runs afterwards, sees columns of the text as passed in.
// - Both run on the tree walk, in constant native stack whatever the depth.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "model/ast.h"
#include "model/source_positions.h"

namespace tovel::passes {

// Whether a text (any indentation before the marker) opens a list item: the list parser's
// task, ordered and bullet item recognisers, a marker followed by content. The driver passes
// the list parser's test; the narrowing pass only needs the answer.
using ListMarkerTest = bool (*)(std::string_view text);

// Fills one span's start and end offsets from its lines and columns; columns on line 1 move
// past a byte order mark the normaliser dropped.
void fill_pos_offsets(ast::Pos& pos, const ast::CodepointLineStarts& starts);

// Fills start and end offsets throughout the blocks (and narrows each paragraph to its
// inlines).
void fill_offsets(ast::BlockList& blocks, const ast::CodepointLineStarts& line_starts);

// Fills offsets of the inlines and of the children of the kinds that hold inlines.
void apply_inline_offsets(ast::InlineList& inlines, const ast::CodepointLineStarts& line_starts);

// Fills offsets of a table's caption, rows, cells and cell inlines.
void apply_table_offsets(ast::Table& table, const ast::CodepointLineStarts& line_starts);

// Narrows container spans below and at each block; `lines` are `source_lines` of the text
// as passed in (their count is the number of source lines).
void narrow_to_last_placed_child(ast::BlockList& blocks, std::span<const std::string_view> lines,
                                 ListMarkerTest opens_list_marker);

// Ends a container's span at its last placed child, or, with none, just after the
// container's own marker on its start line (">" with `quote`, a list marker without).
void narrow_container_end(ast::Pos& pos, const ast::Pos* last,
                          std::span<const std::string_view> lines, bool quote);

// Moves a list or list item that starts right after a quote marker onto its list marker.
void start_list_at_markup_after_quote(ast::Pos& pos, std::span<const std::string_view> lines,
                                      ListMarkerTest opens_list_marker);

}  // namespace tovel::passes
