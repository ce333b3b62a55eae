/*
 * Gathers consecutive lines into one paragraph and tells collectors whether a line ends an open
 * paragraph or could begin one. `parse_paragraph` asks `interrupts_paragraph` about each further
 * non-blank line, trims and joins the lines it keeps, and hands them to `paragraph_line_inlines`,
 * which picks the inline parse. Both interruption tests stop at the first block detector that
 * matches; one consults the cursor's flags and closer indexes, the other scans the lines it was
 * given. `line_starts_paragraph` judges a line by itself, without looking at what follows.
 */
#include "parse/block/paragraph.h"

#include <string>
#include <vector>

#include "parse/block/code_fence.h"
#include "parse/block/colon_fence.h"
#include "parse/block/comments.h"
#include "parse/block/definition_lines.h"
#include "parse/block/definition_list_lines.h"
#include "parse/block/fence_closers.h"
#include "parse/block/heading.h"
#include "parse/block/list_marker.h"
#include "parse/block/standalone_attrs.h"
#include "parse/block/table_rows.h"
#include "parse/inline/inline.h"
#include "parse/scan/lines.h"
#include "parse/scan/slots.h"

namespace tovel::parse {

namespace {

bool is_comment_line(std::string_view line) { return trim_ascii_start(line).starts_with("%%"); }

// ">" alone or followed by a space opens a blockquote.
bool opens_blockquote(std::string_view line) { return line == ">" || line.starts_with("> "); }

}  // namespace

// The first line is taken without the interruption test, so a call on a non-blank line moves `pos`
// by at least one even when that line looks like a block opener.
ast::BlockNode parse_paragraph(LineCursor& cursor, const Options& options) {
  const std::size_t start = cursor.pos;
  const std::string_view first = cursor.lines.at(start);
  // Read from the raw line, because the trimmed slices in `taken` no longer show indentation.
  const bool starts_unindented = first.empty() || !starts_with_blank(first);

  std::vector<std::string_view> taken;
  // After a line that only looks like a colon-fence opener, a bare colon line is read as the
  // text it was meant to close rather than as a new container.
  bool after_invalid_opener = false;
  while (!cursor.at_end()) {
    const std::string_view line = cursor.lines.at(cursor.pos);
    if (is_blank_line(line)) break;
    if (!taken.empty() && interrupts_paragraph(cursor, line)) {
      // A heading or another block opener still ends the paragraph after an invalid opener; just
      // the bare colon line is let through.
      if (!after_invalid_opener || !is_colon_fence_opener_shape(line) ||
          !exact_colon_fence_len(line)) {
        break;
      }
    }
    const std::string_view trimmed = trim_ascii(line);
    taken.push_back(trimmed);
    // Set after the line is taken, so it affects later lines, and it then holds until the
    // paragraph ends.
    after_invalid_opener = after_invalid_opener || is_invalid_colon_fence_opener_text(trimmed);
    ++cursor.pos;
  }

  // Starts at one byte per line to cover the line feeds: lines of 4, 5 and 6 bytes reserve 18, and
  // the joined text uses 17.
  std::size_t length = taken.size();
  // The slices are changed in place so that the joined text and the inline anchors built from
  // `taken` agree.
  for (std::string_view& line : taken) {
    // A lazy line keeps a column of indentation behind its marker, so that the item's body
    // does not read it as a block opener; in the paragraph it is trimmed like any other line.
    if (line.starts_with(LAZY_LINE_MARKER)) line = trim_ascii_start(strip_lazy_marker(line));
    length += line.size();
  }
  std::string text;
  text.reserve(length);
  for (std::size_t k = 0; k < taken.size(); ++k) {
    if (k > 0) text.push_back('\n');
    text.append(taken[k]);
  }

  ast::Paragraph paragraph;
  paragraph.starts_unindented = starts_unindented;
  paragraph.children = paragraph_line_inlines(cursor, start, taken, text, options);
  paragraph.pos = span_of(cursor, start, cursor.pos, options.positions);
  return ast::BlockNode(std::move(paragraph));
}

ast::InlineList shape_only_inlines(std::string_view text) {
  ast::InlineList inlines;
  if (text.empty()) return inlines;
  ast::Text node;
  node.value = std::string(text);
  inlines.emplace_back(std::move(node));
  return inlines;
}

bool interrupts_paragraph(const LineCursor& cursor, std::string_view line) {
  if (is_comment_line(line)) return true;
  if (cursor.document_level && detect_abbreviation_def(line)) return true;
  if (cursor.attrs_interrupt && !starts_with_blank(line)) {
    if (parse_standalone_attrs(line)) return true;
    // The look-ahead for a block of several lines reads from the cursor's position, so it runs
    // only when `line` has the same text as the line there.
    if (!cursor.at_end() && cursor.lines.at(cursor.pos) == line &&
        standalone_attrs_block_len_at(cursor, cursor.pos).value_or(0) > 0) {
      return true;
    }
  }
  // Without this flag a line such as "- b" does not end the paragraph by its marker.
  if (cursor.list_markers_interrupt && !starts_with_blank(line) && is_list_marker(line)) {
    return true;
  }
  if (heading_content_starts(line)) return true;
  if (detect_thematic_break(line)) return true;
  if (opens_blockquote(line)) return true;
  if (is_definition_list_start(line)) return true;
  if (!starts_with_blank(line) && is_table_start(line)) return true;
  if (std::optional<FenceOpen> open = detect_fence_open(line)) {
    // A fence opener interrupts only when its closer follows at the opener line's own
    // indentation before the text leaves it; the indexes answer without scanning ahead.
    if (has_code_closer_after(cursor, cursor.pos, open->fence, open->run)) {
      // Built on first need and kept in the cursor, so later fence openers reuse it.
      if (!cursor.aligned_closer_index) cursor.aligned_closer_index.emplace(*cursor.lines);
      if (cursor.aligned_closer_index->closer_within(cursor.pos, open->fence, open->run)) {
        return true;
      }
    }
  }
  // Unlike a code fence, a colon fence opener interrupts without a look for its closer.
  return is_colon_fence_opener_shape(line);
}

// With no cursor flags to read, this form has no test for abbreviation definitions or list
// markers, and unindented attributes count unconditionally.
bool interrupts_paragraph_with_rest(std::string_view line, std::span<const std::string_view> rest) {
  if (is_comment_line(line)) return true;
  if (line.starts_with('{') &&
      (parse_standalone_attrs(line) || standalone_attrs_block_len_with_rest(line, rest))) {
    return true;
  }
  if (heading_content_starts(line)) return true;
  if (detect_thematic_break(line)) return true;
  if (opens_blockquote(line)) return true;
  // ":: term" interrupts, while ":: " with nothing after it does not.
  if (line.starts_with(":: ") && !is_blank_line(line.substr(3))) return true;
  if (!starts_with_blank(line) && is_table_start(line)) return true;
  if (std::optional<FenceOpen> open = detect_fence_open(line)) {
    // With an empty `rest`, as `ParaOpen::resolve` passes, no closer is found and the code fence
    // opener does not interrupt here.
    for (std::string_view next : rest) {
      if (is_fence_close(next, open->run, open->fence)) return true;
    }
  }
  if (starts_with_blank(line)) return false;
  return detect_container_open(line) || detect_line_block_open(line).first ||
         detect_hardbreaks_block_open(line).first || detect_quote_block_open(line).first;
}

bool line_starts_paragraph(std::string_view line) {
  if (is_blank_line(line)) return false;
  // An indented line is refused only as a list item, so "  > q" starts a paragraph.
  if (starts_with_blank(line)) {
    return !(detect_task(line) || detect_ordered_full(line) || detect_unordered(line));
  }
  // A fence opener is refused even if no closer follows, which is stricter than the interruption
  // tests.
  if (heading_content_starts(line) || detect_thematic_break(line) || line.starts_with('>') ||
      detect_fence_open(line) || is_colon_fence_opener_shape(line) ||
      detect_comment_fence_line(line) || is_table_start(line) || is_definition_list_start(line) ||
      detect_list_marker_full(line) || parse_standalone_attrs(line)) {
    return false;
  }
  return !is_comment_line(line);
}

ast::InlineList paragraph_line_inlines(const LineCursor& cursor, std::size_t start,
                                       std::span<const std::string_view> taken,
                                       std::string_view text, const Options& options) {
  if (SHAPE_ONLY) return shape_only_inlines(text);
  if (!options.positions) return parse_inline_context_with_pairs(text, options, {}, nullptr, 0);
  InlineAnchor anchor;
  anchor.lines.reserve(taken.size());
  for (std::size_t k = 0; k < taken.size(); ++k) {
    // Entry k must come from cursor line `start + k`; `parse_paragraph` ensures this by pushing
    // one slice for each line it passes.
    anchor.lines.push_back(inline_anchor_for_line(cursor, start + k, taken[k]));
  }
  return parse_inline_with_anchor(text, options, anchor);
}

}  // namespace tovel::parse
