// Keeping ids unique across an expansion, and links following them.
//
// The host's ids are reserved first, then each include's as it is expanded. An included
// element whose authored id collides with one reserved earlier gets a placeholder id (U+E000,
// a number, U+E000) and a warning; a heading whose id the parser generated from its text just
// gets the next free "{slug}-{k}". `FollowRename` rewrites links, images and cross-references
// to follow renames. When the whole document is expanded, `finish_renames` turns each
// placeholder into its final id: the authored id itself when nothing else carries it any
// more (its warning is then withdrawn), else the next free "{id}-{k}".
//
// Invariants:
// - Only texts this expansion made are placeholders: a number whose placeholder text is
//   already reserved (an author may write one) is skipped, and an authored id equal to a
//   placeholder made earlier collides like any other.
// - Suffix probes start from counters that never pass a free candidate, so they find what a
//   probe from 2 would find, in time linear in the renames.
// - The id-site walk recurses once per nesting level of the tree, which the expansion keeps
//   within its ceiling.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "model/ast.h"

namespace tovel::includes {

struct State;

// Old id to new id; the first entry for an old id stays.
using IdRenames = std::unordered_map<std::string, std::string>;

// The id-site walk: every attribute set that can carry an id, in document order (a block's own
// set first, then what it contains). `visit(attrs, heading)` gets the set and, for a heading's
// own set, the heading's inlines (else null).
template <class Visit>
void for_each_id_site(ast::BlockList& blocks, Visit&& visit);

// Renames an include's ids where they collide: the fragment blocks, then each footnote body in
// label order. Returns the renames made (empty when none).
IdRenames rename_child_ids(ast::BlockList& fragment, std::map<std::string, ast::BlockList>& notes,
                           std::uint64_t ordinal, State& state);

// Rewrites destinations "#{old}" to "#{new}" for every rename: links and images (dropping their
// reference label and raw reference, so they are written with the new destination), and
// cross-references (their target too).
// Every block and inline node below the list is followed, a figure's image target and a citation
// definition's text included, an extension container's title not.
class FollowRename {
 public:
  explicit FollowRename(const IdRenames& renames) : renames_(renames) {}

  void blocks(ast::BlockList& list);
  void image(ast::Image& image);
  // Whether the destination was changed.
  bool follow(std::string& destination) const;

