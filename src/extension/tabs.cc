/*
 * Turns tab groups into a widget in two stages. Before rendering, a tree walk replaces each group,
 * in the body and in the footnotes, with a carrier node that keeps its children, attributes and
 * label. When that carrier is rendered, its panels are gathered into a list of label, body, id and
 * selection, one selection is settled, and a shared writer emits static sections, radio inputs or
 * ARIA tabs. The rewriting and writing helpers take their class names, generator name and group
 * test from the caller, so they are not tied to one kind of group. The counters behind generated
 * ids and labels restart in the rewriting stage, so it has to run before the carriers are
 * rendered.
 */
#include "extension/tabs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "model/walk.h"
#include "common/escape.h"
#include "render/html/extension_services.h"
#include "extension/term_text.h"
#include "extension/walk_filters.h"

namespace tovel::extension {
namespace {

constexpr std::string_view kTabsGenerator = "tovel-tabs";

// Folds only A to Z, so other bytes must match exactly. The sizes are compared first because this
// form of std::equal reads as many characters from the second range as the first one has.
bool same_key_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// HTML attribute names ignore case, so an author's "Role" has to count as "role". This scans all
// the keys because a lookup in the map would find only the exact spelling.
bool has_key_ignoring_case(const ast::Attrs& attrs, std::string_view key) {
  return std::any_of(attrs.key_values.begin(), attrs.key_values.end(), [&](const auto& entry) {
    return same_key_ignoring_ascii_case(entry.first, key);
  });
}

// The value of an exact key, or null.
const std::string* key_value(const ast::OptAttrs& attrs, std::string_view key) {
  // The pointer returned refers into the caller's attributes, so it must not outlive them or a
  // change to the entry.
  if (!attrs) return nullptr;
  const auto found = attrs->key_values.find(std::string(key));
  return found == attrs->key_values.end() ? nullptr : &found->second;
}

// A panel of a tab group: a container named "tab" or a division with the class "tab".
bool is_tab_panel(const ast::BlockNode& block) {
  if (const auto* admonition = std::get_if<ast::Admonition>(&block)) {
    return admonition->kind == "tab";
  }
  if (const auto* div = std::get_if<ast::Div>(&block)) return has_class(div->attrs, "tab");
  return false;
}

bool is_tabs(const ast::BlockNode& block) {
  // Stays null unless the block has the right kind or class. A group also needs at least one panel
  // as a direct child, so a "tabs" container holding only paragraphs, or panels one level further
  // down, is left an ordinary container.
  const ast::BlockList* children = nullptr;
  if (const auto* admonition = std::get_if<ast::Admonition>(&block)) {
    if (admonition->kind == "tabs") children = &admonition->children;
  } else if (const auto* div = std::get_if<ast::Div>(&block)) {
    if (has_class(div->attrs, "tabs")) children = &div->children;
  }
  return children != nullptr && std::any_of(children->begin(), children->end(), is_tab_panel);
}

// ---- The rewrite.

// The carrier that takes the group's place; the kind and an admonition's title are dropped.
ast::ExtensionContainer carrier_of(ast::BlockNode& group, const GroupRewrite& rewrite) {
  ast::ExtensionContainer carrier;
  carrier.kind = std::string(rewrite.generator);
  if (auto* admonition = std::get_if<ast::Admonition>(&group)) {
    // Moving leaves the old block hollow, so the caller has to overwrite it with the carrier, as
    // rewrite_list does in the same statement.
    carrier.children = std::move(admonition->children);
    carrier.attrs = std::move(admonition->attrs);
    carrier.label = std::move(admonition->label);
  } else if (auto* div = std::get_if<ast::Div>(&group)) {
    carrier.children = std::move(div->children);
    carrier.attrs = std::move(div->attrs);
    carrier.label = std::move(div->label);
  } else {
    // Reached only if the caller's group test accepts some other kind of block. The message comes
    // from the rewrite so that it names the test at fault.
    panic(std::string(rewrite.unreachable));
  }
  return carrier;
}


// A group met on entry is converted there and not entered, or, with `ConvertedFirst`, entered
// and converted on exit: whether a block is a group is decided once, as it is on entry.
void rewrite_list(ast::BlockList& blocks, const GroupRewrite& rewrite) {
  // Works as a stack: each Enter that gets past the checks below pushes one entry and its Exit
  // pops it. An Enter that pushed nothing would make a later Exit read the entry of the wrong
  // block.
  std::vector<bool> convert_on_exit;  // per open block
  walk::MutableTreeWalk walk(blocks, {.filter = &kDirectiveBlocks});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    ast::BlockNode* block = event->block();
    // Leaves hold no groups; a list event names its owner, which has had its Enter.
    if (block == nullptr || event->step == walk::Step::Leaf || event->is_list_event()) continue;
    if (event->step == walk::Step::Exit) {
      // By now the groups nested inside have been converted, and they move into the new carrier
      // along with the other children.
      if (convert_on_exit.back()) *block = carrier_of(*block, rewrite);
      convert_on_exit.pop_back();
      continue;
    }
    const bool group = rewrite.is_group(*block);
    if (group && rewrite.nested != NestedGroups::ConvertedFirst) {
      *block = carrier_of(*block, rewrite);
      // The carrier now holds the group's children, so without this the walk would go on into them
      // and convert nested groups as well.
      walk.skip_children();
      // Nothing is left to convert, but the block's Exit still pops an entry, so one has to be
      // pushed.
      convert_on_exit.push_back(false);
    } else {
      // True only for a group under ConvertedFirst; an ordinary block pushes false and is merely
      // passed through.
      convert_on_exit.push_back(group);
    }
  }
}

// ---- Labels.

// ---- The widget's pieces.

// The wrapper's attributes: the carrier's own, with the wrapper class first and the role and
// accessible name added unless the author gave them.
std::string wrapper_attrs(const ast::ExtensionContainer& carrier, const WidgetStyle& style,
                          std::string_view role, const RenderContext& context) {
  // Works on a copy, since the carrier is const and its attributes may be absent.
  ast::Attrs attrs = carrier.attrs ? *carrier.attrs : ast::Attrs{};
  std::vector<std::string> classes{std::string(style.wrapper_class)};
  for (std::string& name : attrs.classes) {
    // Drops the class that marked the group and any repeat of the wrapper class. With wrapper
    // class "w" and family class "f", the authored classes "f x w" become "w x".
    if (name != style.family_class && name != style.wrapper_class)
      classes.push_back(std::move(name));
  }
  attrs.classes = std::move(classes);
  const ast::Attrs authored = carrier.attrs ? *carrier.attrs : ast::Attrs{};
  if (!has_key_ignoring_case(authored, "role")) {
    attrs.key_values.insert_or_assign("role", std::string(role));
    record_attr_order(attrs, "role");
  }
  // A label set in the style wins over the one looked up by key. If the result is empty, no
  // aria-label is written at all, and an author's aria-label or aria-labelledby also suppresses
  // it.
  const std::string label =
      style.group_label ? std::string(*style.group_label) : context.label(style.group_label_key);
  if (!label.empty() && !has_key_ignoring_case(authored, "aria-label") &&
      !has_key_ignoring_case(authored, "aria-labelledby")) {
    attrs.key_values.insert_or_assign("aria-label", label);
    record_attr_order(attrs, "aria-label");
  }
  return render::html::render_attrs_for(ast::OptAttrs(std::move(attrs)), "div");
}

// Only the value is escaped. The name goes out as it stands, so callers pass literals.
void append_attr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  common::write_escaped_attr(out, value);
  out += '"';
}

