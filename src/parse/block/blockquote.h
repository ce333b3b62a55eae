// Blockquote bodies: the lines of one quote, one level of "> " prefix stripped, with the
// unquoted lines that continue it lazily, and blocks attached with a "+" line spliced in.
//
// The collector never builds nodes. `open_blockquote` closes the quote at once with
// `close_blockquote` and leaves its chunks to the deferred-body worklist, which parses each
// chunk as its own block list, so nested quotes never deepen the native stack. The body
// re-basing pass runs the collector as a probe only to learn where a quote ends.
//
// Invariants:
// - `chunks` is never empty; a new chunk starts only where a "+"-attached block arrives while
//   a code fence opened in the quote is open, so the fence cannot swallow the block.
// - The cursor always advances past at least the first quote line.
// - Each chunk has its own fence replay and entry scan: what they describe is the chunk being
//   collected, never lines of an earlier chunk.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "model/ast.h"
#include "model/options.h"
#include "parse/block/deferred_bodies.h"
#include "parse/block/line_cursor.h"
#include "parse/scan/source_map.h"

namespace tovel::parse {

struct CollectedQuote {
  std::vector<LineBuffer> chunks;
  std::size_t start_line = 0;
  // The quote ended inside an open structure (a code fence opened in it).
  bool ends_open = false;
};

// A quote line: ">" alone, or ">" and a space.
bool is_quote_line(std::string_view line) noexcept;

// Collects the quote that starts at the cursor's line; the cursor ends on the first line
// after the quote.
CollectedQuote collect_blockquote_body(LineCursor& cursor, const Options& options);

// The `BlockQuote` of the parsed blocks, positioned from `start` to the cursor, with a
// following caption taken when the quote has blocks.
ast::BlockNode finish_blockquote(LineCursor& cursor, const Options& options, std::size_t start,
                                 ast::BlockList blocks);

// The same without its blocks, which are still to be parsed: `has_blocks` says whether there
// will be any.
ast::BlockNode close_blockquote(LineCursor& cursor, const Options& options, std::size_t start,
                                bool has_blocks);

// Collects the quote at the cursor: the childless node (or its figure) and its body, recorded
// under the current nesting depth and figure-group flag.
DeferredOpen open_blockquote(LineCursor& cursor, const Options& options);

// The blocks of a quote's chunks, joined in order; the bodies deferred inside them are
// appended to `pending`, their owners counted in the joined list.
ast::BlockList parse_quote_chunks(const QuoteBody& body, const Options& options,
                                  std::vector<PendingBody>& pending);

// Places a parsed body into its `BlockQuote`, or into the quote a `Figure` shows.
void place_quote_body(ast::BlockNode& owner, ast::BlockList body);

// The dispatcher's reader: the quote at the cursor with its body (and every body inside it)
// parsed at once through a worklist of its own.
ast::BlockNode parse_blockquote(LineCursor& cursor, const Options& options);

}  // namespace tovel::parse
