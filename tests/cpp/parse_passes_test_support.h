// Small builders for the trees that the document pass tests construct by hand.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "model/ast.h"
#include "tree_builders.h"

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

using tovel::testing::blocks;
using tovel::testing::inlines;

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
