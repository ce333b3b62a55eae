// The spoiler extension: content hidden until the reader asks for it.
//
// Block form: a colon container named "spoiler" is replaced before rendering by an extension
// container with the generator "tovel-spoiler" (as the details extension does), written as a
// `details` element in interactive render mode and as an always-open `section` with a title
// in static render mode. Inline form: an inline extension node named "spoiler" is written as
// a `span` carrying the spoiler class.
//
// Invariants:
// - Both forms carry the class "spoiler" in interactive mode and "spoiler spoiler-revealed"
//   in static mode, before any authored class.
// - The rewrite enters lists, quotes, divisions, containers, carriers, definitions and
//   footnote bodies, but not sections or table cells: a spoiler there stays an ordinary
//   container. Names are matched exactly ("Spoiler" is not answered).
// - The label is shown only in static mode.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/ast.h"
#include "model/extension.h"

namespace tovel::extension {

class Spoiler final : public TovelExtension {
 public:
  std::string_view name() const override { return "spoiler"; }
  ast::Document before_render(ast::Document document,
                              const BeforeRenderContext& context) const override;
  std::optional<std::string> render_inline_extension(const ast::InlineExtension& node,
                                                     const RenderContext& context) const override;
  std::optional<std::string> render_extension_carrier(const ast::ExtensionContainer& carrier,
                                                      const RenderContext& context) const override;
};

// The opening tag's attributes with `base` as the first class; when the author gave no class
// but did record an order, the class comes after the authored attributes instead.
std::string open_attrs_with_base(const ast::OptAttrs& attrs, std::string_view base);

}  // namespace tovel::extension
