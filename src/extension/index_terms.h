// The index extension: terms marked in running text with «:index[term]» are collected, and
// every "index" directive is written as an alphabetical list of the terms, each followed by
// back-links to the places where it was marked.
//
// Before rendering, each mark in the body becomes an invisible marker (an inline extension
// "tovel-index-marker" carrying the term's slug and its occurrence number) and, when the
// document holds at least one mark, each index directive becomes a "tovel-index-list"
// carrier. Marks are grouped by slug (lower-cased); the first mark of a slug decides how the
// term is shown. The list is flat and ordered by the bytes of the slugs.
//
// Invariants:
// - The index lists written in one HTML render together stay within the index budget
//   (common/budgets.h): an entry is written with all its back-links or not at all, and once
//   an entry does not fit, no later entry of the render is written.
// - Marks in footnote bodies, line blocks and table captions are not collected; they are
//   written as empty term spans.
// - `occurrences` and `displays` live from one `before_render` to the next.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "model/ast.h"
#include "model/extension.h"

namespace tovel::extension {

class Index final : public TovelExtension {
 public:
  std::string_view name() const override { return "index"; }
  ast::Document before_render(ast::Document document,
                              const BeforeRenderContext& context) const override;
  std::optional<std::string> render_inline_extension(const ast::InlineExtension& node,
                                                     const RenderContext& context) const override;
  std::optional<std::string> render_extension_carrier(const ast::ExtensionContainer& carrier,
                                                      const RenderContext& context) const override;

  // Slug to the number of marks with it, in the last document prepared.
  const std::map<std::string, std::uint64_t, std::less<>>& occurrences() const {
    return occurrences_;
  }

 private:
  mutable std::map<std::string, std::uint64_t, std::less<>> occurrences_;
  // Slug to the content of its first mark, prepared for display.
  mutable std::map<std::string, ast::InlineList, std::less<>> displays_;
};

}  // namespace tovel::extension
