// The image fence: an SVG picture written in a fenced code block ("img" or "image") is shown
// as a picture when the document is rendered to HTML.
//
// Before an HTML render each matching code block (in the body, the footnote bodies and the
// containers the walk enters) is replaced by the engine's own raw HTML: the picture cleaned by
// the SVG sanitizer, embedded as a data URL in an `img` element, or, when inline SVG is
// permitted and the block asks for it, written inline. A figure whose target is such a block
// keeps its target, caption and number; the picture fills its rendered target. A picture the
// sanitizer refuses is shown as escaped source code.
//
// Invariants:
// - Other targets (Markdown, plain text, ANSI) keep the code blocks as they are.
// - Nothing the author wrote reaches the page unsanitized: the SVG passes the sanitizer (the
//   inline form twice, the second time with the author's attributes merged in), every other
//   value is escaped, and the author attributes "inline", "alt", "sandbox" (and for the `img`
//   element "src" and "srcset") never reach the element.
// - The replacement is marked as the engine's own markup, showing a picture (or code, for the
//   source shown in place of a refused picture), so the safe mode passes it and profiles judge
//   it as what it shows.
// - The object holds only its configuration; rendering never changes it.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extension/svg_sanitize.h"
#include "model/ast.h"
#include "model/extension.h"

namespace tovel::extension {

class ImgFence final : public TovelExtension {
 public:
  // The defaults: languages "img" and "image", every permission off.
  ImgFence();
  explicit ImgFence(SvgPermissions permissions);

  std::string_view name() const override { return "img-fence"; }
  ast::Document before_render(ast::Document document,
                              const BeforeRenderContext& context) const override;

  std::vector<std::string> languages;
  SvgPermissions permissions;
};

// The registry's constructor: the default object.
std::unique_ptr<TovelExtension> new_img_fence();

namespace img_fence {

// Rewrites the matching code blocks of a block list and of the containers the walk enters.
void transform_blocks(ast::BlockList& blocks, const ImgFence& fence);

// The HTML of one matching code block.
std::string render_code_block(const ast::CodeBlock& block, const ImgFence& fence);

// The value of the block's first attribute whose name equals `name` ignoring ASCII case.
std::optional<std::string> consumed_value(const ast::CodeBlock& block, std::string_view name);

// The block's attributes as written after an element name, without "inline", "alt",
// "sandbox" and the further names (compared lower-cased).
std::string render_author_attrs(const ast::CodeBlock& block,
                                std::span<const std::string_view> further);

// The block as escaped source code.
std::string source_fallback(const ast::CodeBlock& block);

// The picture's title: the text of its first `title` element, tags removed, five entities
// decoded, trimmed; nothing when there is none or it is empty.
std::optional<std::string> svg_title(std::string_view svg);

// "data:image/svg+xml," and the percent-encoded UTF-8 bytes of the SVG.
std::string svg_data_url(std::string_view svg);

}  // namespace img_fence
}  // namespace tovel::extension
