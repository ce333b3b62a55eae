// The one door through which the C++ tests reach the parser below its public entry.
//
// Behaviour a user sees is tested through `parse_with_steps` (parse/driver.h)
// or the Python module. Many parser tests check one stage on its own instead: the blocks of a
// body before the document passes run, what a probe or a nested-text parse puts back, the
// inlines of a single run. The internal doors for those stages take positional flags that
// change as the parser is reworked, so the tests do not call them: they come through the
// functions below, which name what each flag means. When an internal door changes, this file
// is the only test code that follows it.
//
// Invariants:
// - Each function forwards to exactly one internal door (resolving the deferred bodies the
//   door collected, where the door leaves that to its caller) and adds no behaviour, so a
//   check made through it is a check of that door.
// - Tests include this header rather than parse/block/block_entry.h or parse/inline/inline.h
//   for the doors; lower parser units (scanners, the line cursor, single block parsers) are
//   unit-tested directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "model/options.h"
#include "parse/block/block_entry.h"
#include "parse/block/deferred_bodies.h"
#include "parse/inline/inline.h"
#include "parse/scan/source_map.h"

namespace tovel::parse::testing {

// Which body a text is parsed as: the document body (and a footnote body) recognises
// abbreviation definitions; a nested body (a list item's, a container's, a description's)
// does not.
enum class BodyLevel : std::uint8_t { Document, Nested };

// Whether a list-marker line interrupts an open paragraph of the body.
enum class ListMarkers : std::uint8_t { ContinueParagraph, InterruptParagraph };

struct BodyParse {
  BodyLevel level = BodyLevel::Document;
  ListMarkers list_markers = ListMarkers::ContinueParagraph;
};

// The blocks of a plain text parsed by the core block entry, with the lines a caller continues
// from; the deferred bodies are resolved into the blocks. No per-parse cell is set: the text is
// read exactly as the block loop reads it.
inline ReachedBlocks parse_body(std::string_view text, const Options& options, BodyParse how = {}) {
  std::vector<PendingBody> pending;
  ReachedBlocks reached = parse_blocks_with_options_at_level_into_reached_with_start(
      text, {}, std::nullopt, options,
      {.document_level = how.level == BodyLevel::Document,
       .list_markers_interrupt = how.list_markers == ListMarkers::InterruptParagraph},
      pending);
  resolve_pending_bodies(reached.blocks, std::move(pending), options);
  return reached;
}

// The blocks of a plain text parsed as a document body.
inline ast::BlockList parse_doc(std::string_view text, const Options& options = Options()) {
  return parse_body(text, options).blocks;
}

// A mapped body as the driver hands over the document body (`BodyLevel::Document`) or a
// footnote or description body: line origins and columns come from the map.
inline ast::BlockList parse_mapped_body(const MappedSource& source, const Options& options,
                                        BodyLevel level) {
  return parse_mapped_source_at_level(source, options, level == BodyLevel::Document);
}

// A plain text that is not the document (a collected body, a probe of the nested-body code):
// verse recording paused and the unterminated-line marker cleared for the call.
inline ast::BlockList parse_nested_text(std::string_view text, const Options& options) {
  return parse_blocks_with_options(text, options);
}

// The prepasses' probe: a document-level parse with the probing cells set for the call.
inline ReachedBlocks probe_document(std::string_view text, const Options& options) {
  return probe_blocks_at_document_level_with_start(text, options);
}

// Where an inline run stands: a paragraph's or heading's run, a caption's (its first lone "#"
// is the caption number), or an inline note's content (notes never nest).
enum class InlineRun : std::uint8_t { Body, Caption, Note };

struct InlineParse {
  InlineRun run = InlineRun::Body;
  // Positions the nodes when given; the run's text lies at offset `base` of the text the map
  // describes.
  const InlinePositionMap* map = nullptr;
  std::uint64_t base = 0;
};

// The inlines of one run.
inline ast::InlineList parse_inline_run(std::string_view text, const Options& options,
                                        InlineParse how = {}) {
  return parse_inline_context_with_pairs(
      text, options, {.in_caption = how.run == InlineRun::Caption, .in_note = how.run == InlineRun::Note},
      how.map, how.base);
}

// The inlines of one run as the block parser asks for them: a body run, positioned from
// `anchor` when the `positions` option is on.
inline ast::InlineList parse_anchored_inline_run(std::string_view text, const Options& options,
                                                 const InlineAnchor& anchor) {
  return parse_inline_with_anchor(text, options, anchor);
}

}  // namespace tovel::parse::testing
