// How far a colon fence reaches, and the shared store of a colon-fenced body.
//
// A colon fence of run n is closed by a later flush line of exactly n colons (trailing blanks
// aside) that lies in no code fence, comment fence or nested colon fence; fences close
// innermost first. `collect_shared_colon_body` copies a body's lines once into a
// reference-counted `ColonSource` and records, for each nested opener inside, where its fence
// ends; a nested container parsed later from a window of the same source finds its body as a
// sub-window from that record, without copying or scanning again. Where the record is missing
// (more nested fences than a walk tracks), the nested body is collected again from the window,
// as a new source that shares the lines of the first and its facts of each line.
//
// Invariants:
// - A `ColonSource` never changes after it is built, apart from the lazily built fence closer
//   indexes and line facts of its store.
// - `nested[k]`, when present and not `kNone`, is the closing line (closed) or the line count
//   (open to the end) of the fence opened on line k.
// - At most `kMaxOpenColonFences` fences are tracked at once; deeper openers are ordinary
//   lines, and a body that exceeds that keeps no `nested` record.
// - Code-fence questions are answered with the rule the walk then applies: a closer for a
//   fence found at column 0 must itself stand at column 0 (or, for flat searches, after
//   blanks). An index that counted an indented closer would make the walk skip to the end.
// - Each closer index is built once per line list: once per cursor over plain lines, and once
//   per `ColonSource` for all the windows read from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "parse/block/fence_closers.h"
#include "parse/block/line_cursor.h"
#include "parse/block/scoped_fence_closers.h"
#include "parse/scan/source_map.h"

namespace tovel::parse {

inline constexpr std::size_t kMaxOpenColonFences = 200;

struct NestedExtent {
  enum State : std::uint8_t { kOpen = 0, kClosed = 1, kNone = 2 };
  std::size_t end = 0;
  State state = kNone;
  friend bool operator==(const NestedExtent&, const NestedExtent&) = default;
};

// What the collector asks of a line, read once per line of a store however many walks cross
// it: a walk over a window of a deeply nested body (past the fences the walk that collected it
// tracks) then costs a step per line, not a pass over the line's bytes.
struct ColonLineFacts {
  bool known = false;
  std::size_t exact_colons = 0;  // `exact_colon_fence_len`, or 0
  char fence = 0;                // `detect_fence_open`: its character and run, or 0
  std::size_t fence_run = 0;
  std::size_t comment_run = 0;  // `detect_comment_fence_line`'s run, or 0
  std::size_t opener_run = 0;   // the run of a nested opener of the four colon kinds, or 0
};

// A collected body's lines: its own store, or a window of another body's store that it shares
// (a body collected from a window of that body reads its lines there, without copying them).
class ColonSource {
 public:
  ColonSource();
  // Lines [offset, offset + count) of `base`, shared with it; no nested record yet.
  ColonSource(const ColonSource& base, std::size_t offset, std::size_t count);

  std::vector<NestedExtent> nested;  // may be shorter than the lines: missing entries are kNone

  std::size_t size() const noexcept { return count_; }
  const SourceLine& line(std::size_t i) const { return store_->lines[offset_ + i]; }
  // Appends a line to a source that owns its store and shares it with none yet.
  void push_line(SourceLine line);
  // Whether any line of the store carries a column.
  bool carries_columns() const noexcept { return store_->columns; }

  // The line texts as slices, in order.
  std::span<const std::string_view> texts() const;
  // Whether a comment fence line of exactly `run` lies in lines [a, b), from the code and
  // comment fence closer index of the store, built on the first question.
  bool comment_in(std::size_t a, std::size_t b, std::size_t run) const;
  // Whether a code closer of `fence` with `run` or more lies in lines [a, b), under the colon
  // walks' closer rule (a code closer's run at byte 0).
  bool colon_code_in(std::size_t a, std::size_t b, char fence, std::size_t run) const;
  // The collector's facts of line i, read on the first question.
  const ColonLineFacts& facts(std::size_t i) const;
  NestedExtent nested_at(std::size_t line) const {
    return line < nested.size() ? nested[line] : NestedExtent{};
  }

 private:
  struct Store {
    std::vector<SourceLine> lines;
    bool columns = false;
    bool shared = false;
    mutable std::optional<std::vector<std::string_view>> texts;
    mutable std::optional<ScopedFenceClosers> closers;
    mutable std::optional<ScopedFenceClosers> colon_closers;
    mutable bool building_closers = false;
    mutable std::vector<ColonLineFacts> facts;
  };
  std::span<const std::string_view> store_texts() const;

  std::shared_ptr<Store> store_;
  std::size_t offset_ = 0;
  std::size_t count_ = 0;
};

// A window [start, end) of a source holding one body, and whether a closing fence was found.
struct ColonBody {
  std::shared_ptr<const ColonSource> source;
  std::size_t start = 0;
  std::size_t end = 0;
  bool closed = false;
};

// Per fence character, the last line (plus 1) holding a closer of each run or more, under the
// colon walks' own closer rule: a run at byte 0 (or after blanks when `after_blanks`) followed
// only by blanks. Callers keep it for as long as they ask about the same lines.
CodeCloserLastIndex build_colon_code_closer_index(std::span<const std::string_view> lines,
                                                  bool after_blanks);

// The index of the line after the closing fence of the fence opened on line `opener` with
// `run` colons, or the line count when nothing closes it.
std::size_t find_colon_fence_end(const CursorLines& lines, std::size_t opener, std::size_t run,
                                 bool flat, std::optional<CodeCloserLastIndex>& code_memo,
                                 std::optional<CommentCloserLastIndex>& comment_memo);
std::size_t find_colon_container_end(const CursorLines& lines, std::size_t opener, std::size_t run);

// The colon containers that a collected text opens and leaves open at its end (quote prefixes
// stripped, list markers peeled, columns compared), plus one for an unclosed line block.
std::size_t colon_fences_left_open(std::string_view text);

// Consumes a body and its closing fence; the cursor stands on the first line after the opener.
ColonBody collect_shared_colon_body(LineCursor& cursor, std::size_t run);

// A copy of the cursor's current line with its origin; the cursor does not move.
SourceLine current_line_record(const LineCursor& cursor);

}  // namespace tovel::parse
