// Line blocks (verse): a colon fence opened by "::: |" whose lines keep the author's breaks
// and spacing.
//
// The block runs to the first flush line of exactly the opener's colons that lies in no code
// or comment fence opened inside the verse, or to the end of the block list. Blank lines cut
// it into stanzas; each stanza becomes one paragraph whose lines are joined by hard breaks,
// whose kept spacing becomes no-break spaces, and whose "%%" comment lines come back as
// inline comments at the place of their line.
//
// While the verse-line prepass records, the parser only marks the source lines it owns (the
// opener 1, every later line up to the closing fence 2) and returns an empty block.
//
// Invariants:
// - Every opener yields a `LineBlock`; the cursor ends after the closing fence, or at the end
//   of the lines when there is none.
// - No stanza is empty: blank lines only separate stanzas, and a block of blank lines has no
//   children.
// - IN_LINE_BLOCK is raised only around the inline parse of one stanza.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "model/ast.h"
#include "model/options.h"
#include "parse/block/line_cursor.h"
#include "parse/block/verse_breaks.h"
#include "parse/block/verse_whitespace.h"

namespace tovel::parse {

// The lines of one stanza, collected before it is inline-parsed.
struct Stanza {
  std::optional<ast::Pos> span;  // first non-blank line to the line before the boundary
  std::vector<StanzaLine> lines;
  // Positions on only, one entry per line.
  std::vector<VerseColumnMap> column_maps;
  std::vector<LineColumn> line_ends;    // (start column known, start column + characters)
  std::vector<LineColumn> line_starts;  // (start column known, start column)
  std::vector<VerseComment> comments;   // in line order
};

// The line block opened on the cursor's line (a flush "::: |" opener).
ast::BlockNode parse_line_block(LineCursor& cursor, const Options& options);

}  // namespace tovel::parse
