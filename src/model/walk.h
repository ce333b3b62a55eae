// The tree walk: the engine's one iterator over a document tree.
//
// A walk turns a document, a list of blocks or a list of inline nodes into a flat sequence of
// events, handed out one at a time by `next` (a pull iterator: the caller's loop is the only
// loop, and its state struct the only state):
//
//   while (const walk::WalkEvent* event = walk.next()) {
//     switch (event->step) { ... }
//   }
//
// Events:
//   Enter, Exit        a container node or a record, around everything below it. A container
//                      is a node of a kind that can hold children, whether or not it holds any
//                      now (an empty paragraph, a footnote reference); a record is a list item,
//                      table row or cell, definition item, term or definition, figure target,
//                      ruby pair or citation.
//   Leaf               a node of a kind that never holds children.
//   EnterList,         one list of nodes: every child list of a node or record (its tag says
//   ExitList           which), and the list the walk started from. Absent optional lists give no
//                      events; present empty ones do. Sequences of records (a list's items, a
//                      table's rows) are not lists: each record has its own Enter and Exit.
//   PastCeiling        given between EnterList and ExitList, instead of the list's nodes, when
//                      the list's nodes lie past the walk's ceiling (see below), empty or not.
//
// Each event carries the node or record (`node`), the tag of the list or record sequence it
// sits in (`tag`) and its two levels; a list event carries the list (`list`), its tag, the node
// or record that owns it in `node` (nothing for the list the walk started from) and the levels
// of the list's nodes.
//
// Levels (the measure of the writers' depth ceiling): block level and inline level are
// counted separately. The blocks of the body and of each footnote body are at block level 0,
// child blocks one deeper; records add no level, so the blocks of a list item lie one below
// the list. Every inline list that a block or a block's record holds directly starts at inline
// level 0, whatever the block's level; the children of an inline node, and the lists of its
// ruby pairs and citations, are one inline level deeper. An inline node's block level is that
// of the block that holds its list; a block's inline level is 0; a record has its owner's
// levels.
//
// The ceiling: a walk given a ceiling (`WalkOptions::ceiling`, 432 for the writers) tests
// every list once, when it is entered: a block list whose blocks would lie at a block level
// past the ceiling, or an inline list whose nodes would lie at an inline level past it, gets
// EnterList, PastCeiling, ExitList and nothing between. So a writer does the bookkeeping of a
// refused list in one place, and a deep tree is never descended past the ceiling.
//
// Order: the walk is depth first, in document order within each list, with the parts of each
// kind in this order (a part marked "?" is left out when absent):
//
//   Heading, Paragraph,
//   CitationDefinition       Children (inlines)
//   List                     each ListItem record: Children (blocks)
//   BlockQuote, Div, Section,
//   LineBlock                Children (blocks)
//   Table                    Caption?, ShortCaption?, then each TableRow record: each TableCell
//                            record: Children (inlines), CellBlocks?; the two captions the
//                            other way round under `ShortCaptionOrder::BeforeCaption` (also
//                            for Figure)
//   Admonition, Directive    Title?, Children (blocks)
//   ExtensionContainer       Title?, Children (blocks); or Children, Title? under
//                            `ContainerTitleOrder::AfterChildren`
//   DefinitionList           each DefinitionItem record: each DefinitionTerm record: Children
//                            (inlines); then each DefinitionDef record: Children (blocks)
//   Figure                   the FigureTarget record, Caption, ShortCaption?; or Caption,
//                            ShortCaption?, the target under `FigureOrder::CaptionsThenTarget`.
//                            The target's parts are those of its kind: a quote's Children
//                            (blocks), a table's parts as for Table, a paragraph's Children
//                            (inlines); an image or code block target has none. The figure's
//                            `rendered` block is never walked.
//   FigureGroup              Children (the panels), Caption?; or Caption?, Children under
//                            `GroupCaptionOrder::BeforePanels`
//   BlockExtension           Fallback (a list of the one fallback block)
//   Emphasis, Link, Span,
//   CriticInsert,
//   CriticDelete             Children (inlines)
//   Ruby                     each RubyPair record: RubyBase, RubyAnnotation
//   CitationGroup            each Citation record: CitationPrefix?, CitationLocator?,
//                            CitationSuffix?
//   InlineExtension          ExtensionContent
//   Footnote                 NoteContent? (an inline note's content; a reference has none)
//   CriticSubstitute         CriticOld, CriticNew
//   every other kind         a leaf
//
// Invariants:
// - The walk never recurses: it keeps one frame per open container node or record (and one
//   for the list it started from) on a stack vector reserved up front, so a tree of any depth
//   is walked in constant native stack, and nothing is allocated per node beyond that
//   vector's growth. Leaves get no frame; a container's parts are read once, on entry.
// - Events nest: every Enter has its Exit and every EnterList its ExitList, properly nested.
// - `skip_children` right after Enter or EnterList makes the matching Exit or ExitList the
//   next event (a PastCeiling included in what is skipped); after any other event it is a
//   defect.
// - `TreeWalk` only reads the tree. `MutableTreeWalk` hands out the same nodes as mutable, for
//   the passes that rewrite a tree as they go; see "Rewriting" below.
//
// Filters: a client that acts on some kinds only, or that must keep out of some lists (a pass
// that leaves table captions alone), names what it leaves out in a `WalkFilter` and hands it to
// the walk in `WalkOptions::filter`. A node or record whose parts are all left out still gets
// its Enter and Exit; a list left out gives no events, as an absent one. `leave_out_inlines`
// makes a walk of blocks alone. Lists the walk starts from are never left out. The writers walk
// without a filter.
//
//   constexpr WalkFilter kNoCaptions =
//       WalkFilter{}.leave_out<ast::Table>({ListTag::Caption, ListTag::ShortCaption})
//           .leave_out<ast::Footnote>();
//   MutableTreeWalk walk(document, FootnoteBodies::Included, {.filter = &kNoCaptions});
//
// Rewriting: a `MutableTreeWalk` client may change any field of what it is given, and beyond
// that may rebuild the tree at these points, where the walk reads nothing of what changes:
// - at a Leaf, or at an Exit (everything below is walked by then): replace the node or record
//   itself (a node by one of any kind), or replace, grow or shrink any of its child lists;
// - at an ExitList: replace, grow or shrink that list (`block_vector`, `inline_vector`);
// - at an Enter followed by `skip_children`: replace the node, which is then not walked; the
//   Exit that follows shows it as it is then;
// - at an Enter followed by `reread_entered`: change the node's child lists (or the node), which
//   the walk then reads afresh and walks as they are now.
// Anywhere else the lists and records the walk is in or has yet to walk keep their places and
// sizes (adding, removing or replacing nodes would move them under it). A node put in place at
// its Leaf or Exit is not walked. For example, a pass that replaces every cross-reference by a
// link and relabels links once their children are rewritten:
//
//   MutableTreeWalk walk(document, FootnoteBodies::Included);
//   while (const MutableWalkEvent* event = walk.next()) {
//     if (event->step == Step::Leaf) {
//       if (auto* reference = event->inline_as<ast::CrossRef>()) {
//         *event->inline_node() = link_for(*reference);
//       }
//     } else if (event->step == Step::Exit) {
//       if (auto* link = event->inline_as<ast::Link>()) link->children = label_for(*link);
//     }
//   }
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "model/ast.h"

