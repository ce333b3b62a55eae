// The tabs extension: a container of panels becomes a tabbed widget in HTML.
//
// Before rendering, every tab group of the document (a container named "tabs", or a division
// with the class "tabs", that holds at least one panel: a container named "tab" or a division
// with the class "tab") is replaced by an extension container with the generator
// "tovel-tabs". The HTML renderer offers that carrier back, and it is written as CSS-only
// radio tabs, as ARIA tabs, or, in static render mode, as plain sections with headings.
//
// The widget writer and the group rewrite live here too, because the code group extension
// writes the same three shapes from the same kind of carrier; it supplies its own panel HTML
// and classes.
//
// Invariants:
// - The rewrite runs for every target; writers other than HTML see an ordinary extension
//   container. Only the children of a carrier that are panels are written: any other child of
//   a group is dropped from the HTML.
// - A panel's own id is written as the author gave it, outside the page's id registry; every
//   other id (group, radio, tab and panel ids) is drawn from the registry of the HTML pass.
// - Both counters restart with each document (`before_render`); the group counter moves only
//   in interactive mode, the untitled-panel counter in every mode and across all groups.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "model/extension.h"
#include "model/option_modes.h"

namespace tovel::extension {

// How an interactive widget is written: radio inputs and labels, or ARIA tab buttons.
enum class TabsMode : std::uint8_t { Css, Aria };

struct TabsOptions {
  std::string wrapper_class = "tabs";
  std::string tab_class = "tabs-panel";
  std::string label_class = "tabs-label";
  std::string radio_class = "tabs-radio";
  std::string id_prefix = "tabset";
  // The group's accessible name; the "tabsGroup" label when unset.
  std::optional<std::string> group_label;
  TabsMode mode = TabsMode::Css;
};

class Tabs final : public TovelExtension {
 public:
  explicit Tabs(TabsOptions options = {}) : options_(std::move(options)) {}

  std::string_view name() const override { return "tabs"; }
  ast::Document before_render(ast::Document document,
                              const BeforeRenderContext& context) const override;
  std::optional<std::string> render_extension_carrier(const ast::ExtensionContainer& carrier,
                                                      const RenderContext& context) const override;

  const TabsOptions& options() const noexcept { return options_; }

 private:
  TabsOptions options_;
  mutable std::uint64_t group_count_ = 0;
  mutable std::uint64_t untitled_count_ = 0;
};

// The plain text of an inline list as a panel label: text, code and literal content, smart
// punctuation by the typography mode, and the text inside emphasis, links, spans, inline
// extensions and ruby (each base followed by its annotation in parentheses).
std::string inline_text(const ast::InlineList& inlines, Typography typography);

// ---- Shared with the code group.

// Which groups a rewrite converts, and what it does with groups nested inside one.
enum class NestedGroups : std::uint8_t {
  // A group inside a converted group stays as written.
  LeftAsWritten,
  // The group's own children are rewritten before the group itself.
  ConvertedFirst,
};
struct GroupRewrite {
  std::string_view generator;
  // True for an admonition or division that forms a group.
  bool (*is_group)(const ast::BlockNode& block);
  NestedGroups nested;
  // The defect reported when `is_group` accepts any other block kind.
  std::string_view unreachable;
};

// Replaces every group in the body and in each footnote body (in label order) by a carrier:
// an extension container named `generator` holding the group's children, attributes and
// label. The walk enters lists, quotes, table cells with blocks, containers, sections,
// definitions and carriers, never figures, line blocks or extension fallbacks.
void rewrite_groups(ast::Document& document, const GroupRewrite& rewrite);

// True when the attributes carry exactly this class.
bool has_class(const ast::OptAttrs& attrs, std::string_view name);

// One panel of a widget, in document order.
struct WidgetPanel {
  std::string label;  // not escaped
  std::string body;   // HTML
  std::optional<std::string> id;
  bool selected = false;
};

// What differs between the tabs and the code group widgets.
struct WidgetStyle {
  std::string_view wrapper_class;
  std::string_view panel_class;
  std::string_view label_class;
  std::string_view radio_class;
  std::string_view id_prefix;
  std::optional<std::string_view> group_label;
  TabsMode mode;
  // The group's marker class, which the wrapper does not repeat.
  std::string_view family_class;
  // The label key of the accessible name used when `group_label` is unset.
  std::string_view group_label_key;
  // What follows an interactive panel's opening tag before its body.
  std::string_view after_panel_open;
};

// Keeps the first selected panel selected and clears the others; with none marked, selects
// the first.
void settle_selection(std::vector<WidgetPanel>& panels);

// The widget's HTML for a carrier with at least one panel, with no final line feed. In
// interactive mode it advances `group_count` and draws the ids from the page's registry.
std::string render_widget(const ast::ExtensionContainer& carrier,
                          const std::vector<WidgetPanel>& panels, const WidgetStyle& style,
                          const RenderContext& context, std::uint64_t& group_count);

// The blocks of a panel body, each written on its own at level 0 on the renderer's state when
// the context carries one, and followed by a line feed unless it wrote nothing.
void append_panel_blocks(std::string& out, const ast::BlockList& blocks, std::size_t skip_index,
                         const RenderContext& context);

}  // namespace tovel::extension
