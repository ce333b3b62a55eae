/*
 * Decides for one fence-like line whether a code fence opens there and which container column its
 * content belongs to. The closer tables answer whether the fence closes below, and the paragraph
 * record of the line above answers whether text is still open. A fence that closes later opens in
 * any case, but may be marked as lying inside a quoted paragraph; one that does not close must not
 * interrupt an open paragraph.
 */
#include "parse/prepass/prepass_fences.h"

#include <algorithm>

#include "base/panic.h"
#include "parse/block/colon_fence.h"
#include "parse/scan/lines.h"
#include "parse/block/list_marker.h"
#include "parse/block/term_scanners.h"

namespace tovel::parse {

FenceOpening prepass_fence_opens(std::span<const std::string_view> lines, std::uint64_t i,
                                 const PrepassFence& fence, const PrepassFenceClosers& closers,
                                 const TermLineOwnership& ownership,
                                 std::span<const ColumnFrame> frames, bool describe) {
  if (i >= lines.size()) panic("fence line index out of range");
  FenceOpening result;
  const auto& runs = closers.runs_for(fence.fence);
  if (i + 1 >= runs.size()) panic("fence closer index out of range");
  // The per-character list is the cheap test and looks at no indentation. The keyed lookups then
  // accept a closer at the container margin or at the fence's own column.
  result.closes_later =
      runs[i + 1] >= fence.run &&
      (closers.closes_after_at(i, fence, 0) || closers.closes_after_at(i, fence, fence.column));

  const std::string_view line = lines[i];
  const StrippedContainerLine stripped = strip_container_prefixes_at(line, frames, describe);
  result.quote_columns = term_quote_columns_for(stripped.prefix, frames);
  const bool above = prepass_paragraph_open_above(lines, i, result.quote_columns, ownership);
  const std::optional<PrepassParagraph> prev = previous_prepass_paragraph(ownership, i);

  bool lazy = false;
  if (result.closes_later && !ownership.fence_hosts.contains(i) && !result.quote_columns.empty() &&
      above) {
    if (const auto s = strip_term_quote_prefixes(line, result.quote_columns);
        s && is_list_marker(trim_ascii_start(*s))) {
      const std::string_view p =
          strip_term_quote_prefixes(lines[i - 1], result.quote_columns).value_or(lines[i - 1]);
      const std::uint64_t w = indentation_width(*s);
      if (!prev || prev->pairs().empty()) {
        lazy = indentation_width(p) <= w;
      } else {
        const auto pairs = prev->pairs();
        // With pairs (0,2) and (4,6), `w` = 2 finds marker 0 and is lazy, `w` = 4 meets a sibling
        // marker and starts an item, and `w` = 6 lies past the innermost content and is not lazy.
        if (w >= pairs.front().first && w < pairs.back().second) {
          std::optional<std::uint64_t> sibling;
          for (const auto& [marker, content] : pairs) {
            if (marker <= w) sibling = marker;
          }
          lazy = sibling != w;
        }
      }
    }
  }
  const bool container_above =
      i > 0 && detect_container_open(trim_ascii_start(lines[i - 1])).has_value();

  if (result.closes_later) {
    result.opens = true;
    if (lazy) {
      result.content_column = 0;
      result.lazy_in_paragraph = true;
      return result;
    }
  } else {
    // Without a closer the fence needs a term hosting it, no open paragraph above, or a container
    // opener directly above.
    result.opens = ownership.fence_hosts.contains(i) || !above || container_above;
  }
  if (frames.empty()) panic("the document frame is never popped");
  const ColumnFrame& inner = frames.back();
  std::uint64_t c = inner.largest_column_at_most(indentation_width(stripped.content)).value_or(0);
  // Anything but blanks and `>` in the prefix means a list marker or the like was stripped, so the
  // content belongs at least to the innermost column.
  if (stripped.prefix.find_first_not_of(" \t>") != std::string_view::npos) {
    c = std::max(c, inner.innermost_column());
  }
  result.content_column = c;
  return result;
}

}  // namespace tovel::parse
