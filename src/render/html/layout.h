// The direct-to-HTML fast path: plain `to_html` offers the source here first, and a simple
// document (paragraphs, headings with their sections, block quotes, backquote-fenced code,
// thematic breaks, bullet and numbered lists nested at their items' content columns, pipe
// tables, with strong, emphasis, code spans and links inside) is written straight from its
// lines, without a document tree. Also taken: straight quotes where the reader decides them by
// their neighbours alone (apostrophes inside words, double quotes after a space or a word),
// dashes between spaces, ellipses, hard breaks (a backslash ending a paragraph line), autolinks,
// images inside text (badges too: an image as a link's text) and block images (a paragraph of
// one image).
//
// The fast path is a filter, not a second renderer: it accepts a small subset of the language
// and declines, as a whole, any document holding a shape outside it; the engine then parses
// and renders that document the normal way. Declining is never an error and never wrong, so
// every test here errs towards declining.
//
// Invariants:
// - For every document that `try_layout_html` accepts, its text equals byte for byte what the
//   parse with the HTML writer's own steps followed by the HTML renderer writes with the same
//   options.
// - A refusal met in the middle of writing throws the partial output away; nothing of it
//   escapes. Nothing here fails, panics or reports an error.
// - One pass over the lines, each line and each inline text scanned a bounded number of
//   times (inline constructs nest at most three deep: a link, then strong or emphasis, then
//   the other one), so the work is linear in the source length, declined or not. The output
//   string is reserved once; nothing allocates per character.
// - While the writer runs, the document's link definitions are the innermost entry of the
//   per-thread definition stack, pushed and popped like a parse's.
//
// - The reference links it writes are charged to a budget exactly as the parse's reference
//   resolution charges them; where the parse would leave a reference unresolved (its budget
//   spent), the fast path declines.
//
// It is a writer of HTML, so it sits with the HTML writer, above the parser: it borrows the
// parser's line recognisers, the shared escaping and URL safety, the output budgets and the
// passes' heading-id allocation; nothing of the HTML writer's tree walk. Only the engine calls
// it, and it alone decides when.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/options.h"
#include "passes/reference_resolution.h"

namespace tovel::render::html::layout {

// The HTML of the source, or nothing when the fast path declines it. Declines whenever the
// options ask for anything beyond the defaults that shape HTML (extensions, a profile, source
// lines, carriers, sections off, static mode, smart punctuation other than glyphs).
std::optional<std::string> try_layout_html(std::string_view source, const Options& options);

// The whole-text test run before any line work. Pure ASCII is always eligible; a text with
// other characters is eligible only when it can be nothing but plain paragraphs: no markup
// byte at all, no line that could start a list or be indented, and no control, format,
// private-use, unassigned or separator character.
bool eligible_layout_text(std::string_view text);

// The link definitions of the document, and the indices of their lines, in line order.
struct LayoutLinkDefs {
  passes::reference_resolution::LinkDefMap defs;
  std::vector<std::size_t> lines;
};

// Every unfenced line holding "]:" must be a plain link definition (no attribute block, a
// non-blank destination) standing after a blank line or another definition and before a blank
// line or another definition; otherwise nothing (decline). A later definition of the same
// label key replaces an earlier one.
std::optional<LayoutLinkDefs> layout_link_defs(std::span<const std::string_view> lines);

// Whether the inline writer can write the text at all, and where its first markup character
// ("*", "/", "[" or a backquote) stands (the text length when there is none). Nothing when the
// text holds, outside code spans, a character that starts syntax the writer does not handle,
// or a spelling that the parser turns into typographic punctuation, or when its backquotes do
// not pair into code spans of single backquotes (whose content is verbatim and not looked at).
std::optional<std::size_t> layout_inline_start(std::string_view text);

// The line can only continue or start a plain paragraph: it opens no other block and is no
// definition. An empty line is no paragraph line.
bool is_layout_paragraph_line(std::string_view line);

// The content of a block quote line (after "> " and leading blanks) can only be paragraph text
// inside the quote.
bool is_layout_quote_line(std::string_view content);

// A numbered list item line: ASCII digits with a value from 1 to the largest unsigned 64-bit
// value, ".", exactly one space, then text that does not start with a space.
struct DecimalListItem {
  std::uint64_t number = 0;
  std::string_view text;
};
std::optional<DecimalListItem> decimal_list_item(std::string_view line);

// The cells of a pipe table row, each trimmed of white space, stored into `cells` (cleared
// first, so one vector serves every row of a table). False, with `cells` unspecified, when the
// trimmed line is shorter than two bytes, does not begin and end with "|", holds "\|", or holds
// a "|" inside a code span (which the table reader keeps in its cell).
bool layout_pipe_cells(std::string_view line, std::vector<std::string_view>& cells);

}  // namespace tovel::render::html::layout
