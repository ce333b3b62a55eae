// Recognisers of the one-line definitions that the definition prepasses, the block parser,
// the list and body parsers and the fast path must agree on, and the placeholder lines that
// stand where the prepasses cut a definition out.
//
// Invariants:
// - No recogniser skips indentation unless it says so: callers remove container prefixes and
//   indentation first.
// - Nothing here fails; recognisers return slices of their input or small new strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "passes/reference_resolution.h"

namespace tovel::parse {

struct AbbreviationDefLine {
  std::string abbr;
  std::string expansion;
  friend bool operator==(const AbbreviationDefLine&, const AbbreviationDefLine&) = default;
};

// "*[", an abbreviation of ASCII letters and digits, "]:", a space, optional further spaces
// and the expansion (trailing blanks removed); nothing for any other line.
std::optional<AbbreviationDefLine> detect_abbreviation_def(std::string_view line);

// A footnote definition line: "[^", a label without "]", "]: ", then text. The content runs
// from its first character that is not a blank to the end of the line.
struct FootnoteDefLine {
  std::string_view label;
  std::string_view content;
  friend bool operator==(const FootnoteDefLine&, const FootnoteDefLine&) = default;
};
std::optional<FootnoteDefLine> parse_footnote_def_line(std::string_view line);

// The line as a definition standing at the content column `column` of an enclosing container
// whose prefix is made of blanks and ">" only: the text from a "[" that has a "]: " after it,
// whatever its indentation; else the line without `column` leading spaces when it has them.
// Other prefixes and column 0 leave the line unchanged.
std::string_view at_content_column(std::string_view line, std::string_view container_prefix,
                                   std::uint64_t column);

// The line, after "> " pairs (a final ">" dropped too), starts a task, ordered or bullet list
// item: a definition written there may instead continue the paragraph above it.
bool marker_line_may_be_lazy(std::string_view line);

// Stop tests for the block attached to a definition. The line index is not used.
bool blank_or_plus_line(std::string_view line, std::size_t index);
bool blank_plus_or_definition_line(std::string_view line, std::size_t index);

// Character 0 or 1 of the per-parse placeholder pair; any other index is a defect.
char32_t placeholder_char(std::size_t index);
// "%%" and placeholder character 0: the line left for a cut definition.
std::string definition_placeholder();

// An accepted link reference definition line: "[", label, "]: ", a destination, and,
// each after exactly one space, an optional quoted title and an optional attribute block.
struct LinkDefLine {
  std::string_view label;  // as written
  std::string_view value;  // everything after "]: ", untrimmed
  passes::reference_resolution::LinkDef definition;
};
std::optional<LinkDefLine> parse_link_def_line_with_value(std::string_view line);

// The same test, keeping only the label and value slices.
std::optional<std::pair<std::string_view, std::string_view>> parse_link_def_line(
    std::string_view line);

// After its leading blanks, the line is a footnote, link or abbreviation definition.
bool prepass_definition_line(std::string_view line);

// The line (no indentation skipped) opens a block that a definition term cannot fold over.
bool opens_block_for_term_lint(std::string_view line);

// The cheap test that lets the link definition prepass skip a text: some line, looked at
// through its block quote, list item and description prefixes, reads as a link definition.
// Fences, comments and paragraphs are not considered, so a true answer may cut nothing.
bool source_may_contain_link_definition(std::string_view text);
// The lines that `source_may_contain_link_definition` would find, counted up to `enough`: no
// fewer than the link definitions a parse of the text reads.
std::size_t link_definition_lines(std::string_view text, std::size_t enough);

}  // namespace tovel::parse
