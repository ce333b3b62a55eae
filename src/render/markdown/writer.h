// The Markdown writer's block and inline writers: a document written as CommonMark with GFM
// tables, and inline HTML where Markdown has no spelling.
//
// The block level is one walk of the tree (model/walk.h) writing into one text sink
// (common/text_sink.h): a state struct with a frame per open list, block or record, and one
// switch over the walk's events. What a container does to its children's text (a quote's
// marker on each line, a list item's re-indenting, the carrier lines around a container) is
// done to the region of the sink the container opened, when it ends. The inline level is one
// walk of an inline list in the same shape: each list's frame gathers one piece per node, and
// repairs the emphasis runs between neighbouring pieces when it ends; it returns the list's
// text, which the block writer appends. The document pass
// (document.h) runs the normalising post-pass over the whole text. The writers share one
// `MarkdownContext` per pass.
//
// Invariants:
// - Every block's text ends with a blank line, except nested lists (one line feed) and blocks
//   that write nothing.
// - Neither level recurses natively, whatever the depth. Blocks and inline lists deeper than
//   the render ceiling (432) write nothing and fill REACHED, which the entry turns into the
//   renderer's refusal.
// - Raw content (raw HTML, math) is written so that it shows as text; denied destinations are
//   blanked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/ast.h"
#include "render/markdown/context.h"

namespace tovel::render_markdown {

// The blocks one after the other at a nesting depth, with nothing between them.
std::string render_blocks(const ast::BlockList& blocks, MarkdownContext& context,
                          std::size_t depth);

// The blocks one after the other at depth 0 (the body, in the order it is written).
std::string render_block_sequence(std::span<const ast::BlockNode* const> blocks,
                                  MarkdownContext& context);

// Appends each of the lines after the first of `text` (split at line feeds), indented by
// `width` spaces unless empty, each followed by a line feed.
void render_continuation_lines(std::string& out, std::string_view rest, std::size_t width);

// One carrier comment line at `count` holding `prefix`, a space and the Tovel source of the
// inlines as a paragraph of their own; nothing when the canonical writer cannot spell that
// paragraph (the caller then writes no carrier for the run).
std::optional<std::string> inline_carrier_at(std::string_view prefix,
                                             const ast::InlineList& inlines, std::uint64_t count);

// The carrier line of a definition term at `count`: ":: " and the term's Tovel source, spelled
// as a term when a paragraph cannot hold it; nothing when neither spelling exists.
std::optional<std::string> term_carrier_at(const ast::DefinitionTerm& term, std::uint64_t count);

// A pipe table.
std::string render_table(const ast::Table& table, MarkdownContext& context);

// Whether an inline list records its pieces for the node that owns it.
struct Recording {
  const void* owner = nullptr;  // null: no recording
};

// One inline list, its emphasis runs repaired between neighbours. `depth` is the nesting
// level of the list's nodes (0 for the inlines of a block).
std::string render_recorded_inlines(const ast::InlineList& inlines, MarkdownContext& context,
                                    std::size_t depth, Recording recording = {});

// A whole inline sequence wrapped in one emphasis run (or its HTML tags), trimmed.
std::string render_wrapped_inlines(const ast::InlineList& inlines, MarkdownContext& context,
                                   std::string_view marker, std::string_view open,
                                   std::string_view close);

}  // namespace tovel::render_markdown
