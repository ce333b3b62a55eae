#include "passes/caption_numbers.h"

#include <fmt/format.h>

#include <string_view>
#include <type_traits>
#include <variant>

namespace tovel::passes {
namespace {

void number_block(ast::BlockNode& block, CaptionCounters& counters, TitleMap& titles);

void number_group(ast::FigureGroup& group, CaptionCounters& counters, TitleMap& titles) {
  if (group.caption) {
    if (auto numbered = number_caption(*group.caption, group.attrs, counters, titles)) {
      register_panel_titles(group.children, numbered->first, numbered->second, titles);
    }
  }
  // Table and figure panels are named through the group; only what lies inside a figure's
  // block quote, and the other children, are numbered on their own.
  for (ast::BlockNode& child : group.children) {
    if (auto* figure = std::get_if<ast::Figure>(&child)) {
      if (auto* quote = std::get_if<ast::BlockQuote>(figure->target.get())) {
        number_captioned_blocks(quote->children, counters, titles);
      }
    } else if (!std::holds_alternative<ast::Table>(child)) {
      number_block(child, counters, titles);
    }
  }
}

void number_block(ast::BlockNode& block, CaptionCounters& counters, TitleMap& titles) {
  std::visit(
      [&](auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::List>) {
          for (ast::ListItem& item : node.items) {
            number_captioned_blocks(item.children, counters, titles);
          }
        } else if constexpr (std::is_same_v<T, ast::BlockQuote> || std::is_same_v<T, ast::Div> ||
                             std::is_same_v<T, ast::Admonition> ||
                             std::is_same_v<T, ast::Directive>) {
          number_captioned_blocks(node.children, counters, titles);
        } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
          for (ast::DefinitionItem& item : node.items) {
            for (ast::DefinitionDef& def : item.definitions) {
              number_captioned_blocks(def.children, counters, titles);
            }
          }
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          if (node.caption) number_caption(*node.caption, node.attrs, counters, titles);
        } else if constexpr (std::is_same_v<T, ast::Figure>) {
          number_caption(node.caption, node.attrs, counters, titles);
          if (auto* quote = std::get_if<ast::BlockQuote>(node.target.get())) {
            number_captioned_blocks(quote->children, counters, titles);
          } else if (auto* table = std::get_if<ast::Table>(node.target.get())) {
            if (table->caption) number_caption(*table->caption, table->attrs, counters, titles);
          }
        } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
          number_group(node, counters, titles);
        }
      },
      block.as_variant());
}

}  // namespace

TitleMap number_crossref_captions(ast::Document& document) {
  CaptionCounters counters;
  TitleMap titles;
  number_captioned_blocks(document.children, counters, titles);
  for (auto& [label, body] : document.footnotes) number_captioned_blocks(body, counters, titles);
  return titles;
}

void number_captioned_blocks(ast::BlockList& blocks, CaptionCounters& counters, TitleMap& titles) {
  for (ast::BlockNode& block : blocks) number_block(block, counters, titles);
}

std::optional<std::pair<std::string, std::uint64_t>> number_caption(ast::InlineList& caption,
                                                                    const ast::OptAttrs& attrs,
                                                                    CaptionCounters& counters,
                                                                    TitleMap& titles) {
  size_t at = 0;
  while (at < caption.size() && !std::holds_alternative<ast::CaptionNumber>(caption[at])) ++at;
  if (at == caption.size()) return std::nullopt;
  std::string label = caption_label(std::span<const ast::InlineNode>(caption).first(at));
  const std::uint64_t n = ++counters[label];
  std::get<ast::CaptionNumber>(caption[at]).n = n;
  if (attrs && attrs->id && !titles.contains(*attrs->id)) {
    titles.emplace(*attrs->id, fmt::format("{} {}", label, n));
  }
  return std::pair{std::move(label), n};
}

}  // namespace tovel::passes
