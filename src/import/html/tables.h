// The table mapping of the HTML importer: one `table` element becomes one `Table` (or, with the
// list-table option and block content in a cell, a list-table admonition), with its captions,
// sections, spans, alignments and row groups, and every loss reported.
//
// Invariants:
// - The DOM is only read. The row walk starts at the table element and never enters a
//   `caption`, a nested `table` or a `tr`'s content: a nested table is its cell's business.
// - Spans become placeholder cells (a span marker and nothing else); owning cells keep their
//   colspan and rowspan absent. Every placeholder and blank cell is charged like an element,
//   so the size of the grid is bounded by `max_nodes`; the alignment pass that runs before the
//   grid fails where the grid would, so hostile spans cost no more than the grid may.
// - Pending spans live in ordered maps keyed by column; rows remaining per group are counted
//   in one backward pass.
// - What canonical source cannot spell is queued in the importer's deferred reports and only
//   reported when the import writes source; a rowless table's queued reports are withdrawn.
#pragma once

#include <cstdint>
#include <string_view>

#include "import/html/importer.h"

namespace tovel::html_import {

// The span an HTML "colspan" or "rowspan" attribute asks for: 1 when it is absent, blank,
// holds anything but ASCII digits (white space around them aside), does not fit 53 bits, or
// lies below `smallest`; else the value capped at `largest`.
std::uint64_t span_count(const Node* cell, std::string_view name, std::uint64_t largest,
                         std::uint64_t smallest);

}  // namespace tovel::html_import
