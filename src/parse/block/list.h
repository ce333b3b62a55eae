// The list parser: a run of list-item lines becomes one `List` block.
//
// `parse_list` reads the first marker to fix the kind of the list (with a look-ahead that
// tells alphabetic from roman numbering), then walks the lines: each line starts a new item
// of this list, belongs to the current item, or ends the list. Item bodies that hold block
// content are not parsed here; they are recorded for the deferred-body worklist, so nested
// lists never recurse inside the list parser.
//
// Invariants:
// - The line at `pos` on entry carries a list marker; anything else is a defect.
// - The result is always a `List` of at least one item; `pos` ends on the first line after
//   the list, which stays unconsumed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "model/ast.h"
#include "model/options.h"
#include "parse/block/deferred_bodies.h"
#include "parse/block/line_cursor.h"
#include "parse/block/list_marker.h"

namespace tovel::parse {

// The `List` starting at the cursor's line.
std::optional<ast::BlockNode> parse_list(LineCursor& cursor, const Options& options,
                                         std::vector<ItemBody>& bodies);

// How a list reads its markers, fixed by its first marker and the look-ahead.
struct ListKind {
  bool ordered = false;
  bool task = false;
  std::optional<char> ol_type;  // 'a', 'A', 'i', 'I'; absent for decimal
  std::optional<std::uint64_t> start;
  char delimiter = 0;
  std::string_view marker;  // the first marker's bullet or label
};

// The kind of the list whose first marker stands on line `first` of `lines`, indented
// `list_indent`: the first marker's own reading, unless a one-letter label among the roman
// digits is followed by a sibling that tells the numbering apart.
ListKind list_kind(std::span<const std::string_view> lines, std::size_t first,
                   std::size_t list_indent, const ListMarker& marker);

// Whether a marker at the list's indentation starts a new item of a list of this kind.
bool sibling_marker_fits(const ListKind& kind, const ListMarker& marker, bool first_item,
                         std::size_t blank_run);

}  // namespace tovel::parse
