/*
 * Turns inline text into a list holding one text node with a copy of the whole text, so the result
 * does not depend on the caller's buffer.
 */
#include "parse/inline.h"

#include <string>

#include "parse/block_state.h"

namespace tovel::parse {

namespace {

// Empty text gives an empty list, so no node with an empty string enters the tree.
ast::InlineList whole_text(std::string_view text) {
  ast::InlineList out;
  if (!text.empty()) out.emplace_back(ast::Text{std::string(text), {}});
  return out;
}

}  // namespace

ast::InlineList parse_inline_context_with_pairs(std::string_view text, const Options& options,
                                                bool in_caption, bool in_note,
                                                std::uint64_t base) {
  if (NESTING_DEPTH >= kNestingCap) return whole_text(text);
  NestingLevel level;
  return whole_text(text);
}

ast::InlineList parse_inline_with_anchor(std::string_view text, const Options& options,
                                         const InlineAnchor& anchor) {
  return parse_inline_context_with_pairs(text, options, false, false, 0);
}

}  // namespace tovel::parse
