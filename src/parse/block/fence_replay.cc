/*
 * Replays a quote's collected lines to find out what its innermost level still holds open, and so
 * whether an unquoted line may continue it. Each line walks down from level 0: an open fence,
 * comment or verse can take it on the way, and otherwise quote prefixes are stripped until the
 * innermost text is classified. That text updates the flags of its NestedLevel, from which
 * level_verdict reads the answer. Lines must be replayed in order, because each one is judged by
 * the state its predecessors left. QuotedEntryScan keeps its own position and shares no state with
 * the replay.
 */
#include "parse/block/fence_replay.h"

#include <algorithm>
#include <string>

#include "base/panic.h"
#include "parse/block/code_fence.h"
#include "parse/block/colon_fence.h"
#include "parse/block/comments.h"
#include "parse/block/definition_lines.h"
#include "parse/block/heading.h"
#include "parse/block/list_continuation.h"
#include "parse/block/list_marker.h"
#include "parse/block/paragraph.h"
#include "parse/block/prepass_columns.h"
#include "parse/block/prepass_comments.h"
#include "parse/block/standalone_attrs.h"
#include "parse/block/table_rows.h"
#include "parse/scan/lines.h"

namespace tovel::parse {

// Callers peel nested quotes one call at a time: "> > a" becomes "> a". A ">" directly followed by
// text is no prefix and leaves the view unchanged.
bool strip_quote_prefix(std::string_view& text) {
  if (text.starts_with("> ")) {
    text.remove_prefix(2);
    return true;
  }
  if (text == ">") {
    text = std::string_view();
    return true;
  }
  return false;
}

namespace {

bool closes_fence(std::string_view text, const ReplayFence& fence) {
  const std::size_t run = leading_run(text, fence.fence);
  // Without the check for a positive run, a fence with run 0 would be closed by any blank line.
  return run >= fence.run && run > 0 && is_blank_line(text.substr(run));
}

bool is_lazy_marked(std::string_view line) { return line.starts_with(LAZY_LINE_MARKER); }

// The item text of a list marker line (task, ordered, bullet, in that order).
std::optional<std::string_view> marker_text(std::string_view text) {
  if (std::optional<TaskMarker> m = detect_task(text)) return m->content;
  if (std::optional<OrderedMarker> m = detect_ordered_full(text)) return m->content;
  if (std::optional<UnorderedMarker> m = detect_unordered(text)) return m->content;
  return std::nullopt;
}

}  // namespace

// The decision table of the lazy-line question, read from the innermost level:
//
//   paragraph | verse, no item comment | a fence open | in_fence | closed_block or item comment
//   ----------+------------------------+--------------+----------+-----------------------------
//   closed    | any                    | yes          | any      | any         -> ends
//   closed    | any                    | no           | set      | any         -> ends
//   closed    | any                    | no           | clear    | set         -> ends
//   closed    | any                    | no           | clear    | clear       -> undecided
//   open      | yes                    | any          | any      | any         -> continues
//   open      | no                     | yes          | any      | any         -> ends
//   open      | no                     | no           | clear    | any         -> continues
//   open      | no                     | no           | set      | any         -> ends
int level_verdict(const NestedLevel& t) {
  const bool item_comment = t.item_comment.has_value();
  if (!t.paragraph_open) {
    if (t.any_fence()) return kVerdictEnds;
    if (t.in_fence || t.closed_block || item_comment) return kVerdictEnds;
    return kVerdictUndecided;
  }
  if (t.verse && !item_comment) return kVerdictContinues;
  if (t.any_fence()) return kVerdictEnds;
  if (!t.in_fence) return kVerdictContinues;
  return kVerdictEnds;
}

// Takes the nearest closer that the index reports and tests it against three limits: the next
// blank line, the end of the item's scope and the item's content column. A closer that fails is
// not replaced by a later one.
std::pair<bool, std::size_t> future_quoted_comment_closes(QuotedCommentCaches& caches,
                                                          std::size_t position, std::size_t depth,
                                                          std::size_t content_column,
                                                          std::size_t run) {
  const std::span<const std::string_view> lines = caches.lines;
  if (!caches.closers) {
    caches.closers =
        std::make_shared<ContainerCommentClosers>(ContainerCommentClosers::build(lines));
  }
  if (!caches.blank_lines) {
    caches.blank_lines.emplace();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (is_blank_line(lines[i])) caches.blank_lines->push_back(i);
    }
  }
  const std::vector<std::size_t>& blanks = *caches.blank_lines;
  const auto blank_at = std::lower_bound(blanks.begin(), blanks.end(), position);
  const std::size_t next_blank = blank_at == blanks.end() ? lines.size() : *blank_at;

