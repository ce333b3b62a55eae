// The list writer: one marker line per item with the body indented under it, tight and loose
// spacing, task boxes, item attributes, the "loose" key where spacing cannot carry
// looseness, and the guards that keep adjacent blocks of a tight item apart.
//
// Invariants:
// - A list whose start number has no marker of its style that reads back (a letter past
//   "z", a roman numeral past `kRomanMarkerMax`, 0 in either) is refused, never renumbered.
// - Lines of an item body that must stand at the marker's column carry the marker-column
//   token; the item writer removes it and counts every one it finds.
#pragma once

#include <string>
#include <string_view>

#include "model/ast.h"
#include "common/list_markers.h"

namespace tovel::render_tovel {

class RenderSession;
struct TovelContext;

// The list's source, its attribute block included, without a final line feed.
std::string render_list(RenderSession& session, const ast::List& list, TovelContext& context);

// The text with the marker-column token in front of every line.
std::string at_marker_column(RenderSession& session, std::string_view text);

}  // namespace tovel::render_tovel
