/*
 * Splits a body into lines, finds where its fences and colon groups end, and cuts leading columns
 * off lines so that a nested body can be read from column 0. BodyLines holds the lines as views;
 * the extent functions scan a span of them and return a line index, while the rebasing pass walks
 * a range and hands each cut to reslice_line, which changes the text and its source column
 * together. Both colon scans go through the lines once, in order, with a stack of open groups
 * whose innermost entry decides what a colon line does.
 */
#include "parse/block/body_code_columns.h"

#include <algorithm>

#include "parse/block/code_fence.h"
#include "parse/block/colon_fence.h"
#include "parse/block/comments.h"
#include "parse/block/list_marker.h"
#include "parse/scan/lines.h"

namespace tovel::parse {

namespace {

// A content made of ":" only, at least 3 of them, trailing blanks aside: its length.
std::optional<std::size_t> colon_only_run(std::string_view content) {
  // Both ends are trimmed, so "::::" with blanks around it gives 4, while "::" is too short and
  // "::: note" holds other characters.
  const std::string_view t = trim_ascii(content);
  if (t.size() < 3 || t.find_first_not_of(':') != std::string_view::npos) return std::nullopt;
  return t.size();
}

// The colon opener of a container, line block, hard-break block or quote block: (run, the
// opener is a line block or a quote block).
std::optional<std::pair<std::size_t, bool>> colon_group_opener(std::string_view content) {
  // The first detector that accepts the content decides, so the order matters wherever two would
  // accept the same line.
  if (std::optional<ContainerOpen> open = detect_container_open(content)) {
    return std::pair{open->run, false};
  }
  if (auto [ok, run] = detect_line_block_open(content); ok) return std::pair{run, true};
  if (auto [ok, run] = detect_hardbreaks_block_open(content); ok) return std::pair{run, false};
  if (auto [ok, run] = detect_quote_block_open(content); ok) return std::pair{run, true};
  return std::nullopt;
}

// The item text of a list-item line, the markers tried as task, ordered, bullet.
std::optional<std::string_view> item_text(std::string_view line) {
  if (std::optional<TaskMarker> m = detect_task(line)) return m->content;
  if (std::optional<OrderedMarker> m = detect_ordered_full(line)) return m->content;
  if (std::optional<UnorderedMarker> m = detect_unordered(line)) return m->content;
  return std::nullopt;
}

}  // namespace

BodyLines::BodyLines(std::string_view text) {
  std::size_t start = 0;
  // Text "a", line feed, "b", line feed leaves start at 4, the text's size, so the loop ends with
  // two lines; empty text gives none.
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines_.push_back(text.substr(start));
      return;
    }
    lines_.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

void BodyLines::replace(std::size_t i, std::string text) {
  owned_.push_back(std::move(text));
  // The view must come from the stored string, since a view of the parameter would dangle after
  // the return. Text from an earlier replacement of the same line stays in the list too.
  lines_[i] = owned_.back();
}

std::string BodyLines::join() const {
  std::size_t length = 0;
  // Counts one line feed more than is written, so the reserve covers the whole text. A body split
  // from text with a final line feed comes back without it.
  for (std::string_view line : lines_) length += line.size() + 1;
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(lines_[i]);
  }
  return out;
}

void reslice_line(BodyLines& lines, LineColumns* columns, std::size_t i, std::size_t n) {
  if (n == 0) return;
  SlicedColumns cut = slice_columns_mapped(lines[i], n, true);
  // Nothing was cut, so the line keeps its borrowed text and no copy is stored.
  if (cut.chars_removed == 0 && cut.padding_added == 0) return;
  if (columns != nullptr && i < columns->size() && (*columns)[i]) {
    // The padding spaces of a tab cut in two stand for no source character, so they take
    // back what the cut moved; a column never moves before the line's start.
    std::uint64_t& column = *(*columns)[i];
    // Signed, because a split tab can add more spaces than characters were removed. Cutting 2
    // columns off a leading tab removes 1 character and adds 2 spaces, so moved is -1: a recorded
    // column 5 becomes 4, and 0 stays 0.
    const std::int64_t moved =
        static_cast<std::int64_t>(cut.chars_removed) - static_cast<std::int64_t>(cut.padding_added);
    if (moved >= 0) {
      column += static_cast<std::uint64_t>(moved);
    } else {
      column -= std::min(column, static_cast<std::uint64_t>(-moved));
    }
  }
  lines.replace(i, std::move(cut.text));
}

