// Continuation blocks and attached blocks of list items, and the line tests that decide where
// an item ends and what a continuation line opens.
//
// A "+" line at an item's indentation, or an item whose whole content is "+", attaches the
// block that follows to the item even when that block is not indented.
// `parse_continuation_block` parses that block; `attached_block_lines` and its quick form
// `attached_block_end` measure such blocks for callers that only need their extent.
//
// Invariants:
// - MEASURING_ATTACHED_BLOCK is true only during one trial parse of `attached_block_lines`; a
//   measurement asked from inside that trial answers with the quick extent, so trials never
//   nest.
// - Every deferred body that a continuation block's parse produced is parsed and placed before
//   the block is returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "model/ast.h"
#include "model/options.h"
#include "parse/block/deferred_bodies.h"
#include "parse/block/fence_closers.h"
#include "parse/block/line_cursor.h"

namespace tovel::parse {

// Set while `attached_block_lines` runs its trial parse.
extern thread_local bool MEASURING_ATTACHED_BLOCK;

// Whether the line, unchanged, opens a block inside an item. With `invisible` the lines that
// leave no visible block (footnote definitions, standalone attribute lines) count as well.
bool item_block_opener_with_invisible_arms(std::string_view line, bool invisible);

// Whether a continuation line (judged without its own indentation, with the lines after it)
// opens a block other than a paragraph: a list item or a block that interrupts a paragraph.
bool continuation_line_opens_sub_block(std::string_view line,
                                       std::span<const std::string_view> following);

// The block attached after a consumed "+" mark, with the cursor advanced past it. A "+" line
// inside an item passes `stop_at_definitions` and the item's content column; a "+" item
// passes neither.
std::optional<ast::BlockNode> parse_continuation_block(LineCursor& cursor, const Options& options,
                                                       std::size_t list_indent,
                                                       bool stop_at_definitions,
                                                       std::size_t content_col);

// Answers whether an attached block ends at the line (text, index).
using AttachedEnd = std::function<bool(std::string_view, std::size_t)>;

// The quick extent of the block at `start`, without parsing: fences, comment fences and colon
// fences are skipped to their closers, and the predicate ends the block at any other line.
std::size_t attached_block_end(const CursorLines& lines, std::size_t start,
                               std::optional<CommentCloserLastIndex>& comment_memo,
                               std::optional<CodeCloserLastIndex>& code_memo,
                               const AttachedEnd& ends);

// The end (exclusive) of the block that starts at `start` and attaches flush-left to what
// precedes it; `start` when nothing attaches there.
std::size_t attached_block_lines(const CursorLines& lines, std::size_t start,
                                 std::optional<CommentCloserLastIndex>& comment_memo,
                                 std::optional<CodeCloserLastIndex>& code_memo,
                                 const Options& options, bool start_column_known,
                                 std::uint64_t start_column, const AttachedEnd& ends);

// Whether the block after a "+" line attaches flush-left.
bool attaches_flush_left(bool column_known, std::uint64_t column,
                         std::optional<std::string_view> next);

// The block with every deferred item body its parse produced parsed and placed.
ast::BlockNode drained_list_bodies(ast::BlockNode block, std::vector<ItemBody> bodies,
                                   const Options& options);

// A link or footnote definition indented between an item's marker and its content column.
bool below_item_definition(std::string_view line, std::size_t list_indent, std::size_t content_col);

// A flush comment line that keeps an item's open paragraph going.
bool flush_comment_keeps_the_item_open(const LineCursor& cursor, std::string_view line);

// A comment line that keeps a container's open paragraph going.
bool line_comment_keeps_the_container_open(const LineCursor& cursor, std::string_view line);

// Whether a lazy line would end an open paragraph in a container body: asked without
// document-level definitions and without list markers interrupting.
bool interrupts_lazy_continuation_as_container(LineCursor& cursor, std::string_view line);

// Whether the first line left of the content column after the cursor's run lies in the band
// between the marker and the content column (and so ends the chunk).
bool a_band_line_ends_the_chunk(const LineCursor& cursor, std::size_t list_indent,
                                std::size_t content_col);

}  // namespace tovel::parse
