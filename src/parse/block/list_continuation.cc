/*
 * Finds how far a block attached to a list item reaches, parses such a block, and answers the line
 * tests that decide whether an item stays open. A quick scan jumps over fenced regions and asks a
 * caller's predicate about the other lines. The measuring function uses that extent as an upper
 * bound, then narrows it with a trial on separate cursor state. The parsing function bounds its
 * work the same way, parses inside a sub-cursor and writes the consumed line count back to the
 * caller's cursor. Closer memos belong to one set of line indices, so narrowed cursors start with
 * fresh ones, while a per-thread flag stops trials from nesting.
 */
#include "parse/block/list_continuation.h"

#include <string>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "base/slot_guard.h"
#include "model/attach_attrs.h"
#include "parse/block/block.h"
#include "parse/block/captions.h"
#include "parse/block/code_fence.h"
#include "parse/block/colon_body.h"
#include "parse/block/colon_fence.h"
#include "parse/block/comments.h"
#include "parse/block/definition_lines.h"
#include "parse/block/definition_list_lines.h"
#include "parse/block/heading.h"
#include "parse/block/list_marker.h"
#include "parse/block/paragraph.h"
#include "parse/block/standalone_attrs.h"
#include "parse/block/table_rows.h"
#include "parse/scan/lines.h"
#include "parse/scan/placeholder_lines.h"
#include "parse/scan/slots.h"

