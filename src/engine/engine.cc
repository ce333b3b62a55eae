#include "engine/engine.h"

#include "base/panic.h"
#include "model/options.h"
#include "parse/driver.h"
#include "parse/layout.h"
#include "render/html/pass.h"
#include "render/render_depth.h"

namespace tovel::engine {

std::string to_html(std::string_view source) {
  const Options options;
  if (std::optional<std::string> html = parse::layout::try_layout_html(source, options)) {
    return std::move(*html);
  }
  auto parsed = parse::parse_with_options_mode_and_index(source, options, parse::ParseMode::kHtml);
  // The id registry and footnote numbering cost a walk each; a source without the markup that
  // needs them skips them.
  const bool needs_ids = source.find("[@") != std::string_view::npos ||
                         source.find(":::") != std::string_view::npos;
  const bool collect = source.find("[^") != std::string_view::npos ||
                       source.find("^[") != std::string_view::npos;
  std::optional<render_depth::RenderDepthError> reached;
  std::string html;
  {
    render_depth::ReachedScope scope;
    html = render::html::render_html_inner(std::move(parsed.document), options,
                                           std::move(parsed.index), needs_ids, collect);
    reached = scope.error();
  }
  if (reached) {
    panic("the parse cap sits below the render ceiling, so a parsed tree never reaches it: " +
          reached->debug());
  }
  return html;
}

}  // namespace tovel::engine
