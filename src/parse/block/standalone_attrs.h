// Attribute lines: a line holding nothing but attribute blocks («{#intro .lead}»,
// «{.wide}{data-x=1}») carries attributes for the block that follows it. A block too long for
// one line may be wrapped: a line opening "{" without closing it, continued by lines of
// attribute content, the last of which ends with "}".
//
// The recognisers exist for a cursor (parsing) and for plain lines read on demand (the many
// scanners that only ask whether, and over how many lines, such a block stands there). They
// are pure except `parse_standalone_attrs_block`, which advances its cursor on success only.
//
// Invariants of the wrapped form:
// - It never spans a blank line, and quoted values never span lines.
// - Its lines are joined with one space, each trimmed, and parsed as one block without
//   `strict`, so the line breaks act as separators.
// - The scan stops at the first line that ends with "}": a failed parse there is no block,
//   never a search for a later "}". Any line whose trimmed text starts with "{" either ends
//   the scan or fails it, so scans started at successive lines never overlap.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "model/ast.h"
#include "parse/block/line_cursor.h"

namespace tovel::parse {

// The one-line form: blocks standing directly side by side, merged in order.
std::optional<ast::Attrs> parse_standalone_attrs(std::string_view line);

// The one-line or wrapped form at the cursor's line (any indentation); on success `pos`
// moves past the block's last line.
std::optional<ast::Attrs> parse_standalone_attrs_block(LineCursor& cursor);

// The number of lines, from the first, that form a standalone attribute block (1 for the
// one-line form); the first line must begin with "{" at column 0.
std::optional<std::size_t> standalone_attrs_block_len(std::span<const std::string_view> lines);

// The same measure over the cursor's lines from line `from`, read on demand.
std::optional<std::size_t> standalone_attrs_block_len_at(const LineCursor& cursor,
                                                         std::size_t from);

// The same measure over `first` followed by `rest`.
std::optional<std::size_t> standalone_attrs_block_len_with_rest(
    std::string_view first, std::span<const std::string_view> rest);

// Whether a line can continue a wrapped block: it ends with "}", or its trimmed text is on
// its own valid attribute content.
bool valid_wrapped_attr_continuation(std::string_view line);

// Whether a body's last content (trailing blank lines aside) is an attribute block.
bool body_ends_with_an_attribute_line(std::string_view text);

// Whether a list item's first-line content is an attribute block.
struct ContentAttrBlock {
  enum class Kind { kBlock, kUnclosed, kNotABlock };
  Kind kind = Kind::kNotABlock;
  // For `kUnclosed`: the lines, the content line included, accepted before the scan stopped.
  std::size_t lines = 0;
  friend bool operator==(const ContentAttrBlock&, const ContentAttrBlock&) = default;
};

// `content` is the text after a list item's marker, `following` the lines after the marker
// line, `column` the item's content column.
ContentAttrBlock content_column_attr_block(std::string_view content,
                                           std::span<const std::string_view> following,
                                           std::size_t column);

// True when the content is an attribute block, the cursor's lines from `pos` following it.
bool marker_content_is_attr_block(std::string_view content, const LineCursor& cursor,
                                  std::size_t column);

}  // namespace tovel::parse
