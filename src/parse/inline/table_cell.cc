/*
 * Finds which recorded wraps fall on spaces of a code span and gives each its code point index in
 * the span's content. The wrap list is per thread and read by binary search, so it has to be
 * sorted by offset. The span reader first locates the content behind the backticks, then looks up
 * each space, adding `base` to turn an offset in `text` into one in the joined cell text.
 */
#include "parse/inline/table_cell.h"

#include <algorithm>

namespace tovel::parse {

thread_local std::vector<std::pair<std::size_t, ast::CellWrap>> CELL_WRAPS;

std::optional<ast::CellWrap> cell_wrap_at(std::size_t offset) {
  const auto found =
      std::lower_bound(CELL_WRAPS.begin(), CELL_WRAPS.end(), offset,
                       [](const auto& entry, std::size_t value) { return entry.first < value; });
  if (found == CELL_WRAPS.end() || found->first != offset) return std::nullopt;
  return found->second;
}

namespace {

void record(std::vector<ast::VerbatimCellWrap>& out, std::size_t offset, std::uint64_t at) {
  std::optional<ast::CellWrap> wrap = cell_wrap_at(offset);
  if (!wrap) return;
  out.push_back(ast::VerbatimCellWrap{at, wrap->line, wrap->row, wrap->col});
}

}  // namespace

std::optional<std::vector<ast::VerbatimCellWrap>> verbatim_cell_wraps(std::string_view text,
                                                                      std::size_t base,
                                                                      std::size_t start,
                                                                      std::string_view content) {
  std::size_t n = start;
  while (n < text.size() && text[n] == '`') ++n;
  std::vector<ast::VerbatimCellWrap> out;
  const std::string_view at_n = text.substr(n);
  std::size_t content_start = 0;
  bool stripped = false;
  // A space after the backticks is first tried as a stripped one: for "` a `" with content "a", n
  // is 1, the content starts at 2, and the space at 1 is looked up as well.
  if (at_n.starts_with(content) && (n == text.size() || text[n] != ' ')) {
    content_start = n;
  } else if (n + 1 <= text.size() && text.substr(n + 1).starts_with(content)) {
    stripped = true;
    content_start = n + 1;
    record(out, base + n, 0);
  } else if (at_n.starts_with(content)) {
    content_start = n;
  } else {
    return std::nullopt;
  }
  std::uint64_t index_cp = 0;
  for (std::size_t b = 0; b < content.size(); ++b) {
    const auto byte = static_cast<unsigned char>(content[b]);
    // UTF-8 continuation bytes are skipped, so `index_cp` counts code points while `b` counts
    // bytes.
    if ((byte & 0xC0) == 0x80) continue;
    if (byte == ' ') record(out, base + content_start + b, index_cp);
    ++index_cp;
  }
  const std::size_t after = content_start + content.size();
  // The stripped closing space gets the index just past the content, 1 for content "a".
  if (stripped && after < text.size() && text[after] == ' ') record(out, base + after, index_cp);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace tovel::parse
