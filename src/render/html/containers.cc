// Named containers, divisions, sections, extension containers and figures.
#include <algorithm>
#include <array>

#include "model/extension.h"
#include "common/escape.h"
#include "render/html/attrs.h"
#include "render/html/nested.h"
#include "render/html/writer.h"
#include "common/render_depth.h"

namespace tovel::render::html {

namespace {

// The kinds written as an aside; every other named container is a division.
constexpr std::array<std::string_view, 8> kAsideKinds = {"tip",    "note",    "info",    "quote",
                                                         "danger", "warning", "success", "example"};

bool is_aside_kind(std::string_view kind) {
  return std::find(kAsideKinds.begin(), kAsideKinds.end(), kind) != kAsideKinds.end();
}

bool key_equals_ascii_caseless(std::string_view a, std::string_view lower) {
  return a.size() == lower.size() &&
         std::equal(a.begin(), a.end(), lower.begin(),
                    [](char x, char y) { return (x >= 'A' && x <= 'Z' ? x + 32 : x) == y; });
}

// An author who named the container for assistive technology keeps that name.
bool has_authored_accessible_name(const ast::OptAttrs& attrs) {
  if (!attrs) return false;
  return std::any_of(attrs->key_values.begin(), attrs->key_values.end(), [](const auto& entry) {
    return key_equals_ascii_caseless(entry.first, "aria-label") ||
           key_equals_ascii_caseless(entry.first, "aria-labelledby");
  });
}

std::string container_label_text(const Options& options, std::string_view key) {
  if (auto found = options.labels.find(key); found != options.labels.end()) return found->second;
  return std::string(extension::label_default(key));
}

}  // namespace

void HtmlWriter::close_block_container(std::size_t level, std::string_view element, bool compact) {
  out += '\n';
  if (!compact) out += '\n';
  indent(level);
  out += "</";
  out += element;
  out += '>';
}

void HtmlWriter::write_container_label(std::string_view label, std::size_t level) {
  out += '\n';
  indent(level);
  out += "<p class=\"div-label\">";
  out += render_container_label(label, options);
  out += "</p>";
}

void HtmlWriter::skip_list_on_entry() {
  // The frame code leaves out an inline list entered past the inline ceiling before this edge
  // runs, and a list is left out once. A list a block owns directly is entered at the inline
  // depth of the block's surroundings, which is never near the ceiling (blocks are written
  // only outside inline content), so the list was left out already exactly when the depth,
  // raised for it or not, is past the ceiling.
  if (state.inline_depth <= common::render_depth::kCeiling) skip_children();
}

bool HtmlWriter::is_figure_group_panel(const walk::WalkEvent& event) const {
  return event.tag == walk::ListTag::Children && frames_.size() >= 3 &&
         (frames_[frames_.size() - 3].flags & kFigureGroupRole) != 0;
}

// ---- Admonitions and directives: `render_named_container`.

void HtmlWriter::open_named_container(const ast::OptAttrs& attrs, std::string_view kind,
                                      const ast::InlineList* title, const std::string* label) {
  Frame& container = top();
  const bool aside = is_aside_kind(kind);
  const std::string_view element = aside ? "aside" : "div";
  indent(container.level);
  out += '<';
  out += element;
  out += " class=\"";
  std::string class_value = aside ? "admonition " : "";
  class_value += kind;
  if (attrs) {
    for (std::string_view name : sanitized_classes(attrs->classes)) {
      class_value += ' ';
      class_value += name;
    }
  }
  common::write_escaped_attr(out, class_value);
  out += '"';
  if (attrs) {
    const std::optional<ast::Attrs> aligned = rewrite_text_align(attrs, element);
    out += render_attrs_after_class(aligned ? *aligned : *attrs);
  }
  std::optional<std::string> title_id;
  if (aside && !has_authored_accessible_name(attrs)) {
    if (title != nullptr) {
      title_id = state.mint_admonition_id();
      out += " aria-labelledby=\"";
      common::write_escaped_attr(out, *title_id);
      out += '"';
    } else {
      std::string key = "admonition";
      key += kind;
      key[10] = static_cast<char>(key[10] >= 'a' && key[10] <= 'z' ? key[10] - 32 : key[10]);
      const std::string text = container_label_text(options, key);
      if (!text.empty()) {
        out += " aria-label=\"";
        common::write_escaped_attr(out, text);
        out += '"';
      }
    }
  }
  out += '>';
  if (title != nullptr) {
    // The title's inlines come next in the walk; the title list's exit closes the paragraph
    // and writes the label.
    out += '\n';
    indent(container.level + 1);
    out += "<p class=\"admonition-title\"";
    if (title_id) {
      out += " id=\"";
      common::write_escaped_attr(out, *title_id);
      out += '"';
    }
    out += '>';
  } else if (label != nullptr) {
    write_container_label(*label, container.level + 1);
  }
  container.flags =
      (aside ? kAsideElement : 0) | (title != nullptr || label != nullptr ? kContainerCompact : 0);
}

void HtmlWriter::close_named_container() {
  const Frame& container = top();
  close_block_container(container.level, (container.flags & kAsideElement) != 0 ? "aside" : "div",
                        (container.flags & kContainerCompact) != 0 || container.wrote);
}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::Admonition& node) {
  open_named_container(node.attrs, node.kind, node.title.get(), node.label.get());
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Admonition& node) {
  close_named_container();
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::Admonition& owner) {
  if (event.tag != walk::ListTag::Title || edge != ListEdge::Exit) return;
  out += "</p>";
  if (owner.label) write_container_label(*owner.label, top().level + 1);
}

