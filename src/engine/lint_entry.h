// The linter's entry: the warnings of a source under the caller's options.
//
// The driver lives in src/lint; this entry gives it the one road it cannot take itself: the
// fragment link check reads the ids of the HTML the document becomes, prepared and rendered
// as the option entry for HTML does (static mode off, no profile).
//
// Invariants:
// - Of the options, only the extensions (their names and semantic span names), the
//   lowercase-heading-ids flag and the heading id mode are read. Nothing fails.
// - A render refusal of a tree parsed in this call is a defect, as in every other entry.
#pragma once

#include <string_view>

#include "lint/warning.h"
#include "model/options.h"

namespace tovel::engine {

// The warnings, sorted by start, end and rule id, with byte offsets into the source.
lint::Warnings lint_tovel_with_options(std::string_view source, const Options& options);

}  // namespace tovel::engine
