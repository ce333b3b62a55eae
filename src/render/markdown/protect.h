// Paragraph line-start protection: every line of a paragraph's written text must read back as
// paragraph text, not as a list item, a quote, a thematic break or a setext underline.
//
// Invariants:
// - Exactly one backslash is inserted, before the character that makes the line start a block
//   marker; a carrier token for "_" or "." in that place becomes the escaped character itself.
// - Leading blanks of a line go (they could make an indented code block), trailing blanks go
//   (they could make a hard break), and lines left empty are dropped, so a paragraph never
//   gets a blank line.
// - Lines that begin inside an open code span are neither tested nor trimmed at the start.
#pragma once

#include <string>
#include <string_view>

namespace tovel::render_markdown {

std::string protect_paragraph_list_markers(std::string_view text);

}  // namespace tovel::render_markdown
