/*
 * Rewrites spoiler containers into carriers before rendering, then writes those carriers and
 * inline spoiler nodes as HTML. The block form needs both steps in order: `before_render` passes
 * on the generator name, and `render_extension_carrier` answers only for a carrier whose kind
 * equals it. Inline nodes need no rewrite and are matched by their own name. Both renderers return
 * nothing for other nodes, and both take their class from the same static-mode test.
 */
#include "extension/spoiler.h"

#include <fmt/format.h>

#include <cstdint>

#include "extension/details.h"
#include "common/escape.h"
#include "render/html/extension_services.h"

namespace tovel::extension {
namespace {

constexpr std::string_view kSpoilerGenerator = "tovel-spoiler";

std::string_view spoiler_class(const Options& options) {
  return options.static_mode ? "spoiler spoiler-revealed" : "spoiler";
}

}  // namespace

std::string open_attrs_with_base(const ast::OptAttrs& attrs, std::string_view base) {
  if (attrs && attrs->classes.empty() && !attrs->order.empty()) {
    // The author wrote attributes in an order of their own and no class: theirs stay where
    // they were written and the spoiler class follows them.
    return fmt::format("{} class=\"{}\"", render::html::render_attrs_after_class(*attrs),
                       common::escape_attr(base));
  }
  // Also taken when there are no attributes at all or when no order was recorded.
  return render::html::render_attrs_with_base_class(attrs, base);
}

ast::Document Spoiler::before_render(ast::Document document,
                                     const BeforeRenderContext& /*context*/) const {
  rewrite_named_containers(document, "spoiler", kSpoilerGenerator, ContainerReach::Containers);
  return document;
}

std::optional<std::string> Spoiler::render_inline_extension(const ast::InlineExtension& node,
                                                            const RenderContext& context) const {
  if (node.name != "spoiler") return std::nullopt;
  const std::string attrs = open_attrs_with_base(node.attrs, spoiler_class(context.options));
  const std::string content =
      render::html::render_inlines_at_link_depth(node.content, context.options, 0);
  return fmt::format("<span{}>{}</span>", attrs, content);
}

std::optional<std::string> Spoiler::render_extension_carrier(const ast::ExtensionContainer& carrier,
                                                             const RenderContext& context) const {
  if (carrier.kind != kSpoilerGenerator) return std::nullopt;
  const std::uint64_t level = context.indent;
  const std::string title = disclosure_summary(carrier, context, "Spoiler");
  const std::string body = carrier_body(carrier, context, level + 1);
  const std::string attrs = open_attrs_with_base(carrier.attrs, spoiler_class(context.options));
  // Two spaces per level: at level 1 the inner lines get four and the closing tag two. The opening
  // tag gets no padding here.
  const std::string inner_pad(2 * (level + 1), ' ');
  const std::string outer_pad(2 * level, ' ');
  if (context.options.static_mode) {
    // Stays empty without a label; otherwise it brings its own padding and newline, so the format
    // string below puts nothing between it and the body.
    std::string label_line;
    if (carrier.label) {
      label_line =
          fmt::format("{}<p class=\"div-label\">{}</p>\n", inner_pad,
                      render::html::render_container_label(*carrier.label, context.options));
    }
    return fmt::format("<section{}>\n{}<h3 class=\"spoiler-title\">{}</h3>\n{}{}\n{}</section>",
                       attrs, inner_pad, title, label_line, body, outer_pad);
  }
  return fmt::format("<details{}>\n{}<summary>{}</summary>\n{}\n{}</details>", attrs, inner_pad,
                     title, body, outer_pad);
}

}  // namespace tovel::extension
