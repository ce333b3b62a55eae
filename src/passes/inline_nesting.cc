/*
 * Rebuilds an inline list so that no resolved link or autolink stays inside another link. One
 * recursive walk carries a flag saying whether an enclosing link has been entered, and each nested
 * list is moved out, rewritten and put back. Inside a link, a nested link gives way to its
 * children and an autolink to plain text. Footnote content starts again with the flag off.
 */
#include "passes/inline_nesting.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

#include "base/chars.h"

namespace tovel::passes {
namespace {

// The text that stands for an autolink inside an anchor, with the part of the autolink's
// span that the address itself covers.
ast::Text autolink_text(ast::AutoLink& link) {
  std::string_view address = link.href;
  if (address.starts_with("mailto:")) address.remove_prefix(7);
  ast::Text text{.value = std::string(address)};
  if (!link.pos) return text;
  const ast::Pos& pos = *link.pos;
  // Counted in characters, not bytes, because it is compared with columns.
  const uint64_t n = parse::char_count(text.value);
  if (pos.end_column < pos.start_column) return text;
  // The end column is exclusive: a five-character address from column 5 ends at 10 when bare and
  // at 12 in angle brackets, where the text spans 6 to 11. Any other width leaves the text without
  // a position.
  if (pos.start_column + n == pos.end_column) {
    text.pos = std::move(link.pos);
  } else if (pos.end_column == pos.start_column + n + 2 && pos.start_line == pos.end_line) {
    // Written in angle brackets: the text lies between them.
    ast::Pos inner = pos;
    ++inner.start_column;
    ++inner.start_offset;
    --inner.end_column;
    --inner.end_offset;
    text.pos = std::move(inner);
  }
  return text;
}

}  // namespace

ast::InlineList enforce_no_nesting_inline(ast::InlineList inlines, bool inside_anchor) {
  ast::InlineList out;
  out.reserve(inlines.size());
  for (ast::InlineNode& inline_node : inlines) {
    if (auto* link = std::get_if<ast::Link>(&inline_node)) {
      // Children are rewritten before the link's own fate is decided, so they can be spliced below
      // without another pass.
      link->children = enforce_no_nesting_inline(std::move(link->children), true);
      // A reference label with an empty href is kept even inside an anchor, though its children
      // are still treated as nested.
      const bool unresolved_reference = link->rare->ref && link->href.empty();
      if (!inside_anchor || unresolved_reference) {
        out.push_back(std::move(inline_node));
      } else {
        for (ast::InlineNode& child : link->children) out.push_back(std::move(child));
      }
      continue;
    }
    if (auto* autolink = std::get_if<ast::AutoLink>(&inline_node)) {
      if (inside_anchor) {
        out.push_back(autolink_text(*autolink));
      } else {
        out.push_back(std::move(inline_node));
      }
      continue;
    }
    std::visit(
        [&](auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, ast::Emphasis> || std::is_same_v<T, ast::Span> ||
                        std::is_same_v<T, ast::CriticInsert> ||
                        std::is_same_v<T, ast::CriticDelete>) {
            node.children = enforce_no_nesting_inline(std::move(node.children), inside_anchor);
          } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
            node.content = enforce_no_nesting_inline(std::move(node.content), inside_anchor);
          } else if constexpr (std::is_same_v<T, ast::Ruby>) {
            for (ast::RubyPair& pair : node.pairs) {
              // Unwrapping a link that has no children can leave this list empty.
              pair.base = enforce_no_nesting_inline(std::move(pair.base), inside_anchor);
              pair.annotation =
                  enforce_no_nesting_inline(std::move(pair.annotation), inside_anchor);
              // A ruby base is never written empty.
              if (pair.base.empty()) pair.base.push_back(ast::Text{});
            }
          } else if constexpr (std::is_same_v<T, ast::Footnote>) {
            // A note's content is written outside the anchor it stands in.
            if (node.inline_)
              node.inline_ = enforce_no_nesting_inline(std::move(*node.inline_), false);
          }
        },
        inline_node.as_variant());
    out.push_back(std::move(inline_node));
  }
  return out;
}

}  // namespace tovel::passes
