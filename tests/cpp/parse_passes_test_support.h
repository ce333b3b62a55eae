// Small builders for the trees that the document pass tests construct by hand.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "ast.h"

// The tests build nodes with designated initializers and leave every field they do not name
// at its default on purpose; g++ 12 warns about each of those.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tovel::parse::pass_testing {

// A span with lines and columns only, as the parsers leave it; offsets may be given.
inline ast::Pos span(uint64_t start_line, uint64_t start_column, uint64_t end_line,
                     uint64_t end_column, uint64_t start_offset = 0, uint64_t end_offset = 0) {
  return ast::Pos{.start_line = start_line,
                  .end_line = end_line,
                  .start_column = start_column,
                  .end_column = end_column,
                  .start_offset = start_offset,
                  .end_offset = end_offset};
}

inline ast::InlineList inlines() { return {}; }
template <typename... Nodes>
ast::InlineList inlines(ast::InlineNode first, Nodes... rest) {
  ast::InlineList list;
  list.push_back(std::move(first));
  (list.push_back(ast::InlineNode(std::move(rest))), ...);
  return list;
}

inline ast::BlockList blocks() { return {}; }
template <typename... Blocks>
ast::BlockList blocks(ast::BlockNode first, Blocks... rest) {
  ast::BlockList list;
  list.push_back(std::move(first));
  (list.push_back(ast::BlockNode(std::move(rest))), ...);
  return list;
}

inline ast::InlineNode text(std::string value, ast::OptPos pos = std::nullopt) {
  return ast::Text{.value = std::move(value), .pos = std::move(pos)};
}

inline ast::BlockNode paragraph(ast::InlineList children, ast::OptPos pos = std::nullopt) {
  return ast::Paragraph{.children = std::move(children), .pos = std::move(pos)};
}

inline ast::Attrs id_attrs(std::string id) {
  ast::Attrs attrs;
  attrs.id = std::move(id);
  attrs.order.push_back(ast::AttrSlot::id());
  return attrs;
}

}  // namespace tovel::parse::pass_testing
