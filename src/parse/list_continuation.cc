#include "parse/list_continuation.h"

#include <string>
#include <vector>

#include "parse/code_fence.h"
#include "parse/comments.h"
#include "parse/definition_list_lines.h"
#include "parse/heading.h"
#include "parse/lines.h"
#include "parse/list_marker.h"
#include "parse/paragraph.h"
#include "parse/standalone_attrs.h"

namespace tovel::parse {

bool item_block_opener_with_invisible_arms(std::string_view line, bool invisible) {
  if (detect_fence_open(line) || detect_comment_fence_line(line)) return true;
  if (detect_thematic_break(line) || heading_content_starts(line)) return true;
  if (line == ">" || line.starts_with("> ")) return true;
  if (is_definition_list_start(line)) return true;
  if (invisible && parse_standalone_attrs(line)) return true;
  return false;
}

bool continuation_line_opens_sub_block(std::string_view line,
                                       std::span<const std::string_view> following) {
  const std::size_t column = indentation_width(line);
  const std::string text = strip_leading_columns(line, column);
  if (is_list_marker(text) || item_block_opener_with_invisible_arms(text, true) ||
      interrupts_paragraph_with_rest(text, {})) {
    return true;
  }
  if (text.empty() || (!text.starts_with('{') && !detect_fence_open(text))) return false;
  // A possibly wrapped attribute block (a fence opener was answered above): its continuation
  // lines are judged at its column. A wrapped block never spans a blank line and its scan
  // stops at the first line ending with "}", so only the lines up to there are re-based.
  std::vector<std::string> rebased;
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
  std::vector<std::string_view> views(rebased.begin(), rebased.end());
  return interrupts_paragraph_with_rest(text, views);
}

}  // namespace tovel::parse
