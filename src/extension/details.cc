/*
 * Turns "details" admonitions into collapsible HTML widgets in two stages. Before rendering, a
 * tree walk over the body and each footnote swaps every matching admonition for a carrier block
 * tagged with a generator name. Later the renderer hands carriers back one at a time, and the one
 * with this generator is written as a summary line plus its child blocks. The generator constant
 * is the only link between the stages, so both must use the same text. Nothing is stored between
 * the calls; all that the second stage needs travels in the carrier.
 */
#include "extension/details.h"

#include <fmt/format.h>

#include <span>
#include <utility>
#include <variant>

#include "model/walk.h"
#include "render/html/extension_services.h"
#include "extension/walk_filters.h"

namespace tovel::extension {
namespace {

constexpr std::string_view kDetailsGenerator = "tovel-details";

// Both texts are borrowed views, so the caller's strings must outlive the walk.
struct NamedContainerRewrite {
  std::string_view kind;
  std::string_view generator;
  ContainerReach reach;
};

// Without the reach, the admonitions of sections and table cells are left as they are.
constexpr walk::WalkFilter kDirectiveBlocksOutsideSections =
    walk::WalkFilter{kDirectiveBlocks}.leave_out<ast::Section>().leave_out<ast::Table>();

// Each admonition of the kind becomes a carrier, once the ones inside it are.
void rewrite_container_list(ast::BlockList& blocks, const NamedContainerRewrite& rewrite) {
  const walk::WalkFilter* filter = rewrite.reach == ContainerReach::SectionsAndCells
                                       ? &kDirectiveBlocks
                                       : &kDirectiveBlocksOutsideSections;
  walk::MutableTreeWalk walk(blocks, {.filter = filter});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    // Acting on Exit means the children have already been visited when they are moved out; moving
    // them on Enter would take them away before the walk reached them.
    if (event->step != walk::Step::Exit) continue;
    auto* admonition = event->block_as<ast::Admonition>();
    if (admonition == nullptr || admonition->kind != rewrite.kind) continue;
    ast::ExtensionContainer carrier;
    carrier.kind = std::string(rewrite.generator);
    // The admonition lives inside the block that is overwritten below, so everything worth keeping
    // is moved into a separate carrier first. After that assignment the admonition pointer is
    // dangling.
    carrier.children = std::move(admonition->children);
    carrier.attrs = std::move(admonition->attrs);
    carrier.title = std::move(admonition->title);
    carrier.label = std::move(admonition->label);
    *event->block() = std::move(carrier);
  }
}

// Empty text counts as blank too, because the search then finds nothing.
bool is_blank_summary_html(std::string_view html) {
  return html.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

}  // namespace

void rewrite_named_containers(ast::Document& document, std::string_view kind,
                              std::string_view generator, ContainerReach reach) {
  const NamedContainerRewrite rewrite{kind, generator, reach};
  rewrite_container_list(document.children, rewrite);
  for (auto& [label, blocks] : document.footnotes) rewrite_container_list(blocks, rewrite);
}

std::string disclosure_summary(const ast::ExtensionContainer& carrier, const RenderContext& context,
                               std::string_view fallback) {
  if (!carrier.title) return std::string(fallback);
  std::string html = render::html::render_inlines_at_link_depth(*carrier.title, context.options, 0);
  // The test runs on the rendered HTML, so a title whose inlines produce no output also gets the
  // fallback.
  if (is_blank_summary_html(html)) return std::string(fallback);
  return html;
}

std::string carrier_body(const ast::ExtensionContainer& carrier, const RenderContext& context,
                         std::uint64_t level) {
  return render::html::render_blocks_in_context(carrier.children, context, level);
}

ast::Document Details::before_render(ast::Document document,
                                     const BeforeRenderContext& /*context*/) const {
  rewrite_named_containers(document, "details", kDetailsGenerator,
                           ContainerReach::SectionsAndCells);
  return document;
}

std::optional<std::string> Details::render_extension_carrier(const ast::ExtensionContainer& carrier,
                                                             const RenderContext& context) const {
  // Declines carriers made by other extensions.
  if (carrier.kind != kDetailsGenerator) return std::nullopt;
  const std::uint64_t level = context.indent;
  const std::string summary = disclosure_summary(carrier, context, "Details");
  const std::string body = carrier_body(carrier, context, level + 1);
  std::string open_tag;
  if (context.options.static_mode) {
    // The widget is always open here; an authored "open" would repeat the attribute.
    static constexpr std::string_view kOpen[] = {"open"};
    open_tag = fmt::format("<details open{}>",
                           render::html::render_attrs_without_keys(carrier.attrs, kOpen));
  } else {
    open_tag = fmt::format("<details{}>", render::html::render_attrs(carrier.attrs));
  }
  // Two spaces per level: at level 1 the summary is indented by 4 spaces, the closing tag by 2,
  // and the body is rendered at level 2. The opening tag gets no padding here.
  const std::string inner_pad(2 * (level + 1), ' ');
  const std::string outer_pad(2 * level, ' ');
  return fmt::format("{}\n{}<summary>{}</summary>\n{}\n{}</details>", open_tag, inner_pad, summary,
                     body, outer_pad);
}

}  // namespace tovel::extension
