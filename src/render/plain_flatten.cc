/*
 * Turns a run of inline nodes into unstyled text by walking the tree recursively and appending to
 * one string. plain_inlines_typography_at owns that string and passes the caller's depth on;
 * flatten_into picks a node's text by its type and goes one level deeper for nested content. Past
 * the ceiling a subtree adds nothing and the event is recorded under "html", so the result can
 * come out shorter but the call does not fail. Nothing is escaped here.
 */
#include "render/plain_flatten.h"

#include <fmt/format.h>

#include <iterator>
#include <string_view>
#include <type_traits>
#include <variant>

#include "render/render_depth.h"

namespace tovel::render {
namespace {

using namespace ast;

bool is_quote_kind(std::string_view kind) {
  return kind == "left_single_quote" || kind == "right_single_quote" ||
         kind == "left_double_quote" || kind == "right_double_quote";
}

// Appends the plain text of `inlines`, which lie at nesting `depth`.
void flatten_into(std::string& out, std::span<const InlineNode> inlines, std::uint8_t typography,
                  std::size_t depth) {
  // A run at exactly kCeiling is still written; the next level down is dropped, while text already
  // in `out` stays.
  if (depth > render_depth::kCeiling) {
    render_depth::record_reached("html");
    return;
  }
  for (const InlineNode& inline_node : inlines) {
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, Text> || std::is_same_v<T, EscapedText> ||
                        std::is_same_v<T, Code>) {
            out += node.value;
          } else if constexpr (std::is_same_v<T, LiteralInline> || std::is_same_v<T, Math>) {
            out += node.content;
          } else if constexpr (std::is_same_v<T, Abbreviation>) {
            out += node.abbr;
          } else if constexpr (std::is_same_v<T, SmartPunctuation>) {
            // Typography 1 keeps the typed spelling of all smart punctuation, 2 keeps it for the
            // four quote kinds, and other values keep none. With 2, a left_double_quote gives
            // node.value and a kind outside is_quote_kind gives the glyph.
            const bool as_typed =
                typography == 1 || (typography == 2 && is_quote_kind(node.kind));
            if (as_typed) {
              out += node.value;
            } else {
              out += smart_punctuation_glyph(node);
            }
          } else if constexpr (std::is_same_v<T, Emphasis>) {
            flatten_into(out, node.children, typography, depth + 1);
          } else if constexpr (std::is_same_v<T, InlineExtension>) {
            flatten_into(out, node.content, typography, depth + 1);
          } else if constexpr (std::is_same_v<T, Link>) {
            // A link the heading-numbers extension made out of a heading reference is
            // generated text, not the author's.
            if (!node.heading_reference) flatten_into(out, node.children, typography, depth + 1);
          } else if constexpr (std::is_same_v<T, Span>) {
            if (!node.generated) flatten_into(out, node.children, typography, depth + 1);
          } else if constexpr (std::is_same_v<T, Ruby>) {
            // Pairs follow each other without a separator: bases a and b with annotations x and y
            // give a(x)b(y).
            for (const RubyPair& pair : node.pairs) {
              flatten_into(out, pair.base, typography, depth + 1);
              out += '(';
              flatten_into(out, pair.annotation, typography, depth + 1);
              out += ')';
            }
          } else if constexpr (std::is_same_v<T, Image>) {
            out += node.alt;
          } else if constexpr (std::is_same_v<T, AutoLink>) {
            out += node.text;
          } else if constexpr (std::is_same_v<T, CaptionNumber>) {
            // A caption without a number adds nothing.
            if (node.n) fmt::format_to(std::back_inserter(out), "{}", *node.n);
          } else if constexpr (std::is_same_v<T, Mention>) {
            out += '@';
            out += node.user;
          } else if constexpr (std::is_same_v<T, Tag>) {
            out += '#';
            out += node.name;
          } else if constexpr (std::is_same_v<T, CitationGroup>) {
            out += node.raw;
          } else if constexpr (std::is_same_v<T, NonBreakingSpace>) {
            out += "\u00A0";
          } else if constexpr (std::is_same_v<T, SoftBreak> || std::is_same_v<T, CellWrap> ||
                               std::is_same_v<T, HardBreak>) {
            // A break becomes one space so that the words on both sides do not run together.
            out += ' ';
          }
          // Raw inlines, symbols, cross-references, footnotes, critic marks and comments are
          // not part of what a reader sees as the text.
        },
        inline_node.as_variant());
  }
}

}  // namespace

std::string plain_inlines_typography_at(std::span<const InlineNode> inlines,
                                        std::uint8_t typography, std::size_t depth) {
  std::string out;
  // The caller's depth counts toward the ceiling, so a run that already lies deep in a tree has
  // fewer levels left.
  flatten_into(out, inlines, typography, depth);
  return out;
}

}  // namespace tovel::render
