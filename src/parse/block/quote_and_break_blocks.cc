/*
 * Turns the two fenced colon blocks into a childless node plus a pending body, and builds the
 * blockquote or figure node. Each opener notes its line, lets open_fenced_body move the cursor
 * past the body, and only then builds the node, because spans are measured up to the cursor. The
 * parse functions take the same route and pass the result to parse_deferred_now. Hard-break bodies
 * need one more step, place_hardbreaks_body, which rewrites soft breaks once the children exist.
 */
#include "parse/block/quote_and_break_blocks.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "base/slot_guard.h"
#include "parse/block/block.h"
#include "parse/block/captions.h"
#include "parse/block/colon_body.h"
#include "parse/block/colon_container.h"
#include "parse/block/colon_fence.h"
#include "parse/block/deferred_bodies.h"
#include "parse/inline/inline.h"
#include "parse/inline/inline_positions.h"
#include "parse/scan/lines.h"
#include "parse/scan/slots.h"

namespace tovel::parse {

namespace {

// Both kinds leave their bodies to the deferred-body worklist, so nested blocks never deepen
// the native stack; the hard-break rewrite runs when the parsed body is placed.

using OpenerTest = std::pair<bool, std::size_t> (*)(std::string_view);

// Steps past the opener on the cursor's line, which `detect` must accept, and collects the
// body up to and including its closing fence.
ColonBody open_fenced_body(LineCursor& cursor, OpenerTest detect) {
  // The end check comes first because there is no line to read at the end of the list; that case
  // then reaches the same panic as a line the test refuses.
  const auto [is_open, run] = cursor.at_end() ? std::pair<bool, std::size_t>{false, 0}
                                              : detect(cursor.lines.at(cursor.pos));
  if (!is_open) panic("colon block parser called on a line that opens no such block");
  // The opener is stepped over before collecting, so it does not become part of the body; its run
  // goes along so that the closing fence can be matched against it.
  ++cursor.pos;
  return collect_shared_colon_body(cursor, run);
}

// A soft break directly inside a top-level paragraph becomes hard; nested inlines and nested
// blocks keep theirs.
void harden_top_level_breaks(ast::BlockList& blocks) {
  for (ast::BlockNode& block : blocks) {
    auto* paragraph = std::get_if<ast::Paragraph>(&block);
    if (paragraph == nullptr) continue;
    for (ast::InlineNode& node : paragraph->children) {
      if (auto* soft = std::get_if<ast::SoftBreak>(&node)) {
        // The position is moved out before the assignment, since `soft` points into `node` and is
        // dangling once the node holds the hard break.
        ast::HardBreak hard;
        hard.pos = std::move(soft->pos);
        node = ast::InlineNode(std::move(hard));
      }
    }
  }
}

// Must run after the body is collected: the span reaches from the opener to the cursor, which by
// then stands behind the block.
ast::BlockNode hardbreaks_div(const LineCursor& cursor, const Options& options,
                              std::size_t opener) {
  ast::Div div;
  ast::Attrs attrs;
  attrs.classes.emplace_back("hardbreaks");
  // The class is also entered in `order`, the list of attribute slots, and not just in `classes`.
  attrs.order.push_back(ast::AttrSlot::class_());
  div.attrs = std::move(attrs);
  div.pos = span_of(cursor, opener, cursor.pos, options.positions);
  return ast::BlockNode(std::move(div));
}

ast::BlockNode finish_quote_block(LineCursor& cursor, const Options& options, std::size_t opener) {
  std::optional<ast::Pos> quote_pos = span_of(cursor, opener, cursor.pos, options.positions);
  std::optional<ast::InlineList> caption = consume_caption(cursor, options);
  std::optional<ast::Pos> figure_pos = span_of(cursor, opener, cursor.pos, options.positions);
  return boxed_blockquote_node({}, std::move(quote_pos), std::move(caption), std::move(figure_pos),
                               true);
}

}  // namespace

DeferredOpen open_hardbreaks_block(LineCursor& cursor, const Options& options) {
  // Saved first, because open_fenced_body moves the cursor and the span needs the opening line.
  const std::size_t opener = cursor.pos;
  PendingBody body;
  body.container = ContainerBody{open_fenced_body(cursor, detect_hardbreaks_block_open),
                                 NESTING_DEPTH, IN_FIGURE_GROUP, ColonOwner::kHardBreaks};
  return DeferredOpen{hardbreaks_div(cursor, options, opener), std::move(body)};
}

DeferredOpen open_quote_block(LineCursor& cursor, const Options& options) {
  const std::size_t opener = cursor.pos;
  PendingBody body;
  body.container = ContainerBody{open_fenced_body(cursor, detect_quote_block_open), NESTING_DEPTH,
                                 IN_FIGURE_GROUP, ColonOwner::kQuoteBlock};
  // The body is already collected here, so a caption is looked for behind the closing fence and
  // not inside the block.
  return DeferredOpen{finish_quote_block(cursor, options, opener), std::move(body)};
}

void place_hardbreaks_body(ast::BlockNode& owner, ast::BlockList body) {
  auto* div = std::get_if<ast::Div>(&owner);
  if (div == nullptr) panic("hard-break body placed into a block that is no div");
  div->children = std::move(body);
  // Runs after the children are in place and goes through this one list only, so paragraphs inside
  // nested blocks are not touched.
  harden_top_level_breaks(div->children);
}

// Shares its opening step with the deferred route, so cursor movement and span are the same on
// both.
ast::BlockNode parse_hardbreaks_block(LineCursor& cursor, const Options& options) {
  return parse_deferred_now(open_hardbreaks_block(cursor, options), options);
}

ast::BlockNode parse_quote_block(LineCursor& cursor, const Options& options) {
  return parse_deferred_now(open_quote_block(cursor, options), options);
}

ast::BlockNode boxed_blockquote_node(ast::BlockList children, std::optional<ast::Pos> quote_pos,
                                     std::optional<ast::InlineList> caption,
                                     std::optional<ast::Pos> figure_pos, bool fenced) {
  ast::BlockQuote quote;
  quote.children = std::move(children);
  quote.fenced = fenced;
  if (quote_pos) quote.pos = std::move(*quote_pos);
  // Without a caption the figure span is dropped, so callers may compute it in any case.
  if (!caption) return ast::BlockNode(std::move(quote));
  ast::Figure figure;
  figure.target = ast::FigureTarget(std::move(quote));
  figure.caption = std::move(*caption);
  if (figure_pos) figure.pos = std::move(*figure_pos);
  return ast::BlockNode(std::move(figure));
}

}  // namespace tovel::parse
