#include "passes/coalesce.h"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "model/walk.h"

namespace tovel::passes {
namespace {

using ast::InlineList;
using ast::InlineNode;

// Index markers are placed by the index extension inside headings; they are never titles.
constexpr std::string_view kIndexMarker = "tovel-index-marker";

bool any_holds_anchor(const InlineList& inlines) {
  return std::any_of(inlines.begin(), inlines.end(),
                     [](const InlineNode& node) { return holds_nested_anchor(node); });
}

bool is_removed_as_generated(const InlineNode& node) {
  if (const auto* span = std::get_if<ast::Span>(&node)) return span->generated;
  if (const auto* raw = std::get_if<ast::RawInline>(&node)) return raw->rare->generated;
  if (const auto* extension = std::get_if<ast::InlineExtension>(&node)) {
    return extension->name == kIndexMarker;
  }
  return std::holds_alternative<ast::Footnote>(node);
}

// One compaction pass: `kept` is the last node of the output; a text following a text is
// appended to it instead of being moved down.
void merge_texts(InlineList& inlines) {
  if (inlines.size() < 2) return;
  size_t kept = 0;
  for (size_t i = 1; i < inlines.size(); ++i) {
    auto* into = std::get_if<ast::Text>(&inlines[kept]);
    auto* from = std::get_if<ast::Text>(&inlines[i]);
    if (into && from) {
      into->value += from->value;
      into->pos = merged_text_pos(into->pos, from->pos);
      continue;
    }
    ++kept;
    if (kept != i) inlines[kept] = std::move(inlines[i]);
  }
  inlines.erase(inlines.begin() + static_cast<std::ptrdiff_t>(kept + 1), inlines.end());
}

// Lists are merged where the parse leaves runs of text: not in sections, citation definitions,
// directives' titles, extension fallbacks, ruby, short captions or table cells' blocks.
constexpr walk::WalkFilter kMergedLists =
    walk::WalkFilter{}
        .leave_out<ast::Section>()
        .leave_out<ast::CitationDefinition>()
        .leave_out<ast::BlockExtension>()
        .leave_out<ast::Directive>({walk::ListTag::Title})
        .leave_out<ast::Table>({walk::ListTag::ShortCaption})
        .leave_out<ast::TableCell>({walk::ListTag::CellBlocks})
        .leave_out<ast::Figure>({walk::ListTag::ShortCaption})
        .leave_out<ast::FigureTarget>({walk::ListTag::ShortCaption})
        .leave_out<ast::Ruby>();

// A title's authored text runs on through every inline container but ruby, notes (which are
// dropped) and citations (which become their source text).
constexpr walk::WalkFilter kAuthoredText = walk::WalkFilter{}
                                               .leave_out<ast::Ruby>()
                                               .leave_out<ast::Footnote>()
                                               .leave_out<ast::CitationGroup>();

// Merges each inline list of the walk once the lists below it are merged.
void merge_lists_of(walk::MutableTreeWalk& walk) {
  while (const walk::MutableWalkEvent* event = walk.next()) {
    if (event->enters_empty_cell()) walk.skip_children();
    if (event->step != walk::Step::ExitList) continue;
    if (InlineList* list = event->inline_vector()) merge_texts(*list);
  }
}

}  // namespace

void coalesce_block(ast::BlockNode& block) {
  walk::MutableTreeWalk walk(std::span<ast::BlockNode>(&block, 1), {.filter = &kMergedLists});
  merge_lists_of(walk);
}

void coalesce_inlines(InlineList& inlines) {
  walk::MutableTreeWalk walk(inlines, {.filter = &kMergedLists});
  merge_lists_of(walk);
}

ast::OptPos merged_text_pos(const ast::OptPos& a, const ast::OptPos& b) {
  if (!a || !b || a->end_offset != b->start_offset) return std::nullopt;
  ast::Pos merged = *a;
  merged.end_line = b->end_line;
  merged.end_column = b->end_column;
  merged.end_offset = b->end_offset;
  return merged;
}

void strip_non_authored(InlineList& inlines) {
  walk::MutableTreeWalk walk(inlines, {.filter = &kAuthoredText});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    if (event->step != walk::Step::ExitList) continue;
    InlineList* list = event->inline_vector();
    if (list == nullptr) continue;
    // The lists below are stripped already; what this list drops goes with its own.
    std::erase_if(*list, is_removed_as_generated);
    for (InlineNode& inline_node : *list) {
      if (auto* group = std::get_if<ast::CitationGroup>(&inline_node)) {
        ast::Text text{.value = std::move(group->raw), .pos = std::move(group->pos)};
        inline_node = std::move(text);
      } else if (auto* abbreviation = std::get_if<ast::Abbreviation>(&inline_node)) {
        ast::Text text{.value = std::move(abbreviation->abbr),
                       .pos = std::move(abbreviation->pos)};
        inline_node = std::move(text);
      }
    }
  }
}

bool holds_nested_anchor(const InlineNode& inline_node) {
  return std::visit(
      [](const auto& node) -> bool {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::AutoLink>) {
          return true;
        } else if constexpr (std::is_same_v<T, ast::Link>) {
          // An unresolved reference is written as text, so only its children can be anchors.
          if (!node.rare->ref || !node.href.empty()) return true;
          return any_holds_anchor(node.children);
        } else if constexpr (std::is_same_v<T, ast::Emphasis> || std::is_same_v<T, ast::Span> ||
                             std::is_same_v<T, ast::CriticInsert> ||
                             std::is_same_v<T, ast::CriticDelete>) {
          return any_holds_anchor(node.children);
        } else if constexpr (std::is_same_v<T, ast::CriticSubstitute>) {
          return any_holds_anchor(node.old) || any_holds_anchor(node.new_);
        } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
          return any_holds_anchor(node.content);
        } else if constexpr (std::is_same_v<T, ast::Ruby>) {
          return std::any_of(node.pairs.begin(), node.pairs.end(), [](const ast::RubyPair& pair) {
            return any_holds_anchor(pair.base) || any_holds_anchor(pair.annotation);
          });
        } else {
          return false;
        }
      },
      inline_node.as_variant());
}

}  // namespace tovel::passes