namespace tovel::walk {

// Block and inline kinds that never hold children: the walk gives them one Leaf event, every
// other kind an Enter and an Exit event (writers dispatch on this at compile time).
template <class T, class... Kinds>
inline constexpr bool kKindIsOneOf = (std::is_same_v<T, Kinds> || ...);
template <class T>
inline constexpr bool kLeafBlockKind =
    kKindIsOneOf<T, ast::CodeBlock, ast::AbbreviationDef, ast::LinkReferenceDefinition,
                 ast::RawBlock, ast::Comment, ast::Image, ast::ThematicBreak>;
template <class T>
inline constexpr bool kLeafInlineKind =
    kKindIsOneOf<T, ast::Text, ast::EscapedText, ast::SmartPunctuation, ast::Code, ast::Image,
                 ast::Math, ast::RawInline, ast::LiteralInline, ast::Symbol, ast::AutoLink,
                 ast::CrossRef, ast::CaptionNumber, ast::Mention, ast::Tag, ast::Abbreviation,
                 ast::NonBreakingSpace, ast::SoftBreak, ast::CellWrap, ast::HardBreak,
                 ast::CriticComment, ast::Comment>;

// What an event reports.
enum class Step : std::uint8_t { Enter, Exit, Leaf, EnterList, ExitList, PastCeiling };

// Which list a list event is about, or where a node or record event's node sits.
enum class ListTag : std::uint8_t {
  // Lists a walk starts from.
  Root,          // a list given to the walk
  Body,          // the document's top-level blocks
  FootnoteBody,  // one footnote definition's blocks
  // Child lists of nodes and records.
  Children,          // the `children` of a block, inline node or record (blocks or inlines)
  Title,             // an admonition's, directive's or extension container's title
  Caption,           // a table's, figure's or figure group's caption
  ShortCaption,      // a table's or figure's short caption
  CellBlocks,        // a table cell's blocks
  Fallback,          // a block extension's fallback block, as a list of one
  RubyBase,          // a ruby pair's base
  RubyAnnotation,    // a ruby pair's annotation
  CitationPrefix,    // a citation's prefix
  CitationLocator,   // a citation's locator
  CitationSuffix,    // a citation's suffix
  ExtensionContent,  // an inline extension's content
  NoteContent,       // an inline note's content
  CriticOld,         // a critic substitution's old text
  CriticNew,         // a critic substitution's new text
  // Record sequences (the tag of a record's own events).
  ListItems,        // a list's items
  TableRows,        // a table's rows
  RowCells,         // a row's cells
  DefinitionItems,  // a definition list's items
  ItemTerms,        // a definition item's terms
  ItemDefinitions,  // a definition item's definitions
  FigureTarget,     // a figure's target
  RubyPairs,        // a ruby's pairs
  CitationItems,    // a citation group's citations
};

// Which footnote bodies a document walk takes after the body.
enum class FootnoteBodies : std::uint8_t { Excluded, Included };

// Where a figure's captions come relative to its target. Writers print the target first;
// the id seeder, footnote numbering and the code-span scan take the captions first.
enum class FigureOrder : std::uint8_t { TargetThenCaptions, CaptionsThenTarget };

// Where an extension container's title comes relative to its children.
enum class ContainerTitleOrder : std::uint8_t { BeforeChildren, AfterChildren };

// Where a figure group's caption comes relative to its panels.
enum class GroupCaptionOrder : std::uint8_t { AfterPanels, BeforePanels };

// Which of a table's or figure's two captions comes first. The slot passes (positions, stamps,
// attribute reports) have always taken the short one first.
enum class ShortCaptionOrder : std::uint8_t { AfterCaption, BeforeCaption };

inline constexpr std::size_t kNoCeiling = std::numeric_limits<std::size_t>::max();

class WalkFilter;

struct WalkOptions {
  FigureOrder figure_order = FigureOrder::TargetThenCaptions;
  ContainerTitleOrder container_title_order = ContainerTitleOrder::BeforeChildren;
  // The deepest block or inline level walked; lists past it are reported by PastCeiling.
  std::size_t ceiling = kNoCeiling;
  GroupCaptionOrder group_caption_order = GroupCaptionOrder::AfterPanels;
  ShortCaptionOrder short_caption_order = ShortCaptionOrder::AfterCaption;
  // What the walk leaves out; null walks everything. It must outlive the walk.
  const WalkFilter* filter = nullptr;
};

// Where the list a walk starts from lies: the block level of its blocks, or for an inline
// list the block level of the block that holds it and the inline level of its nodes.
struct WalkLevels {
  std::size_t block = 0;
  std::size_t inline_ = 0;
};

enum class Access : std::uint8_t { ReadOnly, Mutable };

template <Access A, class T>
using WalkPtr = std::conditional_t<A == Access::ReadOnly, const T*, T*>;
template <Access A, class T>
using WalkElement = std::conditional_t<A == Access::ReadOnly, const T, T>;

// One event of a walk; see the top of this file.
template <Access A>
struct BasicWalkEvent {
  template <class T>
  using Ptr = WalkPtr<A, T>;

