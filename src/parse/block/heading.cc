/*
 * Recognises hash headings and thematic breaks from the run of marks that starts a line, and
 * builds the heading node. The detectors only read the line, and the text they return is a view
 * into it. parse_heading_block trusts the level and text it is given and consumes one cursor line.
 */
#include "parse/block/heading.h"

#include "parse/inline/inline.h"
#include "parse/scan/lines.h"

namespace tovel::parse {

std::optional<HeadingLine> detect_heading(std::string_view line) noexcept {
  std::size_t run = 0;
  while (run < line.size() && line[run] == '#') ++run;
  // A run that fills the line stops here before line[run] is read. "###### x" passes with run 6;
  // seven hashes fail.
  if (run < 1 || run > 6 || run >= line.size() || line[run] != ' ') return std::nullopt;
  std::size_t i = run;
  while (i < line.size() && line[i] == ' ') ++i;
  const std::string_view text = line.substr(i);
  if (is_blank_line(text)) return std::nullopt;
  return HeadingLine{static_cast<std::uint8_t>(run), text};
}

bool heading_content_starts(std::string_view line) noexcept {
  return detect_heading(line).has_value();
}

bool detect_thematic_break(std::string_view line) noexcept {
  if (line.empty()) return false;
  const char mark = line.front();
  if (mark != '*' && mark != '-' && mark != '_') return false;
  std::size_t run = 0;
  while (run < line.size() && line[run] == mark) ++run;
  return run >= 3 && is_blank_line(line.substr(run));
}

ast::BlockNode parse_heading_block(LineCursor& cursor, std::uint8_t level, std::string_view text,
                                   const Options& options) {
  const std::size_t line = cursor.pos;
  ++cursor.pos;
  ast::Heading heading;
  heading.level = level;
  heading.pos = span_of(cursor, line, line + 1, options.positions);
  const std::string_view content = trim_ascii_end(text);
  if (options.positions) {
    // The anchor is taken for the text as it lies in the line, before trimming.
    InlineAnchor anchor;
    // stripped_col matches the text against the line's end; trimming the end does not move the
    // start, so the column holds for content too.
    anchor.lines.push_back(inline_anchor_for_line(cursor, line, text));
    heading.children = parse_inline_with_anchor(content, options, anchor);
  } else {
    heading.children = parse_inline_context_with_pairs(content, options, {}, 0);
  }
  return ast::BlockNode(std::move(heading));
}

}  // namespace tovel::parse
