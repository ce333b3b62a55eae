/*
 * Puts one generated raw HTML anchor into each body heading whose level is selected.
 * `before_render` builds a single id allocator over the document, and one walk passes every
 * heading it meets through that allocator before deciding whether to link it. The allocator refers
 * to the very document the walk is changing, so both work on the same object until the walk has
 * ended.
 */
#include "extension/heading_permalinks.h"

#include <algorithm>
#include <utility>

#include "extension/heading_targets.h"
#include "model/walk.h"
#include "common/escape.h"

namespace tovel::extension {
namespace {

struct PermalinkWalk {
  const HeadingPermalinks& extension;
  const HeadingPermalinksOptions& options;
  HeadingIdAllocator ids;

  // The headings of the body, in document order; those of line blocks, figures, figure groups
  // and block extensions have never had permalinks.
  void blocks(ast::BlockList& list) {
    static constexpr walk::WalkFilter kFilter = walk::WalkFilter{}
                                                    .leave_out_inlines()
                                                    .leave_out<ast::LineBlock>()
                                                    .leave_out<ast::Figure>()
                                                    .leave_out<ast::FigureGroup>()
                                                    .leave_out<ast::BlockExtension>();
    walk::MutableTreeWalk walk(list, {.filter = &kFilter});
    while (const walk::MutableWalkEvent* event = walk.next()) {
      // At its Exit, where the walk lets a node's children change.
      if (event->step != walk::Step::Exit) continue;
      if (auto* found = event->block_as<ast::Heading>()) heading(*found);
    }
  }

  void heading(ast::Heading& heading) {
    // Taken before the level test, because a skipped heading must still use up its slug: with
    // `levels` = {2}, a level-1 "Setup" shifts the id of a later level-2 "Setup". It also comes
    // before the anchor joins the children, so the slug is worked out from the heading as it was.
    const std::string id = ids.next_id(heading);
    const auto& levels = options.levels;
    if (std::find(levels.begin(), levels.end(), heading.level) == levels.end()) return;
    ast::RawInline anchor{.format = "html", .content = extension.anchor_html(id)};
    anchor.rare.mut().generated = true;
    if (options.prepend) {
      heading.children.insert(heading.children.begin(), ast::InlineNode(std::move(anchor)));
    } else {
      heading.children.push_back(std::move(anchor));
    }
  }
};

}  // namespace

std::string HeadingPermalinks::anchor_html(std::string_view id) const {
  std::string anchor = "<a href=\"#";
  common::write_escaped_attr(anchor, id);
  anchor += "\" class=\"";
  common::write_escaped_attr(anchor, options_.css_class);
  anchor += "\" aria-label=\"";
  common::write_escaped_attr(anchor, options_.aria_label);
  anchor += '"';
  if (options_.copy_to_clipboard) anchor += " data-permalink-copy=\"\"";
  anchor += '>';
  common::write_escaped_text(anchor, options_.symbol);
  anchor += "</a>";
  if (options_.show_on_hover) {
    anchor = "<span class=\"permalink-wrapper permalink-hover\">" + anchor + "</span>";
  }
  // Added last, so the parting space stays outside both the link and the hover wrapper.
  return options_.prepend ? anchor + " " : " " + anchor;
}

ast::Document HeadingPermalinks::before_render(ast::Document document,
                                               const BeforeRenderContext& /*context*/) const {
  const HeadingIdSettings heading_ids{.lowercase_heading_ids = options_.lowercase_ids};
  PermalinkWalk walk{*this, options_, HeadingIdAllocator(document, heading_ids)};
  walk.blocks(document.children);
  return document;
}

}  // namespace tovel::extension
