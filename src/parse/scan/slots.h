// The parser's per-thread slots: the state one parse shares across the driver, the block
// parser, the prepasses and the inline parser without passing it through every call.
//
// Nested parses on one thread always nest strictly, so each slot is used like a stack: whoever
// changes a slot saves the old value and puts it back when its call returns or unwinds
// (`SlotGuard`, or `NestingLevel` below). Each slot below says what it means and who sets it.
//
// Slots that belong to one module are declared with that module, beside the code that guards
// them: the verse recording and its pause (parse/scan/verse_recording.h), the installed link
// definitions (passes/reference_resolution.h), the inline parser's open kinds and quote state,
// the table cell wraps, the figure-group and attached-block flags, and the probes' memos.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/slot_guard.h"
#include "model/ast.h"
#include "model/options.h"

namespace tovel::parse {

// How many block lists and inline runs are open around the current point on this thread;
// shared with the inline parser. A block list entered at `kNestingCap` or deeper becomes one
// paragraph and an inline run entered there one text node, which bounds the native stack
// that nesting can use. Raised and lowered by `NestingLevel`.
extern thread_local std::size_t NESTING_DEPTH;
inline constexpr std::size_t kNestingCap = 200;

// Work units the inline parser has spent on this thread, never reset: read as the difference
// around a parse by callers that re-read many texts and budget by what the reading costs, not
// by its length. It counts the bytes handed to each inline run (a nested run counts its text
// again), the steps of the braced-closer searches and the cells of the closer tables built,
// which together follow the parse's time where the text's length does not (hundreds of nested
// braced openers cost hundreds of steps per byte). Adding to it happens a few times per run,
// never per byte.
extern thread_local std::uint64_t INLINE_WORK;

// Set while a probe or trial parse runs; such a parse reports no unattached attribute
// blocks. Set by the probes with a `SlotGuard`.
extern thread_local bool PROBING;

// Set while a parse runs whose blocks alone are read, never their inlines (the prepasses'
// paragraph-continuation probes and verse recording, without extensions): a paragraph then
// skips its inline parse and holds one text node of its text, none when the text is empty. No
// block decision reads a paragraph's inlines except whether there are any, and a non-empty text
// never parses to none, so such a parse gives the same blocks at a fraction of the cost. Set
// by those parses with a `SlotGuard`.
extern thread_local bool SHAPE_ONLY;
// Whether those parses set SHAPE_ONLY (on by default); off, they parse every paragraph in full,
// which is what their answers must agree with.
void allow_shape_only(bool allow);
bool shape_only_allowed();

// Set while a line block's stanza text is inline-parsed: an unclosed code span there keeps
// the line feeds and carriage returns at its end. Set by the line-block parser with a
// `SlotGuard`.
extern thread_local bool IN_LINE_BLOCK;

// Set while a container label is inline-parsed: extensions are not offered its text. Set by
// the container parser with a `SlotGuard`.
extern thread_local bool IN_CONTAINER_LABEL;

// During a parse whose normalised text does not end with a line feed: the number of that
// text's lines (the 1-based number of its last line); absent otherwise. A set value keeps
// source anchors on in the block parser. Installed by the driver with a `SlotGuard`;
// re-parses of text that is not the document (probes, collected bodies) clear it for their
// length the same way.
extern thread_local std::optional<std::uint64_t> UNTERMINATED_SOURCE_LINE;

// The two private-use characters that mark, after "%%", the lines where the definition
// prepasses cut a definition out of the text; chosen per parse so that author text cannot
// collide with them. A thread where no parse has installed a pair reads U+E005 and U+E006.
// Installed by the driver with a `SlotGuard`.
extern thread_local std::array<char32_t, 2> PLACEHOLDERS;

// Whether the block parser keeps source anchors (line numbers and columns) for what it reads:
// positions or source lines are asked for, or the text ends without a line feed.
inline bool wants_anchors(const Options& options) {
  return options.positions || options.source_lines || UNTERMINATED_SOURCE_LINE.has_value();
}

// Whether the attribute scanner has given any attribute set an id (the empty id included)
// since the current document parse began. Nothing else in a parse gives a node an id, so while
// it is false no node of the parse carries one. A document parse installs false with an
// `IdsScannedScope`; probes, trial parses and nested parses set it like any other scan, which
// can only make it say "yes" where "no" would have been true.
extern thread_local bool IDS_SCANNED;

// Installs IDS_SCANNED as false for one document parse; when the scope ends the slot holds
// what it held before or'ed with what this parse scanned, so a parse nested in another never
// hides an id from the outer one.
class [[nodiscard]] IdsScannedScope {
 public:
  IdsScannedScope() noexcept : saved_(std::exchange(IDS_SCANNED, false)) {}
  ~IdsScannedScope() { IDS_SCANNED = IDS_SCANNED || saved_; }
  IdsScannedScope(const IdsScannedScope&) = delete;
  IdsScannedScope& operator=(const IdsScannedScope&) = delete;

  // Whether this parse has scanned an id so far.
  bool scanned() const noexcept { return IDS_SCANNED; }

 private:
  bool saved_;
};

// Absent unless the linter installed a collector; then every attribute block that attached
// to nothing adds its position. Installed by `collecting_unattached_block_attrs`.
extern thread_local std::optional<std::vector<ast::Pos>> UNATTACHED_BLOCK_ATTRS;

// Records the position of an attribute block that attached to nothing, when a collector is
// installed; otherwise does nothing.
void note_unattached_block_attrs(const ast::Pos& pos);

// Runs `work` with an empty collector installed and hands back its result with the positions
// collected meanwhile, in the order they were noted.
template <class Work>
auto collecting_unattached_block_attrs(Work&& work)
    -> std::pair<decltype(work()), std::vector<ast::Pos>> {
  SlotGuard<std::optional<std::vector<ast::Pos>>> installed(UNATTACHED_BLOCK_ATTRS,
                                                            std::vector<ast::Pos>{});
  auto result = std::forward<Work>(work)();
  std::vector<ast::Pos> collected;
  if (UNATTACHED_BLOCK_ATTRS) collected = std::move(*UNATTACHED_BLOCK_ATTRS);
  return {std::move(result), std::move(collected)};
}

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