  // The item's scope ends at the first line of this depth indented less than its column.
  std::size_t scope_end = lines.size();
  const std::pair<std::size_t, std::size_t> key{depth, content_column};
  const auto cached = caches.scopes.find(key);
  // Between the cached start and end no line of this depth fell below the column, so a position
  // inside that range has the same scope end. One computed from 10 to 25 serves position 18
  // without a scan.
  if (cached != caches.scopes.end() && cached->second.first <= position &&
      position < cached->second.second) {
    scope_end = cached->second.second;
  } else {
    for (std::size_t i = position; i < lines.size(); ++i) {
      std::string_view text = lines[i];
      bool carries = true;
      for (std::size_t d = 0; d < depth && carries; ++d) carries = strip_quote_prefix(text);
      if (!carries || is_blank_line(text)) continue;
      if (indentation_width(text) < content_column) {
        scope_end = i;
        break;
      }
    }
    caches.scopes[key] = {position, scope_end};
  }

  const std::size_t after = position > 0 ? position - 1 : 0;
  const std::optional<std::uint64_t> next = caches.closers->next_closer(after, run, depth);
  if (!next) return {false, 0};
  std::string_view text = lines[*next];
  for (std::size_t d = 0; d < depth; ++d) strip_quote_prefix(text);
  const std::size_t indent = indentation_width(text);
  const bool accepted = *next < next_blank && *next < scope_end && indent >= content_column;
  return {accepted, indent};
}

// Searches the collected lines only and gives up where the quote at this depth stops: at a lazy
// line, at a line with too few prefixes and, inside a nested quote, at an empty one.
std::optional<std::size_t> closer_ahead(std::span<const std::string_view> lines, std::size_t count,
                                        std::size_t start, std::size_t depth,
                                        const CloserTest& test) {
  count = std::min(count, lines.size());
  for (std::size_t j = start + 1; j < count; ++j) {
    std::string_view text = lines[j];
    if (is_lazy_marked(text)) return std::nullopt;
    if (depth == 0) {
      if (text.empty()) continue;
    } else {
      if (text.empty()) return std::nullopt;
      bool carries = true;
      for (std::size_t d = 0; d < depth && carries; ++d) carries = strip_quote_prefix(text);
      if (!carries) return std::nullopt;
      if (text.empty()) {
        if (test.kind == CloserTest::Kind::kCodeFence && test.run == 0) return j;
        continue;
      }
    }
    switch (test.kind) {
      case CloserTest::Kind::kCodeFence:
        if (closes_fence(text, ReplayFence{test.fence, test.run}) ||
            (test.run == 0 && is_blank_line(text))) {
          return j;
        }
        break;
      // Only the end is trimmed, so an indented run does not close a level comment, whereas the
      // item kind below accepts it. Both need equal runs: "%%%%" does not close a comment of run
      // 3.
      case CloserTest::Kind::kLevelComment:
        if (leading_run(trim_ascii_end(text), '%') == test.run) return j;
        break;
      case CloserTest::Kind::kItemComment:
        if (leading_run(trim_ascii(text), '%') == test.run) return j;
        break;
    }
  }
  return std::nullopt;
}

// Call it again with the same chunk grown at its end: levels and the replayed count carry over,
// and only the added lines are worked through.
int NestedFenceReplay::verdict(std::span<const std::string_view> lines, QuotedCommentCaches& caches,
                               std::size_t position) {
  if (replayed_ < lines.size() && levels_.empty()) levels_.emplace_back();
  while (replayed_ < lines.size()) replay(lines, lines.size(), replayed_, caches, position);
  if (levels_.empty()) return kVerdictUndecided;
  return level_verdict(levels_.back());
}

