// Small constructors for document trees in the C++ tests.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "model/ast.h"

// The tests build nodes with designated initializers and leave every field they do not name
// at its default on purpose; g++ 12 warns about each of those.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tovel::testing {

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

inline ast::InlineNode text(std::string value) { return ast::Text{.value = std::move(value)}; }

// An attribute set holding an id; `in_order` records the id in the attribute order, as the
// parser does for an id the author wrote.
inline ast::Attrs id_attrs(std::string id, bool in_order = true) {
  ast::Attrs attrs;
  attrs.id = std::move(id);
  if (in_order) attrs.order.push_back(ast::AttrSlot::id());
  return attrs;
}

inline ast::BlockNode paragraph(ast::InlineList children) {
  return ast::Paragraph{.children = std::move(children)};
}
inline ast::BlockNode paragraph(std::string value) { return paragraph(inlines(text(value))); }

inline ast::BlockNode heading(ast::InlineList children, ast::OptAttrs attrs = std::nullopt) {
  return ast::Heading{.level = 1, .children = std::move(children), .attrs = std::move(attrs)};
}
inline ast::BlockNode heading(std::string value, ast::OptAttrs attrs = std::nullopt) {
  return heading(inlines(text(std::move(value))), std::move(attrs));
}

inline ast::BlockNode quote(ast::BlockList children) {
  return ast::BlockQuote{.children = std::move(children)};
}

inline ast::InlineNode emphasis(ast::InlineList children) {
  return ast::Emphasis{.children = std::move(children)};
}

}  // namespace tovel::testing
