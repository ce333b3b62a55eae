// The body of one description in a definition list.
//
// A description owns the text after its colon plus the lines below it that still belong to
// it. `collect_definition_body` reads those lines from the block cursor and decides line by
// line whether each one belongs: lines indented to the description's content column are cut
// back to it, lazy continuation lines of an open paragraph stay as they are, and comment
// lines, blocks attached after a "+" line and fenced code follow their own rules. The caller
// appends the result to the body's first part, re-bases the whole body and parses it at once.
//
// Invariants:
// - The result has one entry per collected line in every per-line list; inserted lines (the
//   separator before an attached block, the empty line before a fence opener) carry no
//   source line and no column.
// - A line that ends the body is left unconsumed, except a "+" line whose next line is not
//   flush, which vanishes.
// - The trial parses that decide whether a line below the content column may continue the
//   body run with PROBING set and are skipped while a run of lazy or comment lines goes on.
//   Their answers are kept for the whole parse, keyed by everything they depend on; a body
//   made only of terms, descriptions and plain text lines always ends open and is answered
//   without a parse. A trial parses only the description bodies along its chain of last
//   blocks, and the answer of each such body is kept too, so a chain of nested descriptions
//   parses each level's body about once however many levels ask. At most 24 trials run
//   inside one another; past that a body counts as not continued.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "model/options.h"
#include "parse/block/code_fence.h"
#include "parse/block/line_cursor.h"
#include "parse/scan/source_map.h"

namespace tovel::parse {

// The code fence that the lines collected so far hold open, as the caller and the collector
// share it.
struct LeadFence {
  std::optional<FenceOpen> fence;
  std::size_t indent = 0;    // the indentation of the opener's cursor line
  bool just_closed = false;  // the last line taken at the content column closed the fence
};

// A code fence opened inside a list item of the body's lead lines.
struct NestedLeadFence {
  struct Open {
    char fence = 0;
    std::size_t run = 0;
    std::size_t column = 0;
  };
  std::optional<Open> open;
};

// Keeps the answers of the bodies' trial parses while the outermost definition list is read,
// or while a worklist parses the bodies it deferred; nested scopes use the outer one's memo.
class [[nodiscard]] BodyFoldMemoScope {
 public:
  BodyFoldMemoScope();
  ~BodyFoldMemoScope();
  BodyFoldMemoScope(const BodyFoldMemoScope&) = delete;
  BodyFoldMemoScope& operator=(const BodyFoldMemoScope&) = delete;

  struct Memo;

 private:
  Memo* owned_ = nullptr;
};

// The lines after the description line (or its attached block) that belong to the body.
// `first_part` is the text of the body's first part, `content_col` the width of the
// description's prefix.
MappedSource collect_definition_body(LineCursor& cursor, LeadFence& lead,
                                     std::string_view first_part, std::size_t content_col,
                                     const Options& options);

// Whether a body may still be continued by a lazy line (first), and whether the paragraph
// that stays open lies inside a blockquote (second).
std::pair<bool, bool> definition_body_fold(std::string_view body, const Options& options);

// Feeds one line to the tracker of a code fence opened inside a list item.
void advance_nested_lead_fence(NestedLeadFence& tracker, std::string_view line);

// Ends a block attached after a "+" line inside a body.
bool body_attachment_stop_line(std::string_view line, std::size_t index);

}  // namespace tovel::parse
