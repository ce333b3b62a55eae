/*
 * Recognises attribute blocks that stand on lines of their own, either whole on one line or
 * wrapped over several. The one-line form is tried first; the wrapped form goes through
 * wrapped_block, which reads lines through a callback so that the cursor, a span, or a first line
 * with a separate rest can all feed it. The length functions only measure, while
 * parse_standalone_attrs_block also moves the cursor, and only on success.
 * content_column_attr_block handles text behind a marker, cutting the following lines to the
 * content column before measuring them.
 */
#include "parse/block/standalone_attrs.h"

#include <string>
#include <vector>

#include "model/attach_attrs.h"
#include "parse/scan/attrs.h"
#include "parse/scan/lines.h"

namespace tovel::parse {

namespace {

// The last non-blank character of the line, or 0 for a blank line.
char last_non_blank(std::string_view line) {
  const std::string_view trimmed = trim_ascii_end(line);
  return trimmed.empty() ? '\0' : trimmed.back();
}

struct WrappedBlock {
  ast::Attrs attrs;
  // Lines taken, the opening line included.
  std::size_t lines = 0;
};

// The wrapped form's shared loop. `line_at(k)` gives line k of the candidate (line 0 is the
// first line), or none past the end.
template <class LineAt>
std::optional<WrappedBlock> wrapped_block(LineAt&& line_at) {
  std::string joined;
  bool quote_open = false;
  for (std::size_t k = 0;; ++k) {
    const std::optional<std::string_view> next = line_at(k);
    if (!next) return std::nullopt;
    const std::string_view line = strip_lazy_marker(*next);
    if (is_blank_line(line)) return std::nullopt;
    if (k > 0) {
      // `quote_open` still describes the line before this one, so a quoted value may not run over
      // a line end.
      if (!valid_wrapped_attr_continuation(line) || quote_open) return std::nullopt;
      // Keeps the last item of one line apart from the first of the next: "{.a" and ".b}" become
      // "{.a .b}", a block of 2 lines.
      joined.push_back(' ');
    }
    const std::string_view trimmed = trim_ascii(line);
    joined.append(trimmed);
    quote_open = open_quote_at_end(trimmed).has_value();
    // The first line that ends in "}" settles the matter: the joined text either parses as one
    // block or there is none, and no further line is read.
    if (last_non_blank(line) == '}') {
      const std::string_view whole = trim_ascii(joined);
      if (whole.size() < 2 || whole.front() != '{' || whole.back() != '}') return std::nullopt;
      std::optional<ast::Attrs> attrs = parse_attrs_with(whole.substr(1, whole.size() - 2), false);
      if (!attrs) return std::nullopt;
      return WrappedBlock{std::move(*attrs), k + 1};
    }
  }
}

// The measure over lines read on demand.
template <class LineAt>
std::optional<std::size_t> measure(LineAt&& line_at) {
  const std::optional<std::string_view> first = line_at(0);
  // The brace must be the line's very first character here; a line with blanks before it has no
  // length.
  if (!first || first->empty() || first->front() != '{') return std::nullopt;
  if (parse_standalone_attrs(*first)) return 1;
  // A closed first line that failed the one-line form is not given a second chance as a wrapped
  // block.
  if (last_non_blank(*first) == '}') return std::nullopt;
  std::optional<WrappedBlock> block = wrapped_block(line_at);
  if (!block) return std::nullopt;
  return block->lines;
}

}  // namespace

// Accepts several blocks written directly one after another and merges them from left to right.
// For "{.a}{#b}" the offset goes from 0 to 4 to 8, the end of the text, and the merged set is
// returned.
std::optional<ast::Attrs> parse_standalone_attrs(std::string_view line) {
  const std::string_view text = trim_ascii(line);
  if (text.empty() || text.front() != '{') return std::nullopt;
  const std::size_t last_close = text.rfind('}');
  if (last_close == std::string_view::npos) return std::nullopt;
  ast::OptAttrs merged;
  SlotIndex index;
  std::size_t offset = 0;
  while (true) {
    auto read = read_attrs_at_with(text, offset, last_close, false);
    if (!read) return std::nullopt;
    merge_attrs_indexed(merged, std::move(read->first), index);
    offset = read->second;
    if (offset == text.size()) return merged.take();
    // Anything but another brace right after a block refuses the whole line, including what was
    // merged so far.
    if (text[offset] != '{') return std::nullopt;
  }
}

std::optional<ast::Attrs> parse_standalone_attrs_block(LineCursor& cursor) {
  if (cursor.at_end()) return std::nullopt;
  const std::string_view line = cursor.lines.at(cursor.pos);
  const std::string_view text = trim_ascii_start(line);
  if (text.empty() || text.front() != '{') return std::nullopt;
  if (std::optional<ast::Attrs> attrs = parse_standalone_attrs(line)) {
    ++cursor.pos;
    return attrs;
  }
  if (last_non_blank(line) == '}') return std::nullopt;
  const std::size_t from = cursor.pos;
  std::optional<WrappedBlock> block = wrapped_block([&](std::size_t k) {
    return from + k < cursor.lines.size() ? std::optional(cursor.lines.at(from + k))
                                          : std::nullopt;
  });
  if (!block) return std::nullopt;
  // The cursor moves only here and in the one-line case, so after a failure the caller can try the
  // same line as something else.
  cursor.pos = from + block->lines;
  return std::move(block->attrs);
}

std::optional<std::size_t> standalone_attrs_block_len(std::span<const std::string_view> lines) {
  return measure([&](std::size_t k) {
    return k < lines.size() ? std::optional(lines[k]) : std::nullopt;
  });
}

std::optional<std::size_t> standalone_attrs_block_len_at(const LineCursor& cursor,
                                                         std::size_t from) {
  return measure([&](std::size_t k) {
    return from + k < cursor.lines.size() ? std::optional(cursor.lines.at(from + k))
                                          : std::nullopt;
  });
}

std::optional<std::size_t> standalone_attrs_block_len_with_rest(
    std::string_view first, std::span<const std::string_view> rest) {
  // Lets a first line that is not stored next to the others be measured without building a joined
  // list.
  return measure([&](std::size_t k) -> std::optional<std::string_view> {
    if (k == 0) return first;
    return k - 1 < rest.size() ? std::optional(rest[k - 1]) : std::nullopt;
  });
}

bool valid_wrapped_attr_continuation(std::string_view line) {
  if (is_blank_line(line)) return false;
  // A closing line is accepted unparsed, since its brace belongs to a block begun earlier and is
  // judged with the joined text. Other lines must parse as attributes by themselves.
  if (last_non_blank(line) == '}') return true;
  return parse_attrs_with(trim_ascii(line), false).has_value();
}

bool body_ends_with_an_attribute_line(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  std::size_t count = lines.size();
  while (count > 0 && is_blank_line(lines[count - 1])) --count;
  if (count == 0) return false;
  const std::size_t last = count - 1;
  if (last_non_blank(lines[last]) != '}') return false;
  const std::span<const std::string_view> all(lines.data(), count);
  // Tries start lines upwards from the last non-blank line until a block reaches exactly to it.
  // For "text", "{.a", ".b}" the start at index 2 has no length, and the one at index 1 has length
  // 2 = 2 - 1 + 1. A blank line stops the search, as no block spans one.
  for (std::size_t i = last;; --i) {
    if (standalone_attrs_block_len(all.subspan(i)) == last - i + 1) return true;
    if (i == 0 || is_blank_line(lines[i - 1])) return false;
  }
}

ContentAttrBlock content_column_attr_block(std::string_view content,
                                           std::span<const std::string_view> following,
                                           std::size_t column) {
  using Kind = ContentAttrBlock::Kind;
  const std::string_view start = trim_ascii_start(content);
  if (start.empty() || start.front() != '{') return {Kind::kNotABlock, 0};
  if (parse_standalone_attrs(content)) return {Kind::kBlock, 0};
  if (last_non_blank(content) == '}') return {Kind::kNotABlock, 0};

  std::vector<std::string> cut_lines;  // owned: a cut may insert nothing but is a new string
  bool closed = false;
  for (std::string_view line : following) {
    // A blank line or one indented less than the content column lies outside the item and cannot
    // continue the block.
    if (is_blank_line(line) || indentation_width(line) < column) break;
    std::string cut = slice_columns_mapped(line, column, false).text;
    if (!valid_wrapped_attr_continuation(cut)) {
      // Counts the opening line and the continuations accepted before this one, not the line that
      // failed: after two good continuations the count is 3.
      return {Kind::kUnclosed, cut_lines.size() + 1};
    }
    cut_lines.push_back(std::move(cut));
    if (last_non_blank(line) == '}') {
      closed = true;
      break;
    }
  }
  // The views are taken only after `cut_lines` has stopped growing, because a reallocation could
  // leave them pointing at moved strings.
  std::vector<std::string_view> collected;
  collected.reserve(cut_lines.size() + 1);
  collected.push_back(content);
  for (const std::string& line : cut_lines) collected.push_back(line);
  if (standalone_attrs_block_len(collected)) return {Kind::kBlock, 0};
  // A closing brace was found but the whole did not parse, so more lines could not complete it;
  // without one the block counts as unclosed.
  if (closed) return {Kind::kNotABlock, 0};
  return {Kind::kUnclosed, collected.size()};
}

bool marker_content_is_attr_block(std::string_view content, const LineCursor& cursor,
                                  std::size_t column) {
  // The lines from the cursor on are taken as those after `content`, so the cursor must already be
  // past the marker's line. The clamp gives an empty range at the end.
  const std::size_t from = std::min(cursor.pos, cursor.lines.size());
  return content_column_attr_block(content, cursor.lines.range(from, cursor.lines.size()),
                                   column)
             .kind == ContentAttrBlock::Kind::kBlock;
}

}  // namespace tovel::parse
