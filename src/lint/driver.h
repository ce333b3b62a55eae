// The linter's driver: one parse of the source, the rule families in a fixed order, and the
// warnings sorted.
//
// The linter reports constructs that parse and render, but not as the author most likely
// meant them. The driver parses the source once (the whole order, positions on, the caller's
// extensions, lowercase-heading-ids flag and heading id mode, nothing else of the caller's
// options), collects the block attribute lines that attached to no block, and runs, in this
// order: the semantic attribute rules, figure groups, quote fences, folded definition terms,
// quote fences of the footnote bodies, reference list placement (only with "citations"), the
// reference rules, the source line rules, braced comments, unattached block attributes
// (reported here), table attribute lines and alignment runs, and span markers. The tree rules
// walk the body and then each footnote body in label order.
//
// Invariants:
// - No source is refused and nothing fails: every source gives a list, possibly empty.
// - The result is sorted stably by (start, end, rule id), rule ids compared byte by byte;
//   warnings with equal keys keep the order the rules emitted them in, and nothing is merged.
// - A source that is not well-formed UTF-8 is linted as the same bytes with each byte that
//   starts no well-formed sequence read as U+001A, so offsets still point into the source as
//   given. (Sources from Python are always well-formed.)
#pragma once

#include <string_view>

#include "lint/reference_rules.h"
#include "lint/warning.h"
#include "model/options.h"

namespace tovel::lint {

// The driver. `render` writes the HTML the fragment link check reads.
Warnings lint_with_recovery(std::string_view source, const Options& options,
                            const reference_rules::HtmlRender& render);

}  // namespace tovel::lint