std::size_t body_indent(std::string_view line) noexcept { return indentation_width(line); }

std::string_view body_content(std::string_view line) noexcept { return trim_ascii_start(line); }

bool is_bare_colon_line(std::string_view line) noexcept {
  const std::string_view t = trim_ascii_end(body_content(line));
  return !t.empty() && t.find_first_not_of(':') == std::string_view::npos;
}

bool is_run_closer(std::string_view content, char fence, std::size_t min_run) noexcept {
  std::size_t run = 0;
  while (run < content.size() && content[run] == fence) ++run;
  // A longer run closes as well: with min_run 3, four fence characters pass and two fail. The test
  // for run > 0 keeps blank content from closing a fence when min_run is 0.
  return run >= min_run && run > 0 && is_blank_line(content.substr(run));
}

BodyCodeColumns::BodyCodeColumns(std::span<const std::string_view> lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = strip_lazy_marker(lines[i]);
    if (line.empty()) continue;
    const std::string_view content = body_content(line);
    if (content.empty() || (content[0] != '`' && content[0] != '~')) continue;
    const char fence = content[0];
    std::size_t run = 0;
    while (run < content.size() && content[run] == fence) ++run;
    // Text after the run rules a line out as a closer, so only bare lines are indexed. They are
    // pushed in line order, which the binary search in closes_after relies on.
    if (!is_blank_line(content.substr(run))) continue;
    map_[key(body_indent(line), fence)].push_back(Entry{i, run});
  }
  for (auto& [k, entries] : map_) {
    // Going from back to front gives each entry the maximum of itself and those after it: runs 3,
    // 5, 4 become 5, 5, 4. One entry can then answer for all later lines.
    for (std::size_t j = entries.size(); j-- > 1;) {
      entries[j - 1].run = std::max(entries[j - 1].run, entries[j].run);
    }
  }
}

bool BodyCodeColumns::closes_after(std::size_t after, std::size_t column, std::size_t min_run,
                                   char fence) const {
  if (map_.empty()) return false;
  const auto found = map_.find(key(column, fence));
  if (found == map_.end()) return false;
  const std::vector<Entry>& entries = found->second;
  // Picks the first entry strictly after the given line, so an opener that is itself a bare fence
  // line is not taken for its own closer.
  const auto next = std::partition_point(entries.begin(), entries.end(),
                                         [after](const Entry& e) { return e.line <= after; });
  return next != entries.end() && next->run >= min_run;
}

// At most one of fence and verse is set at a time, as each is opened only while neither is. An
// unclosed fence flags every line after its opener.
std::vector<bool> fences_open_before(std::span<const std::string_view> lines) {
  std::vector<bool> flags(lines.size(), false);
  struct Fence {
    char fence;
    std::size_t run;
    std::size_t column;
  };
  struct Verse {
    std::size_t column;
    std::size_t run;
  };
  std::optional<Fence> fence;
  std::optional<Verse> verse;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t indent = body_indent(line);
    const std::string_view content = body_content(line);
    if (verse) {
      // Fence characters in these lines open nothing. Only a run of exactly the opening length at
      // exactly the verse's column closes it; a longer run is passed over.
      if (is_blank_line(line) || indent >= verse->column) {
        if (indent == verse->column && exact_colon_fence_len(content) == verse->run) {
          verse.reset();
        }
        continue;
      }
      // A less indented line ends the verse without a closer and is still read below, so it may
      // open a fence or a new verse itself.
      verse.reset();
    }
    if (!fence) {
      if (auto [ok, run] = detect_line_block_open(content); ok) {
        verse = Verse{indent, run};
      } else if (std::optional<std::string_view> text = item_text(line);
                 text && detect_line_block_open(*text).first &&
                 marker_content_col_at(line, indent)) {
        // The verse is measured from the item's content column, not its marker: with content at 2,
        // a line indented by 1 ends it.
        verse = Verse{*marker_content_col_at(line, indent), detect_line_block_open(*text).second};
      } else if (std::optional<FenceOpen> open = detect_fence_open(content)) {
        fence = Fence{open->fence, open->run, indent};
      }
      continue;
    }
    // Set before the closer is tested, so that the closing line is flagged too. Unlike a verse, a
    // fence does not end at a less indented line.
    flags[i] = true;
    if (indent == fence->column && is_run_closer(content, fence->fence, fence->run)) fence.reset();
  }
  return flags;
}

