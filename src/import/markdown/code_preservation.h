// Inline code that the canonical source cannot carry back: when the source written from an
// imported Markdown document does not read back with the same inline code texts, the import
// rewrites code spans into raw HTML `<code>` inlines that carry their text exactly, one loss
// record each.
//
// Level 0 looks only at the suspect spans (empty ones and those holding a line break) and
// first tries each one, where it can, alone in a one-block probe document; level 1, the last
// resort, rewrites every code span without attributes. A span with attributes is never
// rewritten.
//
// Invariants:
// - Walk order: the body's blocks, then every footnote body in label order; inside, the
//   subtree walker's fixed order. The code lines (one optional source line per code span, in
//   that order) stay aligned: on return they hold one entry per span that is still code.
// - The probe's own parse always yields one paragraph or heading; anything else stops the
//   engine as a defect.
// - The walk recurses; it is given only trees the import has measured against the depth
//   ceiling.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/markdown/builder.h"
#include "import/markdown/driver.h"
#include "model/ast.h"

namespace tovel::import::markdown {

// Rewrites the document's code spans at `level` (0 or 1) and returns one loss per rewritten
// span; `code_lines` is replaced by the entries of the spans that remain.
std::vector<MarkdownImportLoss> preserve_html_code_for_writing(ast::Document& document, int level,
                                                               CodeLines& code_lines);

// The raw HTML that carries a code text: "<code>", every character as written except line
// ends ("<!---->&#10;<!---->"), ASCII punctuation, space and tab (decimal character
// references, the at sign's followed by "<!---->"), then "</code>". CR LF and lone CR count
// as one line feed.
std::string raw_html_code(std::string_view text);

}  // namespace tovel::import::markdown
