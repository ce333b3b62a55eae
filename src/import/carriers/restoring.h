// Carrier restoring: the last text passes of a Markdown import with carriers. Each placeholder
// line of the converted Tovel source gives way to the Tovel line its carrier kept, and what the
// Markdown round trip changed around it is repaired: closing fence indentation, blank lines,
// escaped dashes in bare containers, code fence headers and labels, letter and roman list
// markers, definition lists, and link reference definitions the Markdown never used.
//
// Invariants:
// - Both passes work line by line on text; only the continuation step re-parses the text.
// - Lines are removed through per-line flags and one compaction, never by shifting the list.
// - The restored text is capped (`limit` bytes, checked as it grows): carried leads repeat on
//   every line of a definition and grow with the definition level, so a hostile marker set
//   could otherwise multiply the text. Past the cap the result is absent and the import falls
//   back to reading the Markdown without carriers.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commonmark/parser.h"
#include "import/carriers/lifting.h"

namespace tovel::import::carriers {

// How the restorer reads the lifted Markdown for the link reference definitions it never used.
// A parse of the same text with options that read it alike (the import's own, on a text with
// no "$" and no metadata block) gives the same definitions and the same links.
constexpr commonmark::Options kMarkdownParserOptions =
    commonmark::Option::kTables | commonmark::Option::kFootnotes |
    commonmark::Option::kStrikethrough | commonmark::Option::kTaskLists | commonmark::Option::kMath;

// Adds the label of a link or image that names one (a reference of any form) to `labels`.
void note_linked_label(const commonmark::Event& event, std::vector<std::string>& labels);

// The definitions of `table` that none of `linked_labels` finds, in source order, each as the
// Tovel definition line the restorer appends (after a line feed): those with an empty
// destination, a title across lines or a label no Tovel definition spells are left out.
std::string unused_definitions_text(const commonmark::ReferenceDefinitions& table,
                                    std::span<const std::string> linked_labels);

// The larger of 1,000,000 bytes and 8 times the Markdown's length.
std::size_t restore_limit(std::size_t markdown_bytes);

// The converted source with every carried line put back; none past `limit` bytes. The
// Markdown's unused definitions are appended first: `unused_definitions` when given (the
// import read them already, see `unused_definitions_text`), else read from `lift.source`.
std::optional<std::string> restore_carrier_markers(std::string_view converted,
                                                   const CarrierLift& lift, std::size_t limit,
                                                   const std::string* unused_definitions = nullptr);

// The source with the styles of nested ordered lists put back; none when one cannot be placed.
std::optional<std::string> restore_nested_list_styles(std::string_view text,
                                                      const CarrierLift& lift);

}  // namespace tovel::import::carriers