// Writes every panel in full under its own heading, whichever one is selected, so the result needs
// neither script nor radio state.
void write_static(std::string& out, const std::vector<WidgetPanel>& panels,
                  const WidgetStyle& style, const std::string& pad) {
  for (const WidgetPanel& panel : panels) {
    out += pad;
    out += "<section";
    append_attr(out, "class", style.panel_class);
    out += ">\n";
    out += pad;
    out += "<h3";
    append_attr(out, "class", style.label_class);
    out += '>';
    common::write_escaped_text(out, panel.label);
    out += "</h3>\n";
    // The body is already rendered HTML and goes in unescaped, unlike the label, which is plain
    // text.
    out += panel.body;
    out += pad;
    out += "</section>\n";
  }
}

// Writes all the radio inputs and labels first and the panels after them, as siblings. A CSS
// sibling selector reaches only elements that come later, so the panels have to follow the inputs.
void write_css(std::string& out, const std::vector<WidgetPanel>& panels, const WidgetStyle& style,
               const std::string& group_id) {
  for (std::size_t i = 0; i < panels.size(); ++i) {
    const WidgetPanel& panel = panels[i];
    // An author's id is used unchanged. Otherwise the second panel of group "g-1" asks for
    // "g-1-tab-2", and unique_id has the last word.
    const std::string radio_id =
        panel.id ? *panel.id : unique_id(fmt::format("{}-tab-{}", group_id, i + 1));
    out += "<input type=\"radio\"";
    // The shared name makes the inputs one radio group, in which the browser lets only one be
    // checked.
    append_attr(out, "name", group_id);
    append_attr(out, "id", radio_id);
    append_attr(out, "class", style.radio_class);
    if (panel.selected) out += " checked";
    out += ">\n<label";
    append_attr(out, "for", radio_id);
    append_attr(out, "class", style.label_class);
    out += '>';
    common::write_escaped_text(out, panel.label);
    out += "</label>\n";
  }
  for (const WidgetPanel& panel : panels) {
    out += "<div";
    append_attr(out, "class", style.panel_class);
    out += " role=\"group\"";
    append_attr(out, "aria-label", panel.label);
    out += '>';
    out += style.after_panel_open;
    out += panel.body;
    out += "</div>\n";
  }
}

