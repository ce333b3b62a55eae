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
using detail::WalkPart;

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

// Appends the parts of one container node or record to its frame, in walk order, leaving
// out absent optional lists.
class WalkPartList {
 public:
  explicit WalkPartList(WalkFrame& frame) : frame_(frame) {}

  void blocks(ListTag tag, const ast::BlockList& list) {
    add(WalkPart::Shape::Nodes, tag, list.data(), list.size());
  }
  void inlines(ListTag tag, const ast::InlineList& list) {
    add(WalkPart::Shape::Nodes, tag, list.data(), list.size());
  }
  void inlines(ListTag tag, const ast::HeapOptional<ast::InlineList>& list) {
    if (list) inlines(tag, *list);
  }
  template <class Record>
  void records(ListTag tag, const std::vector<Record>& records) {
    add(WalkPart::Shape::Records, tag, records.data(), records.size());
  }
  // A single block or record held by pointer, as a list or sequence of one.
  void one_block(ListTag tag, const ast::BlockNode* block) {
    if (block != nullptr) add(WalkPart::Shape::Nodes, tag, block, 1);
  }
  void one_record(ListTag tag, const ast::FigureTarget* target) {
    if (target != nullptr) add(WalkPart::Shape::Records, tag, target, 1);
  }

 private:
  void add(WalkPart::Shape shape, ListTag tag, NodeRef first, std::size_t count) {
    if (frame_.part_count == frame_.parts.size()) panic("a walked kind has more than three parts");
    frame_.parts[frame_.part_count++] = {
        .shape = shape, .tag = tag, .first = first, .count = count};
  }

  WalkFrame& frame_;
};

void add_table_parts(WalkPartList& parts, const ast::Table& table) {
  parts.inlines(ListTag::Caption, table.caption);
  parts.inlines(ListTag::ShortCaption, table.short_caption);
  parts.records(ListTag::TableRows, table.rows);
}

void add_figure_parts(WalkPartList& parts, const ast::Figure& figure, FigureOrder order) {
  if (order == FigureOrder::TargetThenCaptions) {
    parts.one_record(ListTag::FigureTarget, figure.target.get());
  }
  parts.inlines(ListTag::Caption, figure.caption);
  parts.inlines(ListTag::ShortCaption, figure.short_caption);
  if (order == FigureOrder::CaptionsThenTarget) {
    parts.one_record(ListTag::FigureTarget, figure.target.get());
  }
}

// Adds a block's parts; false for a leaf kind.
bool add_block_parts(WalkPartList& parts, const ast::BlockNode& block, const WalkOptions& options) {
  return std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (kWalkKindIsOneOf<T, ast::Heading, ast::Paragraph, ast::CitationDefinition>) {
          parts.inlines(ListTag::Children, node.children);
        } else if constexpr (std::is_same_v<T, ast::List>) {
          parts.records(ListTag::ListItems, node.items);
        } else if constexpr (kWalkKindIsOneOf<T, ast::BlockQuote, ast::Div, ast::Section,
                                              ast::LineBlock>) {
          parts.blocks(ListTag::Children, node.children);
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          add_table_parts(parts, node);
        } else if constexpr (kWalkKindIsOneOf<T, ast::Admonition, ast::Directive>) {
          parts.inlines(ListTag::Title, node.title);
          parts.blocks(ListTag::Children, node.children);
        } else if constexpr (std::is_same_v<T, ast::ExtensionContainer>) {
          const bool title_first =
              options.container_title_order == ContainerTitleOrder::BeforeChildren;
          if (title_first) parts.inlines(ListTag::Title, node.title);
          parts.blocks(ListTag::Children, node.children);
          if (!title_first) parts.inlines(ListTag::Title, node.title);
        } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
          parts.records(ListTag::DefinitionItems, node.items);
        } else if constexpr (std::is_same_v<T, ast::Figure>) {
          add_figure_parts(parts, node, options.figure_order);
        } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
          parts.blocks(ListTag::Children, node.children);
          parts.inlines(ListTag::Caption, node.caption);
        } else if constexpr (std::is_same_v<T, ast::BlockExtension>) {
          parts.one_block(ListTag::Fallback, node.fallback.get());
        } else if constexpr (kWalkLeafBlock<T>) {
          return false;
        } else {
          static_assert(kWalkUnplacedKind<T>, "place the new block kind in the walk");
        }
        return true;
      },
      block.as_variant());
}