  // A node or record, by typed pointer; `std::monostate` for the owner of a root list.
  using NodeRef =
      std::variant<std::monostate, Ptr<ast::BlockNode>, Ptr<ast::InlineNode>, Ptr<ast::ListItem>,
                   Ptr<ast::TableRow>, Ptr<ast::TableCell>, Ptr<ast::DefinitionItem>,
                   Ptr<ast::DefinitionTerm>, Ptr<ast::DefinitionDef>, Ptr<ast::FigureTarget>,
                   Ptr<ast::RubyPair>, Ptr<ast::Citation>>;
  // A list of blocks or of inline nodes.
  using ListRef = std::variant<std::span<WalkElement<A, ast::BlockNode>>,
                               std::span<WalkElement<A, ast::InlineNode>>>;

  Step step = Step::Enter;
  ListTag tag = ListTag::Root;
  NodeRef node;  // the node or record; for list events the list's owner
  ListRef list;  // list events only; an empty block list otherwise
  std::size_t block_level = 0;
  std::size_t inline_level = 0;
  // List events only: the vector that holds the list, or null for a list of one fallback block
  // and a list given to the walk as a span. Reach it through `block_vector` or `inline_vector`.
  WalkPtr<A, void> list_vector = nullptr;

  // Whether `list` is a list of inline nodes (an empty one included).
  bool holds_inlines() const noexcept { return list.index() == 1; }

