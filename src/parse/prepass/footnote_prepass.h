// The footnote definition prepass: cuts footnote definitions ("[^label]: text" and the lines
// that belong to it) out of a text before block parsing. Each definition leaves one
// placeholder line of as many characters; its body becomes a text of its own, with a line
// map back to the source, stored under the label as written. Link reference definitions
// written inside a note body are lifted out at the same time.
//
// Definitions nested in note bodies are found by running the prepass again over each body
// that holds "[^" (`extract_nested_footnote_defs`), one body at a time, mapping every line
// and position found back through the bodies that contain it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "model/options.h"
#include "model/source_positions.h"
#include "parse/scan/source_map.h"
#include "passes/reference_resolution.h"

namespace tovel::parse {

struct FootnoteExtraction {
  // Every kept line followed by a line feed; origin first line + index per line; columns 0
  // per line when positions are on.
  MappedSource remaining;
  std::map<std::string, MappedSource> note_bodies;                 // by label as written
  std::map<std::string, ast::Pos> definition_positions;            // by label, positions on only
  passes::reference_resolution::LinkDefMap note_link_definitions;  // by label key
};

// How one run of the footnote prepass reads its text: `positions` records line columns and
// definition positions; `nested` is set for runs over note bodies, where a definition may
// stand at any indentation.
struct FootnoteRun {
  bool positions = false;
  bool nested = false;
};

// Whether a note body takes the line out of its paragraph wherever it stands, after any
// leading blanks: a nested note definition, or a link definition the body lifts out.
bool note_body_cuts_line(std::string_view line);

// `first_line` is the 1-based source line of the text's first line.
FootnoteExtraction extract_footnote_defs(std::string_view text, std::uint64_t first_line,
                                         FootnoteRun how, const Options& options);

// The footnote definitions of the document body `body` (whose first line is `first_line`),
// nested ones included: the body's line map, every note body mapped to source lines and
// columns, the definition positions and the link definitions found in note bodies. A body
// without "[^" comes back with the identity line map.
FootnoteExtraction extract_document_footnote_defs(std::string_view body, std::uint64_t first_line,
                                                  bool positions, const Options& options);

}  // namespace tovel::parse
