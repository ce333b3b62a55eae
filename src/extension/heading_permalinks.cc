#include "extension/heading_permalinks.h"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "extension/heading_targets.h"
#include "common/escape.h"

namespace tovel::extension {
namespace {

struct PermalinkWalk {
  const HeadingPermalinks& extension;
  const HeadingPermalinksOptions& options;
  HeadingIdAllocator ids;

  void blocks(ast::BlockList& list) {
    for (ast::BlockNode& block : list) this->block(block);
  }

  // Recursion follows the block nesting, which the parser caps well below any stack limit.
  void block(ast::BlockNode& block) {
    std::visit(
        [&](auto& node) {
          using Node = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<Node, ast::Heading>) {
            heading(node);
          } else if constexpr (std::is_same_v<Node, ast::List>) {
            for (ast::ListItem& item : node.items) blocks(item.children);
          } else if constexpr (std::is_same_v<Node, ast::BlockQuote> ||
                               std::is_same_v<Node, ast::Div> ||
                               std::is_same_v<Node, ast::Section> ||
                               std::is_same_v<Node, ast::Admonition> ||
                               std::is_same_v<Node, ast::Directive> ||
                               std::is_same_v<Node, ast::ExtensionContainer>) {
            blocks(node.children);
          } else if constexpr (std::is_same_v<Node, ast::Table>) {
            for (ast::TableRow& row : node.rows) {
              for (ast::TableCell& cell : row.cells) {
                if (cell.blocks) blocks(*cell.blocks);
              }
            }
          } else if constexpr (std::is_same_v<Node, ast::DefinitionList>) {
            for (ast::DefinitionItem& item : node.items) {
              for (ast::DefinitionDef& definition : item.definitions) blocks(definition.children);
            }
          }
        },
        block.as_variant());
  }

  void heading(ast::Heading& heading) {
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
  return options_.prepend ? anchor + " " : " " + anchor;
}

ast::Document HeadingPermalinks::before_render(ast::Document document,
                                               const BeforeRenderContext& /*context*/) const {
  PermalinkWalk walk{*this, options_, HeadingIdAllocator(document, options_.lowercase_ids, 0)};
  walk.blocks(document.children);
  return document;
}

}  // namespace tovel::extension
