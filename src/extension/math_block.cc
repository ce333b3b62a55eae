/*
 * Turns code blocks of the configured language into raw HTML blocks ahead of an HTML render.
 * `before_render` chooses how the body is produced, then walks the document body and each footnote
 * body; a matching leaf goes through `math_html` for its markup and `math_raw_block` for its
 * wrapping, and the result takes the block's place in the tree. The options are only read, so one
 * object can serve several documents.
 */
#include "extension/math_block.h"

#include <fmt/format.h>

#include <optional>

#include "extension/walk_filters.h"
#include "model/walk.h"
#include "common/escape.h"
#include "render/html/extension_services.h"

namespace tovel::extension {
namespace {

// Drops one final newline at most: "x\n\n" keeps its first. The result is a view into `text`,
// which must outlive it.
std::string_view math_source_of(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

std::string math_html(const ast::CodeBlock& code, const MathRenderer* renderer) {
  const std::string_view source = math_source_of(code.content);
  std::string class_value = "math display";
  std::string other_attrs;
  if (code.attrs) {
    // Author classes join the fixed ones in a single attribute: "a" and "b" give "math display a
    // b". The other attributes are rendered separately for that reason.
    for (std::string_view name : render::html::sanitized_classes(code.attrs->classes)) {
      class_value += ' ';
      class_value += name;
    }
    const std::optional<ast::Attrs> aligned = render::html::rewrite_text_align(code.attrs, "div");
    other_attrs = render::html::render_attrs_after_class(aligned ? *aligned : *code.attrs);
  }
  std::string body;
  // The callback gets the source unescaped; only the delimiter form is escaped here.
  if (renderer != nullptr) {
    body = (*renderer)(source, true);
  } else {
    body = fmt::format("\\[{}\\]", common::escape_text(source));
  }
  return fmt::format("<div class=\"{}\"{}>{}</div>", common::escape_attr(class_value), other_attrs, body);
}

ast::RawBlock math_raw_block(std::string content) {
  ast::RawBlock raw;
  raw.format = "html";
  raw.content = std::move(content);
  // The engine's own markup: it passes the safe mode and profiles judge it as math.
  raw.origin = ast::RawOrigin::EngineMath;
  return raw;
}


// Each math code block becomes the engine's math markup, in document order (the renderer is
// called in that order).
void transform_math_blocks(ast::BlockList& blocks, const MathBlockOptions& options,
                           const MathRenderer* renderer) {
  walk::MutableTreeWalk walk(blocks, {.filter = &kContainedBlocks});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    if (event->step != walk::Step::Leaf) continue;
    const auto* code = event->block_as<ast::CodeBlock>();
    // The markup is built in full before the assignment overwrites the block, after which `code`
    // must not be used.
    if (code != nullptr && code->lang && *code->lang == options.language) {
      *event->block() = math_raw_block(math_html(*code, renderer));
    }
  }
}

}  // namespace

ast::Document MathBlock::before_render(ast::Document document,
                                       const BeforeRenderContext& context) const {
  if (!context.html) return document;
  const MathRenderer* renderer = nullptr;
  // A null renderer selects the delimiter form, so static mode without a callback falls back to
  // it.
  if (context.static_mode && context.options.renderers.math) {
    renderer = &*context.options.renderers.math;
  }
  transform_math_blocks(document.children, options_, renderer);
  for (auto& [label, blocks] : document.footnotes)
    transform_math_blocks(blocks, options_, renderer);
  return document;
}

}  // namespace tovel::extension
