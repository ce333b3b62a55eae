#include "model/walk.h"

#include <initializer_list>
#include <utility>

#include "base/panic.h"

namespace tovel::walk {

// Adding a kind to the tree means placing it in the walk: the part functions below end in a
// static_assert for any kind they do not name, and these two counts make the reviewer look.
static_assert(std::variant_size_v<ast::BlockVariant> == 23, "place the new block kind in the walk");
static_assert(std::variant_size_v<ast::InlineVariant> == 31,
              "place the new inline kind in the walk");

namespace {

using NodeRef = WalkEvent::NodeRef;
using detail::WalkFrame;

template <class T>
inline constexpr bool kWalkUnplacedKind = false;

template <class T, class... Kinds>
inline constexpr bool kWalkKindIsOneOf = (std::is_same_v<T, Kinds> || ...);

// Block and inline kinds that never hold children: the walk gives them one Leaf event.
template <class T>
inline constexpr bool kWalkLeafBlock =
    kWalkKindIsOneOf<T, ast::CodeBlock, ast::AbbreviationDef, ast::LinkReferenceDefinition,
                     ast::RawBlock, ast::Comment, ast::Image, ast::ThematicBreak>;
template <class T>
inline constexpr bool kWalkLeafInline =
    kWalkKindIsOneOf<T, ast::Text, ast::EscapedText, ast::SmartPunctuation, ast::Code, ast::Image,
                     ast::Math, ast::RawInline, ast::LiteralInline, ast::Symbol, ast::AutoLink,
                     ast::CrossRef, ast::CaptionNumber, ast::Mention, ast::Tag, ast::Abbreviation,
                     ast::NonBreakingSpace, ast::SoftBreak, ast::CellWrap, ast::HardBreak,
                     ast::CriticComment, ast::Comment>;

// One part of a container node or record: a list of nodes, a sequence of records, nothing
// (an absent optional list, passed over) or the end of the parts.
struct WalkPart {
  enum class Shape : std::uint8_t { End, Absent, Nodes, Records };
  Shape shape = Shape::End;
  ListTag tag = ListTag::Root;
  NodeRef first;
  std::size_t count = 0;
};

WalkPart absent_part() { return {.shape = WalkPart::Shape::Absent}; }

WalkPart block_list_part(ListTag tag, const ast::BlockList& list) {
  return {.shape = WalkPart::Shape::Nodes, .tag = tag, .first = list.data(), .count = list.size()};
}
WalkPart inline_list_part(ListTag tag, const ast::InlineList& list) {
  return {.shape = WalkPart::Shape::Nodes, .tag = tag, .first = list.data(), .count = list.size()};
}
WalkPart inline_list_part(ListTag tag, const ast::HeapOptional<ast::InlineList>& list) {
  return list ? inline_list_part(tag, *list) : absent_part();
}
template <class Record>
WalkPart record_part(ListTag tag, const std::vector<Record>& records) {
  return {.shape = WalkPart::Shape::Records,
          .tag = tag,
          .first = records.data(),
          .count = records.size()};
}

// Part `stage` of the given parts in order; the end past the last.
WalkPart part_at(std::uint8_t stage, std::initializer_list<WalkPart> parts) {
  return stage < parts.size() ? parts.begin()[stage] : WalkPart{};
}

WalkPart table_part(const ast::Table& table, std::uint8_t stage) {
  return part_at(stage, {inline_list_part(ListTag::Caption, table.caption),
                         inline_list_part(ListTag::ShortCaption, table.short_caption),
                         record_part(ListTag::TableRows, table.rows)});
}

WalkPart figure_part(const ast::Figure& figure, std::uint8_t stage, FigureOrder order) {
  const ast::FigureTarget* target_record = figure.target.get();
  const WalkPart target = target_record == nullptr ? absent_part()
                                                   : WalkPart{.shape = WalkPart::Shape::Records,
                                                              .tag = ListTag::FigureTarget,
                                                              .first = target_record,
                                                              .count = 1};
  const WalkPart caption = inline_list_part(ListTag::Caption, figure.caption);
  const WalkPart short_caption = inline_list_part(ListTag::ShortCaption, figure.short_caption);
  if (order == FigureOrder::TargetThenCaptions) {
    return part_at(stage, {target, caption, short_caption});
  }
  return part_at(stage, {caption, short_caption, target});
}

WalkPart block_part(const ast::BlockNode& block, std::uint8_t stage, const WalkOptions& options) {
  return std::visit(
      [&](const auto& node) -> WalkPart {
        using T = std::decay_t<decltype(node)>;
        if constexpr (kWalkKindIsOneOf<T, ast::Heading, ast::Paragraph, ast::CitationDefinition>) {
          return part_at(stage, {inline_list_part(ListTag::Children, node.children)});
        } else if constexpr (std::is_same_v<T, ast::List>) {
          return part_at(stage, {record_part(ListTag::ListItems, node.items)});
        } else if constexpr (kWalkKindIsOneOf<T, ast::BlockQuote, ast::Div, ast::Section,
                                              ast::LineBlock>) {
          return part_at(stage, {block_list_part(ListTag::Children, node.children)});
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          return table_part(node, stage);
        } else if constexpr (kWalkKindIsOneOf<T, ast::Admonition, ast::Directive>) {
          return part_at(stage, {inline_list_part(ListTag::Title, node.title),
                                 block_list_part(ListTag::Children, node.children)});
        } else if constexpr (std::is_same_v<T, ast::ExtensionContainer>) {
          const WalkPart title = inline_list_part(ListTag::Title, node.title);
          const WalkPart children = block_list_part(ListTag::Children, node.children);
          if (options.container_title_order == ContainerTitleOrder::BeforeChildren) {
            return part_at(stage, {title, children});
          }
          return part_at(stage, {children, title});
        } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
          return part_at(stage, {record_part(ListTag::DefinitionItems, node.items)});
        } else if constexpr (std::is_same_v<T, ast::Figure>) {
          return figure_part(node, stage, options.figure_order);
        } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
          return part_at(stage, {block_list_part(ListTag::Children, node.children),
                                 inline_list_part(ListTag::Caption, node.caption)});
        } else if constexpr (std::is_same_v<T, ast::BlockExtension>) {
          const ast::BlockNode* fallback = node.fallback.get();
          return part_at(stage, {fallback == nullptr ? absent_part()
                                                     : WalkPart{.shape = WalkPart::Shape::Nodes,
                                                                .tag = ListTag::Fallback,
                                                                .first = fallback,
                                                                .count = 1}});
        } else if constexpr (kWalkLeafBlock<T>) {
          return {};
        } else {
          static_assert(kWalkUnplacedKind<T>, "place the new block kind in the walk");
        }
      },
      block.as_variant());
}