// Constructs open at a level see the line before its quote prefix is looked at, which is how a ">
// " inside a fence stays fence content. A construct that takes the line also drops the deeper
// levels.
void NestedFenceReplay::replay(std::span<const std::string_view> lines, std::size_t count,
                               std::size_t index, QuotedCommentCaches& caches,
                               std::size_t position) {
  // Advanced ahead of the lazy-line return, or the loop in verdict would retry that line forever.
  replayed_ = std::max(replayed_, index + 1);
  const std::string_view line = lines[index];
  if (is_lazy_marked(line)) return;
  if (levels_.empty()) levels_.emplace_back();
  const std::size_t deepest_kept = levels_.size() - 1;
  std::string_view text = line;
  std::size_t depth = 0;
  while (true) {
    NestedLevel& level = levels_[depth];
    const std::size_t indent = indentation_width(text);
    const bool blank = is_blank_line(text);

    if (level.item_fence) {
      NestedLevel::ItemFence& fence = *level.item_fence;
      // A blank line does not leave the item, whatever its width. A non-blank line short of the
      // content column does, which discards the fence without a closer and sends the line on to
      // the checks below.
      if (blank || indent >= fence.content_column) {
        if (!blank && closes_fence(trim_ascii_start(text), fence.fence)) {
          level.item_fence.reset();
          // Set even though the fence has just closed: with the paragraph shut, it makes
          // level_verdict answer that the quote ends. The flag stays until a later line clears it.
          level.in_fence = true;
          level.paragraph_open = false;
        } else {
          level.in_fence = true;
          level.paragraph_open = !blank;
        }
        levels_.resize(depth + 1);
        return;
      }
      level.item_fence.reset();
    }
    if (level.fence) {
      if (closes_fence(text, *level.fence)) level.fence.reset();
      level.in_fence = true;
      levels_.resize(depth + 1);
      return;
    }
    if (level.comment) {
      if (leading_run(trim_ascii_end(text), '%') == *level.comment) {
        level.comment.reset();
        level.comment_closed = true;
      }
      levels_.resize(depth + 1);
      return;
    }
    if (level.item_comment) {
      const NestedLevel::ItemComment comment = *level.item_comment;
      if (!blank && indent < comment.content_column) {
        level.item_comment.reset();
      } else {
        if (leading_run(trim_ascii(text), '%') == comment.run) {
          level.item_comment.reset();
          level.comment_closed = std::any_of(
              level.items.begin(), level.items.end(),
              [&](const auto& item) { return item.content_column > comment.content_column; });
        }
        // With a closer past the chunk, the line goes on to the verse, quote and block checks
        // instead of stopping here.
        if (!comment.closes_beyond) {
          levels_.resize(depth + 1);
          return;
        }
      }
    }
    if (level.verse) {
      const NestedLevel::Verse verse = *level.verse;
      if (!blank && indent < verse.content_column) {
        level.verse.reset();
      } else {
        if ((indent == verse.content_column || indent == verse.opener_indent) &&
            exact_colon_fence_len(trim_ascii_start(text)) == verse.run) {
          level.verse.reset();
          level.closed_block = true;
          level.paragraph_open = false;
        } else {
          // An open paragraph inside a verse is what makes level_verdict answer continues; a line
          // comment withdraws it.
          level.paragraph_open = !is_line_comment_any_column(text);
        }
        levels_.resize(depth + 1);
        return;
      }
    }
    std::string_view inner = text;
    if (!strip_quote_prefix(inner)) break;
    // The line belongs to a nested quote, so what this level knew of items and containers is over.
    // Kept, their columns would be applied to the next line that returns to this depth.
    level.items.clear();
    level.containers.clear();
    level.text_item_columns.clear();
    level.paragraph_open = false;
    level.in_fence = false;
    level.colon_paragraph = false;
    text = inner;
    ++depth;
    // Growing the vector may move its elements, which is why the level reference is taken afresh
    // on each turn of the loop.
    if (levels_.size() == depth) levels_.emplace_back();
  }
  innermost(lines, count, index, depth, text, deepest_kept, caches, position);
}

