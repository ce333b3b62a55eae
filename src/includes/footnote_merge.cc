/*
 * Brings the footnotes of an expanded include into the host's current frame and keeps references
 * pointing at the right note. Definitions are moved one by one, and each clash adds an entry to a
 * map from old label key to new label. Only after the last move are references rewritten, first in
 * the returned fragment, then in the moved bodies. The rewrite is a mutual recursion: block
 * functions descend to inline lists, and an inline footnote's content leads back into the inline
 * function.
 */
#include "includes/footnote_merge.h"

#include <fmt/format.h>

#include <vector>

#include "includes/state.h"
#include "model/label_key.h"

namespace tovel::includes {

namespace {

// Header and body cells are not told apart here. A cell's inline children are walked in any case,
// and its block list as well when there is one, so a reference is found in either form of cell.
void rename_in_table(ast::Table& table, const LabelRenames& renames) {
  if (table.caption) rename_inlines(*table.caption, renames);
  for (ast::TableRow& row : table.rows) {
    for (ast::TableCell& cell : row.cells) {
      rename_inlines(cell.children, renames);
      if (cell.blocks) rename_in_blocks(*cell.blocks, renames);
    }
  }
}

// Dispatches on the concrete node type at compile time: each branch hands the node's child lists
// back to rename_in_blocks or rename_inlines. A type without a branch compiles to nothing, so a
// new block kind that can hold references needs its own branch here.
void rename_in_block(ast::BlockNode& block, const LabelRenames& renames) {
  using namespace ast;
  std::visit(
      [&](auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, Heading> || std::is_same_v<T, Paragraph>) {
          rename_inlines(node.children, renames);
        } else if constexpr (std::is_same_v<T, List>) {
          for (ListItem& item : node.items) rename_in_blocks(item.children, renames);
        } else if constexpr (std::is_same_v<T, BlockQuote> || std::is_same_v<T, Div> ||
                             std::is_same_v<T, Section> || std::is_same_v<T, Admonition> ||
                             std::is_same_v<T, Directive>) {
          rename_in_blocks(node.children, renames);
        } else if constexpr (std::is_same_v<T, Table>) {
          rename_in_table(node, renames);
        } else if constexpr (std::is_same_v<T, DefinitionList>) {
          for (DefinitionItem& item : node.items) {
            for (DefinitionDef& definition : item.definitions) {
              rename_in_blocks(definition.children, renames);
            }
          }
        } else if constexpr (std::is_same_v<T, Figure>) {
          rename_inlines(node.caption, renames);
          // The target may be null. A table, paragraph or quote is reached through its own lists
          // because the target is a separate variant, not a BlockNode that could go back through
          // this function.
          if (FigureTarget* target = node.target.get()) {
            if (auto* table = std::get_if<Table>(target)) rename_in_table(*table, renames);
            if (auto* paragraph = std::get_if<Paragraph>(target)) {
              rename_inlines(paragraph->children, renames);
            }
            if (auto* quote = std::get_if<BlockQuote>(target)) {
              rename_in_blocks(quote->children, renames);
            }
          }
        }
        // Code blocks, line blocks, figure groups and every later kind hold no reference that
        // the merge follows.
      },
      block.as_variant());
}

}  // namespace

void rename_in_blocks(ast::BlockList& blocks, const LabelRenames& renames) {
  for (ast::BlockNode& block : blocks) rename_in_block(block, renames);
}

void rename_inlines(ast::InlineList& inlines, const LabelRenames& renames) {
  using namespace ast;
  for (InlineNode& item : inlines) {
    std::visit(
        [&](auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, Footnote>) {
            // Only a labelled reference is looked up. A note with inline content has no definition
            // elsewhere to follow, but its content may hold references of its own, so that is
            // walked below.
            if (node.label && !node.inline_) {
              // A reference names its definition under the writers' label key, whatever
              // spacing it was written with.
              const auto found = renames.find(label_key(*node.label));
              // Each reference is looked up once and the result is not looked up again, so a new
              // label that equals another old label is not renamed a second time.
              if (found != renames.end()) node.label = found->second;
            }
            if (node.inline_) rename_inlines(*node.inline_, renames);
          } else if constexpr (std::is_same_v<T, Emphasis> || std::is_same_v<T, Span> ||
                               std::is_same_v<T, Link> || std::is_same_v<T, CriticInsert> ||
                               std::is_same_v<T, CriticDelete>) {
            rename_inlines(node.children, renames);
          } else if constexpr (std::is_same_v<T, CriticSubstitute>) {
            rename_inlines(node.old, renames);
            rename_inlines(node.new_, renames);
          } else if constexpr (std::is_same_v<T, Ruby>) {
            for (RubyPair& pair : node.pairs) {
              rename_inlines(pair.base, renames);
              rename_inlines(pair.annotation, renames);
            }
          } else if constexpr (std::is_same_v<T, CitationGroup>) {
            for (Citation& citation : node.items) {
              if (citation.prefix) rename_inlines(*citation.prefix, renames);
              if (citation.locator) rename_inlines(*citation.locator, renames);
              if (citation.suffix) rename_inlines(*citation.suffix, renames);
            }
          } else if constexpr (std::is_same_v<T, InlineExtension>) {
            rename_inlines(node.content, renames);
          }
        },
        item.as_variant());
  }
}

void merge_footnotes(std::map<std::string, ast::BlockList> included, ast::BlockList& fragment,
                     State& state, const std::string& file) {
  if (included.empty()) return;
  LabelRenames renames;
  std::vector<std::string> inserted;
  inserted.reserve(included.size());
  for (auto& [label, body] : included) {
    FootnoteFrame& target = state.top_footnotes();
    std::string fresh = label;
    // The clash test uses the normalised label, while the rename map is keyed by label_key, the
    // form in which references are looked up.
    if (target.normalised.contains(normalised_label(label))) {
      // Every "{label}-{j}" below the counter is already a label of the frame.
      std::uint64_t& counter = target.suffix_counters.try_emplace(label, 2).first->second;
      // With "n" and "n-2" in the frame and a fresh counter, k starts at 2, "n-2" is taken, "n-3"
      // is free, and the counter is left at 4 for the next clash on "n".
      std::uint64_t k = counter;
      fresh = fmt::format("{}-{}", label, k);
      while (target.definitions.contains(fresh)) fresh = fmt::format("{}-{}", label, ++k);
      counter = k + 1;
      state.warn_for(IncludeRule::FootnoteRename,
                     fmt::format("Footnote label \"{}\" was renamed to \"{}\".", label, fresh),
                     file);
      renames.insert_or_assign(label_key(label), fresh);
    }
    // The label is copied into the list before the next line moves it away.
    inserted.push_back(fresh);
    target.put(std::move(fresh), std::move(body));
  }
  // Without a clash no reference needs to change, so both walks are skipped.
  if (renames.empty()) return;
  rename_in_blocks(fragment, renames);
  FootnoteFrame& target = state.top_footnotes();
  // Only bodies moved by this call are walked. Definitions that were in the frame before refer to
  // the frame's own labels, and renaming there would redirect them to the included notes.
  for (const std::string& label : inserted) rename_in_blocks(target.definitions[label], renames);
}

}  // namespace tovel::includes
