/*
 * Replaces groups of code blocks with carriers before rendering and writes each carrier as a
 * tabbed widget afterwards. `before_render` finds the groups with `is_code_group` and leaves the
 * rewriting of the tree to `rewrite_groups`; `render_extension_carrier` then makes a panel of each
 * direct code block, its body from `render_code`, and hands the panels to `render_widget`. The two
 * share `group_count_`, which `before_render` sets back to 0, so it has to run before the carriers
 * of a document are rendered.
 */
#include "extension/code_group.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "common/escape.h"
#include "render/html/extension_services.h"

namespace tovel::extension {
namespace {

constexpr std::string_view kCodeGroupGenerator = "tovel-code-group";

bool is_code_block(const ast::BlockNode& block) {
  return std::holds_alternative<ast::CodeBlock>(block);
}

bool is_code_group(const ast::BlockNode& block) {
  const ast::BlockList* children = nullptr;
  if (const auto* admonition = std::get_if<ast::Admonition>(&block)) {
    if (admonition->kind == "code-group") children = &admonition->children;
  } else if (const auto* div = std::get_if<ast::Div>(&block)) {
    if (has_class(div->attrs, "code-group")) children = &div->children;
  }
  // A group without a direct code block stays an ordinary container, since it would have no panel
  // to show.
  return children != nullptr && std::any_of(children->begin(), children->end(), is_code_block);
}

// The attributes without the exact key "selected" and its slots; id, classes and other keys
// stay.
ast::OptAttrs strip_selected(const ast::OptAttrs& attrs) {
  if (!attrs) return attrs;
  ast::Attrs copy = *attrs;
  copy.key_values.erase("selected");
  // `order` lists the keys apart from the map, so the slot has to go as well; a slot whose
  // `key_name()` is null stands for no key and is kept.
  std::erase_if(copy.order, [](const ast::AttrSlot& slot) {
    const std::string* name = slot.key_name();
    return name != nullptr && *name == "selected";
  });
  return copy;
}

}  // namespace

std::string render_code(const ast::CodeBlock& code) {
  std::string out = "<pre";
  render::html::write_attrs(out, strip_selected(code.attrs));
  out += "><code";
  if (code.lang && !code.lang->empty()) {
    out += " class=\"language-";
    common::write_escaped_attr(out, *code.lang);
    out += '"';
  }
  out += '>';
  common::write_escaped_text(out, code.content);
  out += "</code></pre>\n";
  return out;
}

ast::Document CodeGroup::before_render(ast::Document document,
                                       const BeforeRenderContext& /*context*/) const {
  group_count_ = 0;
  static constexpr GroupRewrite kRewrite{
      kCodeGroupGenerator, is_code_group, NestedGroups::ConvertedFirst,
      "internal error: entered unreachable code: is_code_group matched neither variant"};
  rewrite_groups(document, kRewrite);
  return document;
}

std::optional<std::string> CodeGroup::render_extension_carrier(
    const ast::ExtensionContainer& carrier, const RenderContext& context) const {
  if (carrier.kind != kCodeGroupGenerator) return std::nullopt;
  std::vector<WidgetPanel> panels;
  for (const ast::BlockNode& child : carrier.children) {
    const auto* code = std::get_if<ast::CodeBlock>(&child);
    if (code == nullptr) continue;
    // The label: the block's own (trimmed), its language, or its place in the group.
    WidgetPanel panel;
    // A label of white space only trims to nothing and falls through to the language.
    const std::string_view own_label =
        code->label ? unicode::trim_white_space(*code->label) : std::string_view();
    if (!own_label.empty()) {
      panel.label = std::string(own_label);
    } else if (code->lang && !code->lang->empty()) {
      panel.label = *code->lang;
    } else {
      // The place counts the panels made so far, labelled ones included: a third code block with
      // neither label nor language becomes "Code 3", whatever other children stand between.
      panel.label = fmt::format("Code {}", panels.size() + 1);
    }
    // The key's presence decides; its value is not looked at.
    panel.selected = code->attrs && code->attrs->key_values.contains("selected");
    panel.body = render_code(*code);
    panels.push_back(std::move(panel));
  }
  if (panels.empty()) return std::nullopt;
  settle_selection(panels);

  const std::optional<std::string_view> group_label =
      options_.group_label ? std::optional<std::string_view>(*options_.group_label) : std::nullopt;
  const WidgetStyle style{options_.wrapper_class,
                          options_.panel_class,
                          options_.label_class,
                          options_.radio_class,
                          options_.id_prefix,
                          group_label,
                          options_.mode,
                          "code-group",
                          "codeGroup",
                          ""};
  return render_widget(carrier, panels, style, context, group_count_);
}

}  // namespace tovel::extension