// Adds an inline node's parts; false for a leaf kind.
bool add_inline_parts(WalkPartList& parts, const ast::InlineNode& inline_node) {
  return std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (kWalkKindIsOneOf<T, ast::Emphasis, ast::Link, ast::Span, ast::CriticInsert,
                                       ast::CriticDelete>) {
          parts.inlines(ListTag::Children, node.children);
        } else if constexpr (std::is_same_v<T, ast::Ruby>) {
          parts.records(ListTag::RubyPairs, node.pairs);
        } else if constexpr (std::is_same_v<T, ast::CitationGroup>) {
          parts.records(ListTag::CitationItems, node.items);
        } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
          parts.inlines(ListTag::ExtensionContent, node.content);
        } else if constexpr (std::is_same_v<T, ast::Footnote>) {
          parts.inlines(ListTag::NoteContent, node.inline_);
        } else if constexpr (std::is_same_v<T, ast::CriticSubstitute>) {
          parts.inlines(ListTag::CriticOld, node.old);
          parts.inlines(ListTag::CriticNew, node.new_);
        } else if constexpr (kWalkLeafInline<T>) {
          return false;
        } else {
          static_assert(kWalkUnplacedKind<T>, "place the new inline kind in the walk");
        }
        return true;
      },
      inline_node.as_variant());
}

void add_figure_target_parts(WalkPartList& parts, const ast::FigureTarget& target) {
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::BlockQuote>) {
          parts.blocks(ListTag::Children, node.children);
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          add_table_parts(parts, node);
        } else if constexpr (std::is_same_v<T, ast::Paragraph>) {
          parts.inlines(ListTag::Children, node.children);
        } else if constexpr (kWalkKindIsOneOf<T, ast::Image, ast::CodeBlock>) {
          // No parts.
        } else {
          static_assert(kWalkUnplacedKind<T>, "place the new figure target in the walk");
        }
      },
      target);
}

// Fills the parts of the frame's node or record; false when the node is of a leaf kind.
bool add_walk_parts(WalkFrame& frame, const WalkOptions& options) {
  WalkPartList parts(frame);
  return std::visit(
      [&](const auto& alternative) {
        using Alternative = std::decay_t<decltype(alternative)>;
        if constexpr (std::is_same_v<Alternative, std::monostate>) {
          return false;
        } else {
          using T = std::remove_cv_t<std::remove_pointer_t<Alternative>>;
          const T& record = *alternative;
          if constexpr (std::is_same_v<T, ast::BlockNode>) {
            return add_block_parts(parts, record, options);
          } else if constexpr (std::is_same_v<T, ast::InlineNode>) {
            return add_inline_parts(parts, record);
          } else if constexpr (kWalkKindIsOneOf<T, ast::ListItem, ast::DefinitionDef>) {
            parts.blocks(ListTag::Children, record.children);
          } else if constexpr (std::is_same_v<T, ast::DefinitionTerm>) {
            parts.inlines(ListTag::Children, record.children);
          } else if constexpr (std::is_same_v<T, ast::TableRow>) {
            parts.records(ListTag::RowCells, record.cells);
          } else if constexpr (std::is_same_v<T, ast::TableCell>) {
            parts.inlines(ListTag::Children, record.children);
            if (record.blocks) parts.blocks(ListTag::CellBlocks, *record.blocks);
          } else if constexpr (std::is_same_v<T, ast::DefinitionItem>) {
            parts.records(ListTag::ItemTerms, record.terms);
            parts.records(ListTag::ItemDefinitions, record.definitions);
          } else if constexpr (std::is_same_v<T, ast::FigureTarget>) {
            add_figure_target_parts(parts, record);
          } else if constexpr (std::is_same_v<T, ast::RubyPair>) {
            parts.inlines(ListTag::RubyBase, record.base);
            parts.inlines(ListTag::RubyAnnotation, record.annotation);
          } else if constexpr (std::is_same_v<T, ast::Citation>) {
            parts.inlines(ListTag::CitationPrefix, record.prefix);
            parts.inlines(ListTag::CitationLocator, record.locator);
            parts.inlines(ListTag::CitationSuffix, record.suffix);
          } else {
            static_assert(kWalkUnplacedKind<T>, "place the new record in the walk");
          }
          return true;
        }
      },
      frame.node);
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

WalkEvent::ListRef list_of(const WalkPart& part) {
  if (const auto* blocks = std::get_if<const ast::BlockNode*>(&part.first)) {
    return std::span<const ast::BlockNode>(*blocks, part.count);
  }
  return std::span<const ast::InlineNode>(std::get<const ast::InlineNode*>(part.first), part.count);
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

// An event about the list being walked in a frame.
WalkEvent list_event(Step step, const WalkFrame& frame) {
  const WalkPart& part = frame.parts[frame.part];
  return {.step = step,
          .tag = part.tag,
          .node = frame.node,
          .list = list_of(part),
          .block_level = frame.list_levels.block,
          .inline_level = frame.list_levels.inline_};
}

bool is_root_frame(const WalkFrame& frame) {
  return std::holds_alternative<std::monostate>(frame.node);
}

// Frames a walk reserves: enough for the nesting of ordinary documents without growing.
constexpr std::size_t kWalkReservedFrames = 16;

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
    // Every part walked: the node's Exit (a list the walk started from has none).
    if (top.part == top.part_count) {
      const bool root = is_root_frame(top);
      const WalkEvent exit = node_event(Step::Exit, top.tag, top.node, top.levels);
      stack_.pop_back();
      if (root) continue;
      return exit;
    }
    const WalkPart& part = top.parts[top.part];
    if (part.shape == WalkPart::Shape::Records) {
      // A record sequence has no events of its own; records lie at their owner's levels.
      if (top.index < part.count) {
        return open_node(element_at(part.first, top.index++), part.tag, top.levels);
      }
      ++top.part;
      top.index = 0;
      continue;
    }
    if (!top.part_open) return open_part(top);
    if (top.ceiling_pending) {
      top.ceiling_pending = false;
      return list_event(Step::PastCeiling, top);
    }
    if (top.index < part.count) {
      return open_node(element_at(part.first, top.index++), part.tag, top.list_levels);
    }
    const WalkEvent exit = list_event(Step::ExitList, top);
    ++top.part;
    top.part_open = false;
    top.index = 0;
    return exit;
  }
  return open_next_root();
}

