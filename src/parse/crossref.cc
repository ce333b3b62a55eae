/*
 * Flattens inline lists to plain text and gives the panels of a figure group their titles. The
 * flattening is a recursive walk that appends to one string, so nested content comes out in
 * reading order. The titling walks the panels once, turns each table's or figure's position into
 * letters and adds the result to the caller's map, where titles already present stay as they are.
 */
#include "parse/crossref.h"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>
#include <variant>

namespace tovel::parse {
namespace {

constexpr std::string_view kNoBreakSpace = "\xC2\xA0";

// Appends to `out` without clearing it, which lets the recursion share one buffer. A node kind
// without a branch below adds nothing, so a new kind stays silent until it is given one.
void append_plain(std::string& out, std::span<const ast::InlineNode> inlines) {
  for (const ast::InlineNode& inline_node : inlines) {
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, ast::Text> || std::is_same_v<T, ast::EscapedText> ||
                        std::is_same_v<T, ast::Code>) {
            out += node.value;
          } else if constexpr (std::is_same_v<T, ast::LiteralInline> ||
                               std::is_same_v<T, ast::Math>) {
            out += node.content;
          } else if constexpr (std::is_same_v<T, ast::SmartPunctuation>) {
            out += ast::smart_punctuation_glyph(node);
          } else if constexpr (std::is_same_v<T, ast::Emphasis> || std::is_same_v<T, ast::Link>) {
            append_plain(out, node.children);
          } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
            append_plain(out, node.content);
          } else if constexpr (std::is_same_v<T, ast::Span>) {
            // A generated span is skipped with everything inside it.
            if (!node.generated) append_plain(out, node.children);
          } else if constexpr (std::is_same_v<T, ast::Image>) {
            out += node.alt;
          } else if constexpr (std::is_same_v<T, ast::AutoLink>) {
            out += node.text;
          } else if constexpr (std::is_same_v<T, ast::CaptionNumber>) {
            // A caption number that has not been assigned yet leaves no trace in the text.
            if (node.n) fmt::format_to(std::back_inserter(out), "{}", *node.n);
          } else if constexpr (std::is_same_v<T, ast::Mention>) {
            out += '@';
            out += node.user;
          } else if constexpr (std::is_same_v<T, ast::Tag>) {
            out += '#';
            out += node.name;
          } else if constexpr (std::is_same_v<T, ast::CitationGroup>) {
            out += node.raw;
          } else if constexpr (std::is_same_v<T, ast::Abbreviation>) {
            out += node.abbr;
          } else if constexpr (std::is_same_v<T, ast::NonBreakingSpace>) {
            out += kNoBreakSpace;
          } else if constexpr (std::is_same_v<T, ast::SoftBreak> ||
                               std::is_same_v<T, ast::HardBreak>) {
            out += ' ';
          }
        },
        inline_node.as_variant());
  }
}

// Panel letters: k + 1 written in bijective base 26 over "a" to "z".
std::string panel_letters(std::uint64_t k) {
  std::string letters;
  std::uint64_t value = k + 1;
  while (value > 0) {
    // The decrement makes each digit run from 0 to 25 with no zero letter. For k = 27, value 28
    // becomes 27 and gives "b", then 1 becomes 0 and gives "a"; reversed, that is "ab".
    --value;
    letters += static_cast<char>('a' + value % 26);
    value /= 26;
  }
  std::reverse(letters.begin(), letters.end());
  return letters;
}

// Returns a pointer into the block itself, valid only as long as the block is; null marks a block
// that is not a panel.
const ast::OptAttrs* panel_attrs(const ast::BlockNode& block) {
  if (const auto* table = std::get_if<ast::Table>(&block)) return &table->attrs;
  if (const auto* figure = std::get_if<ast::Figure>(&block)) return &figure->attrs;
  return nullptr;
}

}  // namespace

std::string plain_inlines_parse(std::span<const ast::InlineNode> inlines) {
  std::string out;
  append_plain(out, inlines);
  return out;
}

void register_panel_titles(const ast::BlockList& panels, std::string_view prefix,
                           std::uint64_t number, TitleMap& titles) {
  std::uint64_t k = 0;
  for (const ast::BlockNode& panel : panels) {
    const ast::OptAttrs* attrs = panel_attrs(panel);
    if (!attrs) continue;
    // The letter is used up before the id is checked, so a panel without an id still moves the
    // later ones on: after an untitled table, a figure with an id gets "b".
    const std::uint64_t index = k++;
    // The order matters: attributes and id must be known to exist before the id is read. An id
    // that already has a title keeps it, so the first of two panels sharing an id wins.
    if (!*attrs || !(*attrs)->id || titles.contains(*(*attrs)->id)) continue;
    titles.emplace(*(*attrs)->id, fmt::format("{} {}{}", prefix, number, panel_letters(index)));
  }
}

}  // namespace tovel::parse
