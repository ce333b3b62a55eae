// The generic subtree walker: a recursive walk over blocks and inlines, kept for the two
// visitors not yet on the tree walk (model/walk.h): the canonical writer's parse-only flags and
// the smart-quote state of the inline parser, which asks for a node's direct child lists.
// Every other pass walks with `TreeWalk` or `MutableTreeWalk`; those that act on each position
// or attribute set use the slot walk of model/walk_slots.h, which offers the same slots in the
// same order as this walker.
//
// A pass is a visitor type deriving from `SubtreeVisitor<Pass>` (the curiously recurring
// template pattern) and declaring those of the five operations it acts on under the same
// names and signatures; the base supplies the rest:
//
//   operation                                  default
//   blocks(BlockList&)                         `visit_block_children` on each block, in order
//   inlines(InlineList&)                       `visit_inline_children` on each node, in order
//   image(Image&)                              nothing
//   attributes(OptAttrs&, bool on_inline)      nothing
//   position_slot(OptPos&)                     nothing
//
// Dispatch is resolved when the pass is compiled: each visitor type gets its own instance of
// the walkers, and no table of operations exists at run time.
//
// Invariants:
// - A visitor that overrides `blocks` or `inlines` takes over the whole list: the walk goes on
//   below that list only where the override calls `visit_block_children` or
//   `visit_inline_children` itself. Overrides may rebuild the list they are given.
// - The slots handed to `attributes` and `position_slot` may be absent; the visitor may fill,
//   change or clear them. `on_inline` is true for the attributes of inline nodes (and of a
//   figure's image target), false for blocks, list items, rows, cells, terms, definitions and
//   table row groups.
// - The walkers keep no state; whatever a pass gathers lives in its visitor value.
// - The walk recurses, about two frames per level of nesting. It relies on the parser's nesting cap
//   (200) and on the depth check that every writer and importer runs first (432) instead of an
//   explicit stack, so it must only be given trees within those bounds.
// - What is visited, and in which order, is fixed per kind (below); a few parts are never
//   handed to the visitor: a definition item's own position, a citation definition's text, an
//   extension container's title, a figure's rendered block and a document's front matter.
#pragma once

#include <concepts>
#include <cstddef>
#include <type_traits>
#include <variant>

#include "model/ast.h"

namespace tovel::include_walk {

// What the walkers need of a visitor: the five operations, whether its own or inherited.
template <class V>
concept IsSubtreeVisitor = requires(V& visitor, ast::BlockList& blocks, ast::InlineList& inlines,
                                    ast::Image& image, ast::OptAttrs& attrs, ast::OptPos& pos) {
  visitor.blocks(blocks);
  visitor.inlines(inlines);
  visitor.image(image);
  visitor.attributes(attrs, true);
  visitor.position_slot(pos);
};

// Visits one block: `position_slot` with its position, `attributes` with its attributes
// (every kind but `AbbreviationDef` and `Comment`; inline flag false), then its children:
//
//   Heading, Paragraph           `inlines` on the children
//   List                         per item: `position_slot`, `attributes`, `blocks`
//   BlockQuote, Div, Section,
//   LineBlock, ExtensionContainer `blocks` on the children
//   Table                        `visit_table_attrs`; `inlines` on the short caption, then on
//                                the caption (each when present); per row: `position_slot`,
//                                `attributes`, then per cell: `position_slot`, `attributes`,
//                                `inlines` on its inlines, `blocks` on its blocks when present
//   Admonition, Directive        `inlines` on the title when present, then `blocks`
//   DefinitionList               per item, per term: `position_slot`, `attributes`, `inlines`;
//                                then per definition: `position_slot`, `attributes`, `blocks`
//   Figure                       `inlines` on the short caption when present, then on the
//                                caption; the target's `position_slot` and `attributes` (inline
//                                flag true for an image target), then a quote target's
//                                `blocks`, a table target's contents as for `Table`, a
//                                paragraph target's `inlines`; an image target gets no `image`
//   FigureGroup                  `blocks` on the panels, then `inlines` on the caption
//   BlockExtension               `visit_block_children` on the fallback, in place
//   Image                        `image`
//   every other kind             nothing more
template <IsSubtreeVisitor V>
void visit_block_children(ast::BlockNode& block, V& visitor);

// Visits one inline node: `position_slot` with its position, `attributes` with its attributes
// for the kinds that have them (inline flag true), then its children:
//
//   Emphasis, Span, Link,
//   CriticInsert, CriticDelete   `inlines` on the children
//   Image                        `image`
//   Ruby                         per pair: `inlines` on the base, then on the annotation
//   CitationGroup                per citation: `position_slot`, then `inlines` on its prefix,
//                                locator and suffix, each when present
//   InlineExtension              `inlines` on the content
//   Footnote                     `inlines` on the note's content when present
//   CriticSubstitute             `inlines` on `old`, then on `new_`
//   every other kind             nothing more
//
// The nested lists of a node are always presented in this order, so a list can be told by its
// ordinal among the node's lists.
template <IsSubtreeVisitor V>
void visit_inline_children(ast::InlineNode& node, V& visitor);

// Offers a table's row-group attributes: the head's, the foot's, then each body group's, all
// with the inline flag false; nothing when the table has no row groups.
template <IsSubtreeVisitor V>
void visit_table_attrs(ast::HeapOptional<ast::TableRowGroups>& row_groups, V& visitor);

// The node's position for change in place, whatever its kind; null when it has none.
ast::Pos* inline_pos_mut(ast::InlineNode& node) noexcept;

// The base of every visitor type; see the top of this file.
template <class Derived>
class SubtreeVisitor {
 public:
  // Index loops: these frames sit on every level of a recursive walk, and iterator objects
  // would enlarge them in instrumented builds.
  void blocks(ast::BlockList& list) {
    for (size_t i = 0; i < list.size(); ++i) visit_block_children(list[i], derived());
  }
  void inlines(ast::InlineList& list) {
    for (size_t i = 0; i < list.size(); ++i) visit_inline_children(list[i], derived());
  }
  void image(ast::Image& image) {}
  void attributes(ast::OptAttrs& attrs, bool on_inline) {}
  void position_slot(ast::OptPos& pos) {}

