/*
 * Implements the node accessors, the arena's slow path and the edits of the document tree. Nodes
 * and the strings copied for them live in the arena, so an edit only rewires pointers and never
 * frees anything. Public insertions check their arguments, detach the child from its old place and
 * then link it in. Linking and detaching together keep one shared rule: the first child's
 * `previous_` points at the last child, while the last child's `next_` is null.
 */
#include "html5/dom.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "base/panic.h"
#include "html5/dom_impl.h"

namespace tovel::html5 {

std::string_view Attribute::prefix() const {
  switch (ns) {
    case AttributeNamespace::none:
      return {};
    case AttributeNamespace::xlink:
      return "xlink";
    case AttributeNamespace::xml:
      return "xml";
    case AttributeNamespace::xmlns:
      // The declaration `xmlns` stands alone, while `xmlns:xlink` has the local name "xlink" and
      // does take the prefix.
      return local_name == "xmlns" ? std::string_view() : std::string_view("xmlns");
  }
  return {};
}

std::string_view Node::data() const {
  // The kind must be tested before the cast, because other kinds are not `CharacterData`. The view
  // returned points at the stored bytes.
  if (kind_ != NodeKind::text && kind_ != NodeKind::comment) return {};
  const auto* self = static_cast<const CharacterData*>(this);
  return {self->data, self->size};
}

std::string_view Node::doctype_name() const {
  return kind_ == NodeKind::doctype ? static_cast<const DoctypeNode*>(this)->name
                                    : std::string_view();
}

std::string_view Node::public_id() const {
  return kind_ == NodeKind::doctype ? static_cast<const DoctypeNode*>(this)->public_id
                                    : std::string_view();
}

std::string_view Node::system_id() const {
  return kind_ == NodeKind::doctype ? static_cast<const DoctypeNode*>(this)->system_id
                                    : std::string_view();
}

Node* Element::template_contents() const {
  // The cast relies on elements with this HTML tag being allocated as `TemplateElement`, as
  // `create_element` does. An SVG element of the same name fails the test.
  if (!is_html(Tag::template_)) return nullptr;
  return static_cast<const TemplateElement*>(this)->contents;
}

std::optional<std::string_view> Element::attribute(std::string_view local_name) const {
  // An empty value is returned as an empty view, distinct from nullopt for an absent attribute.
  for (const Attribute& a : attributes())
    if (a.local_name == local_name) return a.value;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Arena

void* Arena::allocate_slow(std::size_t size, std::size_t align) {
  // A large request gets a block of its own, so that the block being filled stays in use.
  if (size + align > block_size_ / 4) {
    // The extra `align` bytes leave room to move the start forward. With an address 3 past a
    // multiple of 8 and an alignment of 8, the shift is 5; the outer remainder turns a shift of 8
    // into 0.
    auto block = std::make_unique<std::byte[]>(size + align);
    std::byte* p = block.get();
    blocks_.push_back(std::move(block));
    const auto addr = reinterpret_cast<std::uintptr_t>(p);
    return p + ((align - addr % align) % align);
  }
  // What is left of the previous block is given up for new requests, but `blocks_` still owns it,
  // so earlier pointers stay valid.
  auto block = std::make_unique<std::byte[]>(block_size_);
  next_ = block.get();
  end_ = next_ + block_size_;
  blocks_.push_back(std::move(block));
  if (block_size_ < kMaxBlock) block_size_ *= 2;
  // This cannot come back here without end: the request plus its alignment is at most a quarter of
  // the fresh block.
  return allocate(size, align);
}

// ---------------------------------------------------------------------------------------
// Document

Document::Document() : impl_(std::make_unique<Impl>()) {
  impl_->root = impl_->arena.make<BareNode>(NodeKind::document);
}

// These are defaulted here because destroying the `unique_ptr` needs the complete `Impl`. A
// moved-from document has no `Impl`, so it must not be used until it is assigned again.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Node* Document::root() const { return impl_->root; }

Element* Document::create_element(std::string_view local_name) {
  // The length is stored in 32 bits, so it is checked before the narrowing cast below.
  if (local_name.size() > kMaxTextSize) panic("an element name longer than 4 GiB");
  const Tag tag = tag_of(local_name);
  Element* e;
  // The type must be settled before allocation, since a template needs the larger node and a
  // fragment of its own.
  if (tag == Tag::template_) {
    auto* t = impl_->arena.make<TemplateElement>();
    t->contents = impl_->arena.make<BareNode>(NodeKind::fragment);
    e = t;
  } else {
    e = impl_->arena.make<Element>();
  }
  const std::string_view name = impl_->arena.copy(local_name);
  e->name_ = name.data();
  e->name_size_ = static_cast<std::uint32_t>(name.size());
  e->tag_ = tag;
  e->ns_ = Namespace::html;
  return e;
}

Node* Document::create_text(std::string_view text) {
  if (text.size() > kMaxTextSize) panic("a DOM text of more than 4294967295 bytes");
  auto* t = impl_->arena.make<CharacterData>(NodeKind::text);
  const std::string_view copy = impl_->arena.copy(text);
  t->data = copy.data();
  t->size = static_cast<std::uint32_t>(copy.size());
  return t;
}

namespace {

bool can_hold_children(const Node* n) {
  return n->kind() == NodeKind::document || n->kind() == NodeKind::fragment ||
         n->kind() == NodeKind::element;
}

}  // namespace

// Expects a detached child and a reference that is null or a child of `parent`; the callers check
// this.
void Document::link_before(Node* parent, Node* child, Node* reference) {
  child->parent_ = parent;
  Node* first = parent->first_child_;
  if (first == nullptr) {
    parent->first_child_ = child;
    // An only child is both first and last, so its `previous_` points at itself.
    child->previous_ = child;
    child->next_ = nullptr;
    return;
  }
  if (reference == nullptr) {
    // The last child is reached through the first, so appending takes constant time.
    Node* last = first->previous_;
    last->next_ = child;
    child->previous_ = last;
    child->next_ = nullptr;
    first->previous_ = child;
    return;
  }
  child->next_ = reference;
  child->previous_ = reference->previous_;  // the last child when `reference` is the first
  // With children A and B, putting X before A gives X the link to B and makes X first. The old
  // last child's `next_` must stay null, so it is not touched in that case.
  if (reference == first) parent->first_child_ = child;
  else child->previous_->next_ = child;
  reference->previous_ = child;
}

void Document::detach(Node* node) {
  Node* parent = node->parent_;
  if (parent == nullptr) return;
  Node* first = parent->first_child_;
  if (node == first) {
    parent->first_child_ = node->next_;
    // The new first child takes over the link to the last. Removing A from A, B leaves B pointing
    // at itself.
    if (node->next_ != nullptr) node->next_->previous_ = first->previous_;
  } else {
    node->previous_->next_ = node->next_;
    if (node->next_ != nullptr) node->next_->previous_ = node->previous_;
    else first->previous_ = node->previous_;  // it was the last child
  }
  node->parent_ = node->previous_ = node->next_ = nullptr;
}

void Document::insert_before(Node* parent, Node* child, Node* reference) {
  if (!can_hold_children(parent)) panic("only a document, fragment or element holds children");
  if (child->kind() == NodeKind::document || child->kind() == NodeKind::fragment)
    panic("a document or fragment node cannot be inserted into a tree");
  if (reference != nullptr && reference->parent_ != parent)
    panic("the reference node is not a child of the parent");
  // The climb starts at `parent` itself, so inserting a node into itself is caught as well as
  // inserting it under a descendant.
  for (const Node* up = parent; up != nullptr; up = up->parent_)
    if (up == child) panic("a node cannot be inserted inside itself");
  // The node is already in place. Going on would detach the reference and then link against its
  // cleared pointers.
  if (child == reference) return;
  detach(child);
  link_before(parent, child, reference);
}

void Document::append_child(Node* parent, Node* child) { insert_before(parent, child, nullptr); }

void Document::replace_children(Node* parent, std::span<Node* const> children) {
  if (!can_hold_children(parent)) panic("only a document, fragment or element holds children");
  // The whole list is checked for kind and ancestry before the old children are detached.
  for (Node* child : children) {
    if (child->kind() == NodeKind::document || child->kind() == NodeKind::fragment)
      panic("a document or fragment node cannot be inserted into a tree");
    for (const Node* up = parent; up != nullptr; up = up->parent_)
      if (up == child) panic("a node cannot be inserted inside itself");
  }
  while (parent->first_child_ != nullptr) detach(parent->first_child_);
  // The parent is empty when this loop starts, so an old child that is listed again has no parent
  // by now. Replacing A, B with B, C leaves A detached and links B, then C.
  for (Node* child : children) {
    // A node listed twice is already a child by its second turn.
    if (child->parent_ == parent) panic("a node is listed twice among the new children");
    detach(child);
    link_before(parent, child, nullptr);
  }
}

}  // namespace tovel::html5