  bool is_list_event() const noexcept {
    return step == Step::EnterList || step == Step::ExitList || step == Step::PastCeiling;
  }

  // The node as a block (or inline node), or null when the node is not one.
  Ptr<ast::BlockNode> block() const noexcept {
    auto* const* block = std::get_if<Ptr<ast::BlockNode>>(&node);
    return block != nullptr ? *block : nullptr;
  }
  Ptr<ast::InlineNode> inline_node() const noexcept {
    auto* const* inline_node = std::get_if<Ptr<ast::InlineNode>>(&node);
    return inline_node != nullptr ? *inline_node : nullptr;
  }
  // The node as a block, inline node or record of kind `T`, or null.
  template <class T>
  Ptr<T> block_as() const noexcept {
    auto* found = block();
    return found != nullptr ? std::get_if<T>(found) : nullptr;
  }
  template <class T>
  Ptr<T> inline_as() const noexcept {
    auto* found = inline_node();
    return found != nullptr ? std::get_if<T>(found) : nullptr;
  }
  template <class Record>
  Ptr<Record> record() const noexcept {
    auto* const* record = std::get_if<Ptr<Record>>(&node);
    return record != nullptr ? *record : nullptr;
  }
  // Whether this enters a table cell with nothing below it (no inline, no block): a client
  // that acts only on the lists below may skip its children.
  bool enters_empty_cell() const noexcept {
    if (step != Step::Enter) return false;
    const auto* cell = record<ast::TableCell>();
    return cell != nullptr && cell->children.empty() && !cell->blocks;
  }

  // The list of a list event as blocks (or inline nodes); empty when it is the other kind.
  std::span<WalkElement<A, ast::BlockNode>> blocks() const noexcept {
    auto* found = std::get_if<0>(&list);
    return found != nullptr ? *found : std::span<WalkElement<A, ast::BlockNode>>{};
  }
  std::span<WalkElement<A, ast::InlineNode>> inlines() const noexcept {
    auto* found = std::get_if<1>(&list);
    return found != nullptr ? *found : std::span<WalkElement<A, ast::InlineNode>>{};
  }
  // The list of a list event as the vector that holds it, for a client that rebuilds the list
  // at its ExitList; null where the list is of the other kind or not held by a vector.
  Ptr<ast::BlockList> block_vector() const noexcept {
    return holds_inlines() ? nullptr : static_cast<Ptr<ast::BlockList>>(list_vector);
  }
  Ptr<ast::InlineList> inline_vector() const noexcept {
    return holds_inlines() ? static_cast<Ptr<ast::InlineList>>(list_vector) : nullptr;
  }
  std::size_t list_size() const noexcept {
    return std::visit([](const auto& span) { return span.size(); }, list);
  }
};

using WalkEvent = BasicWalkEvent<Access::ReadOnly>;
using MutableWalkEvent = BasicWalkEvent<Access::Mutable>;

// The parts of nodes and records a walk leaves out, by the kind of their owner; see "Filters"
// at the top of this file. Built once per client, usually as a `constexpr` value.
class WalkFilter {
 public:
  // Leaves out the parts with the given tags of every node or record of kind `Kind` (a
  // container block or inline kind, or a record type).
  template <class Kind>
  constexpr WalkFilter& leave_out(std::initializer_list<ListTag> tags) {
    for (const ListTag tag : tags) left_out_[owner_of<Kind>()] |= bit(tag);
    return *this;
  }
  // Leaves out every part of the kind: its nodes get Enter and Exit and nothing between.
  template <class Kind>
  constexpr WalkFilter& leave_out() {
    left_out_[owner_of<Kind>()] = ~std::uint32_t{0};
    return *this;
  }
  // Leaves out every inline list, wherever it lies.
  constexpr WalkFilter& leave_out_inlines() {
    inlines_left_out_ = true;
    return *this;
  }

