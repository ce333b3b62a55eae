// The ANSI writer's inlines and the small style functions its blocks and tables share.
//
// Inline content becomes terminal text styled with SGR escape sequences: every styled piece is
// its codes, the text and the reset ESC "[0m". Styles do not nest and are not restored: the
// reset that ends an inner piece also ends the enclosing style, so text after it inside the
// same outer construct is written without the outer style.
//
// Invariants:
// - Only the writer's own sequences reach the terminal: every text taken from the document
//   first loses its C0 controls but tab and line feed (escape included), DEL, the C1 controls
//   and the bidirectional controls (`strip_terminal_controls`).
// - Superscript and subscript map the visible characters only; the escape sequences of styled
//   pieces inside them stay intact.
// - A run nested past the ceiling (inline depth above 432) writes nothing and records "ansi"
//   in REACHED. Runs are written by the ANSI writer's one walk (ansi_writer.h), which never
//   recurses.
// - A non-breaking space is written as U+0000; the writer turns it into a space once the whole
//   text is finished, so that no trim removes it.
// - Expansions and cross-reference titles are paid for from the abbreviation budget the
//   render installed (common/budgets.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/ast.h"
#include "passes/crossref.h"
#include "render/text/link_definitions.h"
#include "common/text_helpers.h"

namespace tovel::render_ansi {

// The escape character and the reset sequence that ends every styled piece.
inline constexpr std::string_view kReset = "\x1b[0m";

// The state of one render, handed to every block and inline step.
struct AnsiContext {
  Typography typography = Typography::Glyphs;
  // Entry d: the next number of the ordered list open at list depth d (entry 0 unused).
  std::vector<std::uint64_t> list_counters;
  // Lists around the block being written.
  std::size_t list_depth = 0;
  render_text::LabelKeys referenced_link_labels;
  common::AbbreviationPairs consumed_abbreviations;
  std::set<std::string, std::less<>> footnote_labels;
  passes::CrossrefIndex crossref_index;
  // Links around the inline being written.
  std::size_t link_depth = 0;
  // True while the content of a span carrying an "abbr" attribute is written.
  bool in_abbreviation = false;
  // The most characters a table's padded grid may hold; a larger grid is drawn unpadded.
  std::size_t table_grid_limit = 1'000'000;
};

// `code` + `text` + reset.
std::string style(std::string_view code, std::string_view text);

// The text without escape sequences: from each ESC followed by "[" through the next "m" (or
// the end of the text when no "m" follows); an ESC not followed by "[" stays.
std::string strip_ansi(std::string_view text);

// Display columns of the text without its escape sequences: 2 for a character of the fixed
// wide ranges (Hangul jamo, CJK, full-width forms, pictographs), 1 for any other.
std::size_t width(std::string_view text);

// The characters outside escape sequences mapped to their superscript or subscript forms
// (digits, "+", "-", "=", "(", ")", and for superscript "i" and "n"); others unchanged.
std::string to_superscript(std::string_view text);
std::string to_subscript(std::string_view text);

// An image: "[img:" and "]" in magenta around the alternative text; an unresolved reference
// image as its source spelling.
std::string render_image(const ast::Image& image);

// The inlines as terminal text at inline depth `depth` (0 for every run a block starts).
std::string render_inlines(AnsiContext& context, std::span<const ast::InlineNode> inlines,
                           std::size_t depth);

}  // namespace tovel::render_ansi