void write_aria(std::string& out, const std::vector<WidgetPanel>& panels, const WidgetStyle& style,
                const std::string& group_id) {
  // Every id of the group is drawn before anything is written.
  std::vector<std::pair<std::string, std::string>> ids;
  // Button i and panel i refer to each other's ids through entry i, so this list must stay
  // parallel to the panels.
  ids.reserve(panels.size());
  for (std::size_t i = 0; i < panels.size(); ++i) {
    if (panels[i].id) {
      // One authored id has to serve two elements, so "intro" gives "intro-tab" for the button and
      // "intro-panel" for the panel.
      ids.emplace_back(*panels[i].id + "-tab", *panels[i].id + "-panel");
      continue;
    }
    // Drawn in two statements to fix the order, tab before panel. As arguments of a single call
    // they could be evaluated in either order, and the ids might then vary between compilers.
    std::string tab = unique_id(fmt::format("{}-tab-{}", group_id, i + 1));
    std::string panel = unique_id(fmt::format("{}-panel-{}", group_id, i + 1));
    ids.emplace_back(std::move(tab), std::move(panel));
  }
  for (std::size_t i = 0; i < panels.size(); ++i) {
    out += "<button type=\"button\" role=\"tab\"";
    append_attr(out, "id", ids[i].first);
    out += panels[i].selected ? " aria-selected=\"true\"" : " aria-selected=\"false\"";
    append_attr(out, "aria-controls", ids[i].second);
    append_attr(out, "class", style.label_class);
    // Takes unselected buttons out of the Tab key order. As settle_selection leaves one panel
    // selected, one button stays reachable.
    if (!panels[i].selected) out += " tabindex=\"-1\"";
    out += '>';
    common::write_escaped_text(out, panels[i].label);
    out += "</button>\n";
  }
  for (std::size_t i = 0; i < panels.size(); ++i) {
    out += "<div role=\"tabpanel\"";
    append_attr(out, "id", ids[i].second);
    append_attr(out, "aria-labelledby", ids[i].first);
    append_attr(out, "class", style.panel_class);
    if (!panels[i].selected) out += " hidden";
    out += '>';
    out += style.after_panel_open;
    out += panels[i].body;
    out += "</div>\n";
  }
}

}  // namespace