WalkPart inline_part(const ast::InlineNode& inline_node, std::uint8_t stage) {
  return std::visit(
      [&](const auto& node) -> WalkPart {
        using T = std::decay_t<decltype(node)>;
        if constexpr (kWalkKindIsOneOf<T, ast::Emphasis, ast::Link, ast::Span, ast::CriticInsert,
                                       ast::CriticDelete>) {
          return part_at(stage, {inline_list_part(ListTag::Children, node.children)});
        } else if constexpr (std::is_same_v<T, ast::Ruby>) {
          return part_at(stage, {record_part(ListTag::RubyPairs, node.pairs)});
        } else if constexpr (std::is_same_v<T, ast::CitationGroup>) {
          return part_at(stage, {record_part(ListTag::CitationItems, node.items)});
        } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
          return part_at(stage, {inline_list_part(ListTag::ExtensionContent, node.content)});
        } else if constexpr (std::is_same_v<T, ast::Footnote>) {
          return part_at(stage, {inline_list_part(ListTag::NoteContent, node.inline_)});
        } else if constexpr (std::is_same_v<T, ast::CriticSubstitute>) {
          return part_at(stage, {inline_list_part(ListTag::CriticOld, node.old),
                                 inline_list_part(ListTag::CriticNew, node.new_)});
        } else if constexpr (kWalkLeafInline<T>) {
          return {};
        } else {
          static_assert(kWalkUnplacedKind<T>, "place the new inline kind in the walk");
        }
      },
      inline_node.as_variant());
}

