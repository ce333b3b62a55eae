// The tab-normalize extension: tabs in code become a fixed run of spaces before any writer runs.
//
// Tabs render at different widths in different places (browsers, terminals, editors), so code
// whose indentation mixes them looks different everywhere. The rewrite replaces every tab of
// every code block's content (a figure's code target included) and of every inline code span
// by the replacement text, and touches nothing else.
//
// Invariants:
// - Only code changes: tabs in ordinary text, math, raw content and comments stay, and so do
//   a code block's language, header and label.
// - The rewrite runs for every target, so HTML, Markdown, plain text and ANSI all see the
//   same normalised code.
// - A block extension's payload is left alone; its fallback block is rewritten like any block.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "model/ast.h"
#include "model/extension.h"
#include "model/walk.h"

namespace tovel::extension {

class TabNormalize final : public TovelExtension {
 public:
  explicit TabNormalize(std::string replacement = "  ") : replacement_(std::move(replacement)) {}

  std::string_view name() const override { return "tab-normalize"; }
  ast::Document before_render(ast::Document document,
                              const BeforeRenderContext& context) const override;

  // Rewrites one block and everything it holds.
  void visit_block(ast::BlockNode& block) const;
  // Rewrites the code spans of an inline list, at any depth.
  void visit_inlines(ast::InlineList& inlines) const;

 private:
  void replace_tabs(std::string& text) const;
  // Rewrites every code block and code span the walk meets.
  void rewrite(walk::MutableTreeWalk& walk) const;

  std::string replacement_;
};

}  // namespace tovel::extension
