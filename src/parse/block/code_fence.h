// Code fences: a run of three or more backticks or tildes at the start of a line, with an
// optional info string, opening a literal block that runs to the next line holding a run of
// the same character at least as long, or to the end of the lines.
//
// The opener grammar is shared by every line scanner that must know where literal regions
// begin, so `detect_fence_open` is a pure test; `parse_fenced_block` consumes the block. An
// info string "=" plus a format name makes a raw block for one output format; otherwise the
// info string holds an optional language token, a quoted title and a bracketed label.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "model/ast.h"
#include "model/options.h"
#include "parse/block/line_cursor.h"

namespace tovel::parse {

// An opener line as the scanners see it; offsets are bytes into that line.
struct FenceOpen {
  using Range = std::pair<std::size_t, std::size_t>;
  std::optional<Range> title;  // between the double quotes
  std::optional<Range> label;  // between "[" and its matching "]"
  std::size_t run = 0;         // 3 or more
  std::size_t line = 0;        // filled in by line trackers; 0 from `detect_fence_open`
  std::size_t info_start = 0;  // the language token, or "=" and the format name
  std::size_t info_end = 0;
  char fence = 0;              // '`' or '~'
};

// The opener on `line` (no indentation allowed), or nothing.
std::optional<FenceOpen> detect_fence_open(std::string_view line);

// The line starts (at byte 0) with a run of at least `min_run` of `fence` followed only by
// spaces and tabs.
bool is_fence_close(std::string_view line, std::size_t min_run, char fence) noexcept;

// Consumes the fenced block whose opener stands under the cursor: a `RawBlock`, a
// `CodeBlock`, or a `Figure` of the code block when a caption follows.
ast::BlockNode parse_fenced_block(LineCursor& cursor, const FenceOpen& open,
                                  const Options& options);

}  // namespace tovel::parse