WalkPart figure_target_part(const ast::FigureTarget& target, std::uint8_t stage) {
  return std::visit(
      [&](const auto& node) -> WalkPart {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::BlockQuote>) {
          return part_at(stage, {block_list_part(ListTag::Children, node.children)});
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          return table_part(node, stage);
        } else if constexpr (std::is_same_v<T, ast::Paragraph>) {
          return part_at(stage, {inline_list_part(ListTag::Children, node.children)});
        } else if constexpr (kWalkKindIsOneOf<T, ast::Image, ast::CodeBlock>) {
          return {};
        } else {
          static_assert(kWalkUnplacedKind<T>, "place the new figure target in the walk");
        }
      },
      target);
}

// Part `stage` of the container node or record of a Parts frame.
WalkPart part_of(const NodeRef& node, std::uint8_t stage, const WalkOptions& options) {
  return std::visit(
      [&](const auto& alternative) -> WalkPart {
        using Alternative = std::decay_t<decltype(alternative)>;
        if constexpr (std::is_same_v<Alternative, std::monostate>) {
          return {};
        } else {
          using T = std::remove_cv_t<std::remove_pointer_t<Alternative>>;
          const T& record = *alternative;
          if constexpr (std::is_same_v<T, ast::BlockNode>) {
            return block_part(record, stage, options);
          } else if constexpr (std::is_same_v<T, ast::InlineNode>) {
            return inline_part(record, stage);
          } else if constexpr (kWalkKindIsOneOf<T, ast::ListItem, ast::DefinitionDef>) {
            return part_at(stage, {block_list_part(ListTag::Children, record.children)});
          } else if constexpr (std::is_same_v<T, ast::DefinitionTerm>) {
            return part_at(stage, {inline_list_part(ListTag::Children, record.children)});
          } else if constexpr (std::is_same_v<T, ast::TableRow>) {
            return part_at(stage, {record_part(ListTag::RowCells, record.cells)});
          } else if constexpr (std::is_same_v<T, ast::TableCell>) {
            return part_at(stage,
                           {inline_list_part(ListTag::Children, record.children),
                            record.blocks ? block_list_part(ListTag::CellBlocks, *record.blocks)
                                          : absent_part()});
          } else if constexpr (std::is_same_v<T, ast::DefinitionItem>) {
            return part_at(stage, {record_part(ListTag::ItemTerms, record.terms),
                                   record_part(ListTag::ItemDefinitions, record.definitions)});
          } else if constexpr (std::is_same_v<T, ast::FigureTarget>) {
            return figure_target_part(record, stage);
          } else if constexpr (std::is_same_v<T, ast::RubyPair>) {
            return part_at(stage, {inline_list_part(ListTag::RubyBase, record.base),
                                   inline_list_part(ListTag::RubyAnnotation, record.annotation)});
          } else if constexpr (std::is_same_v<T, ast::Citation>) {
            return part_at(stage, {inline_list_part(ListTag::CitationPrefix, record.prefix),
                                   inline_list_part(ListTag::CitationLocator, record.locator),
                                   inline_list_part(ListTag::CitationSuffix, record.suffix)});
          } else {
            static_assert(kWalkUnplacedKind<T>, "place the new record in the walk");
          }
        }
      },
      node);
}

// True for a block or inline node of a leaf kind; records are never leaves.
bool is_leaf_node(const NodeRef& node) {
  if (const auto* block = std::get_if<const ast::BlockNode*>(&node)) {
    return std::visit([](const auto& kind) { return kWalkLeafBlock<std::decay_t<decltype(kind)>>; },
                      (*block)->as_variant());
  }
  if (const auto* inline_node = std::get_if<const ast::InlineNode*>(&node)) {
    return std::visit(
        [](const auto& kind) { return kWalkLeafInline<std::decay_t<decltype(kind)>>; },
        (*inline_node)->as_variant());
  }
  return false;
}

// Inline nodes and their records count inline levels; blocks and their records do not.
bool counts_inline_levels(const NodeRef& node) {
  return std::holds_alternative<const ast::InlineNode*>(node) ||
         std::holds_alternative<const ast::RubyPair*>(node) ||
         std::holds_alternative<const ast::Citation*>(node);
}

