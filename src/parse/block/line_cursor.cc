/*
 * Looks up the text, source line and column of a cursor's lines, and derives from them the span of
 * a block or the anchor of a piece of text. Texts are read from lines_ whether the cursor holds
 * plain lines or a window on a colon body, while numbers and columns come from the cursor's lists
 * or from the body's records. An unknown start line or column leaves the span or anchor empty.
 */
#include "parse/block/line_cursor.h"

#include <algorithm>

#include "base/panic.h"
#include "parse/block/colon_body.h"
#include "parse/scan/lines.h"

namespace tovel::parse {

std::string_view CursorLines::at(std::size_t i) const {
  if (i >= lines_.size()) panic("cursor line index");
  return lines_[i];
}

CursorLines::CursorLines(std::shared_ptr<const ColonSource> source, std::size_t start,
                         std::size_t end)
    : source_(std::move(source)), window_start_(start) {
  // The null test comes first, since the later ones read the source. Equal start and end are
  // allowed and give an empty window.
  if (source_ == nullptr || start > end || end > source_->size()) {
    panic("colon body window outside its source");
  }
  const std::span<const std::string_view> texts = source_->texts();
  lines_.assign(texts.begin() + start, texts.begin() + end);
}

std::span<const std::string_view> CursorLines::range(std::size_t a, std::size_t b) const {
  // Testing a > b first keeps b - a from wrapping; a == b yields an empty span, even at the end of
  // the lines.
  if (a > b || b > lines_.size()) panic("cursor line index");
  return std::span<const std::string_view>(lines_).subspan(a, b - a);
}

namespace {

std::optional<std::uint64_t> entry(const std::optional<LineNumbers>& list, std::size_t i) {
  if (!list || i >= list->size()) return std::nullopt;
  return (*list)[i];
}

std::size_t leading_blank_count(std::string_view line) { return leading_blank_bytes(line); }

}  // namespace

// A window reads its anchors from the body's own line records; its lists stay empty and only
// say whether anchors (line numbers) and columns are wanted.
std::optional<std::uint64_t> LineCursor::source_line(std::size_t i) const {
  if (const ColonSource* source = lines.view()) {
    if (!line_numbers || i >= lines.size()) return std::nullopt;
    const SourceLine& record = source->line(lines.window_start() + i);
    if (record.origin.kind != LineOrigin::Kind::kSource) return std::nullopt;
    return record.origin.line;
  }
  return entry(line_numbers, i);
}

std::optional<std::uint64_t> LineCursor::source_col(std::size_t i) const {
  if (const ColonSource* source = lines.view()) {
    if (!line_columns || i >= lines.size()) return std::nullopt;
    return source->line(lines.window_start() + i).column;
  }
  return entry(line_columns, i);
}

// Filled from the last line backwards in one pass, so later questions are a lookup. Widths 4, 0, 2
// give 4, 2, 2, 0; the extra last entry answers for an i past the end.
std::size_t LineCursor::widest_indentation_below(std::size_t i) const {
  if (!widest_indentation_from) {
    std::vector<std::size_t> widest(lines.size() + 1, 0);
    for (std::size_t k = lines.size(); k-- > 0;) {
      widest[k] = std::max(widest[k + 1], indentation_width(lines.at(k)));
    }
    widest_indentation_from = std::make_shared<const std::vector<std::size_t>>(std::move(widest));
  }
  return (*widest_indentation_from)[std::min(i, lines.size())];
}

std::optional<ast::Pos> span_of(const LineCursor& cursor, std::size_t start, std::size_t end,
                                bool positions) {
  if (!positions) return std::nullopt;
  // The end is exclusive, so the last line is end - 1. An empty range counts as its start line,
  // and the test for 0 avoids wrapping.
  const std::size_t last = std::max(start, end == 0 ? std::size_t{0} : end - 1);
  const std::optional<std::uint64_t> start_line = cursor.source_line(start);
  const std::optional<std::uint64_t> base = cursor.source_col(start);
  if (!start_line || !base || start >= cursor.lines.size()) return std::nullopt;
  if (last >= cursor.lines.size()) return std::nullopt;

  // A last line without a known source line borrows the start line's number, whereas a missing
  // column there drops the whole span.
  const std::uint64_t end_line = cursor.source_line(last).value_or(*start_line);
  const std::string_view first_text = strip_lazy_marker(cursor.lines.at(start));
  const std::string_view last_text = strip_lazy_marker(cursor.lines.at(last));

  std::uint64_t end_base = *base;
  if (last != start) {
    const std::optional<std::uint64_t> last_col = cursor.source_col(last);
    if (!last_col) return std::nullopt;
    end_base = *last_col;
  }
  ast::Pos pos;
  pos.start_line = *start_line;
  pos.end_line = end_line;
  // Columns become 1-based and the end lies one past the last character. For "  ab" at base 2, the
  // start is 2 + 2 + 1 = 5 and the end 2 + 4 + 1 = 7.
  pos.start_column = *base + leading_blank_count(first_text) + 1;
  pos.end_column = end_base + char_count(last_text) + 1;
  return pos;
}

std::optional<std::uint64_t> stripped_col(std::optional<std::uint64_t> anchor,
                                          std::string_view line, std::string_view text) {
  if (!anchor) return std::nullopt;
  const std::uint64_t base = *anchor;
  // Counts back from the line's end in characters, not bytes: "abc" from "  abc" at base 2 begins
  // at 2 + 5 - 3 = 4.
  if (line.ends_with(text)) return base + char_count(line) - char_count(text);
  const std::string_view trimmed = trim_ascii_end(line);
  if (trimmed.ends_with(text)) return base + char_count(trimmed) - char_count(text);
  // Handles leading spaces that stand for other blanks in the line, such as tabs. For two tabs and
  // "ab" at base 4 with the text "  ab", before is 4 - 2 = 2 and the column 4 + 2 - 2 = 4.
  std::size_t spaces = 0;
  while (spaces < text.size() && text[spaces] == ' ') ++spaces;
  if (spaces >= 1) {
    const std::string_view rest = text.substr(spaces);
    if (rest.size() <= line.size() && line.ends_with(rest) &&
        is_blank_line(line.substr(0, line.size() - rest.size()))) {
      const std::uint64_t before = char_count(line) - char_count(rest);
      // A text that claims more leading spaces than the line and its anchor hold has no
      // column: it would lie before the start of its source line.
      if (base + before >= spaces) return base + before - spaces;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<LineAnchor> inline_anchor_for_line(const LineCursor& cursor, std::size_t i,
                                                 std::string_view text) {
  const std::optional<std::uint64_t> line_number = cursor.source_line(i);
  if (!line_number || i >= cursor.lines.size()) return std::nullopt;
  const std::optional<std::uint64_t> column = cursor.source_col(i);
  const std::string_view line = strip_lazy_marker(cursor.lines.at(i));
  // The marker is taken off both strings, since one left on the text alone would defeat the suffix
  // match in stripped_col.
  text = strip_lazy_marker(text);
  const std::optional<std::uint64_t> col = stripped_col(column, line, text);
  if (!col) return std::nullopt;
  return LineAnchor{*line_number, *col};
}

}  // namespace tovel::parse
