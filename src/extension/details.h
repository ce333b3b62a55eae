// The details extension: a colon container named "details" becomes a collapsible disclosure
// widget (a `details` element with a `summary`).
//
// Before rendering, every such container is replaced by an extension container with the
// generator "tovel-details" that keeps its children, attributes, title and label; the HTML
// renderer offers the carrier back and it is written here. The spoiler extension builds its
// block form the same way and shares the pieces declared below.
//
// Invariants:
// - The rewrite runs for every target; writers other than HTML see an ordinary extension
//   container. The kind text is dropped, nothing else is lost.
// - Nested containers are converted before the container that holds them, so a details
//   inside a details becomes a carrier inside a carrier.
// - In static render mode the widget is written open, and an authored "open" key is dropped
//   so the tag never carries the attribute twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/ast.h"
#include "model/extension.h"

namespace tovel::extension {

class Details final : public TovelExtension {
 public:
  std::string_view name() const override { return "details"; }
  ast::Document before_render(ast::Document document,
                              const BeforeRenderContext& context) const override;
  std::optional<std::string> render_extension_carrier(const ast::ExtensionContainer& carrier,
                                                      const RenderContext& context) const override;
};

// ---- Shared with the spoiler.

// Which block kinds a container rewrite enters beside lists, quotes, divisions, containers,
// carriers and definitions.
enum class ContainerReach : std::uint8_t {
  // Sections and the block content of table cells too.
  SectionsAndCells,
  // Neither sections nor table cells.
  Containers,
};

// Replaces every admonition of kind `kind` in the body and every footnote body (label order)
// by a carrier named `generator` holding its children, attributes, title and label.
void rewrite_named_containers(ast::Document& document, std::string_view kind,
                              std::string_view generator, ContainerReach reach);

// The summary of a disclosure: the title's inline HTML at link depth 0, or `fallback` when the
// carrier has no title or the HTML is empty or only white space.
std::string disclosure_summary(const ast::ExtensionContainer& carrier, const RenderContext& context,
                               std::string_view fallback);

// The carrier's child blocks at indentation `level`, on the renderer's state when the context
// carries one.
std::string carrier_body(const ast::ExtensionContainer& carrier, const RenderContext& context,
                         std::uint64_t level);

}  // namespace tovel::extension
