// List item markers: bullets ("*", "-"), task boxes after a bullet («- [x] done») and
// ordered labels (a number, one letter, a roman numeral, or a bare "."), each followed by
// the item's content, with an optional attribute block touching the marker.
//
// The grammar exists once, here, as pure recognisers over one line (without its line feed):
// the dispatcher, paragraph interruption, the item-body collector, the closer indexes, the
// continuation and looseness rules and the carrier code all ask the same functions.
//
// Invariants:
// - Every recogniser accepts any indentation of spaces and tabs before the marker and keeps
//   no state; indentation limits, sibling matching and nesting belong to the list parser.
// - A marker needs content: a marker alone on its line is no marker.
// - Records borrow slices of the examined line; offsets are byte offsets into it.
// - The recognisers allocate nothing until they meet an attribute block after a marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "parse/block/line_cursor.h"
#include "parse/scan/source_map.h"

namespace tovel::parse {

// Which entry of `MappedSource::body_flags` says that the text's first line is the content of
// a list item's marker line (set on the one-line text `item_marker_source` builds).
inline constexpr std::size_t kFirstLineBodyFlag = 1;
// Which entry says that the line after an item's marker line is blank.
inline constexpr std::size_t kStartsBlankBodyFlag = 2;
// Which entry says that the text goes on with its item after a blank line that the list took
// itself (a continuation chunk): its first line follows that blank line and continues no text.
inline constexpr std::size_t kAfterBlankBodyFlag = 4;

// What follows a marker.
struct MarkerTail {
  // From the first non-blank character after the marker (or after its attribute block) to
  // the last non-blank character of the line; never empty.
  std::string_view content;
  // The attribute block written directly after the marker, when it holds attributes.
  std::optional<ast::Attrs> attrs;
};

struct UnorderedMarker {
  std::optional<ast::Attrs> attrs;
  std::string_view content;
  std::string_view bullet;  // "*" or "-"
};

struct TaskMarker {
  std::optional<ast::Attrs> attrs;
  std::string_view bullet;
  std::string_view content;   // after the box and the space after it
  std::optional<char> state;  // '-', '>', '?' or '_'; absent for ' ', 'x', 'X'
  bool checked = false;       // 'x' or 'X'
};

struct OrderedMarker {
  std::optional<std::uint64_t> start;  // absent for 1, a bare ".", and labels past 64 bits
  std::optional<ast::Attrs> attrs;
  std::string_view content;
  std::optional<char> ol_type;  // 'a', 'A', 'i', 'I'; absent for decimal and bare
  char delimiter = '.';         // '.' or ')'
  std::string_view marker;      // the label as written; empty (at the ".") for a bare item
};

// Any kind of marker, as the full detection reads it.
struct ListMarker {
  std::optional<std::uint64_t> start;
  std::optional<ast::Attrs> attrs;
  std::string_view content;
  std::string_view marker;  // the bullet, or the label
  std::size_t indent = 0;   // indentation width of the line
  std::optional<char> task_state;
  bool ordered = false;
  char delimiter = 0;           // ordered items only
  std::optional<bool> checked;  // present exactly for task items
  std::optional<char> ol_type;
  // Byte offset just after the marker (after the bullet, the label's delimiter, or a bare ".").
  std::size_t marker_end = 0;
};

// The tail at `offset`, the byte just after a marker.
std::optional<MarkerTail> marker_tail(std::string_view line, std::size_t offset);

// The attribute block at `offset` ("{" ... "}"): its attributes (absent for an empty block)
// and the offset just after its "}".
std::optional<std::pair<std::optional<ast::Attrs>, std::size_t>> read_list_item_attrs(
    std::string_view line, std::size_t offset);

// False when no block quote marker, item marker or description can start the line (after its
// blanks): its first byte is none of theirs, or it opens a word not ended by "." or ")".
// Prose lines answer false at their first word, and the container prefix walks leave them
// whole without asking every marker test.
bool may_open_container(std::string_view line) noexcept;

std::optional<TaskMarker> detect_task(std::string_view line);
// The task box at the start of a bullet's content; the bullet keeps its attributes unless a
// task is read.
std::optional<TaskMarker> task_of_bullet(UnorderedMarker& bullet);
std::optional<UnorderedMarker> detect_unordered(std::string_view line);
std::optional<OrderedMarker> detect_ordered_full(std::string_view line);

// The value of a roman numeral read right to left, a smaller value before a larger one
// subtracted; present when the total is above 0.
std::optional<std::uint64_t> roman_to_int(std::string_view text) noexcept;

// One of the letters of roman numerals, either case: c, d, i, l, m, v, x.
bool is_roman_numeral_letter(char c) noexcept;

// Task, bullet or ordered marker.
bool is_list_marker(std::string_view line);

// Task, then ordered, then bullet.
std::optional<ListMarker> detect_list_marker_full(std::string_view line);

// The column where the item's body lines must start, for a line whose indentation width the
// caller measured as `indent`. Only the distances after the indentation count, so the line
// may also be given without its leading blanks.
std::optional<std::size_t> marker_content_col_at(std::string_view line, std::size_t indent);

// The same for a marker that `detect_list_marker_full` already read on `line`.
std::size_t marker_content_col_of(std::string_view line, const ListMarker& marker,
                                  std::size_t indent);

// Peels every nested marker off the line: the sum of their content columns and the innermost
// content.
std::pair<std::size_t, std::string_view> innermost_marker_tail(std::string_view line);

// The content column each nested marker of the line adds, outermost first: the steps of
// `innermost_marker_tail`'s sum, up to and including the first at which their running total
// exceeds `limit`.
std::vector<std::size_t> nested_marker_steps(std::string_view line, std::size_t limit);

// The content left after every nested marker (attribute blocks dropped).
std::string_view innermost_marker_content(std::string_view line);

// Whether text that follows a carrier would be read as a list item.
bool carrier_next_is_list_marker(std::string_view text);

// A one-line mapped text holding `text`, the item content cut from cursor line `i`, anchored
// where that content stands in its source line; its first-line flag is set.
MappedSource item_marker_source(const LineCursor& cursor, std::string_view text, std::size_t i);

// A list's start number as the tree keeps it: none for 1, the default.
inline std::optional<std::uint64_t> start_unless_one(std::uint64_t value) {
  if (value == 1) return std::nullopt;
  return value;
}

}  // namespace tovel::parse
