// Hard-break blocks, quote blocks, and the last step of ">" blockquotes.
//
// A hard-break block ("::: \") is a div with the class "hardbreaks" whose top-level
// paragraphs keep every line break. A quote block ("::: >") is a fenced blockquote; a caption
// after its closing fence makes it a figure showing the quote, and so does a caption after an
// ordinary ">" blockquote that holds at least one block.
//
// Both fenced kinds leave their bodies to the deferred-body worklist like colon containers; the
// hard-break rewrite runs when the parsed body is placed, so it sees finished paragraphs.
//
// Invariants:
// - The parsers are called only on a flush line that their recogniser accepts; anything else
//   is a defect that stops the engine.
// - An unclosed block takes every remaining line of its block list.
// - A quote's own span ends at its closing fence (or last line); a figure's span also covers
//   the caption.
#pragma once

#include <cstddef>
#include <optional>

#include "model/ast.h"
#include "model/options.h"
#include "parse/block/deferred_bodies.h"
#include "parse/block/line_cursor.h"

namespace tovel::parse {

// The childless node of the hard-break block or quote block opened on the cursor's line, and
// its body for the worklist; the cursor ends as with the parsers below.
DeferredOpen open_hardbreaks_block(LineCursor& cursor, const Options& options);
DeferredOpen open_quote_block(LineCursor& cursor, const Options& options);

// Places a parsed body into its hard-break div and makes the breaks of its top-level
// paragraphs hard.
void place_hardbreaks_body(ast::BlockNode& owner, ast::BlockList body);

// The hard-break block opened on the cursor's line; the cursor ends after its closing fence.
ast::BlockNode parse_hardbreaks_block(LineCursor& cursor, const Options& options);

// The quote block opened on the cursor's line (a `BlockQuote`, or a `Figure` of it with a
// caption); the cursor ends after its closing fence and any caption.
ast::BlockNode parse_quote_block(LineCursor& cursor, const Options& options);

// A `BlockQuote` with the quote span, or, with a caption, a `Figure` of it with the figure
// span.
ast::BlockNode boxed_blockquote_node(ast::BlockList children, std::optional<ast::Pos> quote_pos,
                                     std::optional<ast::InlineList> caption,
                                     std::optional<ast::Pos> figure_pos, bool fenced);

}  // namespace tovel::parse
