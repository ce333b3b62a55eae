/*
 * Flattens a list of inline nodes into one plain string and puts a base class in front of a node's
 * attributes. The flattening is a single pass over tree-walk events: a filter chosen by the kind
 * decides which subtrees are entered, and the kind is tested again at the leaves to decide what
 * symbols, mentions, tags and breaks contribute. Text is appended in document order to one output
 * string.
 */
#include "extension/term_text.h"

#include <type_traits>
#include <variant>

#include "model/walk.h"

namespace tovel::extension {
namespace {

// The inlines whose text a term reads: all but citations and notes. A ruby reads as its
// flattened form, each pair's base then its annotation in parentheses.
constexpr walk::WalkFilter kTermTextParts =
    walk::WalkFilter{}.leave_out<ast::CitationGroup>().leave_out<ast::Footnote>();
// A tab label's: critic marks have never counted there either.
constexpr walk::WalkFilter kTabLabelParts = walk::WalkFilter{kTermTextParts}
                                                .leave_out<ast::CriticInsert>()
                                                .leave_out<ast::CriticDelete>()
                                                .leave_out<ast::CriticSubstitute>();

// Term and ColourValue share a filter and differ only in the leaf branches below; TabLabel differs
// in its filter alone.
void append_term_text(std::string& out, std::span<const ast::InlineNode> inlines, TermTextKind kind,
                      Typography typography) {
  walk::TreeWalk walk(
      inlines, {.filter = kind == TermTextKind::TabLabel ? &kTabLabelParts : &kTermTextParts});
  while (const walk::WalkEvent* event = walk.next()) {
    // A base "ab" with the annotation "cd" reads "ab(cd)". Just the list's own enter and exit
    // events stop here; the annotation's leaves go on to the visit.
    if (event->tag == walk::ListTag::RubyAnnotation && event->is_list_event()) {
      if (event->step == walk::Step::EnterList) out += '(';
      if (event->step == walk::Step::ExitList) out += ')';
      continue;
    }
    // Entering or leaving emphasis or a link adds nothing, so "a" followed by an emphasised "b"
    // gives "ab".
    if (event->step != walk::Step::Leaf) continue;
    std::visit(
        [&](const auto& node) {
          using Node = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<Node, ast::Text> || std::is_same_v<Node, ast::Code>) {
            out += node.value;
          } else if constexpr (std::is_same_v<Node, ast::LiteralInline>) {
            out += node.content;
          } else if constexpr (std::is_same_v<Node, ast::SmartPunctuation>) {
            const bool as_typed = keeps_typed_spelling(typography, node.kind);
            out += as_typed ? std::string_view(node.value) : smart_punctuation_glyph(node);
          } else if constexpr (std::is_same_v<Node, ast::Symbol>) {
            if (kind == TermTextKind::ColourValue) {
              out += ':';
              out += node.name;
              out += ':';
            }
          } else if constexpr (std::is_same_v<Node, ast::Mention>) {
            if (kind == TermTextKind::ColourValue) {
              out += '@';
              out += node.user;
            }
          } else if constexpr (std::is_same_v<Node, ast::Tag>) {
            // The marker is not part of the stored name, so a tag named "ff0000" needs the "#" put
            // back to read "#ff0000".
            if (kind == TermTextKind::ColourValue) {
              out += '#';
              out += node.name;
            }
          } else if constexpr (std::is_same_v<Node, ast::SoftBreak> ||
                               std::is_same_v<Node, ast::HardBreak>) {
            // For the other kinds a break leaves no trace: "red", a break and "blue" give
            // "redblue".
            if (kind == TermTextKind::ColourValue) out += '\n';
          }
        },
        event->inline_node()->as_variant());
  }
}

}  // namespace

std::string term_text(std::span<const ast::InlineNode> inlines, TermTextKind kind,
                      Typography typography) {
  std::string out;
  append_term_text(out, inlines, kind, typography);
  return out;
}

// The base goes in as one entry, without splitting at spaces or looking for an equal class already
// present.
ast::Attrs with_base_class(const ast::OptAttrs& attrs, std::string_view base) {
  ast::Attrs out = attrs ? *attrs : ast::Attrs{};
  out.classes.insert(out.classes.begin(), std::string(base));
  return out;
}

}  // namespace tovel::extension
