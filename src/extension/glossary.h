// The glossary extension: terms defined in glossary directives, used anywhere as «:term[...]».
//
// Before rendering, every "glossary" directive that holds a definition list becomes a
// "tovel-glossary" carrier, and the terms of its lists are recorded by key (the term's text
// with runs of spaces collapsed and in NFC; letter case counts) with the slug their anchors
// use. The carrier is written as definition lists whose terms carry "gloss-" anchors; each
// use is written as a link to its definition, or as a plain span when the term is not
// defined.
//
// Invariants:
// - The first definition of a key wins, across all glossaries of the document, footnote
//   bodies included (those are read after the body).
// - Each slug is written as an anchor id at most once per render, by the first term line
//   written with it, also when glossaries nest.
// - A glossary directive without a definition list stays a directive.
// - `definitions` lives from one `before_render` to the next; `written_ids` is emptied by
//   each `before_render` and filled while the render writes glossaries.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "model/ast.h"
#include "model/extension.h"

namespace tovel::extension {

class Glossary final : public TovelExtension {
 public:
  std::string_view name() const override { return "glossary"; }
  ast::Document before_render(ast::Document document,
                              const BeforeRenderContext& context) const override;
  std::optional<std::string> render_inline_extension(const ast::InlineExtension& node,
                                                     const RenderContext& context) const override;
  std::optional<std::string> render_extension_carrier(const ast::ExtensionContainer& carrier,
                                                      const RenderContext& context) const override;

 private:
  // Term key to the slug of its anchor.
  mutable std::map<std::string, std::string, std::less<>> definitions_;
  mutable std::set<std::string, std::less<>> written_ids_;
};

}  // namespace tovel::extension
