// The doors into block parsing.
//
// The parser driver hands the document body and each footnote body to
// `parse_mapped_source_at_level`; collected bodies and probes re-parse plain texts through
// `parse_blocks_with_options` and `probe_blocks_at_document_level_with_start`; nested bodies
// re-enter through the positioned and unpositioned mapped-source entries. Every entry builds
// one `LineCursor` over the lines of its text and runs the block list loop over it.
//
// Invariants:
// - No entry fails: every text yields a block list, possibly empty.
// - Every per-thread cell an entry sets is put back on return and on unwind.
// - An entry is positioned (its cursor carries source line numbers) when the `positions` or
//   `source_lines` option is on or UNTERMINATED_SOURCE_LINE is set; columns are carried only
//   with `positions` on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "model/ast.h"
#include "model/options.h"
#include "parse/block/deferred_bodies.h"
#include "parse/scan/source_map.h"

namespace tovel::parse {

// Where a block list stands. At document level (the document body) link and footnote
// definitions are read; elsewhere (footnote, description and item bodies) they are not. Where
// list markers interrupt (the bodies of list items), a list marker line ends an open
// paragraph.
struct BlockListContext {
  bool document_level = false;
  bool list_markers_interrupt = false;
};

// The blocks of a body, with the two lines a caller may need to continue from.
struct ReachedBlocks {
  ast::BlockList blocks;
  // Line at which the last appended block began.
  std::optional<std::size_t> last_block_start;
  // Line on which a caption consumed after a colon container began.
  std::optional<std::size_t> caption_start;
};

// The document body (document level true) or a footnote or description body.
ast::BlockList parse_mapped_source_at_level(const MappedSource& source, const Options& options,
                                            bool document_level);

// A mapped body parsed with its source line map; the deferred bodies found are appended to
// `pending` for the caller to resolve.
ast::BlockList parse_positioned_mapped_source(const MappedSource& source, const Options& options,
                                              BlockListContext context,
                                              std::vector<PendingBody>& pending);

// The same for a body read once: its per-line origin and column lists move into the parse
// instead of being copied. The text stays with `source`, which must outlive the call.
ast::BlockList parse_positioned_mapped_source_taking_lines(MappedSource& source,
                                                           const Options& options,
                                                           BlockListContext context,
                                                           std::vector<PendingBody>& pending);

// A mapped body parsed as plain text (line i is source line i + 1 when anchors are on).
ast::BlockList parse_unpositioned_mapped_source(const MappedSource& source, const Options& options,
                                                BlockListContext context,
                                                std::vector<PendingBody>& pending);

// A plain text that is not the document (a collected body, a probe of the nested-body code):
// verse recording is paused and the unterminated-line marker cleared for the call.
ast::BlockList parse_blocks_with_options(std::string_view text, const Options& options);

// The core entry over a plain text.
ReachedBlocks parse_blocks_with_options_at_level_into_reached_with_start(
    std::string_view text, std::span<const std::uint8_t> line_flags,
    std::optional<std::uint64_t> first_line_hint, const Options& options, BlockListContext context,
    std::vector<PendingBody>& pending);

// The prepasses' probe: a document-level parse of `text` with PROBING and verse-recording
// pause set and the unterminated-line marker cleared.
ReachedBlocks probe_blocks_at_document_level_with_start(std::string_view text,
                                                        const Options& options);

}  // namespace tovel::parse
