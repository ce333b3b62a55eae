// Per-thread cells of the block parser.
//
// Nested parses on one thread always nest strictly, so each cell is used like a stack: whoever
// changes a cell saves the old value and puts it back when its call returns or unwinds
// (`SlotGuard`, or `NestingLevel` below).
#pragma once

#include <cstddef>

namespace tovel::parse {

// How many block lists and inline runs are open around the current point on this thread;
// shared with the inline parser. A block list entered at `kNestingCap` or deeper becomes one
// paragraph and an inline run entered there one text node, which bounds the native stack
// that nesting can use.
extern thread_local std::size_t NESTING_DEPTH;
inline constexpr std::size_t kNestingCap = 200;

// Set while a probe or trial parse runs; such a parse reports no unattached attribute
// blocks.
extern thread_local bool PROBING;

// Set while a parse runs whose blocks alone are read, never their inlines (the prepasses'
// paragraph-continuation probes and verse recording, without extensions): a paragraph then
// skips its inline parse and holds one text node of its text, none when the text is empty. No
// block decision reads a paragraph's inlines except whether there are any, and a non-empty text
// never parses to none, so such a parse gives the same blocks at a fraction of the cost.
extern thread_local bool SHAPE_ONLY;
// Whether those parses set SHAPE_ONLY (on by default); off, they parse every paragraph in full,
// which is what their answers must agree with.
void allow_shape_only(bool allow);
bool shape_only_allowed();

// Set while a line block's stanza text is inline-parsed: an unclosed code span there keeps
// the line feeds and carriage returns at its end.
extern thread_local bool IN_LINE_BLOCK;

// Set while a container label is inline-parsed: extensions are not offered its text.
extern thread_local bool IN_CONTAINER_LABEL;

// Raises NESTING_DEPTH for its lifetime and lowers it (never below 0) when it ends.
class [[nodiscard]] NestingLevel {
 public:
  NestingLevel() noexcept { ++NESTING_DEPTH; }
  ~NestingLevel() {
    if (NESTING_DEPTH > 0) --NESTING_DEPTH;
  }
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;
};

}  // namespace tovel::parse