// The element `index` places after `first`, which points into a list or record sequence.
NodeRef element_at(const NodeRef& first, std::size_t index) {
  return std::visit(
      [index](const auto& alternative) -> NodeRef {
        if constexpr (std::is_same_v<std::decay_t<decltype(alternative)>, std::monostate>) {
          return {};
        } else {
          return alternative + index;
        }
      },
      first);
}

WalkEvent::ListRef list_of(const NodeRef& first, std::size_t count) {
  if (const auto* blocks = std::get_if<const ast::BlockNode*>(&first)) {
    return std::span<const ast::BlockNode>(*blocks, count);
  }
  return std::span<const ast::InlineNode>(std::get<const ast::InlineNode*>(first), count);
}

// The Enter, Exit or Leaf event of a node or record.
WalkEvent node_event(Step step, ListTag tag, const NodeRef& node, WalkLevels levels) {
  return {.step = step,
          .tag = tag,
          .node = node,
          .list = {},
          .block_level = levels.block,
          .inline_level = levels.inline_};
}

// An event about the list of a Nodes frame.
WalkEvent list_event(Step step, const WalkFrame& frame) {
  return {.step = step,
          .tag = frame.tag,
          .node = frame.node,
          .list = list_of(frame.first, frame.count),
          .block_level = frame.levels.block,
          .inline_level = frame.levels.inline_};
}

// A Parts frame is never given this stage, so skipping its parts leaves it at its end.
constexpr std::uint8_t kWalkStageSkipped = 0xFF;

// Frames a walk reserves: enough for the nesting of ordinary documents without growing.
constexpr std::size_t kWalkReservedFrames = 32;

}  // namespace

TreeWalk::TreeWalk(const ast::Document& document, FootnoteBodies footnotes, WalkOptions options)
    : options_(options),
      document_(&document),
      footnotes_(footnotes),
      next_footnote_(document.footnotes.begin()) {
  stack_.reserve(kWalkReservedFrames);
}

TreeWalk::TreeWalk(std::span<const ast::BlockNode> blocks, WalkOptions options, WalkLevels at)
    : options_(options),
      root_first_(blocks.data()),
      root_count_(blocks.size()),
      root_levels_{.block = at.block, .inline_ = 0} {
  stack_.reserve(kWalkReservedFrames);
}

TreeWalk::TreeWalk(std::span<const ast::InlineNode> inlines, WalkOptions options, WalkLevels at)
    : options_(options),
      root_first_(inlines.data()),
      root_count_(inlines.size()),
      root_levels_(at) {
  stack_.reserve(kWalkReservedFrames);
}

std::optional<WalkEvent> TreeWalk::next() {
  skippable_ = false;
  while (!stack_.empty()) {
    WalkFrame& top = stack_.back();
    switch (top.shape) {
      case WalkFrame::Shape::Nodes: {
        if (top.ceiling_pending) {
          top.ceiling_pending = false;
          return list_event(Step::PastCeiling, top);
        }
        if (top.index < top.count) {
          const NodeRef node = element_at(top.first, top.index++);
          return open_node(node, top.tag, top.levels);
        }
        const WalkEvent exit = list_event(Step::ExitList, top);
        stack_.pop_back();
        return exit;
      }
      case WalkFrame::Shape::Records: {
        if (top.index < top.count) {
          const NodeRef record = element_at(top.first, top.index++);
          return open_node(record, top.tag, top.levels);
        }
        // A record sequence has no events of its own.
        stack_.pop_back();
        continue;
      }
      case WalkFrame::Shape::Parts: {
        WalkPart part;
        do {
          part = part_of(top.node, top.stage, options_);
          if (part.shape != WalkPart::Shape::End) ++top.stage;
        } while (part.shape == WalkPart::Shape::Absent);
        if (part.shape == WalkPart::Shape::End) {
          const WalkEvent exit = node_event(Step::Exit, top.tag, top.node, top.levels);
          stack_.pop_back();
          return exit;
        }
        if (part.shape == WalkPart::Shape::Records) {
          // Records lie at their owner's levels.
          WalkFrame records{.shape = WalkFrame::Shape::Records,
                            .tag = part.tag,
                            .node = top.node,
                            .first = part.first,
                            .count = part.count,
                            .levels = top.levels};
          stack_.push_back(records);
          continue;
        }
        WalkLevels levels = top.levels;
        if (std::holds_alternative<const ast::BlockNode*>(part.first)) {
          levels = {.block = top.levels.block + 1, .inline_ = 0};
        } else if (counts_inline_levels(top.node)) {
          levels.inline_ = top.levels.inline_ + 1;
        } else {
          levels.inline_ = 0;
        }
        return open_list(part.tag, top.node, part.first, part.count, levels);
      }
    }
  }
  return open_next_root();
}

