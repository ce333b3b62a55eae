// A compact spelling of a block tree, so that nesting tests read as one line:
// p(text) code(content) quote[...] list[item[...] ...] fig[...] h1(text) other.
#pragma once

#include <string>
#include <variant>

#include "model/ast.h"
#include "parse_test_support.h"

namespace tovel::parse::testing {

// Declared ahead because the two overloads call each other: the block overload below needs this
// one for the children of quotes and list items.
inline std::string shape(const ast::BlockList& blocks);

inline std::string shape(const ast::BlockNode& block) {
  if (const auto* p = std::get_if<ast::Paragraph>(&block)) return "p(" + text_of(p->children) + ")";
  if (const auto* c = std::get_if<ast::CodeBlock>(&block)) return "code(" + c->content + ")";
  if (const auto* q = std::get_if<ast::BlockQuote>(&block))
    return "quote[" + shape(q->children) + "]";
  if (const auto* h = std::get_if<ast::Heading>(&block)) {
    return "h" + std::to_string(h->level) + "(" + text_of(h->children) + ")";
  }
  if (const auto* l = std::get_if<ast::List>(&block)) {
    std::string out = "list[";
    for (std::size_t i = 0; i < l->items.size(); ++i) {
      if (i > 0) out += ' ';
      out += "item[" + shape(l->items[i].children) + "]";
    }
    return out + "]";
  }
  if (const auto* f = std::get_if<ast::Figure>(&block)) {
    // Only a quote target is spelled out. Another kind of target keeps the "?", and so does a null
    // one, since std::get_if answers null for a null pointer. A quote holding paragraph a,
    // captioned b, reads "fig[quote[p(a)] ^b]".
    std::string target = "?";
    if (const auto* q = std::get_if<ast::BlockQuote>(f->target.get())) {
      target = "quote[" + shape(q->children) + "]";
    }
    return "fig[" + target + " ^" + text_of(f->caption) + "]";
  }
  return "other";
}

// An empty list gives an empty string, so a quote without children reads "quote[]".
inline std::string shape(const ast::BlockList& blocks) {
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out += ' ';
    out += shape(blocks[i]);
  }
  return out;
}

}  // namespace tovel::parse::testing
