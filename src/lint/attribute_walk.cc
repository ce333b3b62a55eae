/*
 * Walks a document tree depth first and hands each attribute set it finds to a visitor, together
 * with a type name and a position; the semantic attribute check is one such visitor. The block and
 * inline walkers call each other: a node's own attributes are offered first, then its content is
 * walked. The check turns each set into warnings by comparing the type name with fixed strings, so
 * the names used in the walk are part of its logic. Recursion follows the nesting of the tree, and
 * each level takes native stack.
 */
#include "lint/attribute_walk.h"

#include <algorithm>
#include <array>
#include <string>
#include <type_traits>
#include <variant>

#include "common/escape.h"

namespace tovel::lint {

namespace {

// The single gate to the visitor: a node without an attribute set is passed over here, so `visit`
// can take a plain reference and need not test for absence.
void offer(std::string_view type_name, const ast::OptAttrs& attrs, const ast::OptPos& pos,
           AttributeVisitor& visitor) {
  if (attrs) visitor.visit(type_name, *attrs, pos);
}

// For titles, captions and other inline lists that may be missing; an absent list is simply not
// walked.
void walk_optional_inlines(const ast::HeapOptional<ast::InlineList>& inlines,
                           AttributeVisitor& visitor) {
  if (inlines) walk_inlines(*inlines, visitor);
}

// A figure's target is a variant of its own rather than a block node, so it cannot go through
// `walk_block`. The names offered here match the ones used there, so a visitor sees a paragraph in
// a figure like one elsewhere.
void walk_figure_target(const ast::FigureTarget& target, AttributeVisitor& visitor) {
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::Image>) {
          offer("image", node.attrs, node.pos, visitor);
        } else if constexpr (std::is_same_v<T, ast::BlockQuote>) {
          walk_block_quote(node, visitor);
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          walk_table(node, visitor);
        } else if constexpr (std::is_same_v<T, ast::CodeBlock>) {
          offer("code_block", node.attrs, node.pos, visitor);
        } else {
          // The last branch admits only a paragraph: adding another alternative to the target
          // variant stops compilation here until it gets its own branch.
          static_assert(std::is_same_v<T, ast::Paragraph>);
          offer("paragraph", node.attrs, node.pos, visitor);
          walk_inlines(node.children, visitor);
        }
      },
      target);
}

