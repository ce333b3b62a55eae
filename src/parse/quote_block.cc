#include "parse/quote_block.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "panic.h"
#include "parse/block.h"
#include "parse/block_state.h"
#include "parse/captions.h"
#include "parse/colon_body.h"
#include "parse/colon_container.h"
#include "parse/colon_fence.h"
#include "parse/deferred_bodies.h"
#include "parse/driver.h"
#include "parse/inline.h"
#include "parse/inline_positions.h"
#include "parse/lines.h"
#include "slot_guard.h"

namespace tovel::parse {

namespace {

// Nested quote and hard-break blocks parse their bodies at once, so every level of nesting
// puts the frames below on the native stack. The recursion runs through small frames only:
// the work with larger locals (flattening, span and caption reading) lives in functions of
// its own that are never inlined into the recursive path, and the body's cursor is boxed.

// The blocks of a collected colon body, parsed now with every deferred body inside it.
[[gnu::noinline]] ast::BlockList parse_body_now(const ColonBody& body, const Options& options) {
  std::vector<PendingBody> pending;
  ast::BlockList blocks = parse_colon_view(body, options, pending);
  resolve_pending_bodies(blocks, std::move(pending), options);
  return blocks;
}

using OpenerTest = std::pair<bool, std::size_t> (*)(std::string_view);

// Steps past the opener on the cursor's line, which `detect` must accept, and collects the
// body up to and including its closing fence.
[[gnu::noinline]] ColonBody open_fenced_body(LineCursor& cursor, OpenerTest detect) {
  const auto [is_open, run] = cursor.at_end() ? std::pair<bool, std::size_t>{false, 0}
                                              : detect(cursor.lines.at(cursor.pos));
  if (!is_open) panic("colon block parser called on a line that opens no such block");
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
        ast::HardBreak hard;
        hard.pos = std::move(soft->pos);
        node = ast::InlineNode(std::move(hard));
      }
    }
  }
}

[[gnu::noinline]] ast::BlockNode hardbreaks_div(const LineCursor& cursor, const Options& options,
                                                std::size_t opener, ast::BlockList children) {
  ast::Div div;
  div.children = std::move(children);
  harden_top_level_breaks(div.children);
  ast::Attrs attrs;
  attrs.classes.emplace_back("hardbreaks");
  attrs.order.push_back(ast::AttrSlot::class_());
  div.attrs = std::move(attrs);
  div.pos = span_of(cursor, opener, cursor.pos, options.positions);
  return ast::BlockNode(std::move(div));
}

[[gnu::noinline]] ast::BlockNode finish_quote_block(LineCursor& cursor, const Options& options,
                                                    std::size_t opener, ast::BlockList children) {
  std::optional<ast::Pos> quote_pos = span_of(cursor, opener, cursor.pos, options.positions);
  std::optional<ast::InlineList> caption = consume_caption(cursor, options);
  std::optional<ast::Pos> figure_pos = span_of(cursor, opener, cursor.pos, options.positions);
  return boxed_blockquote_node(std::move(children), std::move(quote_pos), std::move(caption),
                               std::move(figure_pos), true);
}

}  // namespace

ast::BlockNode parse_hardbreaks_block(LineCursor& cursor, const Options& options) {
  const std::size_t opener = cursor.pos;
  const ColonBody body = open_fenced_body(cursor, detect_hardbreaks_block_open);
  return hardbreaks_div(cursor, options, opener, parse_body_now(body, options));
}

ast::BlockNode parse_quote_block(LineCursor& cursor, const Options& options) {
  const std::size_t opener = cursor.pos;
  const ColonBody body = open_fenced_body(cursor, detect_quote_block_open);
  return finish_quote_block(cursor, options, opener, parse_body_now(body, options));
}

ast::BlockNode boxed_blockquote_node(ast::BlockList children, std::optional<ast::Pos> quote_pos,
                                     std::optional<ast::InlineList> caption,
                                     std::optional<ast::Pos> figure_pos, bool fenced) {
  ast::BlockQuote quote;
  quote.children = std::move(children);
  quote.fenced = fenced;
  if (quote_pos) quote.pos = std::move(*quote_pos);
  if (!caption) return ast::BlockNode(std::move(quote));
  ast::Figure figure;
  figure.target = ast::FigureTarget(std::move(quote));
  figure.caption = std::move(*caption);
  if (figure_pos) figure.pos = std::move(*figure_pos);
  return ast::BlockNode(std::move(figure));
}

}  // namespace tovel::parse