  // The tags (as bits) of the parts left out of a node or record.
  std::uint32_t left_out(const WalkEvent::NodeRef& owner) const noexcept {
    switch (owner.index()) {
      case 0:
        return 0;
      case 1:
        return left_out_[(*std::get_if<1>(&owner))->index()];
      case 2:
        return left_out_[kBlockKinds + (*std::get_if<2>(&owner))->index()];
      default:
        return left_out_[kBlockKinds + kInlineKinds + owner.index() - kFirstRecord];
    }
  }
  bool inlines_left_out() const noexcept { return inlines_left_out_; }

  static constexpr std::uint32_t bit(ListTag tag) noexcept {
    return std::uint32_t{1} << static_cast<unsigned>(tag);
  }

 private:
  static constexpr std::size_t kBlockKinds = std::variant_size_v<ast::BlockVariant>;
  static constexpr std::size_t kInlineKinds = std::variant_size_v<ast::InlineVariant>;
  // Records follow the block and inline node in `NodeRef`.
  static constexpr std::size_t kFirstRecord = 3;
  static constexpr std::size_t kOwners =
      kBlockKinds + kInlineKinds + std::variant_size_v<WalkEvent::NodeRef> - kFirstRecord;
  static_assert(static_cast<unsigned>(ListTag::CitationItems) < 32, "a tag no longer fits a bit");

  template <class T, class... Ts>
  static constexpr std::size_t index_in(std::type_identity<std::variant<Ts...>>) {
    constexpr std::array<bool, sizeof...(Ts)> matches = {std::is_same_v<T, Ts>...};
    for (std::size_t i = 0; i < matches.size(); ++i) {
      if (matches[i]) return i;
    }
    return matches.size();
  }
  template <class Kind>
  static constexpr std::size_t owner_of() {
    static_assert(!kLeafBlockKind<Kind> && !kLeafInlineKind<Kind>, "a leaf kind has no parts");
    constexpr std::size_t block = index_in<Kind>(std::type_identity<ast::BlockVariant>{});
    constexpr std::size_t inline_ = index_in<Kind>(std::type_identity<ast::InlineVariant>{});
    constexpr std::size_t record =
        index_in<const Kind*>(std::type_identity<WalkEvent::NodeRef>{});
    if constexpr (block < kBlockKinds) {
      return block;
    } else if constexpr (inline_ < kInlineKinds) {
      return kBlockKinds + inline_;
    } else {
      static_assert(record >= kFirstRecord && record < std::variant_size_v<WalkEvent::NodeRef>,
                    "not a kind or record of the walk");
      return kBlockKinds + kInlineKinds + record - kFirstRecord;
    }
  }

