/*
 * Finds how far a run of definition entries reaches, reading forward from its first line without
 * building any blocks. The scan remembers whether a description is still awaited after the latest
 * term, whether one has been seen, and the column where its text began; these decide if the next
 * line belongs. A line that does not belong ends the extent just before it, while an attribute
 * block is included. The result pairs the last line's index with a flag that stays true while the
 * latest term has no description.
 */
#include "parse/block/definition_entry_extent.h"

#include <algorithm>
#include <string>

#include "parse/block/comments.h"
#include "parse/block/definition_list_lines.h"
#include "parse/block/list_continuation.h"
#include "parse/block/list_marker.h"
#include "parse/block/standalone_attrs.h"
#include "parse/scan/attrs.h"
#include "parse/scan/lines.h"

namespace tovel::parse {

namespace {

// A flush description line: ":", one or more spaces, then text; answers its description
// column (1 + the spaces).
std::optional<std::size_t> flush_description_column(std::string_view line) {
  if (line.size() < 2 || line[0] != ':' || line[1] != ' ') return std::nullopt;
  std::size_t spaces = 0;
  while (1 + spaces < line.size() && line[1 + spaces] == ' ') ++spaces;
  if (is_blank_line(line.substr(1 + spaces))) return std::nullopt;
  // For ":  text" there are two spaces and the answer is 3, the column of the "t".
  return 1 + spaces;
}

// A wrapped attribute block that opens on line `h`: the index of its closing line.
std::optional<std::size_t> wrapped_attrs_end(std::span<const std::string_view> lines,
                                             std::size_t h) {
  std::string joined(trim_ascii(lines[h]));
  std::string_view piece = lines[h];
  for (std::size_t j = h + 1; j < lines.size(); ++j) {
    const std::string_view line = strip_lazy_marker(lines[j]);
    if (is_blank_line(line)) return std::nullopt;
    // `piece` is the line before this one: a quoted value left open there may not run on into this
    // line.
    if (!valid_wrapped_attr_continuation(line) || open_quote_at_end(piece)) return std::nullopt;
    joined.push_back(' ');
    joined.append(trim_ascii(line));
    piece = line;
    // The first line ending in "}" settles the matter. "{#a" followed by ".b}" joins to "{#a .b}",
    // and the text between the braces must parse as attributes; if it does not, no later line is
    // tried.
    if (trim_ascii_end(line).ends_with('}')) {
      const std::string_view t = trim_ascii(joined);
      if (t.size() >= 2 && t.front() == '{' && t.back() == '}' &&
          parse_attrs_with(t.substr(1, t.size() - 2), false)) {
        return j;
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> CommentClosersCell::next_after(std::span<const std::string_view> lines,
                                                          std::size_t run, std::size_t after) {
  const CommentClosersByRun& closers = get(lines);
  const auto found = closers.find(run);
  if (found == closers.end()) return std::nullopt;
  const std::vector<std::size_t>& at = found->second;
  // The search is strict, so a closer on line `after` itself does not count: with closers at 2, 5
  // and 9, after 5 comes 9. It relies on ascending indexes.
  const auto next = std::upper_bound(at.begin(), at.end(), after);
  if (next == at.end()) return std::nullopt;
  return *next;
}

EntryExtent definition_entry_extent(std::span<const std::string_view> lines, std::size_t start,
                                    CommentClosersCell& closers) {
  if (start + 1 >= lines.size()) return {start, true};
  // True from a term until a description, a blank line or a flush "%%" line, among others, ends
  // the wait. Captions, attribute blocks and comment fences are looked for only while it holds.
  bool expecting = true;
  bool description_seen = false;
  std::size_t description_column = 0;
  bool ends_on_term = true;

  for (std::size_t h = start + 1; h < lines.size(); ++h) {
    const std::string_view line = lines[h];
    // Read once: a line j levels deep is measured by the extent of each level above it.
    const Indentation indentation = leading_indentation(line);
    if (indentation.bytes == line.size()) {
      std::size_t r = h + 1;
      while (r < lines.size() && is_blank_line(lines[r])) ++r;
      if (r == lines.size()) return {h - 1, ends_on_term};
      const std::string_view next = lines[r];
      // Blank lines belong only if the next text carries on the list. After ":  text" a line
      // indented by 3 does so and one indented by 2 does not; without a description yet,
      // indentation alone is not enough.
      const bool goes_on = (description_seen && indentation_width(next) >= description_column) ||
                           is_definition_list_start(next) ||
                           flush_description_column(next).has_value();
      if (!goes_on) return {h - 1, ends_on_term};
      expecting = false;
      continue;
    }
    const std::size_t indent = indentation.width;
    if (indent == 0) {
      if (expecting && is_caption_line(line)) return {h - 1, ends_on_term};
      if (std::optional<std::size_t> col = flush_description_column(line)) {
        description_column = *col;
        ends_on_term = false;
        expecting = false;
        // A later term does not reset this, so the earlier column keeps measuring indented lines
        // until another description replaces it.
        description_seen = true;
        continue;
      }
      if (is_definition_list_start(line)) {
        ends_on_term = true;
        expecting = true;
        continue;
      }
      if (expecting && line.starts_with('{') && !trim_ascii_end(line).ends_with('}')) {
        if (parse_standalone_attrs(line)) return {h, ends_on_term};
        if (std::optional<std::size_t> end = wrapped_attrs_end(lines, h)) {
          return {*end, ends_on_term};
        }
      }
      // At column 0 no line reaches a description column.
      if (description_seen || item_block_opener_with_invisible_arms(line, true)) {
        return {h - 1, ends_on_term};
      }
      // A list item at column 0 is a list of its own, not text of the term: passed over with
      // the group, the lines below it would be re-based without its content column.
      if (is_list_marker(line)) return {h - 1, ends_on_term};
      if (line.starts_with("%%")) expecting = false;
      continue;
    }
    if (!expecting) {
      if (description_seen && indent >= description_column) continue;
      if (description_seen || item_block_opener_with_invisible_arms(line, true)) {
        return {h - 1, ends_on_term};
      }
      if (line.substr(indentation.bytes).starts_with("%%") || is_list_marker(line)) {
        expecting = false;
      }
      continue;
    }
    const std::string_view content = line.substr(indentation.bytes);
    if (is_list_marker(content)) {
      // Here a new term follows an earlier description, and a marker indented to that
      // description's column still continues the list. Any other indented marker ends the extent
      // while a description is awaited.
      if (description_seen && indent >= description_column) {
        expecting = false;
        continue;
      }
      return {h - 1, ends_on_term};
    }
    if (std::optional<CommentFenceLine> fence = detect_comment_fence_line(content)) {
      if (std::optional<std::size_t> close = closers.next_after(lines, fence->run, h)) h = *close;
      continue;
    }
  }
  return {lines.size() - 1, ends_on_term};
}

}  // namespace tovel::parse