std::size_t rebased_code_fence_end(std::span<const std::string_view> lines, std::size_t start,
                                   std::size_t column, std::size_t min_run, char fence) {
  if (lines.empty() || start + 1 >= lines.size()) return start;
  for (std::size_t i = start + 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (is_blank_line(line)) continue;
    const std::size_t indent = body_indent(line);
    // With column 4, a bare fence line indented by 2 is passed over as content, while one at 0 or
    // 4 can close the fence.
    if (indent != column && indent != 0) continue;
    if (is_run_closer(body_content(line), fence, min_run)) return i;
  }
  return lines.size() - 1;
}

std::size_t rebased_colon_group_end(std::span<const std::string_view> lines, std::size_t start,
                                    std::size_t column, std::size_t run) {
  if (lines.empty() || start + 1 >= lines.size()) return start;
  // Innermost run last. Starting from 3, bare lines of 4, 4 and 3 colons give 3 4, then 3, then an
  // empty stack, and the line that empties it is the result.
  std::vector<std::size_t> runs{run};
  for (std::size_t i = start + 1; i < lines.size(); ++i) {
    const std::string_view line = strip_lazy_marker(lines[i]);
    if (is_blank_line(line)) continue;
    const std::size_t indent = body_indent(line);
    if (indent != 0 && indent != column) continue;
    const std::string_view content = trim_ascii(line);
    if (std::optional<std::size_t> colons = colon_only_run(content)) {
      // Only the innermost run can be closed. With 3 and 4 open, a line of 3 colons opens a third
      // group and does not close the outer one.
      if (!runs.empty() && *colons == runs.back()) {
        runs.pop_back();
        if (runs.empty()) return i;
      } else {
        // A bare run of a new length opens an anonymous group.
        runs.push_back(*colons);
      }
      continue;
    }
    if (std::optional<ContainerOpen> open = detect_container_open(content)) {
      if (runs.size() < kMaxColonRuns) runs.push_back(open->run);
    }
  }
  return lines.size() - 1;
}