 private:
  const IdRenames& renames_;
};

// Makes every placeholder final, corrects or withdraws the warnings, and rewrites ids and
// references once more.
void finish_renames(ast::Document& document, State& state);

// ---------------------------------------------------------------------------------------------
// Implementation of the walk.

namespace id_sites_detail {

template <class Visit>
void site_inlines(ast::InlineList& list, Visit& visit);

template <class Visit>
void site_table(ast::Table& table, Visit& visit) {
  visit(table.attrs, nullptr);
  if (table.caption) site_inlines(*table.caption, visit);
  for (ast::TableRow& row : table.rows) {
    visit(row.attrs, nullptr);
    for (ast::TableCell& cell : row.cells) {
      visit(cell.attrs, nullptr);
      site_inlines(cell.children, visit);
      if (cell.blocks) for_each_id_site(*cell.blocks, visit);
    }
  }
}

template <class Visit>
void site_block(ast::BlockNode& block, Visit& visit) {
  using namespace ast;
  std::visit(
      [&](auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, Heading>) {
          visit(node.attrs, &node.children);
          site_inlines(node.children, visit);
        } else if constexpr (std::is_same_v<T, Paragraph> ||
                             std::is_same_v<T, CitationDefinition>) {
          visit(node.attrs, nullptr);
          site_inlines(node.children, visit);
        } else if constexpr (std::is_same_v<T, CodeBlock> || std::is_same_v<T, RawBlock> ||
                             std::is_same_v<T, Image> || std::is_same_v<T, ThematicBreak>) {
          visit(node.attrs, nullptr);
        } else if constexpr (std::is_same_v<T, List>) {
          visit(node.attrs, nullptr);
          for (ListItem& item : node.items) {
            visit(item.attrs, nullptr);
            for_each_id_site(item.children, visit);
          }
        } else if constexpr (std::is_same_v<T, BlockQuote> || std::is_same_v<T, Div> ||
                             std::is_same_v<T, Section> || std::is_same_v<T, LineBlock> ||
                             std::is_same_v<T, ExtensionContainer> ||
                             std::is_same_v<T, FigureGroup>) {
          visit(node.attrs, nullptr);
          for_each_id_site(node.children, visit);
          if constexpr (std::is_same_v<T, FigureGroup>) {
            if (node.caption) site_inlines(*node.caption, visit);
          }
        } else if constexpr (std::is_same_v<T, Admonition> || std::is_same_v<T, Directive>) {
          visit(node.attrs, nullptr);
          if (node.title) site_inlines(*node.title, visit);
          for_each_id_site(node.children, visit);
        } else if constexpr (std::is_same_v<T, Table>) {
          site_table(node, visit);
        } else if constexpr (std::is_same_v<T, DefinitionList>) {
          visit(node.attrs, nullptr);
          for (DefinitionItem& item : node.items) {
            for (DefinitionTerm& term : item.terms) {
              visit(term.attrs, nullptr);
              site_inlines(term.children, visit);
            }
            for (DefinitionDef& definition : item.definitions) {
              for_each_id_site(definition.children, visit);
            }
          }
        } else if constexpr (std::is_same_v<T, Figure>) {
          visit(node.attrs, nullptr);
          if (FigureTarget* target = node.target.get()) {
            std::visit(
                [&](auto& inner) {
                  using U = std::decay_t<decltype(inner)>;
                  if constexpr (std::is_same_v<U, Table>) {
                    site_table(inner, visit);
                  } else {
                    visit(inner.attrs, nullptr);
                    if constexpr (std::is_same_v<U, Paragraph>) site_inlines(inner.children, visit);
                    if constexpr (std::is_same_v<U, BlockQuote>) {
                      for_each_id_site(inner.children, visit);
                    }
                  }
                },
                *target);
          }
          site_inlines(node.caption, visit);
        } else if constexpr (std::is_same_v<T, BlockExtension>) {
          visit(node.attrs, nullptr);
          if (BlockNode* inner = node.fallback.get()) site_block(*inner, visit);
        }
        // AbbreviationDef, LinkReferenceDefinition, Comment: no site.
      },
      block.as_variant());
}

template <class Visit>
void site_inlines(ast::InlineList& list, Visit& visit) {
  using namespace ast;
  for (InlineNode& item : list) {
    std::visit(
        [&](auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, Emphasis> || std::is_same_v<T, Span> ||
                        std::is_same_v<T, Link>) {
            visit(node.attrs, nullptr);
            site_inlines(node.children, visit);
          } else if constexpr (std::is_same_v<T, InlineExtension>) {
            visit(node.attrs, nullptr);
            site_inlines(node.content, visit);
          } else if constexpr (std::is_same_v<T, Code> || std::is_same_v<T, Image> ||
                               std::is_same_v<T, Math> || std::is_same_v<T, LiteralInline> ||
                               std::is_same_v<T, AutoLink>) {
            visit(node.attrs, nullptr);
          } else if constexpr (std::is_same_v<T, Ruby>) {
            visit(node.attrs, nullptr);
            for (RubyPair& pair : node.pairs) {
              site_inlines(pair.base, visit);
              site_inlines(pair.annotation, visit);
            }
          } else if constexpr (std::is_same_v<T, Footnote>) {
            visit(node.attrs, nullptr);
            if (node.inline_) site_inlines(*node.inline_, visit);
          } else if constexpr (std::is_same_v<T, CriticInsert> || std::is_same_v<T, CriticDelete>) {
            site_inlines(node.children, visit);
          } else if constexpr (std::is_same_v<T, CriticSubstitute>) {
            site_inlines(node.old, visit);
            site_inlines(node.new_, visit);
          } else if constexpr (std::is_same_v<T, CitationGroup>) {
            for (Citation& citation : node.items) {
              if (citation.prefix) site_inlines(*citation.prefix, visit);
              if (citation.locator) site_inlines(*citation.locator, visit);
              if (citation.suffix) site_inlines(*citation.suffix, visit);
            }
          }
        },
        item.as_variant());
  }
}

}  // namespace id_sites_detail

template <class Visit>
void for_each_id_site(ast::BlockList& blocks, Visit&& visit) {
  for (ast::BlockNode& block : blocks) id_sites_detail::site_block(block, visit);
}

}  // namespace tovel::includes
