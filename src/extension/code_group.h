// The code group extension: several code blocks shown as one tabbed group, one panel per code
// block (the same example in several languages, say).
//
// Before rendering, every code group (a container named "code-group", or a division with the
// class "code-group", that holds at least one code block) is replaced by an extension
// container with the generator "tovel-code-group"; groups nested inside one are converted
// first. The HTML renderer offers the carrier back, and it is written in the three shapes of
// the tabs widget (static sections, CSS radio tabs, ARIA tabs), each panel holding the code
// block itself.
//
// Invariants:
// - Only the group's direct code blocks become panels; every other child is dropped from the
//   HTML (a nested group included).
// - A code block's "selected" key marks its panel and never reaches its `pre` element.
// - The group counter restarts with each document and moves only in interactive mode; labels
//   need no counter ("Code {n}" numbers the blocks within their group).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "extension/tabs.h"
#include "model/ast.h"
#include "model/extension.h"

namespace tovel::extension {

struct CodeGroupOptions {
  std::string wrapper_class = "code-group";
  std::string panel_class = "code-group-panel";
  std::string label_class = "code-group-label";
  std::string radio_class = "code-group-radio";
  std::string id_prefix = "codegroup";
  // The group's accessible name; the "codeGroup" label when unset.
  std::optional<std::string> group_label;
  TabsMode mode = TabsMode::Css;
};

class CodeGroup final : public TovelExtension {
 public:
  explicit CodeGroup(CodeGroupOptions options = {}) : options_(std::move(options)) {}

  std::string_view name() const override { return "code-group"; }
  ast::Document before_render(ast::Document document,
                              const BeforeRenderContext& context) const override;
  std::optional<std::string> render_extension_carrier(const ast::ExtensionContainer& carrier,
                                                      const RenderContext& context) const override;

  const CodeGroupOptions& options() const noexcept { return options_; }

 private:
  CodeGroupOptions options_;
  mutable std::uint64_t group_count_ = 0;
};

// A panel's code: "<pre{attrs}><code{ class="language-…"}>{content}</code></pre>" and a line
// feed, with the block's attributes less its "selected" key; header and label are not written.
std::string render_code(const ast::CodeBlock& code);

}  // namespace tovel::extension
