// The pieces of the list writer: one marker line per item with the body indented under it,
// tight and loose spacing, task boxes, item attributes, the "loose" key where spacing cannot
// carry looseness, and the guards that keep adjacent blocks of a tight item apart. The block
// writer (blocks.cc) walks the list and its items and calls these where an item starts and
// ends.
//
// Invariants:
// - A list whose start number has no marker of its style that reads back (a letter past
//   "z", a roman numeral past `kRomanMarkerMax`, 0 in either) is refused, never renumbered.
// - Lines of an item body that must stand at the marker's column carry the marker-column
//   token; the item writer removes it and counts every one it finds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/ast.h"
#include "common/list_markers.h"

namespace tovel::render_tovel {

class RenderSession;
struct TovelContext;

// Records the refusal of a list whose start number, or whose last item's number, has no
// marker of its style.
void check_list_start(const ast::List& list);

// The item's marker for `number` with its attribute block; `width` is set to the column its
// further lines stand at.
std::string item_marker(const ast::List& list, const ast::ListItem& item, uint64_t number,
                        std::string_view attrs, std::size_t& width);

// An item's lines once its body is written: the marker in front of the first, the others at
// the item's column (or at the marker's, where they carry the marker-column token), and the
// blank line after it in a loose list with `more_items`. A body without visible text is "+".
std::string item_lines(RenderSession& session, const ast::List& list, std::string_view body,
                       std::string_view marker, std::size_t width, bool more_items);

// Whether a loose list of one item needs the "loose" key, given its items' text.
bool needs_loose_key(const ast::List& list, std::string_view items_text);

// The children of an item of a tight list, joined one at a time as they are written:
// adjacent blocks that would read back as one are kept apart with a "+" line or blank-line
// tokens at the marker column, and a definition cut from between two children goes back
// there.
struct TightItemJoin {
  const ast::BlockNode* previous = nullptr;
  bool previous_joined_with_plus = false;
  bool nested_list_written = false;
  // Set by the block writer when the previous child is a list whose last item ends in a block
  // written at that item's marker column (joined there with "+"): that block. It stands where
  // this item's own blocks do, so a next block that reads as one with it must be joined here
  // with "+" as well, or it would read back inside the nested item.
  const ast::BlockNode* previous_tail_at_nested_marker_column = nullptr;

  // What a child with visible text `text` adds to the item's body; `next` is the sibling
  // after it, if any.
  std::string join(RenderSession& session, TovelContext& context, const ast::BlockNode& child,
                   const ast::BlockNode* next, std::string_view text);
};

// Whether an item's body, as handed to `item_lines`, ends in a line that goes to the marker's
// column rather than the item's (a block joined with "+").
bool item_ends_at_marker_column(RenderSession& session, std::string_view body);

// The text with the marker-column token in front of every line.
std::string at_marker_column(RenderSession& session, std::string_view text);

}  // namespace tovel::render_tovel
