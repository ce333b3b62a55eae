// Block comments and line comments.
//
// A comment fence is a line whose text (after any indentation) starts with three or more
// "%"; it opens a block comment that ends at the next line whose "%" run has exactly the same
// length, and it is a block comment only when that closer exists. A line comment is a line
// whose text starts with "%%" and that is not a closed comment fence. A placeholder line left
// by the definition prepasses is consumed without a trace.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/ast.h"
#include "parse/block/line_cursor.h"

namespace tovel::parse {

struct CommentFenceLine {
  std::string text;  // what follows the run, leading and trailing blanks removed
  std::size_t run = 0;
};

// The fence line's text and run, for a line (indentation already removed) whose "%" run is
// 3 or more.
std::optional<CommentFenceLine> detect_comment_fence_line(std::string_view line);

// "%%" after leading blanks, and not a comment fence line.
bool is_line_comment_any_column(std::string_view line);
// The same at byte 0.
bool is_flush_line_comment(std::string_view line);

// The line, trimmed of blanks, starts with a "%" run of exactly `run`.
bool is_comment_fence_close_any_column(std::string_view line, std::size_t run);

// What the comment step did with the cursor's line.
struct TakenComment {
  bool taken = false;                // the line (and any fenced content) was consumed
  std::optional<ast::BlockNode> block;  // the `Comment`, absent for a placeholder line
};

// The comment step of the block list loop and the dispatcher: a block comment when a closer
// lies ahead, else a line comment or a placeholder line; not taken for any other line.
TakenComment take_comment_block(LineCursor& cursor, bool positions);

}  // namespace tovel::parse