  std::array<std::uint32_t, kOwners> left_out_{};
  bool inlines_left_out_ = false;
};

namespace detail {

// One child list or record sequence of a container node or record. The type of a record
// sequence's records follows from its tag.
struct WalkPart {
  enum class Shape : std::uint8_t { Blocks, Inlines, Records };
  Shape shape = Shape::Blocks;
  ListTag tag = ListTag::Root;
  const void* first = nullptr;
  std::size_t count = 0;
  const void* vector = nullptr;  // the vector holding a list, where one does
};

// One open container node or record, or a list the walk starts from, with its parts. No
// kind has more than three parts.
struct WalkFrame {
  WalkEvent::NodeRef node;      // the container or record; nothing for a list the walk starts from
  ListTag tag = ListTag::Root;  // where the node sits
  WalkLevels levels;            // the node's levels
  std::array<WalkPart, 3> parts;
  std::uint8_t part_count = 0;
  std::uint8_t part = 0;         // the part being walked (`part_count` once done)
  bool part_open = false;        // its EnterList is given, or its records begun
  bool ceiling_pending = false;  // its PastCeiling is still to be given
  std::size_t index = 0;         // its next node or record
  WalkLevels list_levels;        // the levels of its nodes
};

}  // namespace detail

// A read-only walk. The tree must outlive the walk and stay unchanged while it runs.
class TreeWalk {
 public:
  // The body (tag Body), then under `FootnoteBodies::Included` each footnote body in label
  // order (tag FootnoteBody), all at block level 0.
  explicit TreeWalk(const ast::Document& document, FootnoteBodies footnotes,
                    WalkOptions options = {});
  // One list (tag Root) at the given levels.
  explicit TreeWalk(std::span<const ast::BlockNode> blocks, WalkOptions options = {},
                    WalkLevels at = {});
  explicit TreeWalk(std::span<const ast::InlineNode> inlines, WalkOptions options = {},
                    WalkLevels at = {});
  // The same, with the list's vector handed out in its list events.
  explicit TreeWalk(const ast::BlockList& blocks, WalkOptions options = {}, WalkLevels at = {});
  explicit TreeWalk(const ast::InlineList& inlines, WalkOptions options = {}, WalkLevels at = {});
  // Hands the walk's frame stack back to the per-thread pool the next walk takes it from.
  ~TreeWalk();
  TreeWalk(TreeWalk&&) = default;
  TreeWalk& operator=(TreeWalk&&) = default;

  // The next event, or null once the walk is over. The event lives in the walk and stays
  // as it is until the next call: handing it out by pointer spares every event a copy.
  const WalkEvent* next();

  // Leaves out everything below the node or list just entered: the next event is its Exit or
  // ExitList. Only right after Enter or EnterList.
  void skip_children();

 private:
  friend class MutableTreeWalk;

  // Reads the parts of the node or record just entered again. Only right after Enter.
  void reread_entered();
  // The Leaf event of a node of a leaf kind, else as `open_record`.
  const WalkEvent* open_node(const ast::BlockNode* block, ListTag tag, WalkLevels levels);
  const WalkEvent* open_node(const ast::InlineNode* node, ListTag tag, WalkLevels levels);
  // A frame on top of the open ones, its walking state reset.
  detail::WalkFrame& push_frame();
  // Pushes the frame of a container node or record and gives its Enter event.
  template <class Record>
  const WalkEvent* open_record(const Record* record, ListTag tag, WalkLevels levels);
  // The same for record `index` of a record sequence, typed by the sequence's tag.
  const WalkEvent* open_record_at(const detail::WalkPart& part, std::size_t index,
                                  WalkLevels levels);
  // Pushes the frame of a list the walk starts from and gives its EnterList event.
  const WalkEvent* open_root(ListTag tag, detail::WalkPart list, WalkLevels levels);
  // Begins the current part of the top frame: the EnterList event of a list.
  const WalkEvent* open_part(detail::WalkFrame& frame);
  // The EnterList event of the next list the walk starts from, if any is left.
  const WalkEvent* open_next_root();
  // Write the event about a node or record (by typed pointer or reference) or about the list
  // being walked in a frame: into `event_`, or for a `MutableTreeWalk` into its event.
  template <class Node>
  void emit_node(Step step, ListTag tag, const Node& node, WalkLevels levels);
  void emit_list(Step step, const detail::WalkFrame& frame);

  // The frames of the open nodes are the first `depth_`; those past it are kept for reuse, so
  // that entering a node rewrites a frame instead of making one.
  std::vector<detail::WalkFrame> stack_;
  std::size_t depth_ = 0;
  WalkEvent event_;  // the event last handed out
  WalkOptions options_;
  // The lists the walk starts from: a document's body and footnote bodies, or one list.
  const ast::Document* document_ = nullptr;
  FootnoteBodies footnotes_ = FootnoteBodies::Excluded;
  std::map<std::string, ast::BlockList>::const_iterator next_footnote_;
  detail::WalkPart root_list_;
  WalkLevels root_levels_;
  bool root_opened_ = false;
  bool skippable_ = false;  // the last event was Enter or EnterList
  // Set by a `MutableTreeWalk`: where the walk writes its events, with mutable pointers.
  MutableWalkEvent* mutable_event_ = nullptr;
};

// A stack of walks, for a writer that writes some part of a node from a copy or a list made
// for the purpose (a figure's target, a title): it pushes a walk over that, which runs on top
// until it ends, and the walk below then goes on; nothing recurses. Each walk carries what the
// client notes of it (`Info`: how its own list is written, its depth) and keeps alive what it
// walks where the client made it (`Kept`, a smart pointer, empty for a list of the tree).
template <class Info, class Kept>
class WalkStack {
 public:
  template <class List>
  void push(const List& list, Info info, Kept kept = Kept{}) {
    walks_.emplace_back(list, std::move(info), std::move(kept));
  }
  // The next event of the top walk, the walks that have ended popped first; null once every
  // walk has ended.
  const WalkEvent* next() {
    while (!walks_.empty()) {
      if (const WalkEvent* event = walks_.back().walk.next()) return event;
      walks_.pop_back();
    }
    return nullptr;
  }
  const Info& top() const { return walks_.back().info; }
  void skip_children() { walks_.back().walk.skip_children(); }

