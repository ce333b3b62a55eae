// The inline pass of the CommonMark parser: one leaf's lines into inline events.
//
// The leaf's lines are joined into one logical text (line contents separated by "\n"), read
// once from left to right: code spans, autolinks and inline HTML are taken where they start;
// delimiter runs and brackets go on stacks; a closing bracket forms a link when a destination
// or a known label follows; emphasis is paired last with the usual bottom indices per
// delimiter kind, so the pass is linear. Every event's range is mapped back to the source.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "commonmark/internal.h"

namespace tovel::commonmark::detail {

// One line of a leaf: its content in the source and where its line end lies.
struct InlineLine {
  std::size_t start = 0;      // first content byte
  std::size_t end = 0;        // end of content, before the line end
  std::size_t next = 0;       // after the line end
  std::size_t raw_start = 0;  // before the line's leading white space
  // Where a code span or math whose closer starts the line's content takes the line from (at
  // or after `raw_start`: a lazy line leaves out what a container it missed took).
  std::size_t closer_start = 0;
  // A piece of the same line (no line end before it): table cells drop the backslash of "\|"
  // by starting a new piece at the pipe.
  bool joined = false;
};

// What the inline pass needs from the parser.
struct InlineContext {
  std::string_view text;
  Options options;
  const ReferenceDefinitions* definitions = nullptr;
  const BrokenLinkCallback* broken_link = nullptr;
  StringArena* arena = nullptr;
  // Footnote labels that have a definition somewhere in the text (normalised).
  const std::vector<std::string>* footnote_keys = nullptr;
};

enum class LeafKind : std::uint8_t { kParagraph, kHeading, kClosedHeading, kTableCell };

// Appends the inline events of a leaf to `out`.
class InlineParser;

// The inline pass of one parser: its buffers live as long as the engine and keep their
// capacity from leaf to leaf.
class InlineEngine {
 public:
  explicit InlineEngine(const InlineContext& context);
  ~InlineEngine();
  InlineEngine(const InlineEngine&) = delete;
  InlineEngine& operator=(const InlineEngine&) = delete;

  // Appends the inline events of a leaf to `out`. `before` and `after` are the characters
  // around the leaf for the flanking rules (a table cell's pipes); a line end reads as white
  // space.
  void parse(const std::vector<InlineLine>& lines, LeafKind leaf, std::vector<Event>& out,
             char before = '\n', char after = '\n');

  // The same in steps: `begin` reads the leaf (false when it has no lines, and so no
  // events); then each `emit_some` appends the next events until `out` holds about `limit`,
  // true once the leaf's last event is out. The lines must stay as they are until then,
  // and no other leaf may begin.
  bool begin(const std::vector<InlineLine>& lines, LeafKind leaf, std::vector<Event>& out,
             char before = '\n', char after = '\n');
  bool emit_some(std::vector<Event>& out, std::size_t limit);

 private:
  // A leaf of one line without a byte the inline pass looks at is one text event, made here
  // without the pass; `plain_` holds it from `begin` until `emit_some`.
  bool plain_leaf(const std::vector<InlineLine>& lines, LeafKind leaf);

  std::unique_ptr<InlineParser> parser_;
  const InlineContext* context_ = nullptr;
  Event blank_;  // copied for each new event (see append_event)
  Event plain_;
  bool plain_pending_ = false;
};

}  // namespace tovel::commonmark::detail
