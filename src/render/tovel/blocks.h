// The canonical writer's block writer: every block kind as canonical Tovel source.
//
// `render_blocks` writes sibling blocks separated by one blank line, `render_block_body` one
// block of any kind. Each runs one walk of the tree (model/walk) through one state struct
// with one switch over the walk's events, writing into one text sink (common/text_sink):
// a container (quote, fenced container, section, list and item, definition list, figure
// group, extension) writes its opening where the walk enters it, and its closing text, its
// attribute line and the trims of its children's text where the walk leaves it:
//
//   > quote            Enter: push the "> " prefix     Exit: pop it, attributes above
//   ::: note "T"       Enter: fence and title line     Exit: closing fence, attributes above
//   - item             Enter: marker from attrs        Exit: the item's lines under it
//
// so nesting costs no native stack; a figure's target is written by a walk pushed on top of
// the one that reached it. Paragraphs, headings and tables are written whole where they
// start (inlines by inlines.cc, tables by table.cc); list items' lines and the joins of a
// tight item's blocks come from list_items.
//
// Invariants:
// - The writer never fails on a block: what has no faithful spelling is recorded as a
//   refusal (the first of a call wins) and the best spelling is still written; the entry
//   discards the text.
// - Every context field a writer changes is put back before it returns, so siblings see the
//   same context.
// - Nesting is bounded: a list of blocks past 432 levels records the depth refusal and writes
//   nothing. Block nesting is walked, not recursed; only a definition put back at the line it
//   was cut from (a link definition, a footnote body) is written by a nested call.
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