// Classifies the text left after the quote prefixes. The tests run in order and a recognised block
// returns at once, with plain paragraph text as the last resort, so moving a test changes which
// block wins.
void NestedFenceReplay::innermost(std::span<const std::string_view> lines, std::size_t count,
                                  std::size_t index, std::size_t depth, std::string_view text,
                                  std::size_t deepest_kept, QuotedCommentCaches& caches,
                                  std::size_t position) {
  {
    NestedLevel& level = levels_[depth];
    // Returning before the flags are cleared lets closed_block survive: a heading followed by a
    // line comment still refuses a lazy line.
    if (depth == deepest_kept && (!level.containers.empty() || level.closed_block) &&
        is_line_comment_any_column(text)) {
      level.paragraph_open = false;
      level.comment_closed = false;
      level.colon_paragraph = false;
      levels_.resize(depth + 1);
      return;
    }
  }
  // After "> a", the line "b" reaches only depth 0 while level 1 has an open paragraph. Returning
  // before the resize keeps level 1 as the innermost level, still open.
  if (depth < deepest_kept && deepest_kept < levels_.size()) {
    const NestedLevel& deep = levels_[deepest_kept];
    if (deep.paragraph_open && !deep.fence && !is_blank_line(text)) {
      bool interrupts = interrupts_paragraph_with_rest(text, {});
      if (!interrupts) {
        if (std::optional<FenceOpen> open = detect_fence_open(trim_ascii_start(text))) {
          interrupts =
              closer_ahead(lines, count, index, depth,
                           CloserTest{CloserTest::Kind::kCodeFence, open->fence, open->run})
                  .has_value();
        }
      }
      if (!interrupts) return;  // a lazy line of the deeper paragraph
    }
  }
  levels_.resize(depth + 1);
  NestedLevel& level = levels_[depth];
  // Saved before the reset because the colon-run test further down asks what the earlier line
  // left.
  const bool comment_closed_before = level.comment_closed;
  level.in_fence = false;
  level.closed_block = false;
  level.comment_closed = false;

  const std::size_t indent = indentation_width(text);
  const bool blank = is_blank_line(text);
  std::string_view body = trim_ascii_start(text);

  // Items of this level: a line that does not reach an item's content column leaves it.
  if (!blank) {
    // Several items can end at once: with content columns 2 and 4, indentation 2 drops the inner
    // item and indentation 1 drops both.
    while (!level.items.empty() && indent < level.items.back().content_column) {
      level.text_item_columns.erase(level.items.back().content_column);
      level.items.pop_back();
    }
  } else {
    // A blank line ends the paragraph that a marker line's text began.
    level.text_item_columns.clear();
  }
  if (std::optional<std::string_view> item = marker_text(body)) {
    const std::optional<std::size_t> column = marker_content_col_at(text, indent);
    if (!column) panic("matched list marker");
    level.items.push_back(NestedLevel::Item{indent, *column, true});
    // An empty item has no text that a later line could belong to, so its column is not recorded.
    if (!item->empty()) level.text_item_columns.insert(*column);
    // Past the marker, the tests below see the item's content, so "- ~~~" can open a fence inside
    // the item.
    body = innermost_marker_content(body);
  } else if (std::optional<FootnoteDefLine> def = parse_footnote_def_line(body)) {
    level.items.push_back(NestedLevel::Item{indent, indent + 2, false});
  }
  const bool in_item = !level.items.empty();

  // Colon-fenced blocks.
  std::optional<std::size_t> container_run;
  if (std::optional<ContainerOpen> open = detect_container_open(body)) {
    const std::string_view trimmed = trim_ascii_end(body);
    const bool bare = !trimmed.empty() && trimmed.find_first_not_of(':') == std::string_view::npos;
    // Inside a paragraph that began with colon text, a bare colon line closes rather than opens.
    if (!(level.colon_paragraph && bare)) container_run = open->run;
  }
  const auto [verse_open, verse_run] = detect_line_block_open(body);
  const auto [hard_open, hard_run] = detect_hardbreaks_block_open(body);
  const auto [quote_open, quote_run] = detect_quote_block_open(body);
  if (container_run || verse_open || hard_open || quote_open) {
    if (verse_open) {
      const std::size_t column = in_item ? level.items.back().content_column : indent;
      level.verse = NestedLevel::Verse{verse_run, column, indent};
    } else {
      const std::size_t run = container_run ? *container_run : hard_open ? hard_run : quote_run;
      level.containers.push_back(NestedLevel::Container{run, indent, indent});
    }
    // Inside an item the opener leaves the verdict undecided; outside one, closed_block turns it
    // into ends.
    level.closed_block = !in_item;
    level.paragraph_open = false;
    return;
  }

  // Blocks that take no lazy line.
  const bool item_text_open =
      in_item && level.text_item_columns.contains(level.items.back().content_column);
  // After "- a", the line "  # b" is still the item's paragraph, because column 2 is recorded as
  // having text, and the heading test is skipped. A blank line clears that record.
  if ((in_item || indent == 0) && !item_text_open) {
    const bool closed = is_table_start(body) || detect_heading(body).has_value() ||
                        detect_thematic_break(body) || detect_prepass_def_term(body).has_value() ||
                        (body.starts_with('{') && parse_standalone_attrs(body).has_value()) ||
                        parse_link_def_line(body).has_value() ||
                        (in_item && is_line_comment_any_column(body));
    if (closed) {
      level.closed_block = true;
      level.paragraph_open = false;
      return;
    }
  }

  if (std::optional<FenceOpen> open = detect_fence_open(body)) {
    bool opens = true;
    // Only a fence that would interrupt an open paragraph has to prove a closer. Without one it
    // falls through and can be read as text.
    if (level.paragraph_open) {
      opens = indexed_code_closes(lines, count, index, depth, indent, false, 0, open->run,
                                  open->fence, code_indexes_);
    }
    if (opens) {
      const ReplayFence fence{open->fence, open->run};
      if (in_item) {
        level.item_fence = NestedLevel::ItemFence{fence, level.items.back().content_column, indent};
      } else {
        level.fence = fence;
      }
      level.fence_ordinal = ++fences_opened_;
      level.in_fence = true;
      level.paragraph_open = false;
      return;
    }
  }

  if (std::optional<CommentFenceLine> open = detect_comment_fence_line(body)) {
    bool opened = false;
    if (!in_item) {
      if (closer_ahead(lines, count, index, depth,
                       CloserTest{CloserTest::Kind::kLevelComment, 0, open->run})) {
        level.comment = open->run;
        opened = true;
      }
    } else {
      const std::size_t column = level.items.back().content_column;
      // The chunk is searched first; the cursor's lines come second and can hold a closer not
      // collected yet.
      if (closer_ahead(lines, count, index, depth,
                       CloserTest{CloserTest::Kind::kItemComment, 0, open->run})) {
        level.item_comment = NestedLevel::ItemComment{open->run, column, false};
        opened = true;
      } else if (future_quoted_comment_closes(caches, position, depth + 1, column, open->run)
                     .first) {
        level.item_comment = NestedLevel::ItemComment{open->run, column, true};
        opened = true;
      }
    }
    if (opened) {
      comment_openers_.insert(index);
      level.paragraph_open = false;
      return;
    }
  }

  if (exact_colon_fence_len(body)) {
    // Inside a container a bare colon run that gets this far leaves a paragraph open, so a lazy
    // line may follow.
    if (!level.containers.empty()) {
      level.paragraph_open = true;
      return;
    }
    // Directly after a closed comment, with no paragraph open, a colon run shuts the level instead
    // of starting text.
    if (comment_closed_before && !level.paragraph_open && !level.colon_paragraph) {
      level.closed_block = true;
      return;
    }
  }

  // Paragraph text.
  const bool was_open = level.paragraph_open;
  level.paragraph_open = ParaOpen(text, false).resolve().open;
  // Decided by the paragraph's first line only; it later tells whether a bare colon run closes or
  // opens.
  if (!was_open) level.colon_paragraph = is_invalid_colon_fence_opener_text(body);
}