// The match is exact and respects case; absent attributes count as having no classes.
bool has_class(const ast::OptAttrs& attrs, std::string_view name) {
  return attrs &&
         std::find(attrs->classes.begin(), attrs->classes.end(), name) != attrs->classes.end();
}

void rewrite_groups(ast::Document& document, const GroupRewrite& rewrite) {
  rewrite_list(document.children, rewrite);
  // Footnote bodies are stored apart from the document's children, so the first walk does not
  // reach them.
  for (auto& [label, blocks] : document.footnotes) rewrite_list(blocks, rewrite);
}

std::string inline_text(const ast::InlineList& inlines, Typography typography) {
  return term_text(inlines, TermTextKind::TabLabel, typography);
}

// Leaves exactly one panel selected unless the list is empty. The first marked panel wins, so
// false, true, true becomes false, true, false; with none marked, the first panel is taken.
void settle_selection(std::vector<WidgetPanel>& panels) {
  bool seen = false;
  for (WidgetPanel& panel : panels) {
    if (panel.selected && !seen) {
      seen = true;
    } else {
      panel.selected = false;
    }
  }
  if (!seen && !panels.empty()) panels.front().selected = true;
}

std::string render_widget(const ast::ExtensionContainer& carrier,
                          const std::vector<WidgetPanel>& panels, const WidgetStyle& style,
                          const RenderContext& context, std::uint64_t& group_count) {
  const std::string pad_outer(2 * context.indent, ' ');
  const std::string pad_inner(2 * (context.indent + 1), ' ');
  std::string out;
  // Static output contains no generated ids, so this branch leaves the group counter alone.
  if (context.options.static_mode) {
    out += "<div" + wrapper_attrs(carrier, style, "group", context) + ">\n";
    write_static(out, panels, style, pad_inner);
  } else {
    // Raised before use, so the first group after a reset is number 1. The count belongs to the
    // caller and has to persist from one group to the next, or groups would ask for the same id.
    ++group_count;
    const std::string group_id = unique_id(fmt::format("{}-{}", style.id_prefix, group_count));
    if (style.mode == TabsMode::Aria) {
      out += "<div" + wrapper_attrs(carrier, style, "tablist", context) + ">\n";
      write_aria(out, panels, style, group_id);
    } else {
      out += "<div" + wrapper_attrs(carrier, style, "group", context) + ">\n";
      write_css(out, panels, style, group_id);
    }
  }
  // Only the closing tag is indented here, and no newline follows it; at indent 1 it gets two
  // spaces and static sections get four.
  out += pad_outer;
  out += "</div>";
  return out;
}

void append_panel_blocks(std::string& out, const ast::BlockList& blocks, std::size_t skip_index,
                         const RenderContext& context) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // An index equal to the number of blocks matches none of them, which is how a caller asks for
    // nothing to be skipped.
    if (i == skip_index) continue;
    const std::span<const ast::BlockNode> one(&blocks[i], 1);
    std::string html;
    if (context.state != nullptr) {
      // The borrow lasts for one block and is released before the next one is rendered.
      const RenderStateCell::Borrow borrow = context.state->borrow();
      html = render::html::render_blocks_at_with_state(one, context.options, 0, *borrow.state());
    } else {
      html = render::html::render_blocks_at_with_options(one, context.options, 0);
    }
    // A block that renders to nothing must not leave a blank line in the panel.
    if (html.empty()) continue;
    out += html;
    out += '\n';
  }
}

