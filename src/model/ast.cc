#include "model/ast.h"

#include <algorithm>
#include <memory>

#include "base/slot_guard.h"
#include "model/walk.h"

namespace tovel::ast {

// Three per-thread sessions keep copying, comparing and destroying trees off the native stack.
// Each is opened by the outermost list (or fallback box) operation on a thread; while it is
// open, every nested list that would otherwise recurse registers itself on the session's work
// stack instead and the outermost operation works the stack down. A session stack grows with
// the number of pending lists, never with the depth of the tree.
//
// The copy session relies on one property of the code it runs: nested lists are only ever
// copy-constructed in their final place (a list reserved to its final size, a node's member,
// a fresh heap box), so the addresses registered on the stack stay valid until the work is
// done. Assignment therefore never joins an open session; it copies in a session of its own.
namespace {

thread_local std::vector<DropWork>* drop_session = nullptr;

struct CopyTask {
  enum class Kind : uint8_t { Blocks, Inlines, Node };
  Kind kind;
  void* dst;
  const void* src;
};
thread_local std::vector<CopyTask>* copy_session = nullptr;

struct EqualTask {
  enum class Kind : uint8_t { Blocks, Inlines, Node };
  Kind kind;
  const void* a;
  const void* b;
};
thread_local std::vector<EqualTask>* equal_session = nullptr;

// ---- destruction

void drain_drops(std::vector<DropWork>& stack) {
  while (!stack.empty()) {
    // Destroying the popped list destroys its nodes, whose own lists land on the stack.
    DropWork work = std::move(stack.back());
    stack.pop_back();
  }
}

template <size_t Index, class Base>
void drop_list(Base& list) noexcept {
  if (list.empty()) return;
  if (std::vector<DropWork>* active = drop_session) {
    active->emplace_back(std::in_place_index<Index>, std::move(list));
    return;
  }
  std::vector<DropWork> stack;
  SlotGuard<std::vector<DropWork>*> guard(drop_session, &stack);
  list.clear();
  drain_drops(stack);
}

// ---- copying

void copy_task(const CopyTask& task) {
  switch (task.kind) {
    case CopyTask::Kind::Blocks: {
      auto& dst = *static_cast<BlockList::Base*>(task.dst);
      const auto& src = *static_cast<const BlockList::Base*>(task.src);
      dst.reserve(src.size());
      for (const BlockNode& node : src) dst.emplace_back(node);
      break;
    }
    case CopyTask::Kind::Inlines: {
      auto& dst = *static_cast<InlineList::Base*>(task.dst);
      const auto& src = *static_cast<const InlineList::Base*>(task.src);
      dst.reserve(src.size());
      for (const InlineNode& node : src) dst.emplace_back(node);
      break;
    }
    case CopyTask::Kind::Node: {
      // The destination holds a placeholder; the copy is built in its place.
      auto* dst = static_cast<BlockNode*>(task.dst);
      std::destroy_at(dst);
      try {
        std::construct_at(dst, *static_cast<const BlockNode*>(task.src));
      } catch (...) {
        std::construct_at(dst, ThematicBreak{});
        throw;
      }
      break;
    }
  }
}

void copy_into(CopyTask::Kind kind, void* dst, const void* src) {
  if (std::vector<CopyTask>* active = copy_session) {
    active->push_back({kind, dst, src});
    return;
  }
  // The outermost copy does its own task directly; the stack allocates only when a copied
  // node has nested lists of its own.
  std::vector<CopyTask> stack;
  SlotGuard<std::vector<CopyTask>*> guard(copy_session, &stack);
  copy_task({kind, dst, src});
  while (!stack.empty()) {
    const CopyTask task = stack.back();
    stack.pop_back();
    copy_task(task);
  }
}

// ---- equality

bool equal_task(const EqualTask& task) {
  switch (task.kind) {
    case EqualTask::Kind::Blocks: {
      const auto& a = *static_cast<const BlockList::Base*>(task.a);
      const auto& b = *static_cast<const BlockList::Base*>(task.b);
      for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
      return true;
    }
    case EqualTask::Kind::Inlines: {
      const auto& a = *static_cast<const InlineList::Base*>(task.a);
      const auto& b = *static_cast<const InlineList::Base*>(task.b);
      for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
      return true;
    }
    case EqualTask::Kind::Node:
      return *static_cast<const BlockNode*>(task.a) == *static_cast<const BlockNode*>(task.b);
  }
  return false;
}

bool defer_equal(EqualTask::Kind kind, const void* a, const void* b) {
  if (std::vector<EqualTask>* active = equal_session) {
    // Provisionally equal: the open session compares the pair and reports any difference.
    active->push_back({kind, a, b});
    return true;
  }
  std::vector<EqualTask> stack;
  SlotGuard<std::vector<EqualTask>*> guard(equal_session, &stack);
  if (!equal_task({kind, a, b})) return false;
  while (!stack.empty()) {
    const EqualTask task = stack.back();
    stack.pop_back();
    if (!equal_task(task)) return false;
  }
  return true;
}

template <class List>
bool lists_equal(EqualTask::Kind kind, const List& a, const List& b) {
  if (a.size() != b.size()) return false;
  if (&a == &b || a.empty()) return true;
  return defer_equal(kind, &a, &b);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// BlockList and InlineList

BlockList::BlockList(const Base& other) {
  if (!other.empty()) copy_into(CopyTask::Kind::Blocks, static_cast<Base*>(this), &other);
}
BlockList::BlockList(const BlockList& other) : Base() {
  if (!other.empty())
    copy_into(CopyTask::Kind::Blocks, static_cast<Base*>(this), static_cast<const Base*>(&other));
}
BlockList& BlockList::operator=(const BlockList& other) {
  return *this = static_cast<const Base&>(other);
}
BlockList& BlockList::operator=(const Base& other) {
  if (static_cast<const Base*>(this) == &other) return *this;
  BlockList fresh;
  {
    SlotGuard<std::vector<CopyTask>*> detached(copy_session, nullptr);
    if (!other.empty()) copy_into(CopyTask::Kind::Blocks, static_cast<Base*>(&fresh), &other);
  }
  Base::swap(fresh);
  return *this;
}
BlockList& BlockList::operator=(BlockList&& other) noexcept {
  return *this = std::move(static_cast<Base&>(other));
}
BlockList& BlockList::operator=(Base&& other) noexcept {
  if (static_cast<Base*>(this) == &other) return *this;
  // The old nodes go with `old`, whose destructor disposes of them without recursion.
  BlockList old(std::move(static_cast<Base&>(*this)));
  Base::operator=(std::move(other));
  return *this;
}
BlockList::~BlockList() { drop_list<0>(static_cast<Base&>(*this)); }

bool operator==(const BlockList& a, const BlockList& b) {
  return lists_equal(EqualTask::Kind::Blocks, static_cast<const BlockList::Base&>(a),
                     static_cast<const BlockList::Base&>(b));
}

InlineList::InlineList(const Base& other) {
  if (!other.empty()) copy_into(CopyTask::Kind::Inlines, static_cast<Base*>(this), &other);
}
InlineList::InlineList(const InlineList& other) : Base() {
  if (!other.empty())
    copy_into(CopyTask::Kind::Inlines, static_cast<Base*>(this), static_cast<const Base*>(&other));
}
InlineList& InlineList::operator=(const InlineList& other) {
  return *this = static_cast<const Base&>(other);
}
InlineList& InlineList::operator=(const Base& other) {
  if (static_cast<const Base*>(this) == &other) return *this;
  InlineList fresh;
  {
    SlotGuard<std::vector<CopyTask>*> detached(copy_session, nullptr);
    if (!other.empty()) copy_into(CopyTask::Kind::Inlines, static_cast<Base*>(&fresh), &other);
  }
  Base::swap(fresh);
  return *this;
}
InlineList& InlineList::operator=(InlineList&& other) noexcept {
  return *this = std::move(static_cast<Base&>(other));
}
InlineList& InlineList::operator=(Base&& other) noexcept {
  if (static_cast<Base*>(this) == &other) return *this;
  InlineList old(std::move(static_cast<Base&>(*this)));
  Base::operator=(std::move(other));
  return *this;
}
InlineList::~InlineList() { drop_list<1>(static_cast<Base&>(*this)); }

bool operator==(const InlineList& a, const InlineList& b) {
  return lists_equal(EqualTask::Kind::Inlines, static_cast<const InlineList::Base&>(a),
                     static_cast<const InlineList::Base&>(b));
}

// ---------------------------------------------------------------------------------------------
// Box<BlockNode>

namespace {

// Destroys a boxed block. Only an extension block can hold a further box, so only an
// extension is moved out into a one-element list on the disposal stack (leaving a moved-from
// shell to delete); every other kind is deleted at once, its lists disposing of themselves.
void drop_boxed(BlockNode* node) noexcept {
  if (node == nullptr) return;
  if (!std::holds_alternative<BlockExtension>(*node)) {
    delete node;
    return;
  }
  std::vector<BlockNode> one;
  one.push_back(std::move(*node));
  delete node;
  if (std::vector<DropWork>* active = drop_session) {
    active->emplace_back(std::in_place_index<0>, std::move(one));
    return;
  }
  std::vector<DropWork> stack;
  stack.emplace_back(std::in_place_index<0>, std::move(one));
  dispose_pending(std::move(stack));
}

BlockNode* copy_boxed(const BlockNode* source) {
  if (source == nullptr) return nullptr;
  auto node = std::make_unique<BlockNode>(ThematicBreak{});
  copy_into(CopyTask::Kind::Node, node.get(), source);
  return node.release();
}

BlockNode* copy_boxed_detached(const BlockNode* source) {
  SlotGuard<std::vector<CopyTask>*> detached(copy_session, nullptr);
  return copy_boxed(source);
}

}  // namespace

Box<BlockNode>::Box() : ptr_(new BlockNode(ThematicBreak{})) {}
Box<BlockNode>::Box(const BlockNode& value) : ptr_(copy_boxed(&value)) {}
Box<BlockNode>::Box(BlockNode&& value) : ptr_(new BlockNode(std::move(value))) {}
Box<BlockNode>::Box(const Box& other) : ptr_(copy_boxed(other.ptr_)) {}
Box<BlockNode>::Box(Box&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
Box<BlockNode>& Box<BlockNode>::operator=(const Box& other) {
  if (this != &other) drop_boxed(std::exchange(ptr_, copy_boxed_detached(other.ptr_)));
  return *this;
}
Box<BlockNode>& Box<BlockNode>::operator=(Box&& other) noexcept {
  if (this != &other) drop_boxed(std::exchange(ptr_, std::exchange(other.ptr_, nullptr)));
  return *this;
}
Box<BlockNode>& Box<BlockNode>::operator=(const BlockNode& value) {
  drop_boxed(std::exchange(ptr_, copy_boxed_detached(&value)));
  return *this;
}
Box<BlockNode>& Box<BlockNode>::operator=(BlockNode&& value) {
  // Build the new node before dropping the old one: `value` may live inside it.
  drop_boxed(std::exchange(ptr_, new BlockNode(std::move(value))));
  return *this;
}
Box<BlockNode>::~Box() { drop_boxed(ptr_); }

bool operator==(const Box<BlockNode>& a, const Box<BlockNode>& b) {
  if (a.ptr_ == nullptr || b.ptr_ == nullptr) return a.ptr_ == nullptr && b.ptr_ == nullptr;
  if (a.ptr_ == b.ptr_) return true;
  if (a.ptr_->index() != b.ptr_->index()) return false;
  return defer_equal(EqualTask::Kind::Node, a.ptr_, b.ptr_);
}

// ---------------------------------------------------------------------------------------------
// The nodes' special members (declared in the header, defined once here).

InlineNode::InlineNode() noexcept = default;
InlineNode::InlineNode(const InlineNode&) = default;
InlineNode::InlineNode(InlineNode&&) noexcept = default;
InlineNode::~InlineNode() = default;

InlineNode& InlineNode::operator=(const InlineNode& other) {
  if (this != &other) {
    InlineVariant fresh(other.as_variant());
    InlineVariant::operator=(std::move(fresh));
  }
  return *this;
}

InlineNode& InlineNode::operator=(InlineNode&& other) noexcept {
  if (this != &other) {
    InlineVariant fresh(std::move(other.as_variant()));
    InlineVariant::operator=(std::move(fresh));
  }
  return *this;
}

BlockNode::BlockNode() noexcept = default;
BlockNode::BlockNode(const BlockNode&) = default;
BlockNode::BlockNode(BlockNode&&) noexcept = default;
BlockNode::~BlockNode() = default;

BlockNode& BlockNode::operator=(const BlockNode& other) {
  if (this != &other) {
    BlockVariant fresh(other.as_variant());
    BlockVariant::operator=(std::move(fresh));
  }
  return *this;
}

BlockNode& BlockNode::operator=(BlockNode&& other) noexcept {
  if (this != &other) {
    BlockVariant fresh(std::move(other.as_variant()));
    BlockVariant::operator=(std::move(fresh));
  }
  return *this;
}

// ---------------------------------------------------------------------------------------------
// Structural equality: every field. Lists and boxes compare through the equality session.

bool operator==(const InlineNode& a, const InlineNode& b) {
  return a.as_variant() == b.as_variant();
}
bool operator==(const BlockNode& a, const BlockNode& b) { return a.as_variant() == b.as_variant(); }

#define TOVEL_AST_DEFAULT_EQ(Type) bool Type::operator==(const Type&) const = default;
TOVEL_AST_DEFAULT_EQ(Text)
TOVEL_AST_DEFAULT_EQ(EscapedText)
TOVEL_AST_DEFAULT_EQ(SmartPunctuation)
TOVEL_AST_DEFAULT_EQ(Emphasis)
TOVEL_AST_DEFAULT_EQ(Code)
TOVEL_AST_DEFAULT_EQ(Link)
TOVEL_AST_DEFAULT_EQ(Image)
TOVEL_AST_DEFAULT_EQ(Span)
TOVEL_AST_DEFAULT_EQ(RubyPair)
TOVEL_AST_DEFAULT_EQ(Ruby)
TOVEL_AST_DEFAULT_EQ(Math)
TOVEL_AST_DEFAULT_EQ(RawInline)
TOVEL_AST_DEFAULT_EQ(LiteralInline)
TOVEL_AST_DEFAULT_EQ(Symbol)
TOVEL_AST_DEFAULT_EQ(AutoLink)
TOVEL_AST_DEFAULT_EQ(CrossRef)
TOVEL_AST_DEFAULT_EQ(CaptionNumber)
TOVEL_AST_DEFAULT_EQ(Mention)
TOVEL_AST_DEFAULT_EQ(Tag)
TOVEL_AST_DEFAULT_EQ(Citation)
TOVEL_AST_DEFAULT_EQ(CitationGroup)
TOVEL_AST_DEFAULT_EQ(InlineExtension)
TOVEL_AST_DEFAULT_EQ(Abbreviation)
TOVEL_AST_DEFAULT_EQ(Footnote)
TOVEL_AST_DEFAULT_EQ(NonBreakingSpace)
TOVEL_AST_DEFAULT_EQ(SoftBreak)
TOVEL_AST_DEFAULT_EQ(CellWrap)
TOVEL_AST_DEFAULT_EQ(HardBreak)
TOVEL_AST_DEFAULT_EQ(CriticInsert)
TOVEL_AST_DEFAULT_EQ(CriticDelete)
TOVEL_AST_DEFAULT_EQ(CriticSubstitute)
TOVEL_AST_DEFAULT_EQ(CriticComment)
TOVEL_AST_DEFAULT_EQ(Comment)
TOVEL_AST_DEFAULT_EQ(Heading)
TOVEL_AST_DEFAULT_EQ(Paragraph)
TOVEL_AST_DEFAULT_EQ(CodeBlock)
TOVEL_AST_DEFAULT_EQ(ListItem)
TOVEL_AST_DEFAULT_EQ(List)
TOVEL_AST_DEFAULT_EQ(BlockQuote)
TOVEL_AST_DEFAULT_EQ(TableCell)
TOVEL_AST_DEFAULT_EQ(TableRow)
TOVEL_AST_DEFAULT_EQ(Table)
TOVEL_AST_DEFAULT_EQ(Admonition)
TOVEL_AST_DEFAULT_EQ(Directive)
TOVEL_AST_DEFAULT_EQ(Div)
TOVEL_AST_DEFAULT_EQ(Section)
TOVEL_AST_DEFAULT_EQ(LineBlock)
TOVEL_AST_DEFAULT_EQ(DefinitionTerm)
TOVEL_AST_DEFAULT_EQ(DefinitionDef)
TOVEL_AST_DEFAULT_EQ(DefinitionItem)
TOVEL_AST_DEFAULT_EQ(DefinitionList)
TOVEL_AST_DEFAULT_EQ(RawBlock)
TOVEL_AST_DEFAULT_EQ(Figure)
TOVEL_AST_DEFAULT_EQ(FigureGroup)
TOVEL_AST_DEFAULT_EQ(AbbreviationDef)
TOVEL_AST_DEFAULT_EQ(LinkReferenceDefinition)
TOVEL_AST_DEFAULT_EQ(CitationDefinition)
TOVEL_AST_DEFAULT_EQ(BlockExtension)
TOVEL_AST_DEFAULT_EQ(ExtensionContainer)
TOVEL_AST_DEFAULT_EQ(ThematicBreak)
TOVEL_AST_DEFAULT_EQ(Document)
#undef TOVEL_AST_DEFAULT_EQ

// ---------------------------------------------------------------------------------------------
// Document

Document::~Document() {
  std::vector<DropWork> stack;
  // An empty list is released by its own destructor without being pushed.
  if (!children.empty())
    stack.emplace_back(std::in_place_index<0>, std::move(static_cast<BlockList::Base&>(children)));
  for (auto& [label, body] : footnotes)
    if (!body.empty())
      stack.emplace_back(std::in_place_index<0>, std::move(static_cast<BlockList::Base&>(body)));
  dispose_pending(std::move(stack));
}

// ---------------------------------------------------------------------------------------------
// Node operations

const std::string* verbatim_text(const InlineNode& node) noexcept {
  if (const auto* code = std::get_if<Code>(&node)) return &code->value;
  if (const auto* math = std::get_if<Math>(&node)) return &math->content;
  if (const auto* raw = std::get_if<RawInline>(&node)) return &raw->content;
  if (const auto* literal = std::get_if<LiteralInline>(&node)) return &literal->content;
  return nullptr;
}

std::string_view smart_punctuation_glyph(const SmartPunctuation& node) noexcept {
  if (node.glyph) return *node.glyph;
  struct Fixed {
    std::string_view kind;
    std::string_view glyph;
  };
  // The quote kinds are absent on purpose: their glyph depends on the language, so the node
  // stores it, and a quote without one prints as the author typed it.
  static constexpr Fixed kFixed[] = {
      {"ellipsis", "\u2026"},
      {"em_dash", "\u2014"},
      {"en_dash", "\u2013"},
      {"left_right_arrow", "\u2194"},
      {"rightwards_arrow", "\u2192"},
      {"leftwards_arrow", "\u2190"},
      {"rightwards_double_arrow", "\u21D2"},
      {"leftwards_double_arrow", "\u21D0"},
      {"left_right_double_arrow", "\u21D4"},
      {"less_than_or_equal", "\u2264"},
      {"greater_than_or_equal", "\u2265"},
      {"not_equal", "\u2260"},
      {"plus_minus", "\u00B1"},
      {"copyright", "\u00A9"},
      {"registered", "\u00AE"},
      {"trademark", "\u2122"},
  };
  for (const Fixed& fixed : kFixed)
    if (fixed.kind == node.kind) return fixed.glyph;
  return node.value;
}

bool is_generated_content_kind(std::string_view kind) noexcept {
  return kind == "toc" || kind == "index" || kind == "glossary" || kind == "footnotes" ||
         kind == "references" || kind == "bibliography";
}

namespace {

void append_without_strong(InlineList& out, const std::vector<InlineNode>& inlines) {
  for (const InlineNode& node : inlines) {
    if (const auto* emphasis = std::get_if<Emphasis>(&node);
        emphasis && emphasis->kind == EmphasisKind::Strong) {
      append_without_strong(out, emphasis->children);
    } else if (const auto* link = std::get_if<Link>(&node)) {
      Link copy;
      copy.href = link->href;
      copy.children = inline_nodes_without_strong(link->children);
      copy.rare = link->rare;
      copy.attrs = link->attrs;
      copy.pos = link->pos;
      out.emplace_back(std::move(copy));
    } else if (const auto* extension = std::get_if<InlineExtension>(&node)) {
      InlineExtension copy;
      copy.name = extension->name;
      copy.content = inline_nodes_without_strong(extension->content);
      copy.attrs = extension->attrs;
      copy.pos = extension->pos;
      out.emplace_back(std::move(copy));
    } else if (const auto* note = std::get_if<Footnote>(&node)) {
      Footnote copy;
      copy.label = note->label;
      if (note->inline_) copy.inline_ = inline_nodes_without_strong(*note->inline_);
      copy.number = note->number;
      copy.ref_id = note->ref_id;
      copy.attrs = note->attrs;
      copy.pos = note->pos;
      out.emplace_back(std::move(copy));
    } else {
      out.push_back(node);
    }
  }
}

}  // namespace

InlineList inline_nodes_without_strong(const std::vector<InlineNode>& inlines) {
  InlineList out;
  out.reserve(inlines.size());
  append_without_strong(out, inlines);
  return out;
}

const Pos* InlineNode::pos() const noexcept {
  return std::visit([](const auto& node) -> const Pos* { return node.pos.get(); }, as_variant());
}

InlineList Ruby::flattened() const {
  size_t count = 0;
  for (const RubyPair& pair : pairs) count += pair.base.size() + pair.annotation.size() + 2;
  InlineList out;
  out.reserve(count);
  for (const RubyPair& pair : pairs) {
    for (const InlineNode& node : pair.base) out.push_back(node);
    out.emplace_back(Text{.value = "(", .pos = {}});
    for (const InlineNode& node : pair.annotation) out.push_back(node);
    out.emplace_back(Text{.value = ")", .pos = {}});
  }
  return out;
}

namespace {

// The code text with "\r\n" and then each lone "\r" turned into "\n"; one pass does both.
std::string code_value_with_line_feeds(std::string_view value) {
  if (value.find('\r') == std::string_view::npos) return std::string(value);
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\r') {
      out.push_back(value[i]);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
  }
  return out;
}

}  // namespace

std::vector<std::string> Document::markdown_code_values() const {
  // Code spans are leaves, so the pop order of a stack that pushes each node's children in
  // order is exactly the reverse of the order a depth-first walk meets them in: the walk is
  // told the order of parts that stack used (a figure's captions before its target, an
  // extension container's children before its title), and the values are reversed at the end.
  walk::TreeWalk tree(*this, walk::FootnoteBodies::Included,
                      {.figure_order = walk::FigureOrder::CaptionsThenTarget,
                       .container_title_order = walk::ContainerTitleOrder::AfterChildren});
  std::vector<std::string> values;
  while (const walk::WalkEvent* event = tree.next()) {
    if (const Code* code = event->inline_as<Code>()) {
      values.push_back(code_value_with_line_feeds(code->value));
    }
  }
  std::ranges::reverse(values);
  return values;
}

// ---------------------------------------------------------------------------------------------
// dispose_pending

void dispose_pending(std::vector<DropWork> stack) {
  if (std::vector<DropWork>* active = drop_session) {
    for (DropWork& work : stack) active->push_back(std::move(work));
    return;
  }
  SlotGuard<std::vector<DropWork>*> guard(drop_session, &stack);
  drain_drops(stack);
}

std::string_view emphasis_type_name(EmphasisKind kind) {
  switch (kind) {
    case EmphasisKind::Emphasis:
      return "emphasis";
    case EmphasisKind::Strong:
    case EmphasisKind::BoldItalic:
      return "strong";
    case EmphasisKind::Underline:
      return "underline";
    case EmphasisKind::Strike:
      return "strike";
    case EmphasisKind::Superscript:
      return "superscript";
    case EmphasisKind::Subscript:
      return "subscript";
    case EmphasisKind::Highlight:
      return "highlight";
    case EmphasisKind::SmallCaps:
      return "small_caps";
  }
  return "emphasis";
}

}  // namespace tovel::ast
