#include "common/plain_flatten.h"

#include <fmt/format.h>

#include <iterator>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "model/walk.h"
#include "common/render_depth.h"

namespace tovel::common {
namespace {

using namespace ast;

// What an inline node adds to the plain text by itself, appended to `out`; true when the
// reader's text goes on inside its children.
bool append_plain_node(std::string& out, const InlineNode& inline_node, Typography typography) {
  return std::visit(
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
          if (keeps_typed_spelling(typography, node.kind)) {
            out += node.value;
          } else {
            out += smart_punctuation_glyph(node);
          }
        } else if constexpr (std::is_same_v<T, Emphasis> || std::is_same_v<T, InlineExtension> ||
                             std::is_same_v<T, Ruby>) {
          return true;
        } else if constexpr (std::is_same_v<T, Link>) {
          // A link the heading-numbers extension made out of a heading reference is
          // generated text, not the author's.
          return !node.rare->heading_reference;
        } else if constexpr (std::is_same_v<T, Span>) {
          return !node.generated;
        } else if constexpr (std::is_same_v<T, Image>) {
          out += node.rare->alt;
        } else if constexpr (std::is_same_v<T, AutoLink>) {
          out += node.text;
        } else if constexpr (std::is_same_v<T, CaptionNumber>) {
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
          out += ' ';
        }
        // Raw inlines, symbols, cross-references, footnotes, critic marks and comments are
        // not part of what a reader sees as the text.
        return false;
      },
      inline_node.as_variant());
}

}  // namespace

std::string plain_inlines_typography_at(std::span<const InlineNode> inlines,
                                        Typography typography, std::size_t depth) {
  std::string out;
  walk::TreeWalk tree(inlines, {.ceiling = render_depth::kCeiling}, {.inline_ = depth});
  while (const walk::WalkEvent* event = tree.next()) {
    switch (event->step) {
      case walk::Step::Enter:
        // Ruby pairs are records: their lists follow.
        if (const InlineNode* node = event->inline_node()) {
          if (!append_plain_node(out, *node, typography)) tree.skip_children();
        }
        break;
      case walk::Step::Leaf:
        append_plain_node(out, *event->inline_node(), typography);
        break;
      case walk::Step::ExitList:
        // A ruby reads as its base with the annotation in parentheses, even when the ceiling
        // left either out.
        if (event->tag == walk::ListTag::RubyBase) out += '(';
        if (event->tag == walk::ListTag::RubyAnnotation) out += ')';
        break;
      case walk::Step::PastCeiling:
        render_depth::record_reached("html");
        break;
      case walk::Step::Exit:
      case walk::Step::EnterList:
        break;
    }
  }
  return out;
}

}  // namespace tovel::common