// The first "footnotes" directive at the top level of a pass with endnotes places them: its
// children are written in its place, then the marker the pass replaces by the endnotes.
void HtmlWriter::write_footnotes_placement(const ast::Directive& node) {
  const std::size_t level = top().level;
  FootnotesHeading heading;
  if (node.title) {
    heading.id = state.mint_admonition_id();
    heading.title = *node.title;
  }
  if (node.label) heading.label = *node.label;
  state.footnotes_heading = std::move(heading);
  const std::size_t mark = out.size();
  write_blocks(node.children, level);
  while (out.size() > mark && out.back() == '\n') out.pop_back();
  if (out.size() > mark) out += '\n';
  push_footnotes_placement_marker(out);
  ++PLACEMENTS_EMITTED;
  top().left_out = true;  // `directive` may have moved with the frames of those walks
  skip_children();
}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::Directive& node) {
  const Frame& directive = top();
  if (node.kind == "footnotes" && directive.top_level && !state.in_endnotes &&
      state.has_footnotes && !state.footnotes_heading) {
    write_footnotes_placement(node);
    return;
  }
  open_named_container(node.attrs, node.kind, node.title.get(), node.label.get());
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Directive& node) {
  close_named_container();
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::Directive& owner) {
  if (event.tag != walk::ListTag::Title || edge != ListEdge::Exit) return;
  out += "</p>";
  if (owner.label) write_container_label(*owner.label, top().level + 1);
}

// ---- Divisions and sections.

void HtmlWriter::open(const walk::WalkEvent& event, const ast::Div& node) {
  Frame& div = top();
  indent(div.level);
  const std::string attrs = render_attrs_for(node.attrs, "div");
  if (!attrs.empty() || !options.carriers) {
    out += "<div";
    out += attrs;
    out += '>';
  } else {
    // A bare division is marked, so that it is read back as a division and not dropped.
    out += "<div data-tovel-div>";
  }
  if (node.label) {
    write_container_label(*node.label, div.level + 1);
    div.flags |= kContainerCompact;
  }
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Div& node) {
  const Frame& div = top();
  close_block_container(div.level, "div", (div.flags & kContainerCompact) != 0 || div.wrote);
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Div& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::Section& node) {
  indent(top().level);
  out += "<section";
  write_attrs(out, node.attrs);
  out += '>';
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Section& node) {
  close_block_container(top().level, "section", top().wrote);
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Section& owner) {
}

// ---- Extension containers: the first extension that answers writes the container; without
// one it is a division named after its generator, holding its children.

void HtmlWriter::open(const walk::WalkEvent& event, const ast::ExtensionContainer& node) {
  Frame& container = top();
  extension::RenderStateCell cell(&state, state.admonition_count);
  const extension::RenderContext context{options, container.level, &cell};
  for (const extension::TovelExtension* candidate : options.extensions) {
    std::optional<std::string> html = candidate->render_extension_carrier(node, context);
    if (!html) continue;
    if (!candidate->carrier_anchored_at_column_zero(node)) indent(container.level);
    out += *html;
    container.left_out = true;
    skip_children();
    return;
  }
  indent(container.level);
  out += "<div class=\"";
  common::write_escaped_attr(out, node.kind);
  out += '"';
  // The author's id stays, so that links and cross-references to the container still land;
  // the id is the author's and reserved for it, so no other id moves. Classes, keys, title
  // and label are the extension's to write and are left out.
  if (node.attrs && node.attrs->id) {
    out += " id=\"";
    common::write_escaped_attr(out, *node.attrs->id);
    out += '"';
  }
  out += '>';
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::ExtensionContainer& node) {
  if (top().wrote) {
    out += '\n';
    indent(top().level);
  }
  out += "</div>";
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::ExtensionContainer& owner) {
  if (event.tag == walk::ListTag::Title && edge == ListEdge::Enter) skip_list_on_entry();
}

