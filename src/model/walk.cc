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

template <class T>
inline constexpr bool kWalkLeafBlock = kLeafBlockKind<T>;
template <class T>
inline constexpr bool kWalkLeafInline = kLeafInlineKind<T>;

// Appends the parts of one container node or record to its frame, in walk order, leaving
// out absent optional lists and those the walk's filter leaves out.
class WalkPartList {
 public:
  WalkPartList(WalkFrame& frame, const WalkFilter* filter)
      : frame_(frame),
        left_out_(filter != nullptr ? filter->left_out(frame.node) : 0),
        inlines_left_out_(filter != nullptr && filter->inlines_left_out()) {}

  void blocks(ListTag tag, const ast::BlockList& list) {
    add(WalkPart::Shape::Blocks, tag, list.data(), list.size(), &list);
  }
  void inlines(ListTag tag, const ast::InlineList& list) {
    if (inlines_left_out_) return;
    add(WalkPart::Shape::Inlines, tag, list.data(), list.size(), &list);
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
    if (block != nullptr) add(WalkPart::Shape::Blocks, tag, block, 1);
  }
  void one_record(ListTag tag, const ast::FigureTarget* target) {
    if (target != nullptr) add(WalkPart::Shape::Records, tag, target, 1);
  }

 private:
  void add(WalkPart::Shape shape, ListTag tag, const void* first, std::size_t count,
           const void* vector = nullptr) {
    if ((left_out_ & WalkFilter::bit(tag)) != 0) return;
    if (frame_.part_count == frame_.parts.size()) panic("a walked kind has more than three parts");
    frame_.parts[frame_.part_count++] = {
        .shape = shape, .tag = tag, .first = first, .count = count, .vector = vector};
  }

  WalkFrame& frame_;
  std::uint32_t left_out_;
  bool inlines_left_out_;
};

// A table's or figure's two captions, in the walk's order.
template <class Captioned>
void add_captions(WalkPartList& parts, const Captioned& node, ShortCaptionOrder order) {
  const bool short_first = order == ShortCaptionOrder::BeforeCaption;
  if (short_first) parts.inlines(ListTag::ShortCaption, node.short_caption);
  parts.inlines(ListTag::Caption, node.caption);
  if (!short_first) parts.inlines(ListTag::ShortCaption, node.short_caption);
}

void add_table_parts(WalkPartList& parts, const ast::Table& table, const WalkOptions& options) {
  add_captions(parts, table, options.short_caption_order);
  parts.records(ListTag::TableRows, table.rows);
}

void add_figure_parts(WalkPartList& parts, const ast::Figure& figure,
                      const WalkOptions& options) {
  const FigureOrder order = options.figure_order;
  if (order == FigureOrder::TargetThenCaptions) {
    parts.one_record(ListTag::FigureTarget, figure.target.get());
  }
  add_captions(parts, figure, options.short_caption_order);
  if (order == FigureOrder::CaptionsThenTarget) {
    parts.one_record(ListTag::FigureTarget, figure.target.get());
  }
}

// Adds a block's parts. Every kind is named here, leaves included (which have none), so a
// new kind is placed in the walk before it compiles.
void add_block_parts(WalkPartList& parts, const ast::BlockNode& block, const WalkOptions& options) {
  std::visit(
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
          add_table_parts(parts, node, options);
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
          add_figure_parts(parts, node, options);
        } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
          const bool caption_first =
              options.group_caption_order == GroupCaptionOrder::BeforePanels;
          if (caption_first) parts.inlines(ListTag::Caption, node.caption);
          parts.blocks(ListTag::Children, node.children);
          if (!caption_first) parts.inlines(ListTag::Caption, node.caption);
        } else if constexpr (std::is_same_v<T, ast::BlockExtension>) {
          parts.one_block(ListTag::Fallback, node.fallback.get());
        } else if constexpr (kWalkLeafBlock<T>) {
          // No parts.
        } else {
          static_assert(kWalkUnplacedKind<T>, "place the new block kind in the walk");
        }
      },
      block.as_variant());
}

// Adds an inline node's parts; as for blocks, every kind is named.
void add_inline_parts(WalkPartList& parts, const ast::InlineNode& inline_node) {
  std::visit(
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
          // No parts.
        } else {
          static_assert(kWalkUnplacedKind<T>, "place the new inline kind in the walk");
        }
      },
      inline_node.as_variant());
}

