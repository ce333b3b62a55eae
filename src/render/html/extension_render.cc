// The members of the extension contract (model/extension.h) that write HTML: the render
// hooks' admonition ids come from the HTML pass's id registry, and carrier title lines are
// escaped by the HTML writer's rules, both of which sit above the document model.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/panic.h"
#include "model/extension.h"
#include "model/inline_services.h"
#include "common/escape.h"
#include "render/html/document_ids.h"

namespace tovel::extension {

std::string RenderContext::mint_admonition_id() const {
  if (state == nullptr) panic("block extension render state");
  const RenderStateCell::Borrow borrow = state->borrow();
  std::uint64_t& count = borrow.admonition_count();
  ++count;
  return unique_id(fmt::format("adm-{}", count));
}

std::vector<std::string> directive_tokens(const ast::ExtensionContainer& carrier,
                                          const RenderContext& context, std::uint64_t level,
                                          std::optional<std::string_view> id) {
  std::vector<std::string> lines;
  if (!carrier.title && !carrier.label) return lines;
  const std::string pad(2 * level, ' ');
  if (carrier.title) {
    const auto render = inline_services().render_inlines_at_link_depth;
    if (render == nullptr) {
      panic("no HTML renderer installed: render_inlines_at_link_depth is missing");
    }
    std::string line = pad;
    line += "<p class=\"admonition-title\"";
    if (id) {
      line += " id=\"";
      common::write_escaped_attr(line, *id);
      line += '"';
    }
    line += '>';
    line += render(*carrier.title, context.options, 0);
    line += "</p>";
    lines.push_back(std::move(line));
  }
  if (carrier.label) {
    const auto render = inline_services().render_container_label;
    if (render == nullptr) panic("no HTML renderer installed: render_container_label is missing");
    std::string line = pad;
    line += "<p class=\"div-label\">";
    line += render(*carrier.label, context.options);
    line += "</p>";
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace tovel::extension
