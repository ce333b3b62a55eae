// The plain-text writer: a parsed document as readable text without markup.
//
// Block structure is shown by blank lines, lists by "- " and decimal numbers ("1. "), tables
// as rows of cells joined by " | ", quotes inside double quotation marks; footnote
// definitions are collected at the end as lines "[^label]: text". Inline content is written by
// `render_inlines_stateful` (plain_inlines.h).
//
// The text ends in exactly one line feed and never holds more than two line feeds in a row.
// Carriage returns, C1 controls and bidirectional controls of the document are removed from
// every text the writer takes from it; the other C0 controls (tab, and also NUL, escape and
// the rest) are kept, since plain text makes no promise about what a terminal does with them.
//
// Invariants:
// - Everything a render reads of its document lives in one `PlainWriter` built for that render;
//   the only per-thread state touched is the abbreviation budget (installed for the render and
//   put back after it) and, in the two public entries, the REACHED slot (emptied for the
//   render and put back after it).
// - Block depth (0 for top-level blocks and for every footnote body's blocks) and inline depth
//   (0 for every run a block starts) are counted apart; past 432 a block or run writes nothing
//   and records "plain" in REACHED, and the entries turn that into a `RenderDepthError`. The
//   writer recurses once per level, which that ceiling bounds.
// - A non-breaking space is written as U+0000 while the text is built and becomes a space
//   only once the whole text is finished, so that no trim removes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/ast.h"
#include "model/options.h"
#include "passes/crossref.h"
#include "render/render_depth.h"
#include "render/text/link_definitions.h"
#include "render/text/plain_inlines.h"
#include "render/text/text_output.h"
#include "render/text_helpers.h"

namespace tovel::render_plain {

// The document as plain text with the default options (typography mode 0, default heading
// ids), after refusing a tree deeper than the ceiling.
std::expected<std::string, render_depth::RenderDepthError> render_plain_text(
    const ast::Document& document);

// The same with the typography mode, `lowercase_heading_ids` and heading id mode of `options`;
// nothing else of them is read.
std::expected<std::string, render_depth::RenderDepthError> render_plain_text_with_options(
    const ast::Document& document, const Options& options);

// The writer proper, without the depth refusal; never fails. A ceiling met while writing is
// only recorded in REACHED.
std::string render_plain_text_inner(const ast::Document& document, std::uint8_t typography,
                                    bool lowercase_heading_ids, std::uint8_t heading_id_mode);

// A label line in front of a block's text: the stripped label and a blank line, then the text;
// the text unchanged when the label is absent or empty.
std::string prepend_label(std::string text, const std::string* label);

// The state of one render and its block writer.
class PlainWriter {
 public:
  PlainWriter(const ast::Document& document, std::uint8_t typography, bool lowercase_heading_ids,
              std::uint8_t heading_id_mode);
  PlainWriter(const PlainWriter&) = delete;
  PlainWriter& operator=(const PlainWriter&) = delete;

  // One block with everything below it, at block depth `depth`.
  std::string render_block(const ast::BlockNode& block, std::size_t depth);
  // One table: its rows, then its caption.
  std::string render_table(const ast::Table& table);
  // The object a figure shows; `depth` is the figure's depth + 1.
  std::string render_figure_target(const ast::Figure& figure, std::size_t depth);
  // A run of inlines at inline depth `depth`.
  std::string render_inlines(std::span<const ast::InlineNode> inlines, std::size_t depth);

 private:
  std::string render_children(std::span<const ast::BlockNode> blocks, std::size_t depth);
  std::string render_heading_or_paragraph(std::span<const ast::InlineNode> inlines);
  std::string render_code_block(const ast::CodeBlock& code);
  std::string render_list(const ast::List& list, std::size_t depth);
  std::string render_quote(const ast::BlockQuote& quote, std::size_t depth);
  template <class Container>
  std::string render_titled(const Container& block, std::size_t depth);
  std::string render_definition_list(const ast::DefinitionList& list, std::size_t depth);
  template <class Target>
  std::string render_target_block(const Target& target, std::size_t depth);
  std::string render_figure(const ast::Figure& figure, std::size_t depth);
  std::string render_figure_group(const ast::FigureGroup& group, std::size_t depth);
  std::string render_link_definition(const ast::LinkReferenceDefinition& definition);
  std::string cell_text(const ast::TableCell& cell);

  passes::CrossrefIndex crossref_index_;
  FootnoteLabels defined_footnotes_;
  render_text::AbbreviationPairs consumed_abbreviations_;
  render_text::LabelKeys referenced_links_;
  PlainInlineContext inline_context_;
  // Lists open around the block being written.
  std::size_t list_depth_ = 0;
};

}  // namespace tovel::render_plain
