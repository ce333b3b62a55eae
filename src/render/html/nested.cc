#include "render/html/nested.h"

#include "base/slot_guard.h"
#include "model/inline_services.h"
#include "parse/block/colon_container.h"
#include "render/html/writer.h"

namespace tovel::render::html {
namespace {

// The index a fresh state reads: it knows no target.
const passes::CrossrefIndex& empty_crossref_index() {
  static const passes::CrossrefIndex index;
  return index;
}

// The extension contexts sit below the writer and reach these two entries through the
// service table, filled once at start-up.
const bool kNestedRenderServicesInstalled = [] {
  InlineServices services = inline_services();
  services.render_inlines_at_link_depth = [](const ast::InlineList& inlines, const Options& options,
                                             std::uint64_t link_depth) {
    return render_inlines_at_link_depth(inlines, options, link_depth);
  };
  services.render_container_label = [](std::string_view label, const Options& options) {
    return render_container_label(label, options);
  };
  install_inline_services(services);
  return true;
}();

}  // namespace

RenderState fresh_render_state(const Options& options) {
  RenderState state;
  state.crossref = &empty_crossref_index();
  state.slug_settings = options.heading_id_settings();
  return state;
}

std::string render_blocks_at_with_state(std::span<const ast::BlockNode> blocks,
                                        const Options& options, std::size_t indent,
                                        RenderState& state) {
  // Markers written in here were written for content the caller places itself.
  const SlotGuard<std::size_t> placements(PLACEMENTS_EMITTED, PLACEMENTS_EMITTED);
  std::string out;
  HtmlWriter writer(out, options, state);
  writer.write_blocks(blocks, indent);
  return out;
}

std::string render_blocks_at_with_options(std::span<const ast::BlockNode> blocks,
                                          const Options& options, std::size_t indent) {
  RenderState state = fresh_render_state(options);
  return render_blocks_at_with_state(blocks, options, indent, state);
}

std::string render_inlines_at_link_depth(std::span<const ast::InlineNode> inlines,
                                         const Options& options, std::uint64_t link_depth) {
  // The list itself raises the nesting depth to 1, as for any inline list written.
  RenderState state = fresh_render_state(options);
  state.link_depth = link_depth;
  std::string out;
  HtmlWriter writer(out, options, state);
  writer.write_inlines(inlines);
  return out;
}

std::string render_container_label(std::string_view label, const Options& options) {
  const ast::InlineList inlines = parse::parse_container_label_inlines(label, options);
  return render_inlines_at_link_depth(inlines, options, 0);
}

}  // namespace tovel::render::html
