#include "parse/block/list_lazy.h"

#include <algorithm>
#include <optional>
#include <string>

#include "parse/block/code_fence.h"
#include "parse/block/colon_fence.h"
#include "parse/block/list_body.h"
#include "parse/block/list_continuation.h"
#include "parse/block/list_marker.h"
#include "parse/block/list_probes.h"
#include "parse/block/paragraph.h"
#include "parse/scan/lines.h"

namespace tovel::parse {

namespace {

// Appends one line with its origin, the column its text now begins at, and flag 0. The
// target's per-line records are kept one per line (a text without records counts as one line).
void push_line(MappedSource& out, const LineCursor& cursor, std::size_t i, std::string_view text,
               const SlicedColumns& cut) {
  const bool has_lines = !out.text.empty() || !out.line_flags.empty();
  const std::size_t before = has_lines ? std::max<std::size_t>(out.line_flags.size(), 1) : 0;
  if (has_lines) out.text.push_back('\n');
  out.text.append(text);
  out.line_flags.resize(before, 0);
  out.line_flags.push_back(0);
  if (!cursor.line_numbers && !cursor.line_columns) return;
  out.line_origins.resize(before);
  out.line_origins.push_back(cursor.source_line(i));
  std::optional<std::uint64_t> column = cursor.source_col(i);
  // The characters the cut removed move the start right; the spaces it inserted for a tab
  // that straddles the cut stand before the first kept character, so they move it back.
  if (column) *column = *column + cut.chars_removed - cut.padding_added;
  out.line_columns.resize(before);
  out.line_columns.push_back(column);
}

}  // namespace

void collect_trailing_lazy_through_framed(LineCursor& cursor, MappedSource& target,
                                          std::size_t max_indent, std::size_t marker_indent,
                                          bool buffered) {
  MappedSource run;
  MappedSource& out = buffered ? run : target;
  while (!cursor.at_end()) {
    const std::size_t i = cursor.pos;
    const std::string_view line = cursor.lines.at(i);
    if (is_blank_line(line)) break;
    const std::size_t w = indentation_width(line);
    if (w > max_indent) break;
    if (w <= marker_indent && is_list_marker(line)) break;
    if (w == marker_indent && trim_ascii(line) == "+") break;
    if (interrupts_lazy_continuation_as_container(cursor, line)) break;
    std::size_t cut_at = lazy_rebase_column(line);
    bool marked = false;
    if (w > marker_indent && (buffered || cut_at + 1 == w)) {
      cut_at = w;
      marked = true;
    } else if (w == 0 && detect_fence_open(trim_ascii_start(line))) {
      marked = true;  // a flush fence opener in a lazy position must not open a fence
    }
    const SlicedColumns cut = slice_columns_mapped(line, cut_at, true);
    // The recorded column follows the collector's rule: the spaces inserted for a tab that
    // straddles the cut stand before the first kept character, so they are subtracted.
    if (marked) {
      std::string text(LAZY_LINE_MARKER);
      text += cut.text;
      push_line(out, cursor, i, text, cut);
    } else {
      push_line(out, cursor, i, cut.text, cut);
    }
    ++cursor.pos;
  }
  if (buffered && !run.line_flags.empty()) {
    const bool has_lines = !target.text.empty() || !target.line_flags.empty();
    const std::size_t before = has_lines ? std::max<std::size_t>(target.line_flags.size(), 1) : 0;
    if (has_lines) target.text.push_back('\n');
    target.text.append(run.text);
    target.line_flags.resize(before, 0);
    target.line_flags.insert(target.line_flags.end(), run.line_flags.begin(), run.line_flags.end());
    if (!run.line_origins.empty()) {
      target.line_origins.resize(before);
      target.line_origins.insert(target.line_origins.end(), run.line_origins.begin(),
                                 run.line_origins.end());
      target.line_columns.resize(before);
      target.line_columns.insert(target.line_columns.end(), run.line_columns.begin(),
                                 run.line_columns.end());
    }
  }
}

bool collected_body_takes_the_lazy_line(std::string_view body, bool deep, const Options& options) {
  if (const std::optional<std::string_view> line = last_non_blank_line(body)) {
    // A body that ends in a list item is open only through that item's first-line content.
    if (std::optional<ListMarker> marker = detect_list_marker_full(*line)) {
      return body_ends_with_open_paragraph(std::string(marker->content), options);
    }
  }
  return nested_ends_with_open_paragraph(body, {.skip_comments = deep, .deep = deep}, options);
}

}  // namespace tovel::parse
