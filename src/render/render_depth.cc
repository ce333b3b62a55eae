/*
 * Finds out whether a document is nested too deeply before it is rendered, and keeps a per-thread
 * note of a ceiling met while rendering. The measuring walk does not recurse: it pops a node with
 * its level, refuses if the level is past kCeiling, and lets push_block_children or
 * push_inline_children put the next level on explicit stacks. Block levels and inline levels are
 * counted apart. For code that does recurse, NestingDepthGuard counts the entries and reports to
 * record_reached, whose slot ReachedScope reads.
 */
#include "render/render_depth.h"

#include <fmt/format.h>

#include <type_traits>
#include <variant>

namespace tovel::render_depth {
namespace {

using namespace ast;

// REACHED: the first renderer on this thread that met the ceiling in the current render.
thread_local std::optional<std::string_view> reached_slot;

// The stacks hold pointers into the document, not copies, so the tree must stay alive and
// unchanged while a walk runs.
void push_inlines(const InlineList& list, InlineStack& inlines, std::size_t level) {
  for (const InlineNode& node : list) inlines.emplace_back(&node, level);
}
// A list that is absent pushes nothing, so callers can hand over optional captions and titles
// untested.
void push_inlines(const HeapOptional<InlineList>& list, InlineStack& inlines,
                  std::size_t level) {
  if (list) push_inlines(*list, inlines, level);
}
// Siblings come off the stack last first. The measuring walk can accept that because its result
// depends on levels, not on order.
void push_blocks(const BlockList& list, BlockStack& blocks, std::size_t level) {
  for (const BlockNode& node : list) blocks.emplace_back(&node, level);
}

// A table's cell blocks are one level below the table; its captions and cell inlines start
// inline level 0. Shared by tables and figures with a table target.
void push_table_children(const Table& table, std::size_t child_level, BlockStack& blocks,
                         InlineStack& inlines) {
  push_inlines(table.caption, inlines, 0);
  push_inlines(table.short_caption, inlines, 0);
  for (const TableRow& row : table.rows) {
    for (const TableCell& cell : row.cells) {
      push_inlines(cell.children, inlines, 0);
      if (cell.blocks) push_blocks(*cell.blocks, blocks, child_level);
    }
  }
}

// The measuring walk. `note_inline` sees every inline node that lies within the ceiling.
template <typename NoteInline>
std::expected<void, RenderDepthError> measure(const Document& document,
                                              std::string_view renderer,
                                              NoteInline&& note_inline) {
  BlockStack blocks;
  InlineStack inlines;
  // Room for the top-level blocks; footnote bodies and nested blocks may still make the stack
  // grow.
  blocks.reserve(document.children.size());
  push_blocks(document.children, blocks, 0);
  // Footnote bodies are not reached through the references to them, so they are measured here as
  // further roots at level 0.
  for (const auto& [label, body] : document.footnotes) push_blocks(body, blocks, 0);

  while (!blocks.empty()) {
    // The entry is copied out before pop_back; a reference to it would dangle after the pop.
    auto [block, level] = blocks.back();
    blocks.pop_back();
    // A block at exactly kCeiling passes. The test comes before the children are pushed, so the
    // walk ends at the first node found too deep.
    if (level > kCeiling) return std::unexpected(RenderDepthError{renderer, kCeiling});
    push_block_children(*block, level, blocks, inlines);
    // Inlines hold no blocks, so the inlines of this block can be finished before the next
    // block; the inline stack stays as small as one block's inline tree needs.
    while (!inlines.empty()) {
      auto [node, inline_level] = inlines.back();
      inlines.pop_back();
      if (inline_level > kCeiling) return std::unexpected(RenderDepthError{renderer, kCeiling});
      // Runs after the level test, so the callback does not see a node past the ceiling, and may
      // already have run for other nodes when the walk is refused.
      note_inline(*node);
      push_inline_children(*node, inline_level, inlines);
    }
  }
  return {};
}

}  // namespace

std::string RenderDepthError::message() const {
  return fmt::format("the {} renderer refused: the tree is deeper than its ceiling of {} levels",
                     renderer, limit);
}

// The doubled braces are fmt's escape for literal ones: for "ansi" the text starts with
// RenderDepthError { renderer: "ansi".
std::string RenderDepthError::debug() const {
  return fmt::format("RenderDepthError {{ renderer: \"{}\", limit: {} }}", renderer, limit);
}

// Pushes one step down, not the whole subtree: child blocks go on at `level` + 1, while inline
// runs start again at 0 however deep the block lies. A block kind with children that has no branch
// here would go unmeasured.
void push_block_children(const BlockNode& block, std::size_t level, BlockStack& blocks,
                         InlineStack& inlines) {
  const std::size_t child = level + 1;
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, Heading> || std::is_same_v<T, Paragraph> ||
                      std::is_same_v<T, CitationDefinition>) {
          push_inlines(node.children, inlines, 0);
        } else if constexpr (std::is_same_v<T, List>) {
          // An item is no level of its own: in a list at level 2 the items' blocks are at level 3.
          for (const ListItem& item : node.items) push_blocks(item.children, blocks, child);
        } else if constexpr (std::is_same_v<T, BlockQuote> || std::is_same_v<T, Div> ||
                             std::is_same_v<T, Section> || std::is_same_v<T, LineBlock>) {
          push_blocks(node.children, blocks, child);
        } else if constexpr (std::is_same_v<T, Table>) {
          push_table_children(node, child, blocks, inlines);
        } else if constexpr (std::is_same_v<T, Admonition> || std::is_same_v<T, Directive> ||
                             std::is_same_v<T, ExtensionContainer>) {
          push_inlines(node.title, inlines, 0);
          push_blocks(node.children, blocks, child);
        } else if constexpr (std::is_same_v<T, DefinitionList>) {
          for (const DefinitionItem& item : node.items) {
            for (const DefinitionTerm& term : item.terms) push_inlines(term.children, inlines, 0);
            for (const DefinitionDef& def : item.definitions) {
              push_blocks(def.children, blocks, child);
            }
          }
        } else if constexpr (std::is_same_v<T, Figure>) {
          push_inlines(node.caption, inlines, 0);
          push_inlines(node.short_caption, inlines, 0);
          // The target is a record of the figure: its content sits where the figure's own
          // children would.
          if (const FigureTarget* target = node.target.get()) {
            if (const auto* quote = std::get_if<BlockQuote>(target)) {
              push_blocks(quote->children, blocks, child);
            } else if (const auto* table = std::get_if<Table>(target)) {
              push_table_children(*table, child, blocks, inlines);
            } else if (const auto* paragraph = std::get_if<Paragraph>(target)) {
              push_inlines(paragraph->children, inlines, 0);
            }
          }
        } else if constexpr (std::is_same_v<T, FigureGroup>) {
          push_inlines(node.caption, inlines, 0);
          push_blocks(node.children, blocks, child);
        } else if constexpr (std::is_same_v<T, BlockExtension>) {
          // The fallback counts as one level below the extension block; without a fallback nothing
          // is pushed.
          if (const BlockNode* fallback = node.fallback.get()) blocks.emplace_back(fallback, child);
        }
        // Code blocks, abbreviation and link reference definitions, raw blocks, comments,
        // images and thematic breaks hold nothing to measure.
      },
      block.as_variant());
}