void TreeWalk::skip_children() {
  if (!skippable_) panic("skip_children is only valid right after an Enter or EnterList event");
  WalkFrame& top = stack_.back();
  if (top.shape == WalkFrame::Shape::Parts) {
    top.stage = kWalkStageSkipped;
  } else {
    top.index = top.count;
    top.ceiling_pending = false;
  }
  skippable_ = false;
}

WalkEvent TreeWalk::open_node(NodeRef node, ListTag tag, WalkLevels levels) {
  if (is_leaf_node(node)) return node_event(Step::Leaf, tag, node, levels);
  stack_.push_back({.shape = WalkFrame::Shape::Parts, .tag = tag, .node = node, .levels = levels});
  skippable_ = true;
  return node_event(Step::Enter, tag, node, levels);
}

WalkEvent TreeWalk::open_list(ListTag tag, NodeRef owner, NodeRef first, std::size_t count,
                              WalkLevels levels) {
  const bool of_blocks = std::holds_alternative<const ast::BlockNode*>(first);
  const bool past_ceiling = (of_blocks ? levels.block : levels.inline_) > options_.ceiling;
  stack_.push_back({.shape = WalkFrame::Shape::Nodes,
                    .tag = tag,
                    .ceiling_pending = past_ceiling,
                    .node = owner,
                    .first = first,
                    .index = past_ceiling ? count : 0,
                    .count = count,
                    .levels = levels});
  skippable_ = true;
  return list_event(Step::EnterList, stack_.back());
}

std::optional<WalkEvent> TreeWalk::open_next_root() {
  if (document_ == nullptr) {
    if (root_opened_) return std::nullopt;
    root_opened_ = true;
    return open_list(ListTag::Root, {}, root_first_, root_count_, root_levels_);
  }
  if (!root_opened_) {
    root_opened_ = true;
    return open_list(ListTag::Body, {}, document_->children.data(), document_->children.size(), {});
  }
  if (footnotes_ == FootnoteBodies::Included && next_footnote_ != document_->footnotes.end()) {
    const ast::BlockList& body = next_footnote_->second;
    ++next_footnote_;
    return open_list(ListTag::FootnoteBody, {}, body.data(), body.size(), {});
  }
  return std::nullopt;
}

std::optional<MutableWalkEvent> MutableTreeWalk::next() {
  const std::optional<WalkEvent> event = walk_.next();
  if (!event) return std::nullopt;
  MutableWalkEvent out{.step = event->step,
                       .tag = event->tag,
                       .node = {},
                       .list = {},
                       .block_level = event->block_level,
                       .inline_level = event->inline_level};
  out.node = std::visit(
      [](const auto& alternative) -> MutableWalkEvent::NodeRef {
        using Alternative = std::decay_t<decltype(alternative)>;
        if constexpr (std::is_same_v<Alternative, std::monostate>) {
          return {};
        } else {
          return const_cast<std::remove_const_t<std::remove_pointer_t<Alternative>>*>(alternative);
        }
      },
      event->node);
  out.list = std::visit(
      [](const auto& span) -> MutableWalkEvent::ListRef {
        using Element = std::remove_const_t<typename std::decay_t<decltype(span)>::element_type>;
        return std::span<Element>(const_cast<Element*>(span.data()), span.size());
      },
      event->list);
  return out;
}

}  // namespace tovel::walk