// Dispatches on the type of the block at compile time. Containers offer their own attributes
// before descending, so warnings about an outer block come before those about its content.
void walk_block(const ast::BlockNode& block, AttributeVisitor& visitor) {
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::Heading>) {
          offer("heading", node.attrs, node.pos, visitor);
          walk_inlines(node.children, visitor);
        } else if constexpr (std::is_same_v<T, ast::Paragraph>) {
          offer("paragraph", node.attrs, node.pos, visitor);
          walk_inlines(node.children, visitor);
        } else if constexpr (std::is_same_v<T, ast::CodeBlock>) {
          offer("code_block", node.attrs, node.pos, visitor);
        } else if constexpr (std::is_same_v<T, ast::List>) {
          offer("list", node.attrs, node.pos, visitor);
          // Items are not block nodes and would not be met by `walk_blocks`, so their attributes
          // are offered here, between the list's and those of the item's content.
          for (const ast::ListItem& item : node.items) {
            offer("list_item", item.attrs, item.pos, visitor);
            walk_blocks(item.children, visitor);
          }
        } else if constexpr (std::is_same_v<T, ast::BlockQuote>) {
          walk_block_quote(node, visitor);
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          walk_table(node, visitor);
        } else if constexpr (std::is_same_v<T, ast::Admonition>) {
          offer("admonition", node.attrs, node.pos, visitor);
          walk_optional_inlines(node.title, visitor);
          walk_blocks(node.children, visitor);
        } else if constexpr (std::is_same_v<T, ast::Directive>) {
          offer("directive", node.attrs, node.pos, visitor);
          walk_optional_inlines(node.title, visitor);
          walk_blocks(node.children, visitor);
        } else if constexpr (std::is_same_v<T, ast::Div>) {
          offer("div", node.attrs, node.pos, visitor);
          walk_blocks(node.children, visitor);
        } else if constexpr (std::is_same_v<T, ast::Section>) {
          offer("section", node.attrs, node.pos, visitor);
          walk_blocks(node.children, visitor);
        } else if constexpr (std::is_same_v<T, ast::LineBlock>) {
          offer("line_block", node.attrs, node.pos, visitor);
          walk_blocks(node.children, visitor);
        } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
          offer("definition_list", node.attrs, node.pos, visitor);
          // The item itself offers nothing; it only groups terms and definitions. Terms hold
          // inlines and definitions hold blocks, hence the two different walkers.
          for (const ast::DefinitionItem& item : node.items) {
            for (const ast::DefinitionTerm& term : item.terms) {
              offer("definition_term", term.attrs, term.pos, visitor);
              walk_inlines(term.children, visitor);
            }
            for (const ast::DefinitionDef& definition : item.definitions) {
              offer("definition_description", definition.attrs, definition.pos, visitor);
              walk_blocks(definition.children, visitor);
            }
          }
        } else if constexpr (std::is_same_v<T, ast::Figure>) {
          offer("figure", node.attrs, node.pos, visitor);
          // The target is dereferenced without a test: a figure must have one by the time it is
          // walked. It is visited before both captions.
          walk_figure_target(*node.target, visitor);
          walk_inlines(node.caption, visitor);
          walk_optional_inlines(node.short_caption, visitor);
        } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
          offer("figure_group", node.attrs, node.pos, visitor);
          walk_blocks(node.children, visitor);
          walk_optional_inlines(node.caption, visitor);
        } else if constexpr (std::is_same_v<T, ast::LinkReferenceDefinition>) {
          offer("link_reference_definition", node.attrs, node.pos, visitor);
        } else if constexpr (std::is_same_v<T, ast::CitationDefinition>) {
          offer("citation_definition", node.attrs, node.pos, visitor);
          walk_inlines(node.children, visitor);
        } else if constexpr (std::is_same_v<T, ast::RawBlock>) {
          offer("raw_block", node.attrs, node.pos, visitor);
        } else if constexpr (std::is_same_v<T, ast::BlockExtension>) {
          offer("block_extension", node.attrs, node.pos, visitor);
          // The fallback is one block, not a list. It is walked as ordinary content, so its
          // attributes are offered in addition to those of the extension.
          walk_block(*node.fallback, visitor);
        } else if constexpr (std::is_same_v<T, ast::ExtensionContainer>) {
          // Named after what the container stands for in the document, not its JSON "div".
          offer("inline_extension", node.attrs, node.pos, visitor);
          walk_optional_inlines(node.title, visitor);
          walk_blocks(node.children, visitor);
        } else if constexpr (std::is_same_v<T, ast::Image>) {
          offer("image", node.attrs, node.pos, visitor);
        } else if constexpr (std::is_same_v<T, ast::ThematicBreak>) {
          offer("thematic_break", node.attrs, node.pos, visitor);
        } else {
          // Only these two block types may go without a branch. A new block type fails to compile
          // here until someone decides what it offers and what is walked inside it.
          static_assert(std::is_same_v<T, ast::AbbreviationDef> || std::is_same_v<T, ast::Comment>);
        }
      },
      block.as_variant());
}

