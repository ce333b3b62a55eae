// The canonical writer's block writer: every block kind as canonical Tovel source.
//
// `render_blocks` writes sibling blocks separated by one blank line, `render_block` one block
// in its own escape unit, `render_block_body` one block of any kind. Each runs one walk of the
// tree (model/walk) through one state struct with one switch over the walk's events, writing
// into one text sink: containers (quotes, fenced containers, sections, lists and their items,
// definition lists, figure groups, extensions) open where the walk enters them and write
// their closing text, their attribute line and the trims of their children's text where it
// leaves them, so nesting costs no native stack. Paragraphs, headings, tables and figures are
// written whole where they start (tables by table.cc, inlines by inlines.cc); list items' lines
// and tight item joins come from list_items.
//
// Invariants:
// - The writer never fails on a block: what has no faithful spelling is recorded as a
//   refusal (the first of a call wins) and the best spelling is still written; the entry
//   discards the text.
// - Every context field a writer changes is put back before it returns, so siblings see the
//   same context.
// - Nesting is bounded: a list of blocks past 432 levels records the depth refusal and writes
//   nothing. Block nesting is walked, not recursed; a figure's target and a definition put
//   back at its line are written by a walk of their own.
// - Attribute blocks of blocks stand on their own line directly above the block.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/ast.h"

namespace tovel::render_tovel {

class RenderSession;
struct TovelContext;

// The ceiling of block nesting shared by every writer.
inline constexpr uint64_t kTovelDepthCeiling = 432;

std::string render_blocks(RenderSession& session, const ast::BlockList& blocks,
                          TovelContext& context);
std::string render_block(RenderSession& session, const ast::BlockNode& block,
                         TovelContext& context);
std::string render_block_body(RenderSession& session, const ast::BlockNode& block,
                              TovelContext& context);

// A standalone image: its own attribute block, then the image source.
std::string render_image(const ast::Image& image, TovelContext& context);

// The block's attribute block on its own line above `text`; `text` alone without attributes.
std::string with_block_attrs(const ast::OptAttrs& attrs, std::string_view text);

// `with_block_attrs` with the key "loose" first when `loose` is set.
std::string with_loose_key(bool loose, const ast::OptAttrs& attrs, std::string_view text);

// A fresh escape unit for one block: the number is taken from the session, announced to the
// window recording and made the context's current unit until the scope ends.
class [[nodiscard]] BlockUnitScope {
 public:
  BlockUnitScope(RenderSession& session, TovelContext& context);
  ~BlockUnitScope();
  BlockUnitScope(const BlockUnitScope&) = delete;
  BlockUnitScope& operator=(const BlockUnitScope&) = delete;

 private:
  TovelContext& context_;
  uint64_t saved_;
};

// Whether a caption line directly after the block would be read as its caption: a paragraph
// of one display math or one image with a source, a code block, a table, a block image, a
// fenced or non-empty block quote, a figure group without caption.
bool block_takes_caption(const ast::BlockNode& block);

// Some character other than spaces, tabs, CR and LF.
bool has_visible_text(std::string_view text);

// The text without leading and trailing spaces, tabs, CR and LF.
std::string_view trim_layout(std::string_view text);

}  // namespace tovel::render_tovel
