// The block list loop and the block dispatcher.
//
// `parse_blocks` turns the lines of one cursor into blocks. It owns what lives between
// blocks: blank lines, comments, and standalone attribute blocks waiting for the block they
// belong to.
// Every other line goes to `parse_block`, which tries the block kinds in one fixed order and
// returns at most one block; the order is the language's precedence, so each kind keeps its
// place in it, and a line that no earlier kind claims ends as paragraph text.
//
// Invariants:
// - `parse_blocks` leaves `pos` at the line count; `parse_block` advances `pos` only past the
//   lines of the block it returns.
// - NESTING_DEPTH rises by one for each block list and is put back on every exit. A block list
//   entered at the cap (200) becomes a single flat paragraph, so the parse depth is bounded.
// - Pending attributes never cross into a nested block list or out of one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "model/ast.h"
#include "model/options.h"
#include "parse/block/deferred_bodies.h"
#include "parse/block/line_cursor.h"

namespace tovel::parse {

// The blocks of the cursor's lines from `pos` to the end; the deferred bodies found are
// appended to `pending`, tied to their owners' indexes.
ast::BlockList parse_blocks(LineCursor& cursor, const Options& options,
                            std::vector<PendingBody>& pending);

// The block that starts at `pos`, with `pos` advanced past it; none at the end of the lines.
// A list appends its item bodies to `bodies`, a definition list its description bodies.
std::optional<ast::BlockNode> parse_block(LineCursor& cursor, const Options& options,
                                          std::vector<ItemBody>& bodies);

// One of the block parsers that always produce a block.
using AlwaysBlockParser = ast::BlockNode (*)(LineCursor&, const Options&);
std::optional<ast::BlockNode> boxed_block(LineCursor& cursor, const Options& options,
                                          AlwaysBlockParser parser);

// Appends one parsed block after applying the pending attributes, the title rule and the
// source-line stamp.
void append_parsed_block(ast::BlockList& blocks, ast::BlockNode block, ast::OptAttrs& pending_attrs,
                         std::optional<ast::Pos>& pending_pos, std::size_t start,
                         const LineCursor& cursor, bool source_lines);

// True when the attributes exist and have a key equal to "title" ignoring ASCII case.
bool attrs_have_title(const ast::Attrs* attrs);

// Adds "data-source-line" with the line number, unless the key is already there.
void stamp_source_line_attr(ast::Attrs& attrs, std::uint64_t line);

// Stamps a block's own attributes (created empty when absent); abbreviation definitions, link
// reference definitions, citation definitions and comments are left alone.
void stamp_source_line(ast::BlockNode& block, std::uint64_t line);

// The first acceptable answer of the registered extensions' block matchers.
std::optional<ast::BlockNode> try_extension_block(LineCursor& cursor, const Options& options);

// Every remaining line as one flat paragraph (none when they are all blank).
ast::BlockList over_cap_paragraph(LineCursor& cursor, const Options& options);

}  // namespace tovel::parse