 protected:
  SubtreeVisitor() = default;

 private:
  Derived& derived() noexcept { return static_cast<Derived&>(*this); }
};

// ---------------------------------------------------------------------------------------------
// Implementation.

namespace detail {

template <class T, class Variant>
struct KindIndex;
template <class T, class... Kinds>
struct KindIndex<T, std::variant<Kinds...>> {
  static constexpr size_t value = [] {
    constexpr bool same[] = {std::is_same_v<T, Kinds>...};
    for (size_t i = 0; i < sizeof...(Kinds); ++i)
      if (same[i]) return i;
    return sizeof...(Kinds);
  }();
  static_assert(value < sizeof...(Kinds), "not a kind of this union");
};
template <class T>
inline constexpr size_t kBlock = KindIndex<T, ast::BlockVariant>::value;
template <class T>
inline constexpr size_t kInline = KindIndex<T, ast::InlineVariant>::value;
template <class T>
inline constexpr size_t kTarget = KindIndex<T, ast::FigureTarget>::value;

// A record's own position, then its attributes when it has any.
template <class V, class Record>
void visit_own(Record& record, V& visitor, bool on_inline) {
  visitor.position_slot(record.pos);
  if constexpr (requires { record.attrs; }) visitor.attributes(record.attrs, on_inline);
}

// A node of a kind with nothing below its own slots. Kept out of the walkers' frames, which
// sit on every level of a recursive walk.
template <class V, class Variant>
[[gnu::noinline]] void visit_leaf(Variant& kinds, V& visitor, bool on_inline) {
  std::visit([&](auto& node) { visit_own(node, visitor, on_inline); }, kinds);
}

// Everything of a table below its own position and attributes.
template <class V>
void visit_table_contents(ast::Table& table, V& visitor) {
  visit_table_attrs(table.row_groups, visitor);
  if (table.short_caption) visitor.inlines(*table.short_caption);
  if (table.caption) visitor.inlines(*table.caption);
  for (size_t r = 0; r < table.rows.size(); ++r) {
    ast::TableRow& row = table.rows[r];
    visit_own(row, visitor, false);
    for (size_t c = 0; c < row.cells.size(); ++c) {
      ast::TableCell& cell = row.cells[c];
      visit_own(cell, visitor, false);
      visitor.inlines(cell.children);
      if (cell.blocks) visitor.blocks(*cell.blocks);
    }
  }
}

template <class V>
void visit_figure_target(ast::FigureTarget& target, V& visitor) {
  switch (target.index()) {
    case kTarget<ast::Image>:
      visit_own(std::get<ast::Image>(target), visitor, true);
      return;
    case kTarget<ast::BlockQuote>: {
      auto& quote = std::get<ast::BlockQuote>(target);
      visit_own(quote, visitor, false);
      visitor.blocks(quote.children);
      return;
    }
    case kTarget<ast::Table>: {
      auto& table = std::get<ast::Table>(target);
      visit_own(table, visitor, false);
      visit_table_contents(table, visitor);
      return;
    }
    case kTarget<ast::CodeBlock>:
      visit_own(std::get<ast::CodeBlock>(target), visitor, false);
      return;
    case kTarget<ast::Paragraph>: {
      auto& paragraph = std::get<ast::Paragraph>(target);
      visit_own(paragraph, visitor, false);
      visitor.inlines(paragraph.children);
      return;
    }
  }
}

// A block whose only children are one block list. Inlined into the block walker, so that
// nested containers do not add a frame per level.
template <class V, class Container>
[[gnu::always_inline]] inline void visit_plain_container(Container& node, V& visitor) {
  visit_own(node, visitor, false);
  visitor.blocks(node.children);
}

}  // namespace detail

template <IsSubtreeVisitor V>
void visit_table_attrs(ast::HeapOptional<ast::TableRowGroups>& row_groups, V& visitor) {
  if (!row_groups) return;
  visitor.attributes(row_groups->head_attrs, false);
  visitor.attributes(row_groups->foot_attrs, false);
  for (ast::TableBodyGroup& body : row_groups->bodies) visitor.attributes(body.attrs, false);
}

// The kinds are handled in one switch rather than through `std::visit`, so that each level of
// nesting costs this frame and the visitor's list operation only: the walk recurses, and a
// tree at the depth ceiling must still fit a small thread stack.
template <IsSubtreeVisitor V>
void visit_block_children(ast::BlockNode& block, V& visitor) {
  using namespace ast;
  using detail::kBlock;
  using detail::visit_own;
  ast::BlockVariant& kinds = block.as_variant();
  switch (kinds.index()) {
    case kBlock<Heading>: {
      auto& node = std::get<Heading>(kinds);
      visit_own(node, visitor, false);
      visitor.inlines(node.children);
      return;
    }
    case kBlock<Paragraph>: {
      auto& node = std::get<Paragraph>(kinds);
      visit_own(node, visitor, false);
      visitor.inlines(node.children);
      return;
    }
    case kBlock<List>: {
      auto& node = std::get<List>(kinds);
      visit_own(node, visitor, false);
      for (size_t i = 0; i < node.items.size(); ++i) {
        visit_own(node.items[i], visitor, false);
        visitor.blocks(node.items[i].children);
      }
      return;
    }
    case kBlock<BlockQuote>:
      return detail::visit_plain_container(std::get<BlockQuote>(kinds), visitor);
    case kBlock<Div>:
      return detail::visit_plain_container(std::get<Div>(kinds), visitor);
    case kBlock<Section>:
      return detail::visit_plain_container(std::get<Section>(kinds), visitor);
    case kBlock<LineBlock>:
      return detail::visit_plain_container(std::get<LineBlock>(kinds), visitor);
    case kBlock<ExtensionContainer>:
      // The title stays with the extension that made it: no pass rewrites it.
      return detail::visit_plain_container(std::get<ExtensionContainer>(kinds), visitor);
    case kBlock<Table>: {
      auto& node = std::get<Table>(kinds);
      visit_own(node, visitor, false);
      detail::visit_table_contents(node, visitor);
      return;
    }
    case kBlock<Admonition>: {
      auto& node = std::get<Admonition>(kinds);
      visit_own(node, visitor, false);
      if (node.title) visitor.inlines(*node.title);
      visitor.blocks(node.children);
      return;
    }
    case kBlock<Directive>: {
      auto& node = std::get<Directive>(kinds);
      visit_own(node, visitor, false);
      if (node.title) visitor.inlines(*node.title);
      visitor.blocks(node.children);
      return;
    }
    case kBlock<DefinitionList>: {
      auto& node = std::get<DefinitionList>(kinds);
      visit_own(node, visitor, false);
      for (size_t i = 0; i < node.items.size(); ++i) {
        DefinitionItem& item = node.items[i];
        for (size_t t = 0; t < item.terms.size(); ++t) {
          visit_own(item.terms[t], visitor, false);
          visitor.inlines(item.terms[t].children);
        }
        for (size_t d = 0; d < item.definitions.size(); ++d) {
          visit_own(item.definitions[d], visitor, false);
          visitor.blocks(item.definitions[d].children);
        }
      }
      return;
    }
    case kBlock<Figure>: {
      auto& node = std::get<Figure>(kinds);
      visit_own(node, visitor, false);
      if (node.short_caption) visitor.inlines(*node.short_caption);
      visitor.inlines(node.caption);
      if (FigureTarget* target = node.target.get()) detail::visit_figure_target(*target, visitor);
      return;
    }
    case kBlock<FigureGroup>: {
      auto& node = std::get<FigureGroup>(kinds);
      visit_own(node, visitor, false);
      visitor.blocks(node.children);
      if (node.caption) visitor.inlines(*node.caption);
      return;
    }
    case kBlock<BlockExtension>: {
      auto& node = std::get<BlockExtension>(kinds);
      visit_own(node, visitor, false);
      if (BlockNode* fallback = node.fallback.get()) visit_block_children(*fallback, visitor);
      return;
    }
    case kBlock<Image>: {
      auto& node = std::get<Image>(kinds);
      visit_own(node, visitor, false);
      visitor.image(node);
      return;
    }
    default:
      // Kinds with nothing below their own position and attributes; a citation definition's
      // text counts as part of the definition, not as document text.
      detail::visit_leaf(kinds, visitor, false);
      return;
  }
}

template <IsSubtreeVisitor V>
void visit_inline_children(ast::InlineNode& node, V& visitor) {
  using namespace ast;
  using detail::kInline;
  using detail::visit_own;
  ast::InlineVariant& kinds = node.as_variant();
  switch (kinds.index()) {
    case kInline<Emphasis>: {
      auto& inline_node = std::get<Emphasis>(kinds);
      visit_own(inline_node, visitor, true);
      visitor.inlines(inline_node.children);
      return;
    }
    case kInline<Link>: {
      auto& inline_node = std::get<Link>(kinds);
      visit_own(inline_node, visitor, true);
      visitor.inlines(inline_node.children);
      return;
    }
    case kInline<Span>: {
      auto& inline_node = std::get<Span>(kinds);
      visit_own(inline_node, visitor, true);
      visitor.inlines(inline_node.children);
      return;
    }
    case kInline<CriticInsert>: {
      auto& inline_node = std::get<CriticInsert>(kinds);
      visit_own(inline_node, visitor, true);
      visitor.inlines(inline_node.children);
      return;
    }
    case kInline<CriticDelete>: {
      auto& inline_node = std::get<CriticDelete>(kinds);
      visit_own(inline_node, visitor, true);
      visitor.inlines(inline_node.children);
      return;
    }
    case kInline<Image>: {
      auto& inline_node = std::get<Image>(kinds);
      visit_own(inline_node, visitor, true);
      visitor.image(inline_node);
      return;
    }
    case kInline<Ruby>: {
      auto& inline_node = std::get<Ruby>(kinds);
      visit_own(inline_node, visitor, true);
      for (size_t i = 0; i < inline_node.pairs.size(); ++i) {
        visitor.inlines(inline_node.pairs[i].base);
        visitor.inlines(inline_node.pairs[i].annotation);
      }
      return;
    }
    case kInline<CitationGroup>: {
      auto& inline_node = std::get<CitationGroup>(kinds);
      visit_own(inline_node, visitor, true);
      for (size_t i = 0; i < inline_node.items.size(); ++i) {
        Citation& citation = inline_node.items[i];
        visitor.position_slot(citation.pos);
        if (citation.prefix) visitor.inlines(*citation.prefix);
        if (citation.locator) visitor.inlines(*citation.locator);
        if (citation.suffix) visitor.inlines(*citation.suffix);
      }
      return;
    }
    case kInline<InlineExtension>: {
      auto& inline_node = std::get<InlineExtension>(kinds);
      visit_own(inline_node, visitor, true);
      visitor.inlines(inline_node.content);
      return;
    }
    case kInline<Footnote>: {
      auto& inline_node = std::get<Footnote>(kinds);
      visit_own(inline_node, visitor, true);
      if (inline_node.inline_) visitor.inlines(*inline_node.inline_);
      return;
    }
    case kInline<CriticSubstitute>: {
      auto& inline_node = std::get<CriticSubstitute>(kinds);
      visit_own(inline_node, visitor, true);
      visitor.inlines(inline_node.old);
      visitor.inlines(inline_node.new_);
      return;
    }
    default:
      // Leaf kinds: only their own position and attributes.
      detail::visit_leaf(kinds, visitor, true);
      return;
  }
}

}  // namespace tovel::include_walk
