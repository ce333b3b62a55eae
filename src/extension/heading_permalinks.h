// The heading-permalinks extension: a small anchor in each qualifying heading that links to
// the heading's own id.
//
// The anchor is a raw HTML inline marked as generated, put after the heading's text (or before
// it), so every target receives it and the passes that copy heading text elsewhere (tables of
// contents, heading numbers) leave it out.
//
// Invariants:
// - Every heading the walk meets takes its id in document order, anchored or not, so repeated
//   slugs count up as they do in the HTML writer (see heading_targets.h).
// - Headings of footnote bodies and inside figures get no anchor.
// - Every text from the options is escaped before it reaches the markup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/ast.h"
#include "model/extension.h"

namespace tovel::extension {

struct HeadingPermalinksOptions {
  std::string symbol = "\xC2\xB6";  // U+00B6 PILCROW SIGN
  std::string css_class = "permalink";
  std::string aria_label = "Permalink";
  std::vector<std::uint8_t> levels = {1, 2, 3, 4, 5, 6};
  // Where the anchor goes: before the heading text instead of after it.
  bool prepend = false;
  // Wrap the anchor in a hover wrapper.
  bool show_on_hover = false;
  // Mark the anchor for copying its address.
  bool copy_to_clipboard = false;
  bool lowercase_ids = false;
};

class HeadingPermalinks final : public TovelExtension {
 public:
  explicit HeadingPermalinks(HeadingPermalinksOptions options = {})
      : options_(std::move(options)) {}

  std::string_view name() const override { return "heading-permalinks"; }
  ast::Document before_render(ast::Document document,
                              const BeforeRenderContext& context) const override;

  // The anchor's HTML for a heading with the id `id`, with the space that parts it from the
  // heading text.
  std::string anchor_html(std::string_view id) const;

 private:
  HeadingPermalinksOptions options_;
};

}  // namespace tovel::extension
