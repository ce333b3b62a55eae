#include "extension/math_block.h"

#include <fmt/format.h>

#include <optional>
#include <type_traits>
#include <variant>

#include "common/escape.h"
#include "render/html/attrs.h"

namespace tovel::extension {
namespace {

std::string_view math_source_of(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

std::string math_html(const ast::CodeBlock& code, const MathRenderer* renderer) {
  const std::string_view source = math_source_of(code.content);
  std::string class_value = "math display";
  std::string other_attrs;
  if (code.attrs) {
    for (std::string_view name : render::html::sanitized_classes(code.attrs->classes)) {
      class_value += ' ';
      class_value += name;
    }
    const std::optional<ast::Attrs> aligned = render::html::rewrite_text_align(code.attrs, "div");
    other_attrs = render::html::render_attrs_after_class(aligned ? *aligned : *code.attrs);
  }
  std::string body;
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

void transform_math_blocks(ast::BlockList& blocks, const MathBlockOptions& options,
                           const MathRenderer* renderer);

// Recursion follows the block nesting, which the parser caps well below any stack limit.
void transform_math_block(ast::BlockNode& block, const MathBlockOptions& options,
                          const MathRenderer* renderer) {
  std::visit(
      [&](auto& node) {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, ast::CodeBlock>) {
          if (node.lang && *node.lang == options.language) {
            block = math_raw_block(math_html(node, renderer));
          }
        } else if constexpr (std::is_same_v<Node, ast::List>) {
          for (ast::ListItem& item : node.items)
            transform_math_blocks(item.children, options, renderer);
        } else if constexpr (std::is_same_v<Node, ast::DefinitionList>) {
          for (ast::DefinitionItem& item : node.items) {
            for (ast::DefinitionDef& definition : item.definitions) {
              transform_math_blocks(definition.children, options, renderer);
            }
          }
        } else if constexpr (std::is_same_v<Node, ast::BlockQuote> ||
                             std::is_same_v<Node, ast::Div> ||
                             std::is_same_v<Node, ast::Admonition> ||
                             std::is_same_v<Node, ast::Directive> ||
                             std::is_same_v<Node, ast::ExtensionContainer>) {
          transform_math_blocks(node.children, options, renderer);
        }
      },
      block.as_variant());
}

void transform_math_blocks(ast::BlockList& blocks, const MathBlockOptions& options,
                           const MathRenderer* renderer) {
  for (ast::BlockNode& block : blocks) transform_math_block(block, options, renderer);
}

}  // namespace

ast::Document MathBlock::before_render(ast::Document document,
                                       const BeforeRenderContext& context) const {
  if (!context.html) return document;
  const MathRenderer* renderer = nullptr;
  if (context.static_mode && context.options.renderers.math) {
    renderer = &*context.options.renderers.math;
  }
  transform_math_blocks(document.children, options_, renderer);
  for (auto& [label, blocks] : document.footnotes)
    transform_math_blocks(blocks, options_, renderer);
  return document;
}

}  // namespace tovel::extension
