/*
 * Three entry points, for a document, one block and an inline list, each build a mutable walk with
 * the same filter and hand it to one shared loop. The loop edits the code strings in place as the
 * walk yields them, so nothing is returned except the document itself.
 */
#include "extension/tab_normalize.h"

#include <cstring>
#include <span>
#include <variant>

#include "extension/walk_filters.h"

namespace tovel::extension {

ast::Document TabNormalize::before_render(ast::Document document,
                                          const BeforeRenderContext& /*context*/) const {
  walk::MutableTreeWalk walk(document, walk::FootnoteBodies::Included,
                             {.filter = &kAuthoredTextParts});
  rewrite(walk);
  return document;
}

void TabNormalize::visit_block(ast::BlockNode& block) const {
  walk::MutableTreeWalk walk(std::span<ast::BlockNode>(&block, 1), {.filter = &kAuthoredTextParts});
  rewrite(walk);
}

void TabNormalize::visit_inlines(ast::InlineList& inlines) const {
  walk::MutableTreeWalk walk(inlines, {.filter = &kAuthoredTextParts});
  rewrite(walk);
}

void TabNormalize::rewrite(walk::MutableTreeWalk& walk) const {
  while (const walk::MutableWalkEvent* event = walk.next()) {
    if (event->step == walk::Step::Leaf) {
      if (auto* code = event->block_as<ast::CodeBlock>()) {
        replace_tabs(code->content);
      } else if (auto* span = event->inline_as<ast::Code>()) {
        replace_tabs(span->value);
      }
    } else if (event->step == walk::Step::Enter) {
      // The target is a variant that arrives as a record on entry, not as a leaf; an alternative
      // other than code is passed over.
      if (auto* target = event->record<ast::FigureTarget>()) {
        if (auto* code = std::get_if<ast::CodeBlock>(target)) replace_tabs(code->content);
      }
    }
  }
}

void TabNormalize::replace_tabs(std::string& text) const {
  if (std::memchr(text.data(), '\t', text.size()) == nullptr) return;
  std::string out;
  // Room for four replacements is only a first guess; with more tabs the string grows as usual.
  out.reserve(text.size() + replacement_.size() * 4);
  for (char c : text) {
    if (c == '\t') {
      out += replacement_;
    } else {
      out += c;
    }
  }
  text = std::move(out);
}

}  // namespace tovel::extension
