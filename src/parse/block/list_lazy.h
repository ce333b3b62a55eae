// Lazy continuation lines of list item bodies.
//
// A lazy line is a non-blank line indented less than an item's content column that is still
// taken into the item's body because it continues text the body leaves open. A collected body
// carries LAZY_LINE_MARKER in front of such a line, so that the nested parse of the body does
// not read it as the start of a block.
#pragma once

#include <cstddef>
#include <string_view>

#include "model/options.h"
#include "parse/block/line_cursor.h"
#include "parse/scan/source_map.h"

namespace tovel::parse {

// Appends the run of lazy lines at the cursor to `target`: lines indented at most
// `max_indent` that continue paragraph text, each cut so that it cannot open a block it did
// not open in the source; a list marker or "+" line at or left of `marker_indent` ends the
// run. With `buffered` the run is gathered first and appended as one piece, and every taken
// line above `marker_indent` is marked lazy.
void collect_trailing_lazy_through_framed(LineCursor& cursor, MappedSource& target,
                                          std::size_t max_indent, std::size_t marker_indent,
                                          bool buffered);

// Whether a lazy line after this collected body would continue a paragraph inside it.
bool collected_body_takes_the_lazy_line(std::string_view body, bool deep, const Options& options);

}  // namespace tovel::parse
