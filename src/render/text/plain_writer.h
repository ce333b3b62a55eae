// The plain-text writer: a parsed document as readable text without markup.
//
// Block structure is shown by blank lines, lists by "- " and decimal numbers ("1. "), tables
// as rows of cells joined by " | ", quotes inside double quotation marks; footnote
// definitions are collected at the end as lines "[^label]: text". Inline markup is dropped
// (emphasis, spans and links give their text), and what a reader would otherwise lose is
// written in a bracketed or parenthesised plain form (plain_inlines.h).
//
// The text ends in exactly one line feed and never holds more than two line feeds in a row.
// Carriage returns, C1 controls and bidirectional controls of the document are removed from
// every text the writer takes from it; the other C0 controls (tab, and also NUL, escape and
// the rest) are kept, since plain text makes no promise about what a terminal does with them.
//
// The writer is one state struct and one switch over the events of the tree walk
// (model/walk.h), writing into one text sink (common/text_sink.h): what a container does with
// its children's text (a list item or quote trims it) is done to the region the container
// opened. Lists it writes from elsewhere than where the walk stands (a flattened cell, a title
// written after the children) are walked on the writer's walk stack (walk_stack.h). The run
// loop, the event switch and the frame handling it shares with the ANSI writer are in
// frame_walker.h.
//
// Invariants:
// - Everything a render reads of its document lives in one `PlainWriter` built for that render;
//   the only per-thread state touched is the abbreviation budget (installed for the render and
//   put back after it) and, in the two public entries, the REACHED slot (emptied for the
//   render and put back after it).
// - Block depth (0 for top-level blocks and for every footnote body's blocks; the blocks of a
//   list item or definition lie two below their list) and inline depth (0 for every run a
//   block starts) are counted apart; past 432 a block or run writes nothing and records
//   "plain" in REACHED, and the entries turn that into a `RenderDepthError`. Nothing recurses:
//   a tree of any depth is written in constant native stack.
// - A non-breaking space is written as U+0000 while the text is built and becomes a space
//   only once the whole text is finished, so that no trim removes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/ast.h"
#include "model/options.h"
#include "passes/crossref.h"
#include "common/render_depth.h"
#include "render/text/link_definitions.h"
#include "render/text/plain_inlines.h"
#include "common/text_helpers.h"

namespace tovel::render_plain {

// The document as plain text with the default options (typography mode 0, default heading
// ids), after refusing a tree deeper than the ceiling.
std::expected<std::string, common::render_depth::RenderDepthError> render_plain_text(
    const ast::Document& document);

// The same with the typography mode, `lowercase_heading_ids` and heading id mode of `options`;
// nothing else of them is read.
std::expected<std::string, common::render_depth::RenderDepthError> render_plain_text_with_options(
    const ast::Document& document, const Options& options);

// The writer proper, without the depth refusal; never fails. A ceiling met while writing is
// only recorded in REACHED.
std::string render_plain_text_inner(const ast::Document& document, Typography typography,
                                    HeadingIdSettings heading_ids);

// What one render reads of its document, and the entries that write parts of it.
class PlainWriter {
 public:
  PlainWriter(const ast::Document& document, Typography typography, HeadingIdSettings heading_ids);
  PlainWriter(const PlainWriter&) = delete;
  PlainWriter& operator=(const PlainWriter&) = delete;

  // One block with everything below it, at block depth `depth`, as the document writes it
  // (before the whole text is finished).
  std::string render_block(const ast::BlockNode& block, std::size_t depth);
  // A run of inlines at inline depth `depth`.
  std::string render_inlines(std::span<const ast::InlineNode> inlines, std::size_t depth);
  // The whole document, finished.
  std::string render_document(const ast::Document& document);

 private:
  passes::CrossrefIndex crossref_index_;
  FootnoteLabels defined_footnotes_;
  common::AbbreviationPairs consumed_abbreviations_;
  render_text::LabelKeys referenced_links_;
  PlainInlineContext inline_context_;
};

}  // namespace tovel::render_plain
