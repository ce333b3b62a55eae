// The HTML structure outline: an HTML text reduced to its elements, texts and comments, with
// the spelling differences between the CommonMark writer's HTML and the engine's own HTML
// taken out, so that two renderings of one document compare equal when their structure is.
//
// What disappears: section wrappers around headings, heading ids, the name "del" (read as
// "s"), "scope" on table heads, "aria-label" on inputs, "align" on cells (read as the style the
// engine writes), white space between the children of list, table, quote and document
// elements, the line end before a nested list in an item, and, with the list-delimiter marker
// given (the CommonMark side), the marker comment of an ordered list with ")" delimiters and
// the task-list spellings (read as the engine's "data-delim", "data-task-state" and
// "task-list" attributes).
//
// Invariants:
// - The outline is flat: its shapes in preorder, each with the number of shapes in its
//   subtree, so building, comparing and freeing it never recurse. The DOM is walked with an
//   explicit stack, whatever its depth.
// - Two outlines are equal exactly when the trees they stand for are: same kinds, texts, names
//   and sorted attribute lists, children in order.
// - The DOM lives only for the call; the outline owns copies of what it keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovel::import {

enum class ShapeKind : std::uint8_t { kText, kComment, kElement };

// One shape in preorder: a text, a comment, or an element followed by its `size - 1`
// descendants. `text` is the text, the comment's contents or the element's name.
struct FlatShape {
  ShapeKind kind = ShapeKind::kText;
  std::string text;
  std::vector<std::pair<std::string, std::string>> attributes;  // sorted by name, then value
  std::uint32_t size = 1;                                       // this shape and its descendants

  friend bool operator==(const FlatShape&, const FlatShape&) = default;
};

using Outline = std::vector<FlatShape>;

// The outline of `html` parsed as one whole document (scripting on). `marker` is the
// list-delimiter marker of the CommonMark rendering; absent for the engine's own HTML.
Outline shape(std::string_view html, std::optional<std::string_view> marker);

// A one-line form of an outline for tests and diagnostics: texts quoted, comments as
// "<!--...-->", elements as name[attr=value ...](children).
std::string describe(const Outline& outline);

}  // namespace tovel::import
