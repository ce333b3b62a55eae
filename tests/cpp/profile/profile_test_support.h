// A compact spelling of a filtered tree, so that each profile test reads as one line:
// text as itself, "<br>" for a hard break, "h2(...)", "p(...)", "code[lang](...)",
// "list[item(...) ...]", "table[row(cell|cell) ...]", "quote[...]", other inlines as
// "type(children)" and other blocks by their type name.
#pragma once

#include <string>
#include <type_traits>
#include <variant>

#include "model/ast.h"
#include "profile/profile.h"

namespace tovel::profile::testing {

inline std::string shape(const ast::InlineList& inlines);
inline std::string shape(const ast::BlockList& blocks);

inline std::string shape(const ast::InlineNode& node) {
  return std::visit(
      [&](const auto& record) -> std::string {
        using T = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<T, ast::Text> || std::is_same_v<T, ast::EscapedText>) {
          return record.value;
        } else if constexpr (std::is_same_v<T, ast::HardBreak>) {
          return "<br>";
        } else if constexpr (std::is_same_v<T, ast::Emphasis> || std::is_same_v<T, ast::Link> ||
                             std::is_same_v<T, ast::Span>) {
          return std::string(canonical_inline_type(node)) + "(" + shape(record.children) + ")";
        } else {
          return std::string(canonical_inline_type(node));
        }
      },
      node.as_variant());
}

inline std::string shape(const ast::InlineList& inlines) {
  std::string out;
  for (const ast::InlineNode& node : inlines) out += shape(node);
  return out;
}

inline std::string shape(const ast::BlockNode& block) {
  return std::visit(
      [&](const auto& record) -> std::string {
        using T = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<T, ast::Paragraph>) {
          return "p(" + shape(record.children) + ")";
        } else if constexpr (std::is_same_v<T, ast::Heading>) {
          return "h" + std::to_string(record.level) + "(" + shape(record.children) + ")";
        } else if constexpr (std::is_same_v<T, ast::CodeBlock>) {
          return "code[" + record.lang.value_or("") + "](" + record.content + ")";
        } else if constexpr (std::is_same_v<T, ast::BlockQuote>) {
          return "quote[" + shape(record.children) + "]";
        } else if constexpr (std::is_same_v<T, ast::List>) {
          std::string out = "list[";
          for (std::size_t i = 0; i < record.items.size(); ++i) {
            if (i > 0) out += ' ';
            out += "item(" + shape(record.items[i].children) + ")";
          }
          return out + "]";
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          std::string out = "table[";
          for (std::size_t r = 0; r < record.rows.size(); ++r) {
            if (r > 0) out += ' ';
            out += "row(";
            for (std::size_t c = 0; c < record.rows[r].cells.size(); ++c) {
              if (c > 0) out += '|';
              const ast::TableCell& cell = record.rows[r].cells[c];
              out += cell.blocks ? "{" + shape(*cell.blocks) + "}" : shape(cell.children);
            }
            out += ")";
          }
          return out + "]";
        } else {
          return std::string(canonical_block_type(block));
        }
      },
      block.as_variant());
}

inline std::string shape(const ast::BlockList& blocks) {
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out += ' ';
    out += shape(blocks[i]);
  }
  return out;
}

}  // namespace tovel::profile::testing
