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

// Where the protected text stands: at the start of a paragraph of its own, or on the line
// under a paragraph line it continues (a figure's caption below its image), where a first line
// that reads as a setext underline would turn that paragraph into a heading.
enum class ParagraphLines { Opening, Continuing };

std::string protect_paragraph_list_markers(std::string_view text,
                                           ParagraphLines lines = ParagraphLines::Opening);

}  // namespace tovel::render_markdown
