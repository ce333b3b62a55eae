#include "extension/fenced_render.h"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "model/walk.h"
#include "common/escape.h"
#include "render/html/extension_services.h"

namespace tovel::extension {
namespace {

bool diagram_key_equals_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

bool diagram_has_key_ignoring_case(const ast::Attrs& attrs, std::string_view key) {
  return std::any_of(attrs.key_values.begin(), attrs.key_values.end(), [&](const auto& entry) {
    return diagram_key_equals_ignoring_case(entry.first, key);
  });
}

bool diagram_matches(const ast::CodeBlock& code, const FencedRenderOptions& options) {
  return code.lang && std::find(options.languages.begin(), options.languages.end(), *code.lang) !=
                          options.languages.end();
}

std::string_view diagram_source_of(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

// One pass that copies the runs between matches: replacing in place would move the tail once
// per match, which is quadratic in a source made of many matches.
void replace_every(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::size_t start = 0;
  while (at != std::string::npos) {
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
    at = text.find(from, start);
  }
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

// The block's attributes with the renderer's class first; an authored order without a class
// slot gets one at its front, so the class is written first.
ast::Attrs diagram_merged_attrs(const ast::CodeBlock& code, const FencedRenderOptions& options) {
  ast::Attrs attrs = code.attrs ? *code.attrs : ast::Attrs{};
  attrs.classes.insert(attrs.classes.begin(), options.css_class);
  if (!attrs.order.empty() &&
      std::none_of(attrs.order.begin(), attrs.order.end(), [](const ast::AttrSlot& slot) {
        return std::holds_alternative<ast::AttrSlot::Class>(slot);
      })) {
    attrs.order.insert(attrs.order.begin(), ast::AttrSlot::class_());
  }
  return attrs;
}

// The role and accessible name of a diagram, unless the author gave their own.
void apply_diagram_naming(ast::Attrs& attrs, const FencedRenderOptions& options) {
  const bool has_label = diagram_has_key_ignoring_case(attrs, "aria-label") ||
                         diagram_has_key_ignoring_case(attrs, "aria-labelledby");
  const bool has_role = diagram_has_key_ignoring_case(attrs, "role");
  if (options.accessible_label.empty() && !has_label) return;
  if (!has_role) {
    attrs.key_values.insert_or_assign("role", "img");
    record_attr_order(attrs, "role");
  }
  if (!options.accessible_label.empty() && !has_label) {
    attrs.key_values.insert_or_assign("aria-label", options.accessible_label);
    record_attr_order(attrs, "aria-label");
  }
}

void write_diagram_class(std::string& out, const ast::Attrs& attrs) {
  const std::vector<std::string_view> classes = render::html::sanitized_classes(attrs.classes);
  if (classes.empty()) return;
  std::string joined;
  for (std::string_view name : classes) {
    if (!joined.empty()) joined += ' ';
    joined += name;
  }
  out += " class=\"";
  common::write_escaped_attr(out, joined);
  out += '"';
}

void write_diagram_id(std::string& out, const ast::Attrs& attrs) {
  if (!attrs.id) return;
  out += " id=\"";
  common::write_escaped_attr(out, *attrs.id);
  out += '"';
}

void write_diagram_key(std::string& out, const ast::Attrs& attrs, const std::string& key) {
  const auto found = attrs.key_values.find(key);
  if (found == attrs.key_values.end() || !render::html::passes_key_filter(key)) return;
  render::html::write_attr_key_value(out, key, found->second);
}

// With an authored order only its slots are written, in order; without one, the id, the class
// and the keys in key order.
std::string render_diagram_attrs(const ast::Attrs& attrs) {
  std::string out;
  if (!attrs.order.empty()) {
    for (const ast::AttrSlot& slot : attrs.order) {
      if (std::holds_alternative<ast::AttrSlot::Id>(slot)) {
        write_diagram_id(out, attrs);
      } else if (std::holds_alternative<ast::AttrSlot::Class>(slot)) {
        write_diagram_class(out, attrs);
      } else {
        write_diagram_key(out, attrs, std::get<ast::AttrSlot::Key>(slot).name);
      }
    }
    return out;
  }
  write_diagram_id(out, attrs);
  write_diagram_class(out, attrs);
  for (const auto& [key, value] : attrs.key_values) write_diagram_key(out, attrs, key);
  return out;
}

std::string wrap_diagram_figure(std::string html, const FencedRenderOptions& options) {
  if (!options.wrap_in_figure) return html;
  return fmt::format("<figure class=\"{}\">\n{}\n</figure>", common::escape_attr(options.figure_class),
                     html);
}

// The attributes after the alignment rewrite for `element`, when it applies.
ast::Attrs diagram_aligned_for(ast::Attrs attrs, std::string_view element) {
  std::optional<ast::Attrs> rewritten =
      render::html::rewrite_text_align(ast::OptAttrs(attrs), element);
  return rewritten ? std::move(*rewritten) : std::move(attrs);
}

ast::RawBlock diagram_raw_block(std::string content) {
  ast::RawBlock raw;
  raw.format = "html";
  raw.content = std::move(content);
  // The engine's own markup (the callback's HTML is the caller's, never the author's): it
  // passes the safe mode and profiles judge it as the code block it stands for.
  raw.origin = ast::RawOrigin::EngineCode;
  return raw;
}

struct DiagramWalk {
  const FencedRenderOptions& options;
  const DiagramRenderer* renderer;
  bool static_mode;

  // Diagram code blocks become the rendered markup, in document order (the renderer is called
  // in that order), and a figure's diagram target gets its rendered block. The blocks of
  // sections, line blocks, tables and block extensions have always been left alone.
  void blocks(ast::BlockList& list) const {
    static constexpr walk::WalkFilter kDiagramBlocks =
        walk::WalkFilter{}
            .leave_out_inlines()
            .leave_out<ast::Section>()
            .leave_out<ast::LineBlock>()
            .leave_out<ast::Table>()
            .leave_out<ast::BlockExtension>()
            .leave_out<ast::FigureTarget>({walk::ListTag::TableRows});
    walk::MutableTreeWalk walk(list, {.filter = &kDiagramBlocks});
    while (const walk::MutableWalkEvent* event = walk.next()) {
      if (event->step == walk::Step::Leaf) {
        const auto* code = event->block_as<ast::CodeBlock>();
        if (code != nullptr && diagram_matches(*code, options)) {
          *event->block() = diagram_raw_block(rendered_html(*code, options, renderer, static_mode));
        }
      } else if (event->step == walk::Step::Enter) {
        auto* figure = event->block_as<ast::Figure>();
        if (figure == nullptr) continue;
        const auto* code = std::get_if<ast::CodeBlock>(&*figure->target);
        if (code != nullptr && diagram_matches(*code, options)) {
          figure->rendered =
              diagram_raw_block(rendered_html(*code, options, renderer, static_mode));
        }
      }
    }
  }
};

}  // namespace

FencedRenderOptions FencedRenderOptions::make(std::vector<std::string> languages,
                                              std::optional<std::string> css_class,
                                              std::optional<std::string> tag,
                                              ContentMode content_mode) {
  FencedRenderOptions options;
  if (css_class) {
    options.css_class = std::move(*css_class);
  } else if (!languages.empty()) {
    options.css_class = languages.front();
  }
  options.tag =
      tag ? std::move(*tag) : std::string(content_mode == ContentMode::Json ? "div" : "pre");
  options.figure_class = fmt::format("{}-figure", options.css_class);
  options.accessible_label = options.css_class;
  options.languages = std::move(languages);
  options.content_mode = content_mode;
  return options;
}

FencedRender FencedRender::for_language(std::string language) {
  return FencedRender(FencedRenderOptions::make({std::move(language)}, std::nullopt, std::nullopt,
                                                ContentMode::Text));
}
FencedRender FencedRender::chart() {
  return FencedRender(
      FencedRenderOptions::make({"chart"}, std::nullopt, std::nullopt, ContentMode::Json));
}
FencedRender FencedRender::graphviz() {
  return FencedRender(
      FencedRenderOptions::make({"dot", "graphviz"}, "graphviz", std::nullopt, ContentMode::Text));
}
FencedRender FencedRender::plantuml() {
  return FencedRender(
      FencedRenderOptions::make({"plantuml", "puml"}, "plantuml", std::nullopt, ContentMode::Text));
}
FencedRender FencedRender::vega_lite() {
  return FencedRender(
      FencedRenderOptions::make({"vega-lite"}, std::nullopt, std::nullopt, ContentMode::Json));
}

std::string rendered_html(const ast::CodeBlock& code, const FencedRenderOptions& options,
                          const DiagramRenderer* renderer, bool static_mode) {
  const std::string_view source = diagram_source_of(code.content);
  if (static_mode && renderer != nullptr) {
    ast::Attrs attrs = diagram_merged_attrs(code, options);
    apply_diagram_naming(attrs, options);
    attrs = diagram_aligned_for(std::move(attrs), "div");
    const std::string html = (*renderer)(source);
    return wrap_diagram_figure(fmt::format("<div{}>{}</div>", render_diagram_attrs(attrs), html),
                               options);
  }
  if (static_mode) {
    // No callback for this diagram: an ordinary code block, neither named as an image nor
    // wrapped.
    std::string language;
    if (code.lang) language = fmt::format(" class=\"language-{}\"", common::escape_attr(*code.lang));
    return fmt::format("<pre{}><code{}>{}</code></pre>",
                       render_diagram_attrs(diagram_merged_attrs(code, options)), language,
                       common::escape_text(code.content));
  }
  ast::Attrs attrs = diagram_merged_attrs(code, options);
  apply_diagram_naming(attrs, options);
  std::string body(source);
  if (options.content_mode == ContentMode::Json) {
    // Script data ends at the first "</" of a closing tag, and "<!--" would start an escaped
    // run that can swallow the real end tag; both are written with JSON escapes instead.
    replace_every(body, "</", "<\\/");
    replace_every(body, "<!--", "\\u003c!--");
    body = fmt::format("<script type=\"application/json\">{}</script>", body);
  } else {
    replace_every(body, "&", "&amp;");
    replace_every(body, "<", "&lt;");
  }
  attrs = diagram_aligned_for(std::move(attrs), options.tag);
  return wrap_diagram_figure(
      fmt::format("<{}{}>{}</{}>", options.tag, render_diagram_attrs(attrs), body, options.tag),
      options);
}

ast::Document FencedRender::before_render(ast::Document document,
                                          const BeforeRenderContext& context) const {
  if (!context.html) return document;
  const DiagramRenderer* renderer = nullptr;
  if (context.static_mode) {
    const auto found = context.options.renderers.diagrams.find(options_.css_class);
    if (found != context.options.renderers.diagrams.end()) renderer = &found->second;
  }
  const DiagramWalk walk{options_, renderer, context.static_mode};
  walk.blocks(document.children);
  for (auto& [label, blocks] : document.footnotes) walk.blocks(blocks);
  return document;
}

}  // namespace tovel::extension