// Only the last entry matters, so a new entry overwrites what the earlier ones set. A line that
// starts no entry leaves kind alone: ":: a" followed by "b" still ends with a term.
void QuotedEntryScan::advance(std::span<const std::string_view> lines, std::size_t count) {
  count = std::min(count, lines.size());
  for (; position < count; ++position) {
    std::string_view text = trim_ascii(lines[position]);
    while (strip_quote_prefix(text)) {
    }
    const auto [column, inner] = innermost_marker_tail(text);
    if (column > 0) {
      item_column = column;
    } else {
      item_column.reset();
    }
    const std::string_view content = column > 0 ? innermost_marker_content(text) : text;
    if (content.starts_with(":: ") && !is_blank_line(content.substr(3))) {
      kind = kTerm;
      opener = false;
    } else if (content.empty()) {
      if (item_block_opener_with_invisible_arms(content, true)) kind = kOther;
    } else if (content.size() >= 2 && content[0] == ':' && content[1] == ' ' &&
               !is_blank_line(content.substr(1))) {
      kind = kDescription;
      opener = false;
    } else if (item_block_opener_with_invisible_arms(content, true)) {
      kind = kOther;
      // Block openers outside this list still give kOther, but with opener false.
      opener = detect_heading(content).has_value() || detect_thematic_break(content) ||
               detect_fence_open(content).has_value() ||
               detect_comment_fence_line(content).has_value() || is_table_start(content);
    }
  }
}

}  // namespace tovel::parse
