// The inline parser's entries, as the block parser calls them.
//
// The full inline grammar is not built yet: both entries return the whole text as one `Text`
// node without a position (no node at all for an empty text). What they already do exactly
// as the full parser will is the nesting count: a run raises NESTING_DEPTH for its length,
// and a run entered at the cap returns its text as one text node without raising it. Block
// structure can therefore be parsed and tested before inline content is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ast.h"
#include "options.h"
#include "parse/line_cursor.h"

namespace tovel::parse {

// Where each piece of an inline text lies in the source, for positioned parses.
struct InlineAnchor {
  // Per line of the text (split at LF): (source line, 0-based start column of the text).
  std::vector<std::optional<LineAnchor>> lines;
  // Byte offsets, ascending, at which a new source line starts without an LF, each with its
  // anchor (table-cell continuation text).
  std::vector<std::pair<std::size_t, std::optional<LineAnchor>>> extra_breaks;
  // Per line, an optional column map: (exact, source character index) per character of the
  // line plus a final entry (verse lines).
  std::vector<std::optional<std::vector<std::pair<bool, std::uint64_t>>>> column_maps;
};

// The inlines of `text`. `in_caption` is set only for captions, `in_note` inside inline
// footnote content; `base` is the offset of `text` inside the text a position map describes.
ast::InlineList parse_inline_context_with_pairs(std::string_view text, const Options& options,
                                                bool in_caption, bool in_note,
                                                std::uint64_t base);

// The inlines of `text`, positioned from `anchor` when the `positions` option is on.
ast::InlineList parse_inline_with_anchor(std::string_view text, const Options& options,
                                         const InlineAnchor& anchor);

}  // namespace tovel::parse