void TreeWalk::skip_children() {
  if (!skippable_) panic("skip_children is only valid right after an Enter or EnterList event");
  WalkFrame& top = stack_.back();
  if (top.part_open) {
    // After EnterList: the list's nodes and any PastCeiling are left out.
    top.index = top.parts[top.part].count;
    top.ceiling_pending = false;
  } else {
    // After Enter: every part is left out.
    top.part = top.part_count;
  }
  skippable_ = false;
}

WalkEvent TreeWalk::open_node(WalkEvent::NodeRef node, ListTag tag, WalkLevels levels) {
  WalkFrame frame{.node = node, .tag = tag, .levels = levels};
  if (!add_walk_parts(frame, options_)) return node_event(Step::Leaf, tag, node, levels);
  stack_.push_back(frame);
  skippable_ = true;
  return node_event(Step::Enter, tag, node, levels);
}

WalkEvent TreeWalk::open_part(WalkFrame& frame) {
  const WalkPart& part = frame.parts[frame.part];
  const bool of_blocks = std::holds_alternative<const ast::BlockNode*>(part.first);
  // The levels of a list the walk starts from were given with it.
  if (!is_root_frame(frame)) {
    if (of_blocks) {
      frame.list_levels = {.block = frame.levels.block + 1, .inline_ = 0};
    } else if (counts_inline_levels(frame.node)) {
      frame.list_levels = {.block = frame.levels.block, .inline_ = frame.levels.inline_ + 1};
    } else {
      frame.list_levels = {.block = frame.levels.block, .inline_ = 0};
    }
  }
  const std::size_t level = of_blocks ? frame.list_levels.block : frame.list_levels.inline_;
  frame.part_open = true;
  frame.ceiling_pending = level > options_.ceiling;
  frame.index = frame.ceiling_pending ? part.count : 0;
  skippable_ = true;
  return list_event(Step::EnterList, frame);
}

WalkEvent TreeWalk::open_root(ListTag tag, WalkEvent::NodeRef first, std::size_t count,
                              WalkLevels levels) {
  WalkFrame frame{.node = {}, .tag = tag, .part_count = 1, .list_levels = levels};
  frame.parts[0] = {.shape = WalkPart::Shape::Nodes, .tag = tag, .first = first, .count = count};
  stack_.push_back(frame);
  return open_part(stack_.back());
}

std::optional<WalkEvent> TreeWalk::open_next_root() {
  if (document_ == nullptr) {
    if (root_opened_) return std::nullopt;
    root_opened_ = true;
    return open_root(ListTag::Root, root_first_, root_count_, root_levels_);
  }
  if (!root_opened_) {
    root_opened_ = true;
    return open_root(ListTag::Body, document_->children.data(), document_->children.size(), {});
  }
  if (footnotes_ == FootnoteBodies::Included && next_footnote_ != document_->footnotes.end()) {
    const ast::BlockList& body = next_footnote_->second;
    ++next_footnote_;
    return open_root(ListTag::FootnoteBody, body.data(), body.size(), {});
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
