// Re-basing a nested body to its content column before its deferred parse.
//
// A list item, footnote definition or description collects its body with its own content
// column cut away. The block parser opens most blocks only at column 0, but authors often
// indent a nested construct further than the body's base column (a fence indented two spaces
// under an item's paragraph). `rebase_body_blocks` rewrites such a body in place: every
// nested construct that starts on an indented line outside any nested item's content column
// moves left by its opening line's indentation, all of its lines together; lines of nested
// items, lazy continuations, blockquotes and constructs already at column 0 stay as they are.
// An indented first line continues the owner's own line and stays as it is, unless the body
// starts on a blank line or follows one that its owner took (a list item's continuation chunk
// after a blank line): then it is read like any line after a blank one.
//
// Invariants:
// - It is a text-to-text pass: the number of lines never changes, only their text and their
//   recorded source columns (a rewritten line's column advances by the characters removed
//   minus the padding spaces inserted for a tab cut in two).
// - A body whose lines begin neither with a space nor with a tab is returned untouched.
// - The indexes it needs are built at most once per call, on first need; colon-run stacks
//   hold at most 200 entries, so nesting costs no more than a flat body.
// - PROBING is set only around the blockquote probe and always restored.
#pragma once

#include <cstddef>

#include "model/options.h"
#include "parse/scan/source_map.h"

namespace tovel::parse {

// Which entry of `MappedSource::body_flags` records that a container on the body's first line
// already had its nested named containers re-based.
inline constexpr std::size_t kNestedColonRebasedBodyFlag = 0;

// Which body is re-based: `definition_body` for footnote-definition and description bodies
// (list item bodies otherwise); `paragraph_lead` (footnote bodies only) makes a marker line
// right after paragraph text, and a ": " line outside a definition list, paragraph text.
struct BodyRebase {
  bool definition_body = false;
  bool paragraph_lead = false;
};

void rebase_body_blocks(MappedSource& body, BodyRebase how, const Options& options);

}  // namespace tovel::parse
