#include "extension/heading_level_shift.h"

#include <type_traits>
#include <variant>

namespace tovel::extension {
namespace {

void shift_heading_list(ast::BlockList& blocks, std::uint8_t shift);

void shift_table_cells(ast::Table& table, std::uint8_t shift) {
  for (ast::TableRow& row : table.rows) {
    for (ast::TableCell& cell : row.cells) {
      if (cell.blocks) shift_heading_list(*cell.blocks, shift);
    }
  }
}

// Recursion follows the block nesting, which the parser caps well below any stack limit.
void shift_heading_block(ast::BlockNode& block, std::uint8_t shift) {
  std::visit(
      [&](auto& node) {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, ast::Heading>) {
          node.level = static_cast<std::uint8_t>(std::min(node.level + shift, 6));
        } else if constexpr (std::is_same_v<Node, ast::List>) {
          for (ast::ListItem& item : node.items) shift_heading_list(item.children, shift);
        } else if constexpr (std::is_same_v<Node, ast::DefinitionList>) {
          for (ast::DefinitionItem& item : node.items) {
            for (ast::DefinitionDef& definition : item.definitions) {
              shift_heading_list(definition.children, shift);
            }
          }
        } else if constexpr (std::is_same_v<Node, ast::Table>) {
          shift_table_cells(node, shift);
        } else if constexpr (std::is_same_v<Node, ast::Figure>) {
          if (auto* quote = std::get_if<ast::BlockQuote>(node.target.get())) {
            shift_heading_list(quote->children, shift);
          } else if (auto* table = std::get_if<ast::Table>(node.target.get())) {
            shift_table_cells(*table, shift);
          }
        } else if constexpr (std::is_same_v<Node, ast::BlockQuote> ||
                             std::is_same_v<Node, ast::Div> || std::is_same_v<Node, ast::Section> ||
                             std::is_same_v<Node, ast::FigureGroup> ||
                             std::is_same_v<Node, ast::Admonition> ||
                             std::is_same_v<Node, ast::Directive>) {
          shift_heading_list(node.children, shift);
        }
      },
      block.as_variant());
}

void shift_heading_list(ast::BlockList& blocks, std::uint8_t shift) {
  for (ast::BlockNode& block : blocks) shift_heading_block(block, shift);
}

}  // namespace

ast::Document HeadingLevelShift::before_render(ast::Document document,
                                               const BeforeRenderContext& /*context*/) const {
  if (shift_ != 0) shift_heading_list(document.children, shift_);
  return document;
}

}  // namespace tovel::extension