// ---- Figures: the target (or what an extension rendered in its place), then the caption.

void HtmlWriter::open(const walk::WalkEvent& event, const ast::Figure& node) {
  Frame& figure = top();
  indent(figure.level);
  out += "<figure";
  if (is_figure_group_panel(event)) {
    out += class_first_attrs("tovel-figure-panel", node.attrs);
  } else {
    write_attrs(out, node.attrs);
  }
  out += ">\n";
  if (node.rendered) {
    write_raw_block(*node.rendered, figure.level + 1);
    figure.flags |= kFigureRendered;
  }
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Figure& node) {
  out += '\n';
  indent(top().level);
  out += "</figure>";
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Figure& owner) {
  if (event.tag == walk::ListTag::ShortCaption) {
    if (edge == ListEdge::Enter) skip_list_on_entry();
    return;
  }
  if (event.tag != walk::ListTag::Caption) return;
  if (edge == ListEdge::Enter) {
    // Written even for an empty caption.
    out += '\n';
    indent(top().level + 1);
    out += "<figcaption>";
  } else {
    out += "</figcaption>";
  }
}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::FigureTarget& node) {
  Frame& target = top();
  if ((below_top().flags & kFigureRendered) != 0) {
    target.left_out = true;
    skip_children();
    return;
  }
  // A code block or paragraph target is written as the block it is, under the block ceiling.
  const bool ceiling_applies =
      std::holds_alternative<ast::CodeBlock>(node) || std::holds_alternative<ast::Paragraph>(node);
  if (ceiling_applies && target.level + state.block_depth_base > common::render_depth::kCeiling) {
    common::render_depth::record_reached("html");
    target.left_out = true;
    skip_children();
    return;
  }
  std::visit(
      [&](const auto& shown) {
        using Kind = std::decay_t<decltype(shown)>;
        if constexpr (std::is_same_v<Kind, ast::Image>) {
          indent(target.level);
          render_image(out, shown, options.carriers);
        } else if constexpr (std::is_same_v<Kind, ast::BlockQuote>) {
          open_blockquote(shown);
        } else if constexpr (std::is_same_v<Kind, ast::Table>) {
          open(event, shown);
        } else if constexpr (std::is_same_v<Kind, ast::CodeBlock>) {
          write_code_block(target.level, shown.content, shown.lang.get(), shown.header.get(),
                           shown.label.get(), shown.attrs, options.carriers);
        } else {
          static_assert(std::is_same_v<Kind, ast::Paragraph>);
          open_paragraph(event, shown);
        }
      },
      node);
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::FigureTarget& node) {
  if (const auto* quote = std::get_if<ast::BlockQuote>(&node)) {
    close_blockquote();
  } else if (const auto* table = std::get_if<ast::Table>(&node)) {
    close(event, *table);
  } else if (std::holds_alternative<ast::Paragraph>(node)) {
    close_paragraph();
  }
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::FigureTarget& owner) {
  if (const auto* table = std::get_if<ast::Table>(&owner)) list_edge(event, edge, *table);
}

// ---- Figure groups: panels side by side under one caption.

void HtmlWriter::open(const walk::WalkEvent& event, const ast::FigureGroup& node) {
  Frame& group = top();
  indent(group.level);
  out += "<figure";
  out += class_first_attrs("tovel-figure-group", node.attrs);
  out += '>';
  group.flags |= kFigureGroupRole;
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::FigureGroup& node) {
  const Frame& group = top();
  close_block_container(group.level, "figure", node.caption.has_value() || group.wrote);
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::FigureGroup& owner) {
  if (event.tag != walk::ListTag::Caption) return;
  if (edge == ListEdge::Enter) {
    out += '\n';
    indent(top().level + 1);
    out += "<figcaption>";
  } else {
    out += "</figcaption>";
  }
}

void HtmlWriter::open_table_panel(const walk::WalkEvent& event) {
  if (!is_figure_group_panel(event)) return;
  Frame& table = top();
  indent(table.level);
  out += "<figure class=\"tovel-figure-panel\">\n";
  // The table itself stands one level further in, inside its panel.
  ++table.level;
  table.child_level = table.level + 1;
}

void HtmlWriter::close_table_panel(const walk::WalkEvent& event) {
  if (!is_figure_group_panel(event)) return;
  out += '\n';
  indent(top().level - 1);
  out += "</figure>";
}

}  // namespace tovel::render::html
