// Helpers shared by the block parser tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>

#include "model/ast.h"
#include "model/options.h"
#include "parse_entry.h"

namespace tovel::parse::testing {

// The source-like text of a block's inlines (texts, escapes, mentions, tags and line
// breaks), so that block
// structure can be checked through it.
inline std::string text_of(const ast::InlineList& inlines) {
  std::string out;
  for (const ast::InlineNode& node : inlines) {
    if (const auto* text = std::get_if<ast::Text>(&node)) out += text->value;
    if (const auto* escaped = std::get_if<ast::EscapedText>(&node)) out += "\\" + escaped->value;
    if (const auto* mention = std::get_if<ast::Mention>(&node)) out += "@" + mention->user;
    if (const auto* tag = std::get_if<ast::Tag>(&node)) out += "#" + tag->name;
    if (const auto* smart = std::get_if<ast::SmartPunctuation>(&node)) out += smart->value;
    if (std::holds_alternative<ast::SoftBreak>(node)) out += '\n';
    if (std::holds_alternative<ast::HardBreak>(node)) out += "\\\n";
  }
  return out;
}

inline std::string paragraph_text(const ast::BlockNode& block) {
  const auto* paragraph = std::get_if<ast::Paragraph>(&block);
  if (paragraph == nullptr) {
    ADD_FAILURE() << "block kind " << block.index() << " is not a paragraph";
    return {};
  }
  return text_of(paragraph->children);
}

}  // namespace tovel::parse::testing