void add_figure_target_parts(WalkPartList& parts, const ast::FigureTarget& target,
                             const WalkOptions& options) {
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::BlockQuote>) {
          parts.blocks(ListTag::Children, node.children);
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          add_table_parts(parts, node, options);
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

// The parts of each record type, and of blocks and inline nodes by their kind.
void add_parts(WalkPartList& parts, const ast::BlockNode& block, const WalkOptions& options) {
  add_block_parts(parts, block, options);
}
void add_parts(WalkPartList& parts, const ast::InlineNode& node, const WalkOptions&) {
  add_inline_parts(parts, node);
}
void add_parts(WalkPartList& parts, const ast::ListItem& item, const WalkOptions&) {
  parts.blocks(ListTag::Children, item.children);
}
void add_parts(WalkPartList& parts, const ast::DefinitionDef& definition, const WalkOptions&) {
  parts.blocks(ListTag::Children, definition.children);
}
void add_parts(WalkPartList& parts, const ast::DefinitionTerm& term, const WalkOptions&) {
  parts.inlines(ListTag::Children, term.children);
}
void add_parts(WalkPartList& parts, const ast::TableRow& row, const WalkOptions&) {
  parts.records(ListTag::RowCells, row.cells);
}
void add_parts(WalkPartList& parts, const ast::TableCell& cell, const WalkOptions&) {
  parts.inlines(ListTag::Children, cell.children);
  if (cell.blocks) parts.blocks(ListTag::CellBlocks, *cell.blocks);
}
void add_parts(WalkPartList& parts, const ast::DefinitionItem& item, const WalkOptions&) {
  parts.records(ListTag::ItemTerms, item.terms);
  parts.records(ListTag::ItemDefinitions, item.definitions);
}
void add_parts(WalkPartList& parts, const ast::FigureTarget& target, const WalkOptions& options) {
  add_figure_target_parts(parts, target, options);
}
void add_parts(WalkPartList& parts, const ast::RubyPair& pair, const WalkOptions&) {
  parts.inlines(ListTag::RubyBase, pair.base);
  parts.inlines(ListTag::RubyAnnotation, pair.annotation);
}
void add_parts(WalkPartList& parts, const ast::Citation& citation, const WalkOptions&) {
  parts.inlines(ListTag::CitationPrefix, citation.prefix);
  parts.inlines(ListTag::CitationLocator, citation.locator);
  parts.inlines(ListTag::CitationSuffix, citation.suffix);
}
template <class Record>
void add_parts(WalkPartList&, const Record&, const WalkOptions&) {
  static_assert(kWalkUnplacedKind<Record>, "place the new record in the walk");
}

// Fills the parts of the frame's node or record, whatever its type (for a node read again).
// The walk's own descent knows the type and calls `add_parts` directly.
void add_walk_parts(WalkFrame& frame, const WalkOptions& options) {
  WalkPartList parts(frame, options.filter);
  std::visit(
      [&](const auto& alternative) {
        using Alternative = std::decay_t<decltype(alternative)>;
        if constexpr (std::is_same_v<Alternative, std::monostate>) {
          // A list the walk starts from: its one part is set by the walk.
        } else {
          add_parts(parts, *alternative, options);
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

WalkEvent::ListRef list_of(const WalkPart& part) {
  if (part.shape == WalkPart::Shape::Blocks) {
    return std::span<const ast::BlockNode>(static_cast<const ast::BlockNode*>(part.first),
                                           part.count);
  }
  return std::span<const ast::InlineNode>(static_cast<const ast::InlineNode*>(part.first),
                                          part.count);
}

// Whether each block and inline kind, by its index in the union, is a leaf.
template <class... Kinds>
constexpr std::array<bool, sizeof...(Kinds)> walk_block_leaves(
    std::type_identity<std::variant<Kinds...>>) {
  return {kWalkLeafBlock<Kinds>...};
}
template <class... Kinds>
constexpr std::array<bool, sizeof...(Kinds)> walk_inline_leaves(
    std::type_identity<std::variant<Kinds...>>) {
  return {kWalkLeafInline<Kinds>...};
}
constexpr auto kWalkBlockLeaves = walk_block_leaves(std::type_identity<ast::BlockVariant>{});
constexpr auto kWalkInlineLeaves = walk_inline_leaves(std::type_identity<ast::InlineVariant>{});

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
          .inline_level = frame.list_levels.inline_,
          .list_vector = part.vector};
}

// The list of a part, as the mutable walk hands it out.
MutableWalkEvent::ListRef mutable_list_of(const WalkPart& part) {
  if (part.shape == WalkPart::Shape::Blocks) {
    return std::span<ast::BlockNode>(
        const_cast<ast::BlockNode*>(static_cast<const ast::BlockNode*>(part.first)), part.count);
  }
  return std::span<ast::InlineNode>(
      const_cast<ast::InlineNode*>(static_cast<const ast::InlineNode*>(part.first)), part.count);
}

bool is_root_frame(const WalkFrame& frame) {
  return std::holds_alternative<std::monostate>(frame.node);
}

// Frames a walk reserves: enough for the nesting of ordinary documents without growing.
constexpr std::size_t kWalkReservedFrames = 16;

// One document makes walks by the thousand (the HTML writer walks many blocks and inline lists
// apart, plain flattening walks each list it flattens), and each would allocate and free a
// frame stack of its own. A finished walk hands its stack to a small per-thread pool that the
// next walk takes it from, cleared but with its capacity. A stack grown by a deep tree is let
// go instead, so the pool never holds more than a few small stacks.
constexpr std::size_t kPooledStacks = 8;
constexpr std::size_t kPooledFramesAtMost = 256;

std::vector<std::vector<WalkFrame>>& frame_stack_pool() {
  thread_local std::vector<std::vector<WalkFrame>> pool;
  return pool;
}

std::vector<WalkFrame> take_frame_stack() {
  std::vector<std::vector<WalkFrame>>& pool = frame_stack_pool();
  if (!pool.empty()) {
    std::vector<WalkFrame> stack = std::move(pool.back());
    pool.pop_back();
    return stack;
  }
  std::vector<WalkFrame> stack;
  stack.reserve(kWalkReservedFrames);
  return stack;
}

void give_back_frame_stack(std::vector<WalkFrame>& stack) {
  if (stack.capacity() == 0 || stack.capacity() > kPooledFramesAtMost) return;
  std::vector<std::vector<WalkFrame>>& pool = frame_stack_pool();
  if (pool.size() >= kPooledStacks) return;
  stack.clear();
  pool.push_back(std::move(stack));
}

// A read-only node reference made mutable again, for the events whose node the walk holds
// untyped (Exit and list events). Blocks and inline nodes, by far the most frequent, are tested
// first.
template <std::size_t I = 1>
MutableWalkEvent::NodeRef mutable_node_ref(const WalkEvent::NodeRef& node) {
  if constexpr (I == std::variant_size_v<WalkEvent::NodeRef>) {
    return {};
  } else {
    if (node.index() == I) {
      using Pointer = std::variant_alternative_t<I, MutableWalkEvent::NodeRef>;
      return MutableWalkEvent::NodeRef(std::in_place_index<I>,
                                       const_cast<Pointer>(*std::get_if<I>(&node)));
    }
    return mutable_node_ref<I + 1>(node);
  }
}

// Calls `f` with record `index` of a record sequence, typed by the sequence's tag.
template <class F>
decltype(auto) with_record_at(const WalkPart& part, std::size_t index, F&& f) {
  const auto at = [&]<class Record>(std::type_identity<Record>) -> decltype(auto) {
    return f(static_cast<const Record*>(part.first) + index);
  };
  switch (part.tag) {
    case ListTag::ListItems:
      return at(std::type_identity<ast::ListItem>{});
    case ListTag::TableRows:
      return at(std::type_identity<ast::TableRow>{});
    case ListTag::RowCells:
      return at(std::type_identity<ast::TableCell>{});
    case ListTag::DefinitionItems:
      return at(std::type_identity<ast::DefinitionItem>{});
    case ListTag::ItemTerms:
      return at(std::type_identity<ast::DefinitionTerm>{});
    case ListTag::ItemDefinitions:
      return at(std::type_identity<ast::DefinitionDef>{});
    case ListTag::FigureTarget:
      return at(std::type_identity<ast::FigureTarget>{});
    case ListTag::RubyPairs:
      return at(std::type_identity<ast::RubyPair>{});
    case ListTag::CitationItems:
      return at(std::type_identity<ast::Citation>{});
    default:
      panic("a record sequence has the tag of a list");
  }
}

// Record `index` of a record sequence, as a reference of its type.
NodeRef record_at(const WalkPart& part, std::size_t index) {
  return with_record_at(part, index, [](const auto* record) -> NodeRef { return record; });
}

}  // namespace

TreeWalk::TreeWalk(const ast::Document& document, FootnoteBodies footnotes, WalkOptions options)
    : options_(options),
      document_(&document),
      footnotes_(footnotes),
      next_footnote_(document.footnotes.begin()) {
  stack_ = take_frame_stack();
}

TreeWalk::TreeWalk(std::span<const ast::BlockNode> blocks, WalkOptions options, WalkLevels at)
    : options_(options),
      root_list_{.shape = WalkPart::Shape::Blocks, .first = blocks.data(), .count = blocks.size()},
      root_levels_{.block = at.block, .inline_ = 0} {
  stack_ = take_frame_stack();
}

TreeWalk::TreeWalk(std::span<const ast::InlineNode> inlines, WalkOptions options, WalkLevels at)
    : options_(options),
      root_list_{
          .shape = WalkPart::Shape::Inlines, .first = inlines.data(), .count = inlines.size()},
      root_levels_(at) {
  stack_ = take_frame_stack();
}

TreeWalk::~TreeWalk() { give_back_frame_stack(stack_); }

TreeWalk::TreeWalk(const ast::BlockList& blocks, WalkOptions options, WalkLevels at)
    : TreeWalk(std::span<const ast::BlockNode>(blocks), options, at) {
  root_list_.vector = &blocks;
}

TreeWalk::TreeWalk(const ast::InlineList& inlines, WalkOptions options, WalkLevels at)
    : TreeWalk(std::span<const ast::InlineNode>(inlines), options, at) {
  root_list_.vector = &inlines;
}

template <class Node>
void TreeWalk::emit_node(Step step, ListTag tag, const Node& node, WalkLevels levels) {
  if (mutable_event_ == nullptr) {
    event_ = node_event(step, tag, node, levels);
    return;
  }
  MutableWalkEvent& out = *mutable_event_;
  out.step = step;
  out.tag = tag;
  if constexpr (std::is_same_v<Node, NodeRef>) {
    out.node = mutable_node_ref(node);
  } else {
    out.node = const_cast<std::remove_const_t<std::remove_pointer_t<Node>>*>(node);
  }
  out.list = {};
  out.block_level = levels.block;
  out.inline_level = levels.inline_;
  out.list_vector = nullptr;
}

void TreeWalk::emit_list(Step step, const WalkFrame& frame) {
  if (mutable_event_ == nullptr) {
    event_ = list_event(step, frame);
    return;
  }
  const WalkPart& part = frame.parts[frame.part];
  MutableWalkEvent& out = *mutable_event_;
  out.step = step;
  out.tag = part.tag;
  out.node = mutable_node_ref(frame.node);
  out.list = mutable_list_of(part);
  out.block_level = frame.list_levels.block;
  out.inline_level = frame.list_levels.inline_;
  out.list_vector = const_cast<void*>(part.vector);
}

WalkFrame& TreeWalk::push_frame() {
  if (depth_ == stack_.size()) stack_.emplace_back();
  WalkFrame& frame = stack_[depth_++];
  // A frame left by an earlier node keeps its old contents: what the walk reads before writing
  // is set here, the rest by whoever pushes it.
  frame.part_count = 0;
  frame.part = 0;
  frame.part_open = false;
  frame.ceiling_pending = false;
  frame.index = 0;
  return frame;
}

const WalkEvent* TreeWalk::next() {
  skippable_ = false;
  while (depth_ != 0) {
    WalkFrame& top = stack_[depth_ - 1];
    // Every part walked: the node's Exit (a list the walk started from has none).
    if (top.part == top.part_count) {
      const bool root = is_root_frame(top);
      if (!root) emit_node(Step::Exit, top.tag, top.node, top.levels);
      --depth_;
      if (root) continue;
      return &event_;
    }
    const WalkPart& part = top.parts[top.part];
    const std::size_t index = top.index;
    switch (part.shape) {
      case WalkPart::Shape::Records:
        // A record sequence has no events of its own; records lie at their owner's levels.
        if (index < part.count) {
          ++top.index;
          return open_record_at(part, index, top.levels);
        }
        ++top.part;
        top.index = 0;
        continue;
      case WalkPart::Shape::Blocks:
      case WalkPart::Shape::Inlines:
        if (!top.part_open) return open_part(top);
        if (top.ceiling_pending) {
          top.ceiling_pending = false;
          emit_list(Step::PastCeiling, top);
          return &event_;
        }
        if (index < part.count) {
          ++top.index;
          if (part.shape == WalkPart::Shape::Blocks) {
            return open_node(static_cast<const ast::BlockNode*>(part.first) + index, part.tag,
                             top.list_levels);
          }
          return open_node(static_cast<const ast::InlineNode*>(part.first) + index, part.tag,
                           top.list_levels);
        }
        emit_list(Step::ExitList, top);
        ++top.part;
        top.part_open = false;
        top.index = 0;
        return &event_;
    }
  }
  return open_next_root();
}

void TreeWalk::skip_children() {
  if (!skippable_) panic("skip_children is only valid right after an Enter or EnterList event");
  WalkFrame& top = stack_[depth_ - 1];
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

void TreeWalk::reread_entered() {
  if (!skippable_ || stack_[depth_ - 1].part_open || is_root_frame(stack_[depth_ - 1])) {
    panic("reread_entered is only valid right after an Enter event");
  }
  WalkFrame& top = stack_[depth_ - 1];
  top.part_count = 0;
  top.part = 0;
  top.index = 0;
  add_walk_parts(top, options_);
}

template <class Record>
const WalkEvent* TreeWalk::open_record(const Record* record, ListTag tag, WalkLevels levels) {
  WalkFrame& frame = push_frame();
  frame.node = record;
  frame.tag = tag;
  frame.levels = levels;
  WalkPartList parts(frame, options_.filter);
  add_parts(parts, *record, options_);
  skippable_ = true;
  emit_node(Step::Enter, tag, record, levels);
  return &event_;
}

const WalkEvent* TreeWalk::open_record_at(const WalkPart& part, std::size_t index,
                                          WalkLevels levels) {
  return with_record_at(part, index,
                        [&](const auto* record) { return open_record(record, part.tag, levels); });
}

const WalkEvent* TreeWalk::open_node(const ast::BlockNode* block, ListTag tag, WalkLevels levels) {
  if (!kWalkBlockLeaves[block->index()]) return open_record(block, tag, levels);
  emit_node(Step::Leaf, tag, block, levels);
  return &event_;
}

const WalkEvent* TreeWalk::open_node(const ast::InlineNode* node, ListTag tag, WalkLevels levels) {
  if (!kWalkInlineLeaves[node->index()]) return open_record(node, tag, levels);
  emit_node(Step::Leaf, tag, node, levels);
  return &event_;
}

const WalkEvent* TreeWalk::open_part(WalkFrame& frame) {
  const WalkPart& part = frame.parts[frame.part];
  const bool of_blocks = part.shape == WalkPart::Shape::Blocks;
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
  emit_list(Step::EnterList, frame);
  return &event_;
}

const WalkEvent* TreeWalk::open_root(ListTag tag, WalkPart list, WalkLevels levels) {
  WalkFrame& frame = push_frame();
  frame.node = std::monostate{};
  frame.tag = tag;
  frame.levels = {};
  frame.parts[0] = list;
  frame.parts[0].tag = tag;
  frame.part_count = 1;
  frame.list_levels = levels;
  return open_part(frame);
}

const WalkEvent* TreeWalk::open_next_root() {
  const auto body_of = [](const ast::BlockList& blocks) {
    return WalkPart{.shape = WalkPart::Shape::Blocks,
                    .first = blocks.data(),
                    .count = blocks.size(),
                    .vector = &blocks};
  };
  if (document_ == nullptr) {
    if (root_opened_) return nullptr;
    root_opened_ = true;
    return open_root(ListTag::Root, root_list_, root_levels_);
  }
  if (!root_opened_) {
    root_opened_ = true;
    return open_root(ListTag::Body, body_of(document_->children), {});
  }
  if (footnotes_ == FootnoteBodies::Included && next_footnote_ != document_->footnotes.end()) {
    const ast::BlockList& body = next_footnote_->second;
    ++next_footnote_;
    return open_root(ListTag::FootnoteBody, body_of(body), {});
  }
  return nullptr;
}

const MutableWalkEvent* MutableTreeWalk::next() {
  // The walk writes its events straight into `event_`, with the pointers made mutable.
  return walk_.next() != nullptr ? &event_ : nullptr;
}

void direct_inline_lists(ast::InlineNode& node, std::vector<ast::InlineList*>& lists) {
  lists.clear();
  const WalkOptions options;
  const auto add_list = [&lists](const WalkPart& part) {
    // Every inline part of a node handed over as mutable lies in a vector of that tree.
    if (part.shape == WalkPart::Shape::Inlines) {
      lists.push_back(static_cast<ast::InlineList*>(const_cast<void*>(part.vector)));
    }
  };
  // The node's parts as the walk reads them on entry, then those of each of its records: the
  // parts of an inline node's records are all inline lists, so nothing lies deeper.
  WalkFrame own;
  own.node = static_cast<const ast::InlineNode*>(&node);
  add_walk_parts(own, options);
  for (std::uint8_t p = 0; p < own.part_count; ++p) {
    const WalkPart& part = own.parts[p];
    if (part.shape != WalkPart::Shape::Records) {
      add_list(part);
      continue;
    }
    for (std::size_t index = 0; index < part.count; ++index) {
      WalkFrame record;
      record.node = record_at(part, index);
      add_walk_parts(record, options);
      for (std::uint8_t q = 0; q < record.part_count; ++q) add_list(record.parts[q]);
    }
  }
}

}  // namespace tovel::walk