// Unlike `walk_block`, this has no closing assertion: an inline type without a branch is skipped
// silently. A new inline type that carries attributes or children needs its branch added by hand.
void walk_inline(const ast::InlineNode& inline_node, AttributeVisitor& visitor) {
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::Emphasis>) {
          // The name depends on the node's kind, so one node type can reach the visitor under
          // several names.
          offer(ast::emphasis_type_name(node.kind), node.attrs, node.pos, visitor);
          walk_inlines(node.children, visitor);
        } else if constexpr (std::is_same_v<T, ast::Code>) {
          offer("code", node.attrs, node.pos, visitor);
        } else if constexpr (std::is_same_v<T, ast::Link>) {
          offer("link", node.attrs, node.pos, visitor);
          walk_inlines(node.children, visitor);
        } else if constexpr (std::is_same_v<T, ast::Image>) {
          offer("image", node.attrs, node.pos, visitor);
        } else if constexpr (std::is_same_v<T, ast::Span>) {
          // This exact name is what `SemanticAttributeCheck::visit` compares with to tell an
          // ordinary span from everything else; changing it would send spans down the other path.
          offer("span", node.attrs, node.pos, visitor);
          walk_inlines(node.children, visitor);
        } else if constexpr (std::is_same_v<T, ast::Ruby>) {
          offer("ruby", node.attrs, node.pos, visitor);
          // Pairs have no attributes offered; each base is walked before its annotation, pair by
          // pair.
          for (const ast::RubyPair& pair : node.pairs) {
            walk_inlines(pair.base, visitor);
            walk_inlines(pair.annotation, visitor);
          }
        } else if constexpr (std::is_same_v<T, ast::Math>) {
          offer("math", node.attrs, node.pos, visitor);
        } else if constexpr (std::is_same_v<T, ast::LiteralInline>) {
          offer("literal_inline", node.attrs, node.pos, visitor);
        } else if constexpr (std::is_same_v<T, ast::Symbol>) {
          offer("symbol", node.attrs, node.pos, visitor);
        } else if constexpr (std::is_same_v<T, ast::AutoLink>) {
          offer("autolink", node.attrs, node.pos, visitor);
        } else if constexpr (std::is_same_v<T, ast::Mention>) {
          offer("mention", node.attrs, node.pos, visitor);
        } else if constexpr (std::is_same_v<T, ast::Tag>) {
          offer("tag", node.attrs, node.pos, visitor);
        } else if constexpr (std::is_same_v<T, ast::CitationGroup>) {
          // Neither the group nor its citations offer anything themselves, but the inlines around
          // each citation can hold nodes that do, so they are walked.
          for (const ast::Citation& citation : node.items) {
            walk_optional_inlines(citation.prefix, visitor);
            walk_optional_inlines(citation.locator, visitor);
            walk_optional_inlines(citation.suffix, visitor);
          }
        } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
          offer("inline_extension", node.attrs, node.pos, visitor);
          walk_inlines(node.content, visitor);
        } else if constexpr (std::is_same_v<T, ast::Footnote>) {
          // The presence of an inline body decides the name. A reference has no body, so the call
          // below does nothing for it.
          offer(node.inline_ ? "inline_footnote" : "footnote_ref", node.attrs, node.pos, visitor);
          walk_optional_inlines(node.inline_, visitor);
        } else if constexpr (std::is_same_v<T, ast::CriticInsert>) {
          offer("insert", node.attrs, node.pos, visitor);
          walk_inlines(node.children, visitor);
        } else if constexpr (std::is_same_v<T, ast::CriticDelete>) {
          offer("delete", node.attrs, node.pos, visitor);
          walk_inlines(node.children, visitor);
        } else if constexpr (std::is_same_v<T, ast::CriticSubstitute>) {
          // Both sides are walked, old before new, so attributes inside replaced text are reported
          // as well. The substitution offers none of its own.
          walk_inlines(node.old, visitor);
          walk_inlines(node.new_, visitor);
        }
        // Text, escaped text, smart punctuation, raw inlines, heading references, caption
        // numbers, abbreviations, spaces, breaks, cell wraps and comments carry no attribute
        // set the linter reads.
      },
      inline_node.as_variant());
}

// The seven attribute keys that can select a semantic element, in the order they are checked.
constexpr std::array<std::string_view, 7> kSemanticKeys = {"abbr", "time", "samp", "var",
                                                           "kbd",  "cite", "dfn"};

// How a value is shown in a message: sanitised and escaped as the HTML writer would write it,
// cut to 120 code points.
std::string shown_value(std::string_view name, std::string_view value) {
  std::string_view sanitized = common::sanitize_attr_value(name, value);
  std::size_t code_points = 0;
  for (std::size_t i = 0; i < sanitized.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 sequence and are not counted: "é" is two bytes
    // but one code point.
    if ((static_cast<unsigned char>(sanitized[i]) & 0xC0) == 0x80) continue;
    // Reached only at the first byte of the 121st code point, so no character is split and a value
    // of exactly 120 is shown whole, without an ellipsis. The cut comes before escaping, so it
    // cannot fall inside an escape, and the escaped text may be longer than 120.
    if (code_points == 120) return common::escape_attr(sanitized.substr(0, i)) + "\u2026";
    ++code_points;
  }
  return common::escape_attr(sanitized);
}

}  // namespace