// The tests run in a fixed order: open fence, open comment, blank line, new comment or fence, list
// item, group closer, group opener. An open fence or comment hides the later tests, so colons
// inside it leave the group stack alone.
void rebase_named_colon_extent(BodyLines& lines, LineColumns* columns, std::size_t start,
                               std::size_t end, std::size_t column, std::size_t run) {
  struct Group {
    std::size_t run;
    std::size_t column;
    std::size_t outer_column;
    bool verse_or_quote;
    bool fence_indented;
  };
  struct Fence {
    char fence = 0;
    std::size_t run = 0;
    std::size_t column = 0;
    bool relative = false;
  };
  if (start >= lines.size()) return;
  end = std::min(end, lines.size() - 1);
  std::vector<Group> groups{Group{run, column, 0, false, false}};
  Fence fence;
  bool fence_open = false;
  std::optional<std::size_t> comment;
  std::vector<std::size_t> items;

  // Lines of a group lose its column; blank and less indented lines stay as they are.
  const auto reslice = [&](std::size_t i, std::size_t x) {
    const std::string_view line = lines[i];
    if (!is_blank_line(line) && body_indent(line) >= x) reslice_line(lines, columns, i, x);
  };
  reslice(start, column);
  for (std::size_t i = start + 1; i <= end; ++i) {
    const std::string_view line = lines[i];
    const std::size_t indent = body_indent(line);
    const std::string_view content = body_content(line);
    const bool blank = is_blank_line(line);
    Group& top = groups.back();
    // A copy, because pushing a group below may reallocate the vector and leave top dangling; top
    // must not be read after that push.
    const std::size_t k = top.column;

    if (fence_open) {
      // These fences keep their offset within the group: with the group at 2 and the fence at 4,
      // its lines lose 2. The closer may be indented further than the opener.
      if (fence.relative || top.verse_or_quote) {
        const bool closes =
            !blank && indent >= fence.column && is_run_closer(content, fence.fence, fence.run);
        reslice(i, k);
        if (closes) fence_open = false;
        continue;
      }
      if (blank || indent >= fence.column) {
        const bool closes =
            !blank && indent == fence.column && is_run_closer(content, fence.fence, fence.run);
        reslice(i, fence.column);
        if (closes) fence_open = false;
        continue;
      }
      // A less indented line ends the fence and is read as any other line.
      fence_open = false;
    }
    if (comment) {
      const std::string_view t = trim_ascii(line);
      // Only a line of exactly the opening number of "%" ends the comment, at whatever
      // indentation.
      if (t.size() == *comment && t.find_first_not_of('%') == std::string_view::npos) {
        comment.reset();
      }
      reslice(i, k);
      continue;
    }
    if (blank) {
      top.fence_indented = false;
      continue;
    }
    // List items of the group: a line lies in an item when it reaches the item's content
    // column; less indented lines leave the items they do not reach.
    while (!items.empty() && items.back() > indent) items.pop_back();
    // Read before this line's own marker is pushed, so the marker line of an outermost item does
    // not count as inside an item.
    const bool in_item = !items.empty();
    if (std::optional<std::size_t> col = marker_content_col_at(line, indent)) {
      items.push_back(*col);
    }
    if (std::optional<CommentFenceLine> open = detect_comment_fence_line(content)) {
      comment = open->run;
      reslice(i, k);
      continue;
    }
    if (std::optional<FenceOpen> open = detect_fence_open(content)) {
      if (indent >= k || in_item || top.verse_or_quote) {
        const bool relative = indent > k && !in_item && !top.verse_or_quote;
        fence = Fence{open->fence, open->run, indent, relative};
        fence_open = true;
        if (relative) top.fence_indented = true;
      }
      reslice(i, k);
      continue;
    }
    // Inside an item, colon lines neither open nor close a group; they only lose the group's
    // column.
    if (in_item) {
      reslice(i, k);
      continue;
    }
    // A container at 4 inside a group at 2 may be closed at 4 or at 2, but a line block or quote
    // block only at its own column.
    if (std::optional<std::size_t> colons = exact_colon_fence_len(content);
        colons && *colons == top.run &&
        (indent == k || (!top.verse_or_quote && indent == top.outer_column))) {
      // The closing line moves to column 0 with its own indentation cut.
      reslice(i, indent);
      // The outermost group is never popped, so groups.back() stays valid for lines after its
      // closer.
      if (groups.size() > 1) groups.pop_back();
      continue;
    }
    if (indent >= k) {
      if (std::optional<std::pair<std::size_t, bool>> opener = colon_group_opener(content)) {
        // Past the limit the opener line is still cut by its own indentation, but the lines after
        // it follow the innermost recorded group.
        if (groups.size() < kMaxColonRuns) {
          groups.push_back(Group{opener->first, indent, k, opener->second, false});
        }
        reslice(i, indent);
        continue;
      }
    }
    reslice(i, k);
  }
}

std::optional<std::size_t> definition_body_content_col(std::string_view line) noexcept {
  const std::size_t indent = body_indent(line);
  const std::string_view content = body_content(line);
  if (content.size() < 2 || content[0] != ':' || content[1] != ' ') return std::nullopt;
  // Counting starts at the space after the colon. Two spaces, a colon, three spaces and text give
  // 2 + 1 + 3 = 6.
  std::size_t spaces = 0;
  while (1 + spaces < content.size() && content[1 + spaces] == ' ') ++spaces;
  if (is_blank_line(content.substr(1 + spaces))) return std::nullopt;
  return indent + 1 + spaces;
}

}  // namespace tovel::parse