namespace tovel::parse {

// Read by attached_block_lines before it starts a trial. Being thread-local, a trial on one thread
// does not change the answers given on another.
thread_local bool MEASURING_ATTACHED_BLOCK = false;

namespace {

// The index after the first line after `opener` that closes a code fence (a run of at least
// `run` of `fence` from its first byte, then only blanks); the line count when none does.
std::size_t after_code_closer(const CursorLines& lines, std::size_t opener, std::size_t end,
                              char fence, std::size_t run) {
  // The search starts below the opener, which could otherwise match as its own closer.
  for (std::size_t k = opener + 1; k < end; ++k) {
    if (is_fence_close(lines.at(k), run, fence)) return k + 1;
  }
  return end;
}

// The index after the first line after `opener` whose leading "%" run is exactly `run`.
std::size_t after_comment_closer(const CursorLines& lines, std::size_t opener, std::size_t end,
                                 std::size_t run) {
  // The match is exact, unlike the code fence rule: an opener with a run of 3 is not closed by a
  // line that starts with four percent signs.
  for (std::size_t k = opener + 1; k < end; ++k) {
    if (leading_run(lines.at(k), '%') == run) return k + 1;
  }
  return end;
}

// A colon fence opener: (run, flat).
std::optional<std::pair<std::size_t, bool>> colon_opener(std::string_view line) {
  // The line block test is the one arm that reports flat as true; attached_block_end hands the
  // flag on to find_colon_fence_end.
  if (const auto [opens, run] = detect_line_block_open(line); opens) return std::pair{run, true};
  if (const auto [opens, run] = detect_hardbreaks_block_open(line); opens) {
    return std::pair{run, false};
  }
  if (const auto [opens, run] = detect_quote_block_open(line); opens) return std::pair{run, false};
  if (std::optional<ContainerOpen> open = detect_container_open(line)) {
    return std::pair{open->run, false};
  }
  return std::nullopt;
}

// Attribute lines written above such a block are reported as unattached instead of being applied
// to it.
bool takes_no_attrs(const ast::BlockNode& block) {
  return is_empty_paragraph(block) || std::holds_alternative<ast::AbbreviationDef>(block) ||
         std::holds_alternative<ast::Comment>(block);
}

// A plain sub-cursor over cursor lines [from, end), with their anchors when the cursor has
// them.
LineCursor sub_cursor(const LineCursor& cursor, std::size_t from, std::size_t end) {
  LineCursor sub;
  const std::span<const std::string_view> lines = cursor.lines.range(from, end);
  sub.lines = CursorLines(std::vector<std::string_view>(lines.begin(), lines.end()));
  // The anchors stay parallel to the lines, one entry per index, including entries whose source
  // line is unknown.
  if (cursor.line_numbers) {
    LineNumbers numbers;
    numbers.reserve(end - from);
    for (std::size_t i = from; i < end; ++i) numbers.push_back(cursor.source_line(i));
    sub.line_numbers = std::move(numbers);
  }
  if (cursor.line_columns) {
    LineNumbers columns;
    columns.reserve(end - from);
    for (std::size_t i = from; i < end; ++i) columns.push_back(cursor.source_col(i));
    sub.line_columns = std::move(columns);
  }
  // Inside an attached block, list markers do not interrupt a paragraph but attribute lines do.
  // attached_block_lines gives its trial cursor the same three settings, so keep the two in step.
  sub.document_level = false;
  sub.list_markers_interrupt = false;
  sub.attrs_interrupt = true;
  return sub;
}

// Keeps only the sub-cursor's lines before `end`.
void cut_lines(LineCursor& sub, std::size_t end) {
  // The span may point into sub.lines, so the new vector has to be filled before sub.lines is
  // replaced.
  const std::span<const std::string_view> kept = sub.lines.range(0, end);
  sub.lines = CursorLines(std::vector<std::string_view>(kept.begin(), kept.end()));
  if (sub.line_numbers) sub.line_numbers->resize(end);
  if (sub.line_columns) sub.line_columns->resize(end);
  // These memos may name closers at or past `end`. Left in place, they would let an opener count
  // as closed by a line that has just been cut away.
  sub.code_closer_index.reset();
  sub.comment_closer_index.reset();
  sub.aligned_closer_index.reset();
  sub.list_code_closers.reset();
  sub.colon_code_closer_index.reset();
  sub.widest_indentation_from.reset();
}

}  // namespace

bool item_block_opener_with_invisible_arms(std::string_view line, bool invisible) {
  if (detect_fence_open(line) || detect_comment_fence_line(line)) return true;
  if (detect_thematic_break(line) || heading_content_starts(line)) return true;
  // A quote needs a bare ">" or a following space, so ">x" does not count here.
  if (line == ">" || line.starts_with("> ")) return true;
  if (is_table_start(line) || is_definition_list_start(line)) return true;
  if (detect_container_open(line) || detect_quote_block_open(line).first ||
      detect_line_block_open(line).first) {
    return true;
  }
  // These lines open something but leave nothing visible, so a caller that passes false has them
  // judged by the remaining test alone.
  if (invisible && (parse_footnote_def_line(line) || parse_standalone_attrs(line))) return true;
  return detect_block_image(line).has_value();
}

bool continuation_line_opens_sub_block(std::string_view line,
                                       std::span<const std::string_view> following) {
  // The line is judged as if its text stood at column 0: with three spaces before a heading,
  // column is 3 and the heading test sees no indentation.
  const std::size_t column = indentation_width(line);
  const std::string text = strip_leading_columns(line, column);
  // The first round passes no following lines, which settles every case that one line can decide
  // before any later lines are copied.
  if (is_list_marker(text) || item_block_opener_with_invisible_arms(text, true) ||
      interrupts_paragraph_with_rest(text, {})) {
    return true;
  }
  if (text.empty() || (!text.starts_with('{') && !detect_fence_open(text))) return false;
  // A possibly wrapped attribute block (a fence opener was answered above): its continuation
  // lines are judged at its column. A wrapped block never spans a blank line and its scan
  // stops at the first line ending with "}", so only the lines up to there are re-based.
  std::vector<std::string> rebased;
  // Later lines lose the same number of columns as the first. With column 4, a line indented 6
  // keeps 2 spaces, while one indented 2 is passed on unchanged. A blank line is still added
  // before the loop stops, so the wrapped scan sees where the block breaks off.
  for (std::string_view next : following) {
    if (is_blank_line(next)) {
      rebased.push_back(strip_leading_columns(next, column));
      break;
    }
    if (indentation_width(next) < column) {
      rebased.emplace_back(next);
    } else {
      rebased.push_back(strip_leading_columns(next, column));
    }
    if (trim_ascii_end(next).ends_with('}')) break;
  }
  // The views are made after the loop because growing `rebased` can move its strings and leave
  // earlier views dangling.
  std::vector<std::string_view> views(rebased.begin(), rebased.end());
  return interrupts_paragraph_with_rest(text, views);
}

// The predicate is not asked about lines inside skipped regions, so a "+" or list marker within a
// fence cannot end the block. The memos are updated in place and must belong to these same lines.
std::size_t attached_block_end(const CursorLines& lines, std::size_t start,
                               std::optional<CommentCloserLastIndex>& comment_memo,
                               std::optional<CodeCloserLastIndex>& code_memo,
                               const AttachedEnd& ends) {
  const std::size_t count = lines.size();
  std::size_t i = start;
  while (i < count) {
    const std::string_view line = lines.at(i);
    if (std::optional<FenceOpen> open = detect_fence_open(line)) {
      // An unclosed code fence takes the rest of the lines, since after_code_closer then returns
      // `count`.
      i = after_code_closer(lines, i, count, open->fence, open->run);
      continue;
    }
    if (std::optional<CommentFenceLine> comment = detect_comment_fence_line(line)) {
      // A comment fence with no closer is not skipped. It falls through to the tests below and is
      // treated as an ordinary line, so one stray opener does not swallow the rest.
      if (has_indexed_comment_closer_after(*lines, comment_memo, i + 1, comment->run)) {
        i = after_comment_closer(lines, i, count, comment->run);
        continue;
      }
    }
    if (std::optional<std::pair<std::size_t, bool>> colon = colon_opener(line)) {
      // The lower bound of i + 1 guarantees progress, so the loop ends whatever the closer search
      // returns.
      i = std::max(i + 1, find_colon_fence_end(lines, i, colon->first, colon->second, code_memo,
                                               comment_memo));
      continue;
    }
    // The predicate is also asked at `start`, and a true answer there gives an empty extent. A
    // predicate that must accept the first line has to compare the index itself.
    if (ends(line, i)) return i;
    ++i;
  }
  return count;
}

std::size_t attached_block_lines(const CursorLines& lines, std::size_t start,
                                 std::optional<CommentCloserLastIndex>& comment_memo,
                                 std::optional<CodeCloserLastIndex>& code_memo,
                                 const Options& options, bool start_column_known,
                                 std::uint64_t start_column, const AttachedEnd& ends) {
  // An indented first line does not attach flush-left, and returning `start` tells the caller so.
  if (start < lines.size() && indentation_width(lines.at(start)) != 0) return start;
  // A line can look flush in this cursor yet begin further right in the source. An unknown column
  // does not prevent attachment.
  if (start_column_known && start_column != 0) return start;
  const std::size_t end = attached_block_end(lines, start, comment_memo, code_memo, ends);
  // Within a trial the quick extent is the answer, so the cost does not multiply with each level
  // of nested attached blocks.
  if (MEASURING_ATTACHED_BLOCK) return end;
  if (end <= start) return start;

  SlotGuard<bool> measuring(MEASURING_ATTACHED_BLOCK, true);
  LineCursor trial;
  if (lines.view() != nullptr) {
    trial.lines =
        CursorLines(lines.shared_view(), lines.window_start() + start, lines.window_start() + end);
  } else {
    const std::span<const std::string_view> window = lines.range(start, end);
    trial.lines = CursorLines(std::vector<std::string_view>(window.begin(), window.end()));
  }
  trial.document_level = false;
  trial.list_markers_interrupt = false;
  trial.attrs_interrupt = true;
  const std::size_t length = end - start;
  // Leading attribute blocks belong to the extent, so they are consumed before the block itself is
  // measured. If nothing follows them, the extent ends where they end.
  while (!trial.at_end() && trial.lines.at(trial.pos).starts_with('{')) {
    if (!parse_standalone_attrs_block(trial)) break;
  }
  const std::size_t p = trial.pos;
  std::size_t k = length;
  if (p < length) {
    const std::string_view line = trial.lines.at(p);
    // Fenced forms are measured by finding their closers; other blocks go through a real parse in
    // the last branch.
    if (std::optional<FenceOpen> open = detect_fence_open(line)) {
      k = after_code_closer(trial.lines, p, length, open->fence, open->run);
    } else if (std::optional<CommentFenceLine> comment = detect_comment_fence_line(line)) {
      // The caller's memo holds indices in the caller's lines, but the trial counts from 0 and
      // stops at `end`, so it needs its own.
      std::optional<CommentCloserLastIndex> fresh;
      k = has_indexed_comment_closer_after(*trial.lines, fresh, p + 1, comment->run)
              ? after_comment_closer(trial.lines, p, length, comment->run)
              : p + 1;
    } else if (const auto [opens, run] = detect_line_block_open(line); opens) {
      std::optional<CodeCloserLastIndex> code;
      std::optional<CommentCloserLastIndex> comments;
      k = find_colon_fence_end(trial.lines, p, run, true, code, comments);
    } else if (std::optional<std::pair<std::size_t, bool>> colon = colon_opener(line)) {
      k = find_colon_container_end(trial.lines, p, colon->first);
    } else {
      std::vector<ItemBody> bodies;
      // The parsed block is thrown away. What matters is where the trial cursor stands afterwards.
      if (std::optional<ast::BlockNode> block = parse_block(trial, options, bodies)) {
        drained_list_bodies(std::move(*block), std::move(bodies), options);
      }
      k = trial.pos;
    }
  } else {
    k = p;
  }
  // A parse that consumed nothing still counts as one line, so a caller that steps by the result
  // moves forward. `length` is at least 1 here, so the clamp below cannot undo this.
  if (k == 0) k = 1;
  k = std::min(k, length);
  // Converts back to the caller's indices: start 4 with k 3 gives 7, the first line after the
  // block.
  return start + k;
}

bool attaches_flush_left(bool column_known, std::uint64_t column,
                         std::optional<std::string_view> next) {
  // With no line left there is nothing to contradict a flush attachment, so the answer is true.
  if (!next) return true;
  if (indentation_width(*next) != 0) return false;
  return !(column_known && column != 0);
}

ast::BlockNode drained_list_bodies(ast::BlockNode block, std::vector<ItemBody> bodies,
                                   const Options& options) {
  // Without deferred bodies the block is already complete and the worklist is skipped.
  if (bodies.empty()) return block;
  ast::BlockList blocks;
  // The worklist fills in nodes held in a block list, so the block is wrapped as the sole element
  // and taken out again afterwards.
  blocks.push_back(std::move(block));
  std::vector<PendingBody> pending;
  pending.reserve(bodies.size());
  for (ItemBody& body : bodies) pending.push_back(PendingBody{std::move(body), 0});
  resolve_pending_bodies(blocks, std::move(pending), options);
  if (blocks.empty()) panic("the node the worklist just filled in");
  return std::move(blocks.front());
}

std::optional<ast::BlockNode> parse_continuation_block(LineCursor& cursor, const Options& options,
                                                       std::size_t list_indent,
                                                       bool stop_at_definitions,
                                                       std::size_t content_col) {
  while (!cursor.at_end() && placeholder_kind(cursor.lines.at(cursor.pos)) == 1) ++cursor.pos;
  // The placeholder lines skipped above stay consumed even though no block is returned.
  if (cursor.at_end()) return std::nullopt;
  const std::string_view first = cursor.lines.at(cursor.pos);
  if (detect_list_marker_full(first)) {
    // A marker at or left of the item's own indentation starts a sibling or outer item, not
    // attached content. With list_indent 2, a marker at column 4 is parsed as a nested list here,
    // while one at column 2 is left for the caller.
    if (indentation_width(first) <= list_indent) return std::nullopt;
    std::vector<ItemBody> bodies;
    std::optional<ast::BlockNode> block = parse_block(cursor, options, bodies);
    if (!block) return std::nullopt;
    return drained_list_bodies(std::move(*block), std::move(bodies), options);
  }

  const std::size_t start = cursor.pos;
  // A "+" at exactly the item's indentation ends the block, as does a list marker at or left of
  // it. A deeper marker stays inside. The cursor's own memos fit here because the scan runs over
  // the cursor's own lines.
  const std::size_t end = attached_block_end(
      cursor.lines, start, cursor.comment_closer_index, cursor.code_closer_index,
      [&](std::string_view line, std::size_t i) {
        const std::size_t w = indentation_width(line);
        if (trim_ascii(line) == "+" && w == list_indent) return true;
        return i > start && w <= list_indent && detect_list_marker_full(line).has_value();
      });
  // When the very first line is such a "+", `end` equals `start`; the sub-cursor still gets that
  // one line to parse.
  LineCursor sub = sub_cursor(cursor, start, std::max(end, start + 1));

  // Attribute lines at the item's indentation go to the block below them.
  ast::OptAttrs pending;
  std::optional<ast::Pos> pending_pos;
  SlotIndex slots;
  while (!sub.at_end()) {
    const std::string_view line = sub.lines.at(sub.pos);
    if (indentation_width(line) != list_indent || !trim_ascii_start(line).starts_with('{')) break;
    const std::size_t at = sub.pos;
    std::optional<ast::Attrs> attrs = parse_standalone_attrs_block(sub);
    if (!attrs) break;
    // The position of the first attribute block is kept, so a report about several merged blocks
    // points at the topmost.
    if (!pending_pos) pending_pos = span_of(sub, at, sub.pos, options.positions);
    merge_attrs_indexed(pending, std::move(*attrs), slots);
  }

  // A paragraph continuation stops before a definition written between the item's marker
  // and its content column.
  if (stop_at_definitions && options.extensions.empty() && !sub.at_end() &&
      line_starts_paragraph(sub.lines.at(sub.pos))) {
    // Indices in the sub-cursor begin at 0, so the memos used for the cursor above do not apply.
    std::optional<CommentCloserLastIndex> comments;
    std::optional<CodeCloserLastIndex> codes;
    const std::size_t from = sub.pos;
    const std::size_t stop = attached_block_end(
        sub.lines, from, comments, codes, [&](std::string_view line, std::size_t i) {
          // The first line is exempt, which leaves at least one line of paragraph to parse.
          return i > from && below_item_definition(line, list_indent, content_col);
        });
    // Lines cut off here are not consumed: the final position is computed from sub.pos, so the
    // definition remains for the caller.
    cut_lines(sub, stop);
  }

  // Taken after the attribute lines, so the stamped source line is that of the block and not of
  // its attributes.
  const std::size_t block_start = sub.pos;
  std::optional<ast::BlockNode> block;
  {
    std::vector<ItemBody> bodies;
    block = parse_block(sub, options, bodies);
    if (block) block = drained_list_bodies(std::move(*block), std::move(bodies), options);
  }
  // Gathered attributes are applied when a block can carry them. With no block, or one that takes
  // none, they are dropped and reported, except while probing.
  if (pending) {
    if (block && !takes_no_attrs(*block)) {
      apply_attrs_to_block(*block, std::move(*pending.take()));
    } else if (pending_pos && !PROBING) {
      note_unattached_block_attrs(*pending_pos);
    }
  }
  if (block && options.source_lines) {
    if (std::optional<std::uint64_t> line = sub.source_line(block_start)) {
      stamp_source_line(*block, *line);
    }
  }
  // Maps the sub-cursor's position back: start 10 with 3 lines consumed gives 13. This also runs
  // when no block came out, so consumed attribute lines are not read again.
  cursor.pos = start + sub.pos;
  return block;
}

bool below_item_definition(std::string_view line, std::size_t list_indent,
                           std::size_t content_col) {
  if (line.empty()) return false;
  const std::size_t w = indentation_width(line);
  // Both bounds are exclusive. With list_indent 0 and content_col 4, a definition indented 1 to 3
  // qualifies, while one at 0 or 4 does not.
  if (w <= list_indent || w >= content_col) return false;
  const std::string_view text = trim_ascii_start(line);
  return parse_link_def_line_with_value(text).has_value() ||
         parse_footnote_def_line(text).has_value();
}

bool flush_comment_keeps_the_item_open(const LineCursor& cursor, std::string_view line) {
  if (std::optional<CommentFenceLine> fence = detect_comment_fence_line(line)) {
    // A fence that has a closer is a real comment block and ends the paragraph; without one it
    // acts as a plain comment line. The search starts at cursor.pos + 1, so `line` must be the
    // cursor's current line.
    return !has_comment_closer_after(cursor, cursor.pos + 1, fence->run);
  }
  return line.starts_with("%%");
}

bool line_comment_keeps_the_container_open(const LineCursor& cursor, std::string_view line) {
  // Unlike the flush test above, indentation is ignored both here and for the fence below.
  if (is_line_comment_any_column(line)) return true;
  if (std::optional<CommentFenceLine> fence = detect_comment_fence_line(trim_ascii_start(line))) {
    return !has_comment_closer_after(cursor, cursor.pos + 1, fence->run);
  }
  return false;
}

bool interrupts_lazy_continuation_as_container(LineCursor& cursor, std::string_view line) {
  // The settings are changed on the caller's cursor for one query, so they are saved and put back
  // before returning; later parsing with that cursor depends on them.
  const bool document_level = cursor.document_level;
  const bool markers = cursor.list_markers_interrupt;
  cursor.document_level = false;
  cursor.list_markers_interrupt = false;
  const bool interrupts = interrupts_paragraph(cursor, line);
  cursor.document_level = document_level;
  cursor.list_markers_interrupt = markers;
  return interrupts || is_colon_fence_opener_shape(line);
}

bool a_band_line_ends_the_chunk(const LineCursor& cursor, std::size_t list_indent,
                                std::size_t content_col) {
  // Looks ahead without moving the cursor. With list_indent 0 and content_col 4, lines indented 5
  // and then 2 give true, whereas 5 and then 0 give false.
  for (std::size_t i = cursor.pos; i < cursor.lines.size(); ++i) {
    const std::string_view line = cursor.lines.at(i);
    const Indentation indentation = leading_indentation(line);
    if (indentation.bytes == line.size()) return false;  // blank
    // Lines at or right of the content column belong to the item's content and do not decide
    // anything.
    if (indentation.width >= content_col) continue;
    // A comment fence does not end the chunk, even when it lies in the band.
    if (detect_comment_fence_line(line.substr(indentation.bytes))) return false;
    return indentation.width > list_indent && !is_line_comment_any_column(line);
  }
  return false;
}

}  // namespace tovel::parse