// Visits in list order, which makes the order of warnings follow the order of the blocks. An empty
// list does nothing.
void walk_blocks(const ast::BlockList& blocks, AttributeVisitor& visitor) {
  for (const ast::BlockNode& block : blocks) walk_block(block, visitor);
}

void walk_inlines(const ast::InlineList& inlines, AttributeVisitor& visitor) {
  for (const ast::InlineNode& node : inlines) walk_inline(node, visitor);
}

// Shared by tables standing as blocks and tables that are figure targets, so both are reported
// alike. Captions come before the rows.
void walk_table(const ast::Table& table, AttributeVisitor& visitor) {
  offer("table", table.attrs, table.pos, visitor);
  walk_optional_inlines(table.caption, visitor);
  walk_optional_inlines(table.short_caption, visitor);
  for (const ast::TableRow& row : table.rows) {
    offer("table_row", row.attrs, row.pos, visitor);
    for (const ast::TableCell& cell : row.cells) {
      offer("table_cell", cell.attrs, cell.pos, visitor);
      walk_inlines(cell.children, visitor);
      // A cell may hold blocks besides its inlines; both are walked when present, the inlines
      // first.
      if (cell.blocks) walk_blocks(*cell.blocks, visitor);
    }
  }
}

void walk_block_quote(const ast::BlockQuote& quote, AttributeVisitor& visitor) {
  // `SemanticAttributeCheck::visit` relies on this name to let a quote's cite through.
  offer("block_quote", quote.attrs, quote.pos, visitor);
  walk_blocks(quote.children, visitor);
}

// A key counts as semantic only if it is in this check's own list of names, so the same document
// can give different warnings under different lists.
bool SemanticAttributeCheck::is_semantic(std::string_view name) const {
  return std::find(semantic_names_.begin(), semantic_names_.end(), name) != semantic_names_.end();
}

void SemanticAttributeCheck::visit(std::string_view type_name, const ast::Attrs& attrs,
                                   const ast::OptPos& pos) {
  // Goes through the fixed keys rather than the authored ones, so several warnings on one node
  // come in the order of `kSemanticKeys`, and a key gives at most one.
  for (const std::string_view name : kSemanticKeys) {
    const auto found = attrs.key_values.find(std::string(name));
    if (found == attrs.key_values.end()) continue;
    const std::string& value = found->second;
    const std::string quoted_name = "\"" + std::string(name) + "\"";
    // On a span the key itself is fine and only a lost value is reported. With kbd in the list of
    // names, kbd="x" warns, while an empty kbd or time="12:00" does not.
    if (type_name == "span") {
      // Only abbr, dfn and time carry their value into the output (as title or datetime).
      if (value.empty() || !is_semantic(name) || name == "abbr" || name == "time" ||
          name == "dfn") {
        continue;
      }
      warnings_.push_back(node_warning(
          pos, "semantic-attribute-value-ignored",
          "Value on the semantic attribute " + quoted_name + " is discarded: it selects the <" +
              std::string(name) +
              "> element and reaches no output. Only abbr, dfn and time carry a value (as "
              "title or datetime).",
          context_));
      // Ends the span case for this key, so a span never gets the warning below.
      continue;
    }
    // A block quote's cite is its own attribute, not a semantic span key.
    if (!is_semantic(name) || (type_name == "block_quote" && name == "cite")) continue;
    // The value is not tested here: even an empty kbd on a div is reported, shown as kbd="". The
    // value goes through `shown_value`, so a long one cannot swell the message.
    warnings_.push_back(node_warning(
        pos, "semantic-attribute-outside-span",
        quoted_name +
            " is a semantic span attribute (PART 9 \u00a710) and only applies to an ordinary "
            "[content]{attrs} span; on " +
            std::string(type_name) + " it stays a raw attribute and renders as " +
            std::string(name) + "=\"" + shown_value(name, value) + "\".",
        context_));
  }
}

}  // namespace tovel::lint