ast::Document Tabs::before_render(ast::Document document,
                                  const BeforeRenderContext& /*context*/) const {
  // Both counters run through a whole document, so they restart here; otherwise a second render
  // with the same object would continue the numbering of the first.
  group_count_ = 0;
  untitled_count_ = 0;
  static constexpr GroupRewrite kRewrite{
      kTabsGenerator, is_tabs, NestedGroups::LeftAsWritten,
      "internal error: entered unreachable code: is_tabs matched neither variant"};
  rewrite_groups(document, kRewrite);
  return document;
}

std::optional<std::string> Tabs::render_extension_carrier(const ast::ExtensionContainer& carrier,
                                                          const RenderContext& context) const {
  if (carrier.kind != kTabsGenerator) return std::nullopt;
  // The rewrite only converts groups that have a panel, but the carrier is checked again here.
  // Without a panel there would be nothing to select and the widget would be empty.
  if (std::none_of(carrier.children.begin(), carrier.children.end(), is_tab_panel)) {
    return std::nullopt;
  }
  std::vector<WidgetPanel> panels;
  for (const ast::BlockNode& child : carrier.children) {
    // Children that are not panels, such as a paragraph between two tabs, are left out of the
    // widget.
    if (!is_tab_panel(child)) continue;
    const auto* admonition = std::get_if<ast::Admonition>(&child);
    const auto* div = std::get_if<ast::Div>(&child);
    // Exactly one of the two pointers is set, because is_tab_panel accepts no other kind of block.
    // Widening that test without changing these lines would dereference a null pointer.
    const ast::BlockList& children = admonition ? admonition->children : div->children;
    const ast::OptAttrs& attrs = admonition ? admonition->attrs : div->attrs;
    const auto& own_label = admonition ? admonition->label : div->label;

    // The label: the opener's, the "label" attribute, the first heading, or a number.
    WidgetPanel panel;
    std::size_t skip_index = children.size();
    // A label that is present but empty still wins over the later sources.
    if (own_label) {
      panel.label = *own_label;
    } else if (const std::string* value = key_value(attrs, "label")) {
      panel.label = *value;
    } else {
      // Looks only at direct children and takes the first heading of any level.
      const auto heading = std::find_if(children.begin(), children.end(), [](const auto& block) {
        return std::holds_alternative<ast::Heading>(block);
      });
      if (heading != children.end()) {
        panel.label =
            inline_text(std::get<ast::Heading>(*heading).children, context.options.typography);
        // The heading has become the label, so it is left out of the body to avoid showing it
        // twice. When the label comes from elsewhere, the heading stays.
        skip_index = static_cast<std::size_t>(heading - children.begin());
      } else {
        // Counts across groups: if the first group has two unnamed tabs, the first unnamed tab of
        // the next group is "Tab 3".
        ++untitled_count_;
        panel.label = fmt::format("Tab {}", untitled_count_);
      }
    }

    // The body: an admonition's title line, then each remaining child.
    if (admonition && admonition->title) {
      panel.body += "<p class=\"admonition-title\">";
      panel.body +=
          render::html::render_inlines_at_link_depth(*admonition->title, context.options, 0);
      panel.body += "</p>\n";
    }
    append_panel_blocks(panel.body, children, skip_index, context);

    // Only the presence of the key counts, not its value, so selected="false" marks the tab too.
    // Several panels may be marked at this point.
    panel.selected = key_value(attrs, "selected") != nullptr;
    if (attrs && attrs->id) panel.id = *attrs->id;
    panels.push_back(std::move(panel));
  }
  settle_selection(panels);

  // A view into the options rather than a copy; they belong to this object and outlast the call.
  const std::optional<std::string_view> group_label =
      options_.group_label ? std::optional<std::string_view>(*options_.group_label) : std::nullopt;
  const WidgetStyle style{options_.wrapper_class,
                          options_.tab_class,
                          options_.label_class,
                          options_.radio_class,
                          options_.id_prefix,
                          group_label,
                          options_.mode,
                          "tabs",
                          "tabsGroup",
                          "\n"};
  return render_widget(carrier, panels, style, context, group_count_);
}

}  // namespace tovel::extension
