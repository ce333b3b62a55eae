// Paragraphs, and the question every collector asks: does this line interrupt an open
// paragraph?
//
// A paragraph is what no other block claims: consecutive non-blank lines up to a blank line
// or a line that would open another block. The interruption test exists in two forms that
// must stay in step: `interrupts_paragraph` over a cursor, which knows the cursor's flags and
// can look ahead through its lines, and `interrupts_paragraph_with_rest` over a plain line and
// the lines after it, for callers without a cursor. `line_starts_paragraph` is the opposite
// question for a body collector: would this line begin a paragraph at all.
#pragma once

#include <span>
#include <string_view>

#include "model/ast.h"
#include "model/options.h"
#include "parse/block/line_cursor.h"

namespace tovel::parse {

// The paragraph starting at `pos` (a line that is not blank); `pos` ends past its lines.
ast::BlockNode parse_paragraph(LineCursor& cursor, const Options& options);

// The inlines a paragraph of `text` holds while SHAPE_ONLY is set: one text node, none when the
// text is empty.
ast::InlineList shape_only_inlines(std::string_view text);

// The inlines of a paragraph whose lines `taken` start at the cursor's line `start` and stand
// joined by line feeds in `text`: the shape-only node in a shape-only parse, else the inline
// parse, anchored line by line when the `positions` option is on.
ast::InlineList paragraph_line_inlines(const LineCursor& cursor, std::size_t start,
                                       std::span<const std::string_view> taken,
                                       std::string_view text, const Options& options);

// Whether `line` (normally the cursor's line at `pos`) interrupts an open paragraph.
bool interrupts_paragraph(const LineCursor& cursor, std::string_view line);

// The same question where `rest` holds the lines that follow `line`.
bool interrupts_paragraph_with_rest(std::string_view line, std::span<const std::string_view> rest);

// True when the line is not blank and opens no other block.
bool line_starts_paragraph(std::string_view line);

// A paragraph with no inlines (what an empty text parses to).
inline bool is_empty_paragraph(const ast::BlockNode& block) {
  const auto* paragraph = std::get_if<ast::Paragraph>(&block);
  return paragraph != nullptr && paragraph->children.empty();
}

}  // namespace tovel::parse
