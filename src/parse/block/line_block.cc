/*
 * Turns a fenced verse block into a LineBlock node with one paragraph per stanza. The end of the
 * block is found first, then one walk over its lines cuts them at blank lines and gathers text,
 * columns and comments, moving the cursor as it goes. Each stanza is then joined into one string,
 * parsed inline, and given its line breaks and comments. A stanza's per-line lists run in
 * parallel, so one index serves them all while positions are on.
 */
#include "parse/block/line_block.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "base/panic.h"
#include "base/slot_guard.h"
#include "parse/block/block.h"
#include "parse/block/colon_body.h"
#include "parse/block/colon_fence.h"
#include "parse/block/definition_regions.h"
#include "parse/inline/inline.h"
#include "parse/inline/inline_positions.h"
#include "parse/scan/lines.h"
#include "parse/scan/slots.h"

namespace tovel::parse {

namespace {

std::int64_t signed_col(std::uint64_t column) { return static_cast<std::int64_t>(column); }

// Clamps a negative 0-based column before the shift: -2 gives 1, and 4 gives 5.
std::uint64_t one_based(std::int64_t column) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(column, 0)) + 1;
}

// The text of a "%%" comment line: after the marker, one space or tab dropped, trailing
// blanks trimmed.
std::string comment_text(std::string_view stripped) {
  // Relies on the caller's "%%" test for the two characters skipped here. "%%  note " yields "
  // note", since only one blank is dropped after the marker.
  std::string_view rest = stripped.substr(2);
  if (!rest.empty() && is_blank_char(rest.front())) rest.remove_prefix(1);
  return std::string(trim_ascii_end(rest));
}

// Collects the stanzas of lines (opener, end); the cursor follows the walk and ends after the
// closing fence, or at the end of the lines.
std::vector<Stanza> collect_stanzas(LineCursor& cursor, std::size_t opener, std::size_t end,
                                    std::size_t run, std::size_t indent, bool positions) {
  std::vector<Stanza> stanzas;
  Stanza current;
  std::size_t first_line = 0;
  bool open = false;
  // Ends the open stanza at line before, which is not part of it. With no stanza open it does
  // nothing, so a run of blank lines adds no empty stanza.
  auto close_stanza = [&](std::size_t before) {
    if (!open) return;
    current.span = span_of(cursor, first_line, before, positions);
    stanzas.push_back(std::move(current));
    current = Stanza();
    open = false;
  };

  std::size_t j = opener + 1;
  for (; j < cursor.lines.size(); ++j) {
    const std::string_view line = cursor.lines.at(j);
    // Only line end - 1 can close the block, so a matching fence on an earlier line stays verse.
    // The length test covers a block that runs out of lines: its last line is then verse as well.
    // After the break j is the fence's index, which keeps the fence out of the last stanza.
    if (j + 1 == end && exact_colon_fence_len(line) == run) {
      cursor.pos = end;
      break;
    }
    cursor.pos = j + 1;
    if (is_blank_line(line)) {
      close_stanza(j);
      continue;
    }
    if (!open) {
      first_line = j;
      open = true;
    }
    const std::string stripped = strip_leading_columns(line, indent);
    const bool is_comment = stripped.size() >= 2 && stripped.starts_with("%%");
    VerseColumnMap map;
    std::string expanded = expand_line_block_ws(stripped, positions ? &map : nullptr);
    const std::optional<std::uint64_t> column = cursor.source_col(j);
    const std::size_t line_chars = char_count(line);
    if (positions) {
      // Comment lines get entries here too, otherwise the entries of later lines would no longer
      // match their index in lines.
      current.column_maps.push_back(std::move(map));
      current.line_ends.emplace_back(column.has_value(),
                                     column ? signed_col(*column + line_chars) : 0);
      current.line_starts.emplace_back(column.has_value(), column ? signed_col(*column) : 0);
    }
    StanzaLine stanza_line;
    if (const std::optional<std::uint64_t> text_column = stripped_col(column, line, stripped)) {
      stanza_line.text_column = signed_col(*text_column);
    }
    stanza_line.source_line = cursor.source_line(j);
    if (is_comment) {
      ast::Comment comment;
      comment.content = comment_text(stripped);
      if (positions && stanza_line.source_line && column) {
        const std::int64_t c = signed_col(*column);
        ast::Pos pos;
        pos.start_line = *stanza_line.source_line;
        pos.end_line = *stanza_line.source_line;
        // The stripped text is the right end of the line, so its start is counted back from the
        // line's end. With column 4, 10 characters in the line and 8 left after stripping, 4 + 10
        // - 8 = 6 is stored as 7, and the end 14 as 15. The sum is signed so that a longer
        // stripped text cannot wrap it.
        pos.start_column = one_based(c + signed_col(line_chars) - signed_col(char_count(stripped)));
        pos.end_column = one_based(c + signed_col(line_chars));
        comment.pos = std::move(pos);
      }
      // Runs before the line is pushed, while the size still equals this line's index. The line
      // itself is kept with empty text as the comment's place.
      current.comments.emplace_back(current.lines.size(), std::move(comment));
    } else {
      stanza_line.text = std::move(expanded);
    }
    current.lines.push_back(std::move(stanza_line));
  }
  close_stanza(j);
  return stanzas;
}

