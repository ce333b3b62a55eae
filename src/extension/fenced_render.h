// The fenced diagram renderer: fenced code blocks in a diagram language (Mermaid, ABC, charts,
// D2, Graphviz, PlantUML, Vega-Lite, WaveDrom) become HTML for the page.
//
// In interactive render mode the diagram source goes into an element that a client-side
// library finds by its class: as escaped text, or, for the JSON-based languages, inside a
// JSON script element. In static render mode the caller's renderer callback for the diagram
// key supplies finished HTML; without one the block is written as an ordinary code block.
// One type serves the eight registered variants, which differ only in their options.
//
// Invariants:
// - Acts only when the target is HTML. Matching code blocks become raw HTML blocks; a
//   matching code block that is a figure's target stays and the figure's rendered target is
//   set instead.
// - The diagram key is the CSS class, which also selects the static callback.
// - Source written into a JSON script never holds "</" or "<!--", so no diagram can end the
//   script element early or hide the rest of the page in a comment.
// - The object holds only its options; rendering never changes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "model/extension.h"

namespace tovel::extension {

// How the source is carried in interactive mode.
enum class ContentMode : std::uint8_t { Text = 0, Json = 1 };

struct FencedRenderOptions {
  // Fence languages answered to, matched byte for byte.
  std::vector<std::string> languages;
  // The first class of the element, and the diagram key.
  std::string css_class;
  // The element written in interactive mode.
  std::string tag;
  std::string figure_class;
  // The "aria-label" text; equal to `css_class` as built.
  std::string accessible_label;
  ContentMode content_mode = ContentMode::Text;
  bool wrap_in_figure = false;

  // The class defaults to the first language, the tag to "div" for JSON and "pre" for text.
  static FencedRenderOptions make(std::vector<std::string> languages,
                                  std::optional<std::string> css_class,
                                  std::optional<std::string> tag, ContentMode content_mode);
};

class FencedRender final : public TovelExtension {
 public:
  explicit FencedRender(FencedRenderOptions options) : options_(std::move(options)) {}

  // One language, text mode ("mermaid", "abc", "d2", "wavedrom").
  static FencedRender for_language(std::string language);
  static FencedRender chart();
  static FencedRender graphviz();
  static FencedRender plantuml();
  static FencedRender vega_lite();

  std::string_view name() const override { return "fenced-render"; }
  std::optional<std::string_view> diagram_key() const override { return options_.css_class; }
  ast::Document before_render(ast::Document document,
                              const BeforeRenderContext& context) const override;

  const FencedRenderOptions& options() const noexcept { return options_; }

 private:
  FencedRenderOptions options_;
};

// The HTML of one matching code block. `renderer` is the static callback, null when there is
// none; `static_mode` says which of the three forms is written.
std::string rendered_html(const ast::CodeBlock& code, const FencedRenderOptions& options,
                          const DiagramRenderer* renderer, bool static_mode);

}  // namespace tovel::extension
