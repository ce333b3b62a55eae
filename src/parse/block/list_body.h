// Item-body collection: the lines after an item's marker line that belong to the item,
// re-based to the item's content column so that they can be parsed as a block list of their
// own, with the map back to their source lines.
//
// A line indented to the content column or beyond belongs to the body; a blank line belongs
// to it when the body goes on after it; a dedented line that continues paragraph text is a
// lazy line, stored with LAZY_LINE_MARKER in front so that the nested parse keeps it as text;
// lines inside a code, comment or colon fence that the body opened belong to it until the
// fence closes; any other dedented line ends the body.
//
// Invariants:
// - On return `pos` is the first line not consumed; blank lines that end the body are in the
//   text but not consumed.
// - The text has one line per collected line (one more LF after an empty last line); when the
//   cursor carries source anchors, origins and columns have one entry per line.
// - A line already carrying LAZY_LINE_MARKER is never marked again.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "parse/block/code_fence.h"
#include "parse/block/line_cursor.h"
#include "parse/scan/source_map.h"

namespace tovel::parse {

// A code fence open across collections of one item: the opener and the indentation of its
// line.
struct OpenItemFence {
  FenceOpen open;
  std::size_t indent = 0;
};
using ItemFenceState = std::optional<OpenItemFence>;

// The nested items still open inside a body: (marker indentation, content column), innermost
// last.
using NestedItemColumns = std::vector<std::pair<std::size_t, std::size_t>>;

// What one collection reads: `continuation_chunk` for a chunk that continues an item's body
// after its first collection (`ListParser::continuation_chunk`), `attached` for the block
// attached below a "+" item, which starts flush or at a deeper column.
struct IndentedCollection {
  bool continuation_chunk = false;
  bool attached = false;
};

// The body from the cursor's line on. `outer_indent` is the lazy floor: a dedented line at or
// left of it belongs to this list or an outer one. `fence_state` carries a fence open from an
// earlier collection and receives a fence the body leaves open; `columns` follows the nested
// items from one collection of an item to the next.
MappedSource collect_indented_block_mapped_with_columns(
    LineCursor& cursor, std::size_t outer_indent, std::size_t content_col,
    ItemFenceState& fence_state, IndentedCollection how, NestedItemColumns& columns);

// The same collection with a fresh column list.
MappedSource collect_indented_block_mapped_with(LineCursor& cursor, std::size_t outer_indent,
                                                std::size_t content_col,
                                                ItemFenceState& fence_state,
                                                IndentedCollection how);

// Whether a fence opened in a nested item (content column `content_col`, marker at
// `marker_indent`) finds its closer among `lines` before that item ends.
bool item_body_fence_has_closer(std::span<const std::string_view> lines, std::size_t min_run,
                                char fence_char, std::size_t content_col,
                                std::size_t marker_indent);

// The column a dedented line is cut at: flush for text that cannot open a block there, one
// column in otherwise, so that blocks that must stand flush are not recognised in the body.
std::size_t lazy_rebase_column(std::string_view line);

}  // namespace tovel::parse