// The inline parser's view of a verse line's column map: per character its index in the
// stripped line, or none where the character stands for a tab run.
std::vector<std::optional<std::uint64_t>> anchor_column_map(const VerseColumnMap& map,
                                                            std::size_t skip) {
  std::vector<std::optional<std::uint64_t>> out;
  // The inner minimum keeps the subtraction from wrapping when skip is larger than the map; the
  // result is then empty.
  out.reserve(map.size() - std::min(skip, map.size()));
  for (std::size_t k = skip; k < map.size(); ++k) {
    if (map[k].first) {
      out.emplace_back(map[k].second);
    } else {
      out.emplace_back();
    }
  }
  return out;
}

// Consumes the stanza, which must hold at least one line.
ast::Paragraph stanza_paragraph(Stanza stanza, const Options& options) {
  const bool positions = options.positions;
  std::string text;
  InlineAnchor anchor;
  std::size_t length = 0;
  for (const StanzaLine& line : stanza.lines) length += line.text.size() + 1;
  text.reserve(length);
  for (std::size_t k = 0; k < stanza.lines.size(); ++k) {
    const StanzaLine& line = stanza.lines[k];
    const std::string_view kept = strip_lazy_marker(line.text);
    // Text line k is stanza line k, because a comment line still adds its newline: "a", a comment
    // and "b" join as "a", an empty line and "b".
    if (k > 0) text.push_back('\n');
    text.append(kept);
    if (positions) {
      if (line.text_column && line.source_line) {
        anchor.lines.emplace_back(AnchorLine{*line.source_line, *line.text_column});
      } else {
        // An empty entry holds the place of a line without a known position, so later anchors stay
        // with their own lines.
        anchor.lines.emplace_back();
      }
      // The map follows the text: a dropped lazy marker takes its entries along.
      const std::size_t skip = line.text.size() - kept.size();
      anchor.column_maps.emplace_back(k < stanza.column_maps.size()
                                          ? anchor_column_map(stanza.column_maps[k], skip)
                                          : std::vector<std::optional<std::uint64_t>>());
    }
  }

  ast::InlineList inlines;
  {
    // The braces end the guard right after the inline parse, so the flag does not cover the steps
    // that follow.
    SlotGuard<bool> verse(IN_LINE_BLOCK, true);
    inlines = parse_inline_with_anchor(text, options, anchor);
  }
  inlines = harden_verse_breaks(std::move(inlines));
  if (positions) {
    std::vector<std::size_t> comment_lines;
    comment_lines.reserve(stanza.comments.size());
    // The indexes are copied out here because the comments themselves are moved away by the splice
    // below.
    for (const VerseComment& comment : stanza.comments) comment_lines.push_back(comment.first);
    std::size_t counter = 0;
    inlines = place_line_block_breaks_into(std::move(inlines), stanza.lines, stanza.line_ends,
                                           stanza.line_starts, comment_lines, counter);
  }
  inlines = splice_verse_comments(std::move(inlines), std::move(stanza.comments));

  ast::Paragraph paragraph;
  paragraph.children = std::move(inlines);
  // A stanza is opened only by a non-blank line, which is then pushed, so front() has a line to
  // return.
  const StanzaLine& first = stanza.lines.front();
  if (stanza.span) {
    ast::Pos pos = *stanza.span;
    if (positions && first.text_column && first.source_line) {
      // span_of starts after the leading blanks, but blanks beyond the opener's indentation belong
      // to the verse. For "  x" at column 0 under a flush opener, span_of gives 3 and this sets 1.
      pos.start_column = one_based(*first.text_column);
    }
    paragraph.pos = std::move(pos);
  }
  if (options.source_lines && first.source_line) {
    paragraph.attrs.emplace();
    stamp_source_line_attr(*paragraph.attrs, *first.source_line);
  }
  return paragraph;
}

}  // namespace

ast::BlockNode parse_line_block(LineCursor& cursor, const Options& options) {
  if (cursor.at_end()) panic("line block parser called past the end of its lines");
  const std::size_t opener = cursor.pos;
  const std::string_view opener_line = cursor.lines.at(opener);
  const auto [is_open, run] = detect_line_block_open(opener_line);
  if (!is_open) panic("line block parser called on a line that opens no line block");
  const std::size_t indent = indentation_width(opener_line);
  // The index passed must be the flat one, because the other colon index answers differently for
  // indented closers.
  const std::size_t end =
      find_colon_fence_end(cursor.lines, opener, run, true, cursor.flat_colon_code_closer_index,
                           cursor.comment_closer_index);

  ast::LineBlock block;
  // The verse-line prepass only needs to know which source lines the block owns.
  if (definition_regions::verse_recording_active()) {
    if (std::optional<std::uint64_t> line = cursor.source_line(opener)) {
      definition_regions::record_verse_line(*line, definition_regions::VerseLine::kOpener);
    }
    // The range includes the closing fence at end - 1, so it is recorded as inside as well. Lines
    // without a known source line are skipped.
    for (std::size_t i = opener + 1; i < end; ++i) {
      if (std::optional<std::uint64_t> line = cursor.source_line(i)) {
        definition_regions::record_verse_line(*line, definition_regions::VerseLine::kInside);
      }
    }
    cursor.pos = end;
    block.pos = span_of(cursor, opener, end, options.positions);
    return ast::BlockNode(std::move(block));
  }

  // Steps past the opener first, so the cursor has moved on even when the opener is the last line
  // and the walk below has no turn.
  cursor.pos = opener + 1;
  std::vector<Stanza> stanzas =
      collect_stanzas(cursor, opener, end, run, indent, options.positions);
  block.children.reserve(stanzas.size());
  for (Stanza& stanza : stanzas) {
    block.children.emplace_back(stanza_paragraph(std::move(stanza), options));
  }
  block.pos = span_of(cursor, opener, end, options.positions);
  return ast::BlockNode(std::move(block));
}

}  // namespace tovel::parse
