/*
 * Turns a text, or a mapped source with its per-line tables, into a block list by loading a
 * `LineCursor` and running `parse_blocks` over it. That run only builds the outer level: bodies it
 * defers are appended to `pending`, each tied to its owner's index. The functions that own a
 * `pending` list resolve it against the same block list before returning; those that receive one
 * by reference leave that step to their caller.
 */
#include "parse/block/block_entry.h"

#include <memory>
#include <utility>
#include <vector>

#include "base/slot_guard.h"
#include "parse/block/block.h"
#include "parse/block/colon_container.h"
#include "parse/block/definition_list_body.h"
#include "parse/block/definition_regions.h"
#include "parse/block/line_cursor.h"
#include "parse/block/list_probes.h"
#include "parse/scan/lines.h"
#include "parse/scan/slots.h"

namespace tovel::parse {

namespace {}  // namespace

ast::BlockList parse_mapped_source_at_level(const MappedSource& source, const Options& options,
                                            bool document_level) {
  // Both scopes stay open until the function returns, so they span the resolving step as well as
  // the first parse.
  ProbeMemoScope memo;
  BodyFoldMemoScope fold_memo;
  std::vector<PendingBody> pending;
  ast::BlockList blocks = wants_anchors(options)
                              ? parse_positioned_mapped_source(
                                    source, options, {.document_level = document_level}, pending)
                              : parse_unpositioned_mapped_source(
                                    source, options, {.document_level = document_level}, pending);
  // Owners are known by their index in `blocks`, so no block may be inserted, removed or reordered
  // between the parse and this call.
  resolve_pending_bodies(blocks, std::move(pending), options);
  return blocks;
}

namespace {

// A null `origins` or `columns` means the list is copied from `source`; otherwise it is moved out
// of the place pointed to, which may be inside `source` itself. The cursor's lines are views into
// `source.text`, so the text must stay unchanged until the parse ends.
ast::BlockList parse_positioned(const MappedSource& source, LineNumbers* origins,
                                LineNumbers* columns, const Options& options,
                                BlockListContext context, std::vector<PendingBody>& pending) {
  // Boxed: the cursor of a positioned body carries two per-line lists, and nested bodies
  // re-enter here, so it stays off the native stack.
  auto cursor = std::make_unique<LineCursor>();
  cursor->lines = CursorLines(split_lines(source.text));
  if (origins != nullptr) {
    cursor->line_numbers = std::move(*origins);
  } else {
    cursor->line_numbers = source.line_origins;
  }
  // Line origins are set whatever the options, columns only when positions are wanted; with
  // positions off, a `columns` list handed over is left unmoved.
  if (options.positions) {
    if (columns != nullptr) {
      cursor->line_columns = std::move(*columns);
    } else {
      cursor->line_columns = source.line_columns;
    }
  }
  cursor->line_flags = source.line_flags;
  cursor->first_line_hint = source.body_value;
  cursor->body_flag = source.body_flags[3];
  cursor->document_level = context.document_level;
  cursor->list_markers_interrupt = context.list_markers_interrupt;
  return parse_blocks(*cursor, options, pending);
}

}  // namespace

ast::BlockList parse_positioned_mapped_source(const MappedSource& source, const Options& options,
                                              BlockListContext context,
                                              std::vector<PendingBody>& pending) {
  return parse_positioned(source, nullptr, nullptr, options, context, pending);
}

// Saves copying the per-line lists by moving them out of `source`, so the caller must not rely on
// `line_origins`, or on `line_columns` when positions are on, afterwards.
ast::BlockList parse_positioned_mapped_source_taking_lines(MappedSource& source,
                                                           const Options& options,
                                                           BlockListContext context,
                                                           std::vector<PendingBody>& pending) {
  return parse_positioned(source, &source.line_origins, &source.line_columns, options, context,
                          pending);
}

ast::BlockList parse_unpositioned_mapped_source(const MappedSource& source, const Options& options,
                                                BlockListContext context,
                                                std::vector<PendingBody>& pending) {
  // A chain of openers that nothing can close is built in one pass instead of one deferred
  // body per level.
  if (std::optional<ast::BlockList> ladder = parse_eof_closed_colon_ladder(source.text, options)) {
    // The ladder is the complete result: nothing is added to `pending`, and the line flags,
    // first-line hint and context go unused.
    return std::move(*ladder);
  }
  return parse_blocks_with_options_at_level_into_reached_with_start(
             source.text, source.line_flags, source.body_value, options, context, pending)
      .blocks;
}

ast::BlockList parse_blocks_with_options(std::string_view text, const Options& options) {
  // The guards hold these shared slots at fixed values for the whole call, resolving included, and
  // put the earlier values back on exit, so an enclosing parse finds its own state again.
  SlotGuard<bool> paused(definition_regions::PAUSED, true);
  SlotGuard<std::optional<std::uint64_t>> unterminated(UNTERMINATED_SOURCE_LINE, std::nullopt);
  ProbeMemoScope memo;
  BodyFoldMemoScope fold_memo;
  std::vector<PendingBody> pending;
  ast::BlockList blocks = parse_blocks_with_options_at_level_into_reached_with_start(
                              text, {}, std::nullopt, options, {}, pending)
                              .blocks;
  resolve_pending_bodies(blocks, std::move(pending), options);
  return blocks;
}

// Does not resolve `pending`: until the caller does, deferred bodies are still absent from the
// returned blocks.
ReachedBlocks parse_blocks_with_options_at_level_into_reached_with_start(
    std::string_view text, std::span<const std::uint8_t> line_flags,
    std::optional<std::uint64_t> first_line_hint, const Options& options, BlockListContext context,
    std::vector<PendingBody>& pending) {
  LineCursor cursor;
  cursor.lines = CursorLines(split_lines(text));
  const std::size_t count = cursor.lines.size();
  if (wants_anchors(options)) {
    LineNumbers numbers(count);
    // Numbers count from 1 within `text` itself, not within any larger document it was cut from.
    for (std::size_t i = 0; i < count; ++i) numbers[i] = i + 1;
    cursor.line_numbers = std::move(numbers);
  }
  if (options.positions) cursor.line_columns = LineNumbers(count, std::uint64_t{0});
  cursor.line_flags = line_flags;
  cursor.first_line_hint = first_line_hint;
  cursor.document_level = context.document_level;
  cursor.list_markers_interrupt = context.list_markers_interrupt;

  ReachedBlocks out;
  out.blocks = parse_blocks(cursor, options, pending);
  // A zero-based line index, unlike the line numbers above: for the lines "a", blank, "b" it ends
  // as 2, while "b" has number 3.
  out.last_block_start = cursor.last_block_start;
  out.caption_start = cursor.caption_start;
  return out;
}

ReachedBlocks probe_blocks_at_document_level_with_start(std::string_view text,
                                                        const Options& options) {
  SlotGuard<bool> paused(definition_regions::PAUSED, true);
  // With `PROBING` set, `parse_blocks` does not report attributes left unattached at the end of a
  // list, so a trial parse adds no such notes.
  SlotGuard<bool> probing(PROBING, true);
  SlotGuard<std::optional<std::uint64_t>> unterminated(UNTERMINATED_SOURCE_LINE, std::nullopt);
  std::vector<PendingBody> pending;
  ReachedBlocks reached = parse_blocks_with_options_at_level_into_reached_with_start(
      text, {}, std::nullopt, options, {.document_level = true}, pending);
  // Runs while the guards are still in force, so deferred bodies are handled as part of the probe
  // too; the line indexes in `reached` were taken earlier and do not change here.
  resolve_pending_bodies(reached.blocks, std::move(pending), options);
  return reached;
}

}  // namespace tovel::parse
