#include "extension/tab_normalize.h"

#include <cstring>
#include <type_traits>
#include <variant>

namespace tovel::extension {

ast::Document TabNormalize::before_render(ast::Document document,
                                          const BeforeRenderContext& /*context*/) const {
  for (ast::BlockNode& block : document.children) visit_block(block);
  for (auto& [label, blocks] : document.footnotes) {
    for (ast::BlockNode& block : blocks) visit_block(block);
  }
  return document;
}

void TabNormalize::replace_tabs(std::string& text) const {
  if (std::memchr(text.data(), '\t', text.size()) == nullptr) return;
  std::string out;
  out.reserve(text.size() + replacement_.size() * 4);
  for (char c : text) {
    if (c == '\t') {
      out += replacement_;
    } else {
      out += c;
    }
  }
  text = std::move(out);
}

void TabNormalize::visit_table(ast::Table& table) const {
  // The short caption is a plain-text stand-in for the caption and stays as written.
  if (table.caption) visit_inlines(*table.caption);
  for (ast::TableRow& row : table.rows) {
    for (ast::TableCell& cell : row.cells) {
      visit_inlines(cell.children);
      if (cell.blocks) {
        for (ast::BlockNode& block : *cell.blocks) visit_block(block);
      }
    }
  }
}

// Recursion follows the nesting of the tree, which the parser caps well below any stack limit.
void TabNormalize::visit_block(ast::BlockNode& block) const {
  std::visit(
      [&](auto& node) {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, ast::Heading> || std::is_same_v<Node, ast::Paragraph> ||
                      std::is_same_v<Node, ast::CitationDefinition>) {
          visit_inlines(node.children);
        } else if constexpr (std::is_same_v<Node, ast::CodeBlock>) {
          replace_tabs(node.content);
        } else if constexpr (std::is_same_v<Node, ast::List>) {
          for (ast::ListItem& item : node.items) {
            for (ast::BlockNode& child : item.children) visit_block(child);
          }
        } else if constexpr (std::is_same_v<Node, ast::BlockQuote> ||
                             std::is_same_v<Node, ast::Div> || std::is_same_v<Node, ast::Section> ||
                             std::is_same_v<Node, ast::LineBlock> ||
                             std::is_same_v<Node, ast::ExtensionContainer>) {
          for (ast::BlockNode& child : node.children) visit_block(child);
        } else if constexpr (std::is_same_v<Node, ast::Admonition> ||
                             std::is_same_v<Node, ast::Directive>) {
          if (node.title) visit_inlines(*node.title);
          for (ast::BlockNode& child : node.children) visit_block(child);
        } else if constexpr (std::is_same_v<Node, ast::Table>) {
          visit_table(node);
        } else if constexpr (std::is_same_v<Node, ast::DefinitionList>) {
          for (ast::DefinitionItem& item : node.items) {
            for (ast::DefinitionTerm& term : item.terms) visit_inlines(term.children);
            for (ast::DefinitionDef& definition : item.definitions) {
              for (ast::BlockNode& child : definition.children) visit_block(child);
            }
          }
        } else if constexpr (std::is_same_v<Node, ast::Figure>) {
          visit_inlines(node.caption);
          std::visit(
              [&](auto& target) {
                using Target = std::decay_t<decltype(target)>;
                if constexpr (std::is_same_v<Target, ast::CodeBlock>) {
                  replace_tabs(target.content);
                } else if constexpr (std::is_same_v<Target, ast::Table>) {
                  visit_table(target);
                } else if constexpr (std::is_same_v<Target, ast::BlockQuote>) {
                  for (ast::BlockNode& child : target.children) visit_block(child);
                } else if constexpr (std::is_same_v<Target, ast::Paragraph>) {
                  visit_inlines(target.children);
                }
              },
              *node.target);
        } else if constexpr (std::is_same_v<Node, ast::FigureGroup>) {
          if (node.caption) visit_inlines(*node.caption);
          for (ast::BlockNode& child : node.children) visit_block(child);
        } else if constexpr (std::is_same_v<Node, ast::BlockExtension>) {
          visit_block(*node.fallback);
        }
      },
      block.as_variant());
}

void TabNormalize::visit_inlines(ast::InlineList& inlines) const {
  for (ast::InlineNode& node : inlines) {
    std::visit(
        [&](auto& inline_node) {
          using Node = std::decay_t<decltype(inline_node)>;
          if constexpr (std::is_same_v<Node, ast::Code>) {
            replace_tabs(inline_node.value);
          } else if constexpr (std::is_same_v<Node, ast::Emphasis> ||
                               std::is_same_v<Node, ast::Span> ||
                               std::is_same_v<Node, ast::CriticInsert> ||
                               std::is_same_v<Node, ast::CriticDelete> ||
                               std::is_same_v<Node, ast::Link>) {
            visit_inlines(inline_node.children);
          } else if constexpr (std::is_same_v<Node, ast::Ruby>) {
            for (ast::RubyPair& pair : inline_node.pairs) {
              visit_inlines(pair.base);
              visit_inlines(pair.annotation);
            }
          } else if constexpr (std::is_same_v<Node, ast::Footnote>) {
            if (inline_node.inline_) visit_inlines(*inline_node.inline_);
          } else if constexpr (std::is_same_v<Node, ast::CriticSubstitute>) {
            visit_inlines(inline_node.old);
            visit_inlines(inline_node.new_);
          } else if constexpr (std::is_same_v<Node, ast::InlineExtension>) {
            visit_inlines(inline_node.content);
          }
        },
        node.as_variant());
  }
}

}  // namespace tovel::extension