 private:
  struct Walk {
    template <class List>
    Walk(const List& list, Info walk_info, Kept walk_kept)
        : walk(list), info(std::move(walk_info)), kept(std::move(walk_kept)) {}
    TreeWalk walk;
    Info info;
    Kept kept;
  };
  std::deque<Walk> walks_;
};

// The same walk handing out mutable nodes; see the invariants at the top of this file.
class MutableTreeWalk {
 public:
  explicit MutableTreeWalk(ast::Document& document, FootnoteBodies footnotes,
                           WalkOptions options = {})
      : walk_(document, footnotes, options) {
    walk_.mutable_event_ = &event_;
  }
  explicit MutableTreeWalk(std::span<ast::BlockNode> blocks, WalkOptions options = {},
                           WalkLevels at = {})
      : walk_(std::span<const ast::BlockNode>(blocks), options, at) {
    walk_.mutable_event_ = &event_;
  }
  explicit MutableTreeWalk(std::span<ast::InlineNode> inlines, WalkOptions options = {},
                           WalkLevels at = {})
      : walk_(std::span<const ast::InlineNode>(inlines), options, at) {
    walk_.mutable_event_ = &event_;
  }
  explicit MutableTreeWalk(ast::BlockList& blocks, WalkOptions options = {}, WalkLevels at = {})
      : walk_(static_cast<const ast::BlockList&>(blocks), options, at) {
    walk_.mutable_event_ = &event_;
  }
  explicit MutableTreeWalk(ast::InlineList& inlines, WalkOptions options = {}, WalkLevels at = {})
      : walk_(static_cast<const ast::InlineList&>(inlines), options, at) {
    walk_.mutable_event_ = &event_;
  }
  // The walk writes into the event of the walk it belongs to, so a move points it at the new one.
  MutableTreeWalk(MutableTreeWalk&& other) noexcept
      : walk_(std::move(other.walk_)), event_(other.event_) {
    walk_.mutable_event_ = &event_;
  }
  MutableTreeWalk& operator=(MutableTreeWalk&& other) noexcept {
    walk_ = std::move(other.walk_);
    event_ = other.event_;
    walk_.mutable_event_ = &event_;
    return *this;
  }

  // As `TreeWalk::next`: the event stays as it is until the next call.
  const MutableWalkEvent* next();
  void skip_children() { walk_.skip_children(); }
  // After the node or record just entered has had its child lists changed (or been replaced):
  // the walk reads its parts again and walks them as they are now. Only right after Enter.
  void reread_entered() { walk_.reread_entered(); }

 private:
  // The read-only walk does the work and writes each event here; every node it hands out lies
  // in the tree this walk was given as mutable, so giving the pointers their mutability back is
  // sound.
  TreeWalk walk_;
  MutableWalkEvent event_;
};

// The inline lists directly below an inline node, in walk order, into `lists` (cleared
// first): its own child lists and those of its records (a ruby's pairs, a citation's prefix,
// locator and suffix), present ones only, without walking below them. For a client that asks
// for one node's lists at a time, where a walk per call would cost a walk's stack:
//
//   std::vector<ast::InlineList*> lists;
//   walk::direct_inline_lists(node, lists);  // a substitution: its old text, its new text
void direct_inline_lists(ast::InlineNode& node, std::vector<ast::InlineList*>& lists);

}  // namespace tovel::walk