// Unlike the runs a block starts, nested inlines go on at `level` + 1. Kinds without a branch,
// such as plain text, push nothing, so a new kind with inline children needs a branch here to be
// measured.
void push_inline_children(const InlineNode& inline_node, std::size_t level,
                          InlineStack& inlines) {
  const std::size_t child = level + 1;
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, Emphasis> || std::is_same_v<T, Link> ||
                      std::is_same_v<T, Span> || std::is_same_v<T, CriticInsert> ||
                      std::is_same_v<T, CriticDelete>) {
          push_inlines(node.children, inlines, child);
        } else if constexpr (std::is_same_v<T, InlineExtension>) {
          push_inlines(node.content, inlines, child);
        } else if constexpr (std::is_same_v<T, Footnote>) {
          // Covers a note written in place; the body of a labelled note is measured through
          // document.footnotes.
          push_inlines(node.inline_, inlines, child);
        } else if constexpr (std::is_same_v<T, Ruby>) {
          // Base and annotation are siblings at the same level, as flatten_into also counts them.
          for (const RubyPair& pair : node.pairs) {
            push_inlines(pair.base, inlines, child);
            push_inlines(pair.annotation, inlines, child);
          }
        } else if constexpr (std::is_same_v<T, CitationGroup>) {
          for (const Citation& citation : node.items) {
            push_inlines(citation.prefix, inlines, child);
            push_inlines(citation.locator, inlines, child);
            push_inlines(citation.suffix, inlines, child);
          }
        } else if constexpr (std::is_same_v<T, CriticSubstitute>) {
          push_inlines(node.old, inlines, child);
          push_inlines(node.new_, inlines, child);
        }
      },
      inline_node.as_variant());
}

std::expected<void, RenderDepthError> refuse_if_too_deep(const Document& document,
                                                         std::string_view renderer) {
  return measure(document, renderer, [](const InlineNode&) {});
}

// One walk answers both questions: whether the tree is within the ceiling and whether it holds
// something to prepare for. Footnote definitions settle the second at once, yet the walk still
// runs because the depth must be checked. The callback sees inline nodes, so an image that is a
// block of its own does not set the flag.
std::expected<bool, RenderDepthError> html_preparation_needed(const Document& document) {
  bool needed = !document.footnotes.empty();
  auto measured = measure(document, "html", [&needed](const InlineNode& node) {
    if (std::holds_alternative<Footnote>(node) || std::holds_alternative<Image>(node)) {
      needed = true;
    }
  });
  if (!measured) return std::unexpected(measured.error());
  return needed;
}

// The first report wins: after "html" a later "ansi" changes nothing. The slot keeps a view, so
// the name passed in must outlive it, as a string literal does.
void record_reached(std::string_view renderer) {
  if (!reached_slot) reached_slot = renderer;
}

ReachedScope::ReachedScope() : slot_(reached_slot, std::nullopt) {}

std::optional<std::string_view> ReachedScope::reached() const { return reached_slot; }

// Empty when no ceiling was met; otherwise the recorded name joined with the ceiling, in the same
// form in which the measuring walk refuses.
std::optional<RenderDepthError> ReachedScope::error() const {
  if (!reached_slot) return std::nullopt;
  return RenderDepthError{*reached_slot, kCeiling};
}

// The test uses the depth before this entry is added. Starting from 0, entries at depths 0 through
// kCeiling get in; the next one leaves the counter as it was and records the renderer instead.
NestingDepthGuard::NestingDepthGuard(std::size_t& depth, std::string_view renderer)
    : depth_(depth), entered_(depth <= kCeiling) {
  if (entered_) {
    ++depth_;
  } else {
    record_reached(renderer);
  }
}

}  // namespace tovel::render_depth
