// Helpers shared by the inline parser tests: a compact spelling of inline lists, so that a
// test states the expected tree in one line.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "model/ast.h"
#include "model/options.h"
#include "parse_entry.h"

namespace tovel::parse::testing {

// Declared ahead of its definition because the two functions call each other: `describe_node`
// needs it for child lists, and it calls `describe_node` for each node.
std::string describe(const ast::InlineList& nodes);

// Spells attributes in a fixed order: id, classes, then key-value pairs. An id "a", a class "b"
// and a pair k=v give "{#a .b k=v}". Absent attributes give an empty string, while attributes that
// are present but empty give "{}", so a test can tell the two apart.
inline std::string describe_attrs(const ast::OptAttrs& attrs) {
  if (!attrs) return "";
  std::string out = "{";
  auto sep = [&] {
    // A length above 1 means something already follows the opening brace, so the first item gets
    // no space before it.
    if (out.size() > 1) out += ' ';
  };
  if (attrs->id) {
    sep();
    out += "#" + *attrs->id;
  }
  for (const std::string& c : attrs->classes) {
    sep();
    out += "." + c;
  }
  for (const auto& [k, v] : attrs->key_values) {
    sep();
    out += k + "=" + v;
  }
  return out + "}";
}

// The switch has no default, so compilers that warn about unhandled enumerators can point out a
// new kind; until it gets a case here it is spelled "?".
inline const char* emphasis_name(ast::EmphasisKind kind) {
  switch (kind) {
    case ast::EmphasisKind::Emphasis:
      return "em";
    case ast::EmphasisKind::Strong:
      return "strong";
    case ast::EmphasisKind::Underline:
      return "u";
    case ast::EmphasisKind::Strike:
      return "s";
    case ast::EmphasisKind::Superscript:
      return "sup";
    case ast::EmphasisKind::Subscript:
      return "sub";
    case ast::EmphasisKind::Highlight:
      return "mark";
    case ast::EmphasisKind::BoldItalic:
      return "bi";
    case ast::EmphasisKind::SmallCaps:
      return "sc";
  }
  return "?";
}

// Spells one node, choosing the branch by its type at compile time, so each branch may read fields
// that only its own type has. Children go back through `describe`, which makes the nesting of the
// brackets mirror the tree. Values are inserted without escaping, so a quote or bracket in the
// text appears as it is.
inline std::string describe_node(const ast::InlineNode& node) {
  using namespace ast;
  return std::visit(
      [](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        // `T` has to be the bare type: `decltype(n)` is a const reference, which would equal none
        // of the types below and send every node to the last branch.
        if constexpr (std::is_same_v<T, Text>) {
          return "\"" + n.value + "\"";
        } else if constexpr (std::is_same_v<T, EscapedText>) {
          return "esc(" + n.value + ")";
        } else if constexpr (std::is_same_v<T, SmartPunctuation>) {
          return "sp(" + n.kind + ":" + std::string(smart_punctuation_glyph(n)) + ")";
        } else if constexpr (std::is_same_v<T, Emphasis>) {
          return std::string(emphasis_name(n.kind)) + "[" + describe(n.children) + "]" +
                 describe_attrs(n.attrs);
        } else if constexpr (std::is_same_v<T, Code>) {
          return "code(" + n.value + ")" + describe_attrs(n.attrs);
        } else if constexpr (std::is_same_v<T, Link>) {
          // Title, ref and raw ref appear only when set, in this order. A link to "u" with title
          // "T" around the text "k" reads link(u title=T)["k"].
          std::string out = "link(" + n.href;
          if (n.rare->title) out += " title=" + *n.rare->title;
          if (n.rare->ref) out += " ref=" + *n.rare->ref;
          if (n.rare->raw_ref) out += " raw=" + *n.rare->raw_ref;
          return out + ")[" + describe(n.children) + "]" + describe_attrs(n.attrs);
        } else if constexpr (std::is_same_v<T, Image>) {
          // Unlike the optional parts, the alt text is printed even when empty, as in "img(i.png
          // alt=)".
          std::string out = "img(" + n.src + " alt=" + n.rare->alt;
          if (n.rare->title) out += " title=" + *n.rare->title;
          if (n.rare->ref) out += " ref=" + *n.rare->ref;
          if (n.rare->raw_ref) out += " raw=" + *n.rare->raw_ref;
          return out + ")" + describe_attrs(n.attrs);
        } else if constexpr (std::is_same_v<T, Span>) {
          return "span[" + describe(n.children) + "]" + describe_attrs(n.attrs);
        } else if constexpr (std::is_same_v<T, Math>) {
          return std::string(n.display ? "dmath(" : "math(") + n.content + ")" +
                 describe_attrs(n.attrs);
        } else if constexpr (std::is_same_v<T, RawInline>) {
          return "raw(" + n.format + ":" + n.content + ")";
        } else if constexpr (std::is_same_v<T, LiteralInline>) {
          return "lit(" + n.content + ")" + describe_attrs(n.attrs);
        } else if constexpr (std::is_same_v<T, Symbol>) {
          return "sym(" + n.name + ")" + describe_attrs(n.attrs);
        } else if constexpr (std::is_same_v<T, AutoLink>) {
          return "auto(" + n.href + "|" + n.text + ")" + describe_attrs(n.attrs);
        } else if constexpr (std::is_same_v<T, CrossRef>) {
          return "xref(" + n.target + ")";
        } else if constexpr (std::is_same_v<T, CaptionNumber>) {
          return "capnum";
        } else if constexpr (std::is_same_v<T, Mention>) {
          return "mention(" + n.user + ")";
        } else if constexpr (std::is_same_v<T, Tag>) {
          return "tag(" + n.name + ")";
        } else if constexpr (std::is_same_v<T, InlineExtension>) {
          return "ext(" + n.name + ")[" + describe(n.content) + "]" + describe_attrs(n.attrs);
        } else if constexpr (std::is_same_v<T, Footnote>) {
          // Inline content decides the spelling before the label is looked at, so an inline note
          // that is empty still reads "note[]". Without such content the node is spelled as a
          // reference, and a missing label leaves "fnref()".
          if (n.inline_) return "note[" + describe(*n.inline_) + "]" + describe_attrs(n.attrs);
          return "fnref(" + n.label.value_or("") + ")" + describe_attrs(n.attrs);
        } else if constexpr (std::is_same_v<T, NonBreakingSpace>) {
          return "nbsp";
        } else if constexpr (std::is_same_v<T, SoftBreak>) {
          return "sb";
        } else if constexpr (std::is_same_v<T, HardBreak>) {
          return "hb";
        } else if constexpr (std::is_same_v<T, CellWrap>) {
          return "wrap(" + std::to_string(n.line) + ")";
        } else if constexpr (std::is_same_v<T, CriticInsert>) {
          return "ins[" + describe(n.children) + "]" + describe_attrs(n.attrs);
        } else if constexpr (std::is_same_v<T, CriticDelete>) {
          return "del[" + describe(n.children) + "]" + describe_attrs(n.attrs);
        } else if constexpr (std::is_same_v<T, CriticSubstitute>) {
          return "subst[" + describe(n.old) + "|" + describe(n.new_) + "]";
        } else if constexpr (std::is_same_v<T, CriticComment>) {
          return "ccomment(" + n.value + ")";
        } else if constexpr (std::is_same_v<T, Comment>) {
          return std::string(n.delimited ? "bcomment(" : "comment(") + n.content + ")";
        } else {
          // Fallback for kinds without a branch above, so a new node kind compiles without a
          // change here. Only its index is printed, none of its content, and that number can shift
          // when the kinds are reordered. The node is rebuilt from `n` just to ask for the index.
          return "kind" + std::to_string(InlineNode(n).index());
        }
      },
      node.as_variant());
}

inline std::string describe(const ast::InlineList& nodes) {
  std::string out;
  for (const ast::InlineNode& node : nodes) {
    // Nodes are separated by one space and an empty list gives an empty string: the texts a and b
    // around a soft break read "a" sb "b".
    if (!out.empty()) out += ' ';
    out += describe_node(node);
  }
  return out;
}

// The inlines of `text` as a paragraph's top-level run sees them.
inline ast::InlineList inlines(std::string_view text, const Options& options = Options()) {
  // With the default `InlineParse` this is a body run without a position map; caption and note
  // runs have to go through `parse_inline_run` directly.
  return parse_inline_run(text, options);
}

// Parses and spells in one step, so a test compares two strings and a failed comparison shows both
// trees whole.
inline std::string parsed(std::string_view text, const Options& options = Options()) {
  return describe(inlines(text, options));
}

}  // namespace tovel::parse::testing
