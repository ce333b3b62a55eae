// The document tree that the HTML parser builds, and the edits its readers make to it.
//
// One `Document` owns every node of one parse in a single arena: nodes are created, moved and
// detached, never freed one by one, and all of them go at once with the document. A node
// pointer is the node's identity; it stays valid (detached or not) for as long as the
// document lives, and moving the document keeps it valid.
//
// The tree is the one the HTML standard's DOM would hold:
// - Node kinds: the document, doctypes, texts, comments, elements and processing
//   instructions, plus the fragment that holds a `template` element's contents. The HTML
//   syntax has no processing instructions (`<?x?>` reads as a comment), so parsing never
//   makes one; the kind exists so that walkers over kinds are complete.
// - Children are in document order; every node but the document and fragments has a parent
//   link while it is in the tree, and none once detached.
// - An element has a local name (lower case for HTML elements; SVG and MathML names with the
//   camel case the standard restores, such as `foreignObject`), a namespace, and its
//   attributes in document order, each with its namespace, the prefix it is written with and
//   its local name. An attribute name occurs at most once per element.
// - A `template` element in the HTML namespace keeps its contents in a fragment apart from
//   its children (its children stay empty when parsed); walks that should see the contents
//   ask for `template_contents()`.
// - Adjacent texts are merged as the parser inserts them; edits through this interface may
//   leave adjacent texts side by side.
//
// Walks over a tree of unknown depth must use an explicit stack: nothing here recurses, and
// the parser's depth limit (see parser.h) bounds only how deep it inserts, not every shape a
// tree can take after its readers moved nodes around.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "html5/names.h"

namespace tovel::html5 {

enum class NodeKind : std::uint8_t {
  document,
  fragment,  // the contents of a `template` element
  doctype,
  text,
  comment,
  element,
  processing_instruction,
};

enum class Namespace : std::uint8_t { html, svg, mathml };

struct Attribute {
  AttributeNamespace ns = AttributeNamespace::none;
  std::string_view local_name;
  std::string_view value;

  // "xlink", "xml" or "xmlns" for namespaced attributes ("xmlns" itself has none); else "".
  std::string_view prefix() const;
};

class Arena;
class Element;
class Document;
class TreeBuilder;

class Node {
 public:
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  NodeKind kind() const { return kind_; }
  Node* parent() const { return parent_; }
  Node* first_child() const { return first_child_; }
  Node* last_child() const { return first_child_ != nullptr ? first_child_->previous_ : nullptr; }
  Node* next_sibling() const { return next_; }
  Node* previous_sibling() const {
    return parent_ == nullptr || parent_->first_child_ == this ? nullptr : previous_;
  }

  bool is_element() const { return kind_ == NodeKind::element; }
  // True for an element of the HTML namespace with this tag.
  bool is_html(Tag tag) const {
    return kind_ == NodeKind::element && ns_ == Namespace::html && tag_ == tag;
  }
  Element* as_element() { return is_element() ? reinterpret_cast<Element*>(this) : nullptr; }
  const Element* as_element() const {
    return is_element() ? reinterpret_cast<const Element*>(this) : nullptr;
  }

  // The text of a text or comment node; the empty text for other kinds.
  std::string_view data() const;

  // The doctype's name and identifiers (empty when absent); the empty text for other kinds.
  std::string_view doctype_name() const;
  std::string_view public_id() const;
  std::string_view system_id() const;

  // The children in order. Detaching the child an iterator stands on ends that iteration.
  class ChildRange {
   public:
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = Node*;
      using difference_type = std::ptrdiff_t;
      using pointer = Node* const*;
      using reference = Node*;
      iterator() = default;
      explicit iterator(Node* node) : node_(node) {}
      Node* operator*() const { return node_; }
      iterator& operator++() {
        node_ = node_->next_;
        return *this;
      }
      iterator operator++(int) {
        iterator was = *this;
        node_ = node_->next_;
        return was;
      }
      bool operator==(const iterator&) const = default;

     private:
      Node* node_ = nullptr;
    };
    explicit ChildRange(Node* first) : first_(first) {}
    iterator begin() const { return iterator(first_); }
    iterator end() const { return iterator(); }
    bool empty() const { return first_ == nullptr; }

   private:
    Node* first_;
  };
  ChildRange children() const { return ChildRange(first_child_); }

 protected:
  Node(NodeKind kind) : kind_(kind) {}

 private:
  friend class Document;
  friend class TreeBuilder;
  friend class Element;

  NodeKind kind_;
  Namespace ns_ = Namespace::html;  // elements only
  Tag tag_ = Tag::other;            // elements only
  // Parser bookkeeping, meaningless once the parse returned.
  bool on_stack_ = false;
  bool in_formatting_list_ = false;
  bool html_integration_point_ = false;
  Node* parent_ = nullptr;
  Node* first_child_ = nullptr;
  // The previous sibling; the first child's points at the last child, so that the last child
  // costs no link of its own. Null while detached.
  Node* previous_ = nullptr;
  Node* next_ = nullptr;
};

class Element : public Node {
 public:
  std::string_view local_name() const { return {name_, name_size_}; }
  Namespace ns() const { return ns_; }
  // The tag of the local name lower-cased (`Tag::other` for names the parser does not know).
  Tag tag() const { return tag_; }
  std::span<const Attribute> attributes() const { return {attributes_, attribute_count_}; }
  // The value of the first attribute with this local name, in any namespace.
  std::optional<std::string_view> attribute(std::string_view local_name) const;
  // The fragment holding a `template` element's contents; null for every other element.
  Node* template_contents() const;

 protected:
  Element() : Node(NodeKind::element) {}

 private:
  friend class Document;
  friend class TreeBuilder;
  friend class Arena;

  const char* name_ = "";
  std::uint32_t name_size_ = 0;
  std::uint32_t attribute_count_ = 0;
  const Attribute* attributes_ = nullptr;
};

class Document {
 public:
  // A document node with no children.
  Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // The document node: the parent of the doctype, the `html` element and top-level comments.
  Node* root() const;

  // A new, detached element of the HTML namespace with no attributes; the name is copied.
  Element* create_element(std::string_view local_name);
  // A new, detached text node holding a copy of the text.
  Node* create_text(std::string_view text);

  // Appends `child` as the last child of `parent` (detaching it from where it was first).
  // `parent` must be the document, a fragment or an element, and must not lie inside
  // `child`; anything else is a defect.
  void append_child(Node* parent, Node* child);
  // Inserts `child` before `reference`, a child of `parent` (at the end when null).
  void insert_before(Node* parent, Node* child, Node* reference);
  // Takes the node out of its parent's children; it keeps its own subtree. A node without a
  // parent is left as it is.
  static void detach(Node* node);
  // Makes `children` (in that order) the whole child list of `parent`: the old children not
  // listed are detached, the listed ones detached from wherever they were. Listing a node
  // twice is a defect.
  void replace_children(Node* parent, std::span<Node* const> children);

 private:
  friend class TreeBuilder;
  struct Impl;
  // Links a detached `child` into `parent` before `reference` (at the end when null).
  static void link_before(Node* parent, Node* child, Node* reference);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovel::html5
