// The passes that finish one stanza of a line block after the inline parser has read it:
// every line break becomes hard, the NUL characters that the verse whitespace rewriting left
// in verbatim texts and attribute values become U+00A0, breaks get positions that run from the
// end of one verse line to the start of the next, and the stanza's comment lines return to
// the inline list as `Comment` nodes at the place of their line.
//
// The last two passes find a line by counting line ends in tree order: one per soft or hard
// break, and one per LF left inside the text of a verbatim inline (in verse, code spans keep
// their line feeds). Both walk the same child lists, so a line end inside an emphasis counts
// like one outside it.
//
// Invariants:
// - No comment is ever dropped: a comment is emitted before the first node that starts at or
//   after its line, a comment whose line lies inside a multi-line verbatim inline follows that
//   inline, and whatever is left at the end is appended in order.
// - Recursion follows the inline tree, whose depth the inline parser's nesting cap bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/ast.h"

namespace tovel::parse {

// One non-blank line of a stanza.
struct StanzaLine {
  std::optional<std::int64_t> text_column;  // 0-based source column of the stripped text
  std::optional<std::uint64_t> source_line;
  std::string text;  // after whitespace expansion; empty for a comment line
  friend bool operator==(const StanzaLine&, const StanzaLine&) = default;
};

// Per line: (known, column).
using LineColumn = std::pair<bool, std::int64_t>;

// A stanza's comment line: (line index within the stanza, the comment).
using VerseComment = std::pair<std::size_t, ast::Comment>;

// Soft breaks become hard; NUL becomes U+00A0 in verbatim texts, link and image texts and the
// attribute values of the kinds that carry attributes. Same nodes, same order.
ast::InlineList harden_verse_breaks(ast::InlineList inlines);

// Gives a hard break the position from the end of its line to the start of the next when it
// has none, or when the line it ends is a comment line. `counter` enters as 0 and leaves as
// the number of line ends counted.
ast::InlineList place_line_block_breaks_into(ast::InlineList inlines,
                                             const std::vector<StanzaLine>& lines,
                                             const std::vector<LineColumn>& line_ends,
                                             const std::vector<LineColumn>& line_starts,
                                             const std::vector<std::size_t>& comment_lines,
                                             std::size_t& counter);

// The stanza's comments put back into the inline list at their lines.
ast::InlineList splice_verse_comments(ast::InlineList inlines, std::vector<VerseComment> comments);

// The walk of `splice_verse_comments`: `next` indexes the first comment not yet emitted.
ast::InlineList splice_verse_comments_into(ast::InlineList inlines,
                                           std::vector<VerseComment>& comments, std::size_t& next,
                                           std::size_t& counter, bool& verbatim_last);

}  // namespace tovel::parse
