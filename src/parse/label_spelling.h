// Whether a reference label can be spelled in source: the predicates that writers and
// importers use before they write a label between brackets.
//
// They answer by parsing a one-line definition with the whole parser, so they sit above it;
// the inline parser's own bracket readers are in parse/scan/brackets.h.
#pragma once

#include <string_view>

namespace tovel::parse {

// True when the one-line definition "[label]: /carrier-validation" parses back, with the
// default options, as exactly one definition whose label is byte for byte this label.
bool reference_label_has_definition_spelling(std::string_view label);

// True when a reference can name this label between brackets: it has the definition
// spelling, holds no "{#", "[" or backtick, and "[label]" closes exactly at its last byte.
bool reference_label_has_source_spelling(std::string_view label);

}  // namespace tovel::parse
