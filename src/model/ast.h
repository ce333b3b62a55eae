// The document model: the tree that every other subsystem reads and writes.
//
// `Document` is the root; `BlockNode` is the tagged union of the 23 block kinds and
// `InlineNode` that of the 31 inline kinds, each a `std::variant` of one struct per kind,
// named after the kind, in the declaration order of the model (so `index()` is the kind's
// number). Records that block kinds hold (`ListItem`, `TableRow`, `TableCell`, ...) are plain
// structs. Everything lives in namespace `tovel::ast`.
//
// Invariants and conventions:
// - Every node owns its children by value; a tree has no sharing and no parent links. The only
//   shared objects are immutable texts: the `SourceFile` names inside positions and the
//   expansions of abbreviations (`SharedText`).
// - Child lists are `BlockList` and `InlineList`: `std::vector`s of nodes whose copy,
//   equality and destruction never recurse into the tree. Destroying, copying or comparing a
//   node, a list or a `Document` of any depth uses constant native stack: the list types keep
//   per-thread work stacks and defer nested lists to them. `Box<BlockNode>` (the one child
//   that is not held in a list: a `BlockExtension`'s fallback) takes part the same way.
// - Optional fields: optional scalars (sizes, bools, characters, enums) are `std::optional`;
//   optional strings, lists and records are `HeapOptional<T>`, an optional held behind one
//   pointer, so that absent values cost 8 bytes. In particular every `pos` is an `OptPos` and
//   every `attrs` an `OptAttrs`: a text node without attributes holds a string and a pointer.
// - The rarely set fields of the largest inline kinds (`Link`, `Image`, `Math`, `RawInline`)
//   sit in a `RareFields<...Rare>` record named `rare`, so that an inline node costs 88 bytes
//   rather than 112; absent and all-default compare equal.
// - Owned single children are `Box<T>` (never empty except after being moved from).
// - Equality is structural and compares every field, positions included; `SourceFile`s
//   compare by text.
// - Field names follow the model, except two that are C++ keywords: `Footnote::inline_` and
//   `CriticSubstitute::new_`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "model/source_positions.h"

namespace tovel::ast {

struct BlockNode;
struct InlineNode;

// ---------------------------------------------------------------------------------------------
// Ownership helpers.

namespace detail {
// A value that builds a `T` and is none of the wrapper's own forms (the wrapper, a `T`, an
// absent value or a `std::optional<T>`), which have constructors of their own.
template <class U, class Wrapper, class T>
concept ValueFor =
    !std::is_same_v<std::remove_cvref_t<U>, Wrapper> &&
    !std::is_same_v<std::remove_cvref_t<U>, T> &&
    !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
    !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> && std::is_constructible_v<T, U&&>;
// A value a present `T` can be compared with.
template <class U, class Wrapper, class T>
concept ComparableFor =
    !std::is_same_v<std::remove_cvref_t<U>, Wrapper> &&
    !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> && requires(const T& t, const U& u) {
  { t == u } -> std::convertible_to<bool>;
};
}  // namespace detail

// An optional value held behind one pointer. Behaves like `std::optional<T>` (presence test,
// `*`, `->`, `value`, `value_or`, `reset`, `emplace`, assignment from a value or
// `std::nullopt`, comparison), copies deeply and converts to and from `std::optional<T>`.
template <class T>
class HeapOptional {
 public:
  using value_type = T;

  HeapOptional() noexcept = default;
  HeapOptional(std::nullopt_t) noexcept {}
  HeapOptional(const T& value) : ptr_(std::make_unique<T>(value)) {}
  HeapOptional(T&& value) : ptr_(std::make_unique<T>(std::move(value))) {}
  template <detail::ValueFor<HeapOptional, T> U>
  HeapOptional(U&& value) : ptr_(std::make_unique<T>(std::forward<U>(value))) {}
  HeapOptional(const std::optional<T>& value)
      : ptr_(value ? std::make_unique<T>(*value) : nullptr) {}
  HeapOptional(std::optional<T>&& value)
      : ptr_(value ? std::make_unique<T>(std::move(*value)) : nullptr) {}

  HeapOptional(const HeapOptional& other)
      : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  HeapOptional(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(const HeapOptional& other) {
    // Copy first, then replace: `other` may live inside the value being replaced.
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  HeapOptional& operator=(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(std::nullopt_t) noexcept {
    ptr_.reset();
    return *this;
  }
  HeapOptional& operator=(const T& value) {
    ptr_ = std::make_unique<T>(value);
    return *this;
  }
  HeapOptional& operator=(T&& value) {
    // A new box first: `value` may live inside the value being replaced.
    ptr_ = std::make_unique<T>(std::move(value));
    return *this;
  }
  template <detail::ValueFor<HeapOptional, T> U>
  HeapOptional& operator=(U&& value) {
    ptr_ = std::make_unique<T>(std::forward<U>(value));
    return *this;
  }
  HeapOptional& operator=(const std::optional<T>& value) {
    ptr_ = value ? std::make_unique<T>(*value) : nullptr;
    return *this;
  }
  HeapOptional& operator=(std::optional<T>&& value) {
    ptr_ = value ? std::make_unique<T>(std::move(*value)) : nullptr;
    return *this;
  }

  bool has_value() const noexcept { return ptr_ != nullptr; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  T& operator*() & noexcept { return *ptr_; }
  const T& operator*() const& noexcept { return *ptr_; }
  T&& operator*() && noexcept { return std::move(*ptr_); }
  T* operator->() noexcept { return ptr_.get(); }
  const T* operator->() const noexcept { return ptr_.get(); }
  // The value's address, or null when absent.
  T* get() noexcept { return ptr_.get(); }
  const T* get() const noexcept { return ptr_.get(); }

  T& value() & {
    if (!ptr_) throw std::bad_optional_access();
    return *ptr_;
  }
  const T& value() const& {
    if (!ptr_) throw std::bad_optional_access();
    return *ptr_;
  }
  template <class U>
  T value_or(U&& fallback) const& {
    return ptr_ ? *ptr_ : static_cast<T>(std::forward<U>(fallback));
  }

  void reset() noexcept { ptr_.reset(); }
  template <class... Args>
  T& emplace(Args&&... args) {
    ptr_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *ptr_;
  }
  // Takes the value out, leaving this empty.
  std::optional<T> take() {
    if (!ptr_) return std::nullopt;
    std::optional<T> out(std::move(*ptr_));
    ptr_.reset();
    return out;
  }

  std::optional<T> to_optional() const { return ptr_ ? std::optional<T>(*ptr_) : std::nullopt; }
  operator std::optional<T>() const { return to_optional(); }

  friend bool operator==(const HeapOptional& a, const HeapOptional& b) {
    if (!a.ptr_ || !b.ptr_) return !a.ptr_ && !b.ptr_;
    return a.ptr_ == b.ptr_ || *a.ptr_ == *b.ptr_;
  }
  friend bool operator==(const HeapOptional& a, std::nullopt_t) noexcept { return !a.ptr_; }
  template <detail::ComparableFor<HeapOptional, T> U>
  friend bool operator==(const HeapOptional& a, const U& value) {
    return a.ptr_ && *a.ptr_ == value;
  }

 private:
  std::unique_ptr<T> ptr_;
};

// The rarely set fields of a node kind, held behind one pointer so that the kind is no larger
// than the common ones (every inline node is as large as its largest kind). Absent means every
// field still has its default value, and equality treats it so: reading goes through `->`,
// which shows a shared default record when nothing is held; writing goes through `mut()`,
// which makes the record on first use.
template <class T>
class RareFields {
 public:
  RareFields() noexcept = default;
  RareFields(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  RareFields(const RareFields& other)
      : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  RareFields(RareFields&&) noexcept = default;
  RareFields& operator=(const RareFields& other) {
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  RareFields& operator=(RareFields&&) noexcept = default;

  const T& operator*() const noexcept { return ptr_ ? *ptr_ : defaults(); }
  const T* operator->() const noexcept { return ptr_ ? ptr_.get() : &defaults(); }
  T& mut() {
    if (!ptr_) ptr_ = std::make_unique<T>();
    return *ptr_;
  }
  // The held record for changing in place, or null when every field is still at its default.
  T* get() noexcept { return ptr_.get(); }

  friend bool operator==(const RareFields& a, const RareFields& b) { return *a == *b; }

 private:
  static const T& defaults() noexcept {
    static const T value{};
    return value;
  }
  std::unique_ptr<T> ptr_;
};

// An owned single value held behind one pointer ("owned X" in the model). A default box holds
// a default-constructed value; a moved-from box is empty and may only be assigned or
// destroyed. Copies are deep; equality compares the values.
template <class T>
class Box {
 public:
  Box() : ptr_(std::make_unique<T>()) {}
  Box(const T& value) : ptr_(std::make_unique<T>(value)) {}
  Box(T&& value) : ptr_(std::make_unique<T>(std::move(value))) {}
  template <detail::ValueFor<Box, T> U>
  Box(U&& value) : ptr_(std::make_unique<T>(std::forward<U>(value))) {}
  Box(const Box& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  Box& operator=(const T& value) {
    ptr_ = std::make_unique<T>(value);
    return *this;
  }
  Box& operator=(T&& value) {
    ptr_ = std::make_unique<T>(std::move(value));
    return *this;
  }

  T& operator*() noexcept { return *ptr_; }
  const T& operator*() const noexcept { return *ptr_; }
  T* operator->() noexcept { return ptr_.get(); }
  const T* operator->() const noexcept { return ptr_.get(); }
  T* get() noexcept { return ptr_.get(); }
  const T* get() const noexcept { return ptr_.get(); }

  friend bool operator==(const Box& a, const Box& b) {
    if (!a.ptr_ || !b.ptr_) return !a.ptr_ && !b.ptr_;
    return a.ptr_ == b.ptr_ || *a.ptr_ == *b.ptr_;
  }

 private:
  std::unique_ptr<T> ptr_;
};

// Immutable text that several nodes hold at once. An abbreviation's expansion is held this way:
// the parse makes one per definition and every use of the abbreviation shares it, so the tree
// grows with the source rather than with the uses times the expansion's length. Copies share
// the text and nothing can change it once made. A default value holds the empty text.
// Equality compares the texts (at once when both share one); `identity` tells apart the texts
// that were made separately, for callers that would otherwise compare long texts at every use.
class SharedText {
 public:
  SharedText() noexcept = default;
  SharedText(std::string text)
      : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
  SharedText(std::string_view text) : SharedText(std::string(text)) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}

  const std::string& str() const noexcept { return text_ ? *text_ : no_text(); }
  std::string_view view() const noexcept { return str(); }
  std::size_t size() const noexcept { return str().size(); }
  bool empty() const noexcept { return str().empty(); }
  // The same for every copy of one text and different for texts made apart; null for the
  // empty text.
  const void* identity() const noexcept { return text_.get(); }

  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.text_ == b.text_ || a.str() == b.str();
  }
  friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  static const std::string& no_text() noexcept {
    static const std::string value;
    return value;
  }
  std::shared_ptr<const std::string> text_;
};

// ---------------------------------------------------------------------------------------------
// Child lists.

// A list of blocks. A `std::vector<BlockNode>` (and convertible to and from one) whose copy,
// equality and destruction work through per-thread stacks instead of recursion.
class BlockList : public std::vector<BlockNode> {
 public:
  using Base = std::vector<BlockNode>;
  using Base::Base;

  BlockList() noexcept = default;
  BlockList(const Base& other);
  BlockList(Base&& other) noexcept;
  BlockList(const BlockList& other);
  BlockList(BlockList&& other) noexcept;
  BlockList& operator=(const BlockList& other);
  BlockList& operator=(BlockList&& other) noexcept;
  BlockList& operator=(const Base& other);
  BlockList& operator=(Base&& other) noexcept;
  ~BlockList();

  friend bool operator==(const BlockList& a, const BlockList& b);
};

// A list of inline nodes, with the same guarantees as `BlockList`.
class InlineList : public std::vector<InlineNode> {
 public:
  using Base = std::vector<InlineNode>;
  using Base::Base;

  InlineList() noexcept = default;
  InlineList(const Base& other);
  InlineList(Base&& other) noexcept;
  InlineList(const InlineList& other);
  InlineList(InlineList&& other) noexcept;
  InlineList& operator=(const InlineList& other);
  InlineList& operator=(InlineList&& other) noexcept;
  InlineList& operator=(const Base& other);
  InlineList& operator=(Base&& other) noexcept;
  ~InlineList();

  friend bool operator==(const InlineList& a, const InlineList& b);
};

// The owned fallback block of a `BlockExtension`. Its copy, equality and destruction defer
// the block to the same per-thread stacks as the lists, so a chain of extensions whose
// fallbacks are extensions is handled without recursion too.
template <>
class Box<BlockNode> {
 public:
  Box();  // holds a `ThematicBreak` with no marker, attributes or position
  Box(const BlockNode& value);
  Box(BlockNode&& value);
  // From any block kind record, e.g. `Box<BlockNode>(Paragraph{...})`.
  template <detail::ValueFor<Box, BlockNode> U>
  Box(U&& value) : Box(BlockNode(std::forward<U>(value))) {}
  Box(const Box& other);
  Box(Box&& other) noexcept;
  Box& operator=(const Box& other);
  Box& operator=(Box&& other) noexcept;
  Box& operator=(const BlockNode& value);
  Box& operator=(BlockNode&& value);
  ~Box();

  BlockNode& operator*() noexcept { return *ptr_; }
  const BlockNode& operator*() const noexcept { return *ptr_; }
  BlockNode* operator->() noexcept { return ptr_; }
  const BlockNode* operator->() const noexcept { return ptr_; }
  BlockNode* get() noexcept { return ptr_; }
  const BlockNode* get() const noexcept { return ptr_; }

  friend bool operator==(const Box& a, const Box& b);

 private:
  friend struct BoxAccess;
  BlockNode* ptr_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Attributes and front matter.

// One entry of `Attrs::order`: the id, the classes, or one key was written here.
struct AttrSlotId {
  friend bool operator==(const AttrSlotId&, const AttrSlotId&) = default;
};
struct AttrSlotClass {
  friend bool operator==(const AttrSlotClass&, const AttrSlotClass&) = default;
};
struct AttrSlotKey {
  std::string name;
  friend bool operator==(const AttrSlotKey&, const AttrSlotKey&) = default;
};

// Tagged union of the three slot kinds, in the order `Id`, `Class`, `Key`. Compared and hashed
// by kind and, for `Key`, by name.
struct AttrSlot : std::variant<AttrSlotId, AttrSlotClass, AttrSlotKey> {
  using Id = AttrSlotId;
  using Class = AttrSlotClass;
  using Key = AttrSlotKey;
  using variant::variant;

  static AttrSlot id() { return AttrSlot(AttrSlotId{}); }
  static AttrSlot class_() { return AttrSlot(AttrSlotClass{}); }
  static AttrSlot key(std::string name) { return AttrSlot(AttrSlotKey{std::move(name)}); }

  bool is_id() const noexcept { return index() == 0; }
  bool is_class() const noexcept { return index() == 1; }
  bool is_key() const noexcept { return index() == 2; }
  // The key's name for a `Key` slot, else null.
  const std::string* key_name() const noexcept {
    auto* key = std::get_if<AttrSlotKey>(this);
    return key ? &key->name : nullptr;
  }

  friend bool operator==(const AttrSlot& a, const AttrSlot& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

// The attribute set written in braces after or before a construct.
struct Attrs {
  HeapOptional<std::string> id;                   // "#id"
  std::vector<std::string> classes;               // ".class", in the order written
  std::map<std::string, std::string> key_values;  // key=value pairs, in key order
  std::vector<AttrSlot> order;                    // where the author wrote each; may be empty

  // No id, no class, no key and no slot.
  bool empty() const noexcept {
    return !id && classes.empty() && key_values.empty() && order.empty();
  }
  friend bool operator==(const Attrs&, const Attrs&) = default;
};

using OptPos = HeapOptional<Pos>;
using OptAttrs = HeapOptional<Attrs>;

struct Frontmatter {
  std::string format;   // the format word after the opening "---"
  std::string content;  // the raw text between the opening and closing lines
  OptPos pos;           // the span of the whole block
  friend bool operator==(const Frontmatter&, const Frontmatter&) = default;
};

// ---------------------------------------------------------------------------------------------
// Inline records (kinds 0 to 30 of `InlineNode`).

// One wrap of a verbatim inline (`Code`, `Math`, `RawInline`) inside a multi-line table cell.
struct VerbatimCellWrap {
  uint64_t offset = 0;  // code point index inside the inline's content
  uint64_t line = 0;
  std::optional<uint64_t> row;
  std::optional<uint64_t> col;
  friend bool operator==(const VerbatimCellWrap&, const VerbatimCellWrap&) = default;
};
using CellWraps = HeapOptional<std::vector<VerbatimCellWrap>>;

// 0: a run of plain text (the `Text` record).
struct Text {
  std::string value;
  OptPos pos;
  bool operator==(const Text&) const;
};
// 1: characters the author escaped (the `Text` record).
struct EscapedText {
  std::string value;
  OptPos pos;
  bool operator==(const EscapedText&) const;
};
// 2: a typographic replacement.
struct SmartPunctuation {
  std::string kind;                 // "ellipsis", "left_double_quote", ...
  std::string value;                // the source spelling
  HeapOptional<std::string> glyph;  // present for the four quote kinds
  OptPos pos;
  bool operator==(const SmartPunctuation&) const;
};

enum class EmphasisKind : uint8_t {
  Emphasis,
  Strong,
  Underline,
  Strike,
  Superscript,
  Subscript,
  Highlight,
  BoldItalic,
  SmallCaps,
};

// The type name an emphasis kind has in AST JSON, profiles and reports: bold italic is a
// "strong" (holding an emphasis in AST JSON).
std::string_view emphasis_type_name(EmphasisKind kind);

// 3: the emphasis family, told apart by `kind`.
struct Emphasis {
  EmphasisKind kind = EmphasisKind::Emphasis;
  InlineList children;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const Emphasis&) const;
};
// 4: a code span.
struct Code {
  std::string value;
  CellWraps cell_wraps;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const Code&) const;
};
// 5: a link.
struct LinkRare {
  HeapOptional<std::string> title;
  HeapOptional<std::string> ref;      // the reference label as written
  HeapOptional<std::string> raw_ref;  // the source spelling of the reference brackets
  bool heading_reference = false;
  bool resolved_as_heading = false;
  friend bool operator==(const LinkRare&, const LinkRare&) = default;
};
struct Link {
  std::string href;
  InlineList children;
  RareFields<LinkRare> rare;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const Link&) const;
};
// 6 (also block kind 21 and a figure target): an image.
// Images are few next to the other inlines, so even the alternative text lives behind the
// pointer.
struct ImageRare {
  std::string alt;
  HeapOptional<std::string> title;
  HeapOptional<std::string> ref;
  HeapOptional<std::string> raw_ref;
  friend bool operator==(const ImageRare&, const ImageRare&) = default;
};
struct Image {
  std::string src;
  RareFields<ImageRare> rare;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const Image&) const;
};
// 7: a span of inlines with attributes.
struct Span {
  InlineList children;
  bool generated = false;  // made by an extension rather than the author
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const Span&) const;
};
struct RubyPair {
  InlineList base;
  InlineList annotation;
  bool operator==(const RubyPair&) const;
};
// 8: ruby annotation.
struct Ruby {
  std::vector<RubyPair> pairs;
  OptAttrs attrs;
  OptPos pos;

  // The ruby as plain inlines: per pair, copies of the base, a `Text` "(", copies of the
  // annotation and a `Text` ")" (the parentheses have no position; an empty annotation still
  // gets them). The ruby's own attributes and position are dropped; texts are not merged.
  InlineList flattened() const;

  bool operator==(const Ruby&) const;
};
// 9: math.
struct MathRare {
  HeapOptional<std::string> label;
  std::optional<uint64_t> number;
  CellWraps cell_wraps;
  friend bool operator==(const MathRare&, const MathRare&) = default;
};
struct Math {
  std::string content;
  bool display = false;
  RareFields<MathRare> rare;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const Math&) const;
};
// 10: raw output in a named format (no attrs).
struct RawInlineRare {
  CellWraps cell_wraps;
  bool generated = false;
  friend bool operator==(const RawInlineRare&, const RawInlineRare&) = default;
};
struct RawInline {
  std::string format;
  std::string content;
  RareFields<RawInlineRare> rare;
  OptPos pos;
  bool operator==(const RawInline&) const;
};
// 11: a literal run.
struct LiteralInline {
  std::string content;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const LiteralInline&) const;
};
// 12: a symbol looked up in the options' symbol map.
struct Symbol {
  std::string name;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const Symbol&) const;
};
// 13: an automatic link.
struct AutoLink {
  std::string href;
  std::string text;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const AutoLink&) const;
};
// 14: a heading reference (JSON "heading_ref"; no attrs).
struct CrossRef {
  std::string target;
  HeapOptional<std::string> href;
  OptPos pos;
  bool operator==(const CrossRef&) const;
};
// 15: the number of a caption (no attrs).
struct CaptionNumber {
  std::optional<uint64_t> n;
  OptPos pos;
  bool operator==(const CaptionNumber&) const;
};
// 16: a mention.
struct Mention {
  std::string user;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const Mention&) const;
};
// 17: a tag.
struct Tag {
  std::string name;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const Tag&) const;
};
// One item of a `CitationGroup`.
struct Citation {
  std::string key;
  HeapOptional<InlineList> prefix;
  HeapOptional<InlineList> locator;
  HeapOptional<std::string> locator_label;
  HeapOptional<std::string> locator_value;
  HeapOptional<InlineList> suffix;
  bool suppress_author = false;
  bool integral = false;
  std::optional<uint64_t> number;
  std::optional<uint64_t> use_index;
  HeapOptional<std::string> rendered;  // filled by the citations extension only
  OptPos pos;
  bool operator==(const Citation&) const;
};
// 18: a group of citations (no attrs).
struct CitationGroup {
  std::vector<Citation> items;
  std::string raw;
  std::optional<bool> parenthetical;
  OptPos pos;
  bool operator==(const CitationGroup&) const;
};
// 19: an inline owned by a named extension.
struct InlineExtension {
  std::string name;
  InlineList content;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const InlineExtension&) const;
};
// 20: an applied abbreviation (no attrs). The expansion is shared with every other use of the
// same definition.
struct Abbreviation {
  std::string abbr;
  SharedText expansion;
  OptPos pos;
  bool operator==(const Abbreviation&) const;
};
// 21: a footnote reference (`inline_` absent) or an inline note (`inline_` present). The model
// calls the note's content `inline`, a C++ keyword.
struct Footnote {
  HeapOptional<std::string> label;
  HeapOptional<InlineList> inline_;
  std::optional<uint64_t> number;
  HeapOptional<std::string> ref_id;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const Footnote&) const;
};
// 22: a non-breaking space.
struct NonBreakingSpace {
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const NonBreakingSpace&) const;
};
// 23 and 25: line breaks (the `Break` record: only a position).
struct SoftBreak {
  OptPos pos;
  bool operator==(const SoftBreak&) const;
};
// 24: a line wrap inside a multi-line table cell (no attrs).
struct CellWrap {
  uint64_t line = 0;
  std::optional<uint64_t> row;
  std::optional<uint64_t> col;
  OptPos pos;
  bool operator==(const CellWrap&) const;
};
struct HardBreak {
  OptPos pos;
  bool operator==(const HardBreak&) const;
};
// 26 and 27: critic-markup insertion and deletion.
struct CriticInsert {
  InlineList children;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const CriticInsert&) const;
};
struct CriticDelete {
  InlineList children;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const CriticDelete&) const;
};
// 28: a critic substitution from `old` to `new` (no attrs). The model's `new` is a C++
// keyword.
struct CriticSubstitute {
  InlineList old;
  InlineList new_;
  OptPos pos;
  bool operator==(const CriticSubstitute&) const;
};
// 29: a critic comment (the `Text` record; JSON key "text").
struct CriticComment {
  std::string value;
  OptPos pos;
  bool operator==(const CriticComment&) const;
};
// 30 (also block kind 18): a comment (no attrs).
struct Comment {
  std::string content;
  bool block = false;      // a fenced comment block
  bool delimited = false;  // keeps its delimiters
  OptPos pos;
  bool operator==(const Comment&) const;
};

using InlineVariant =
    std::variant<Text, EscapedText, SmartPunctuation, Emphasis, Code, Link, Image, Span, Ruby, Math,
                 RawInline, LiteralInline, Symbol, AutoLink, CrossRef, CaptionNumber, Mention, Tag,
                 CitationGroup, InlineExtension, Abbreviation, Footnote, NonBreakingSpace,
                 SoftBreak, CellWrap, HardBreak, CriticInsert, CriticDelete, CriticSubstitute,
                 CriticComment, Comment>;

// The tagged union of the 31 inline kinds. Use it as the `std::variant` it is:
// `std::visit`, `std::get_if<Text>(&node)`, `node.index()`.
struct InlineNode : InlineVariant {
  using InlineVariant::InlineVariant;
  // The special members are defined once, in ast.cc: defined inline they would instantiate
  // the copy, move and destruction of every node kind in each file that includes this header.
  InlineNode() noexcept;
  InlineNode(const InlineNode&);
  InlineNode(InlineNode&&) noexcept;
  ~InlineNode();

  // Assignment builds the new value before it replaces the old one, so a node may be
  // assigned one of its own descendants (`node = std::move(child)`, `node = child`).
  InlineNode& operator=(const InlineNode& other);
  InlineNode& operator=(InlineNode&& other) noexcept;
  template <detail::ValueFor<InlineNode, InlineVariant> T>
  InlineNode& operator=(T&& value) {
    InlineVariant fresh(std::forward<T>(value));
    InlineVariant::operator=(std::move(fresh));
    return *this;
  }

  const InlineVariant& as_variant() const noexcept { return *this; }
  InlineVariant& as_variant() noexcept { return *this; }

  // The node's position, whatever its kind; null when it has none.
  const Pos* pos() const noexcept;

  friend bool operator==(const InlineNode& a, const InlineNode& b);
};

// ---------------------------------------------------------------------------------------------
// Block records (kinds 0 to 22 of `BlockNode`).

// 0
struct Heading {
  uint8_t level = 0;
  InlineList children;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const Heading&) const;
};
// 1 (also a figure target)
struct Paragraph {
  InlineList children;
  bool block_image = false;        // set by block image promotion
  bool starts_unindented = false;  // the first source line does not begin with a blank
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const Paragraph&) const;
};
// 2 (also a figure target)
struct CodeBlock {
  std::string content;
  HeapOptional<std::string> lang;
  HeapOptional<std::string> header;
  HeapOptional<std::string> label;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const CodeBlock&) const;
};

enum class OrderedListType : uint8_t { LowerAlpha, UpperAlpha, LowerRoman, UpperRoman };

struct ListItem {
  BlockList children;
  std::optional<bool> checked;         // present for task items
  std::optional<char32_t> task_state;  // ' ', 'x', '-', '_', '>', '?'
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const ListItem&) const;
};
// 3
struct List {
  bool ordered = false;
  bool tight = false;
  std::vector<ListItem> items;
  std::optional<uint64_t> start;
  std::optional<OrderedListType> ol_type;  // absent for decimal numbers
  std::optional<char32_t> delim;           // '.' or ')'
  std::optional<char32_t> bullet_char;     // '*' or '-'
  bool bare_marker = false;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const List&) const;
};
// 4 (also a figure target)
struct BlockQuote {
  BlockList children;
  bool fenced = false;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const BlockQuote&) const;
};

enum class TableAlign : uint8_t { Left, Right, Center };
enum class TableVerticalAlign : uint8_t { Top, Middle, Bottom };
// A merge-marker cell: `Row` continues the cell above (JSON "rowspan"), `Col` the cell to its
// left (JSON "colspan").
enum class CellSpan : uint8_t { Row, Col };

struct TableCell {
  bool header = false;
  InlineList children;
  HeapOptional<BlockList> blocks;  // when present, the cell's content is its blocks
  std::optional<CellSpan> span;
  std::optional<uint64_t> colspan;
  std::optional<uint64_t> rowspan;
  std::optional<TableAlign> align;
  std::optional<TableVerticalAlign> valign;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const TableCell&) const;
};
struct TableRow {
  std::vector<TableCell> cells;
  std::optional<uint64_t> continuation_lines;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const TableRow&) const;
};
struct TableColumn {
  std::optional<double> width;  // share of the table width, in (0, 1]
  std::optional<TableAlign> align;
  std::optional<TableVerticalAlign> valign;
  friend bool operator==(const TableColumn&, const TableColumn&) = default;
};
struct TableBodyGroup {
  uint64_t head_rows = 0;
  uint64_t body_rows = 0;
  std::optional<uint64_t> row_head_columns;
  OptAttrs attrs;
  friend bool operator==(const TableBodyGroup&, const TableBodyGroup&) = default;
};
struct TableRowGroups {
  uint64_t head_rows = 0;
  std::vector<TableBodyGroup> bodies;
  uint64_t foot_rows = 0;
  OptAttrs head_attrs;
  OptAttrs foot_attrs;
  friend bool operator==(const TableRowGroups&, const TableRowGroups&) = default;
};
// 5 (also a figure target)
struct Table {
  std::vector<TableRow> rows;
  std::vector<TableColumn> columns;
  HeapOptional<InlineList> caption;
  HeapOptional<InlineList> short_caption;
  HeapOptional<TableRowGroups> row_groups;
  HeapOptional<std::vector<uint64_t>> separator_widths;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const Table&) const;
};
// 6
struct Admonition {
  std::string kind;
  HeapOptional<InlineList> title;
  HeapOptional<std::string> label;
  BlockList children;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const Admonition&) const;
};
// 7: the same fields as `Admonition`.
struct Directive {
  std::string kind;
  HeapOptional<InlineList> title;
  HeapOptional<std::string> label;
  BlockList children;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const Directive&) const;
};
// 8
struct Div {
  BlockList children;
  HeapOptional<std::string> label;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const Div&) const;
};
// 9
struct Section {
  std::optional<uint8_t> level;  // 1 to 6 when present
  BlockList children;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const Section&) const;
};
// 10: a line block (verse), one child block per stanza.
struct LineBlock {
  BlockList children;
  HeapOptional<std::vector<std::vector<std::string>>> lines;  // one entry per stanza
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const LineBlock&) const;
};

struct DefinitionTerm {
  InlineList children;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const DefinitionTerm&) const;
};
struct DefinitionDef {
  BlockList children;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const DefinitionDef&) const;
};
struct DefinitionItem {
  std::vector<DefinitionTerm> terms;
  std::vector<DefinitionDef> definitions;
  OptPos pos;  // no attrs
  bool operator==(const DefinitionItem&) const;
};
// 11
struct DefinitionList {
  std::vector<DefinitionItem> items;
  bool loose = false;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const DefinitionList&) const;
};

// Who wrote a raw block's markup, and so what it stands for. The author's markup is untrusted:
// the safe mode escapes it and profiles judge it as "raw_block". The engine's own markup (what
// the fenced extensions render in place of a code block) is trusted output and is judged as the
// construct it shows. Only extensions set an engine origin; nothing read from a document or
// from JSON ever does.
enum class RawOrigin : uint8_t {
  Author,
  EngineImage,  // a picture: judged as "image"
  EngineMath,   // display math: judged as "math"
  EngineCode,   // a fenced block's source laid out for a client-side renderer: "code_block"
};

// 17 (also the rendered part of a figure)
struct RawBlock {
  std::string format;
  std::string content;
  OptAttrs attrs;
  OptPos pos;
  RawOrigin origin = RawOrigin::Author;
  bool operator==(const RawBlock&) const;
};

// What a figure shows, in this order: `Image`, `BlockQuote`, `Table`, `CodeBlock`,
// `Paragraph`; each the same record as the block kind of that name, with its own attrs and pos.
using FigureTarget = std::variant<Image, BlockQuote, Table, CodeBlock, Paragraph>;

// 12
struct Figure {
  Box<FigureTarget> target;
  InlineList caption;  // always present, may be empty
  HeapOptional<InlineList> short_caption;
  HeapOptional<RawBlock> rendered;  // filled only by extensions that render the target
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const Figure&) const;
};
// 13
struct FigureGroup {
  BlockList children;  // the panels
  HeapOptional<InlineList> caption;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const FigureGroup&) const;
};
// 14 (no attrs)
struct AbbreviationDef {
  std::string abbr;
  std::string expansion;
  OptPos pos;
  bool operator==(const AbbreviationDef&) const;
};
// 15
struct LinkReferenceDefinition {
  std::string label;
  std::string href;
  HeapOptional<std::string> title;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const LinkReferenceDefinition&) const;
};
// 16
struct CitationDefinition {
  std::string key;
  InlineList children;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const CitationDefinition&) const;
};

struct ExtensionPayload {
  std::string format;
  HeapOptional<std::string> value;
  friend bool operator==(const ExtensionPayload&, const ExtensionPayload&) = default;
};
// 19: a block owned by a named extension, with the block that stands for it.
struct BlockExtension {
  std::string name;
  HeapOptional<std::string> version;
  HeapOptional<ExtensionPayload> payload;
  Box<BlockNode> fallback;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const BlockExtension&) const;
};
// 20: a container an extension builds (JSON "div").
struct ExtensionContainer {
  std::string kind;  // the generator, e.g. "tovel-code-group"
  HeapOptional<InlineList> title;
  HeapOptional<std::string> label;
  BlockList children;
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const ExtensionContainer&) const;
};
// 22
struct ThematicBreak {
  std::optional<char32_t> marker;  // '-', '*' or '_'
  OptAttrs attrs;
  OptPos pos;
  bool operator==(const ThematicBreak&) const;
};

using BlockVariant =
    std::variant<Heading, Paragraph, CodeBlock, List, BlockQuote, Table, Admonition, Directive, Div,
                 Section, LineBlock, DefinitionList, Figure, FigureGroup, AbbreviationDef,
                 LinkReferenceDefinition, CitationDefinition, RawBlock, Comment, BlockExtension,
                 ExtensionContainer, Image, ThematicBreak>;

// The tagged union of the 23 block kinds. Use it as the `std::variant` it is:
// `std::visit`, `std::get_if<Paragraph>(&node)`, `node.index()`.
struct BlockNode : BlockVariant {
  using BlockVariant::BlockVariant;
  // The special members are defined once, in ast.cc: defined inline they would instantiate
  // the copy, move and destruction of every node kind in each file that includes this header.
  BlockNode() noexcept;
  BlockNode(const BlockNode&);
  BlockNode(BlockNode&&) noexcept;
  ~BlockNode();

  // Assignment builds the new value before it replaces the old one, so a node may be
  // assigned one of its own descendants (`node = std::move(child)`, `node = child`).
  BlockNode& operator=(const BlockNode& other);
  BlockNode& operator=(BlockNode&& other) noexcept;
  template <detail::ValueFor<BlockNode, BlockVariant> T>
  BlockNode& operator=(T&& value) {
    BlockVariant fresh(std::forward<T>(value));
    BlockVariant::operator=(std::move(fresh));
    return *this;
  }

  const BlockVariant& as_variant() const noexcept { return *this; }
  BlockVariant& as_variant() noexcept { return *this; }

  friend bool operator==(const BlockNode& a, const BlockNode& b);
};

// ---------------------------------------------------------------------------------------------
// The root.

struct Document {
  BlockList children;                             // top-level blocks in document order
  std::map<std::string, BlockList> footnotes;     // footnote bodies by label (byte order)
  std::map<std::string, Pos> footnote_positions;  // span of each footnote definition
  HeapOptional<Frontmatter> frontmatter;
  std::map<std::string, std::string> frontmatter_values;
  uint64_t src_byte_length = 0;   // bytes of the source as passed in (JSON "srcByteLength")
  uint64_t json_byte_length = 0;  // bytes of the AST JSON text it was read from; 0 otherwise

  Document() = default;
  Document(const Document&) = default;
  Document(Document&&) noexcept = default;
  Document& operator=(const Document&) = default;
  Document& operator=(Document&&) noexcept = default;
  // Moves the body and every footnote body onto one `DropWork` stack and disposes of it.
  ~Document();

  // The document's size for the writers' output budgets: `json_byte_length` when it is not 0
  // and smaller than `src_byte_length`, else `src_byte_length`.
  uint64_t budget_size() const noexcept {
    return json_byte_length != 0 && json_byte_length < src_byte_length ? json_byte_length
                                                                       : src_byte_length;
  }

  // The text of every inline `Code` node (never code blocks), with "\r\n" and then every lone
  // "\r" turned into "\n", in the pop order of an explicit stack that starts with the body's
  // blocks, then each footnote body's in label order, and pushes each node's children in order
  // (a figure's captions before its target's, an extension container's children before its
  // title). That is the reverse of the order a walk (model/walk.h) with those two orders meets
  // them in: not document order (later nodes come first), but the same for any two documents
  // with the same code spans in the same places, which is all the Markdown importer's
  // read-back comparison needs. Never recurses.
  std::vector<std::string> markdown_code_values() const;

  bool operator==(const Document&) const;
};

// ---------------------------------------------------------------------------------------------
// Node operations.

// The text a writer prints for a smart punctuation node: its own glyph when it has one (the
// quote kinds do once a parse or the smart-quotes extension set it), else the fixed glyph of
// one of sixteen kinds ("ellipsis" ... "trademark", compared bytewise), else the source
// spelling. Borrowed from the node or from a static table.
std::string_view smart_punctuation_glyph(const SmartPunctuation& node) noexcept;

// The text of a verbatim inline (code, math, raw or literal), whose line feeds are lines of the
// source; null for every other kind.
const std::string* verbatim_text(const InlineNode& node) noexcept;

// True exactly for the container kinds whose content the engine generates: "toc", "index",
// "glossary", "footnotes", "references", "bibliography" (bytewise, case-sensitive).
bool is_generated_content_kind(std::string_view kind) noexcept;

// A copy of the inlines with every `Strong` emphasis replaced by its children (spliced in place,
// its attributes and position dropped), looking through links, inline extensions and inline
// notes; every other node, other emphasis kinds and spans included, is copied whole with any
// strong emphasis inside it. Meant for titles: it recurses once per link, extension, note or
// strong level, which the writers' depth check bounds.
InlineList inline_nodes_without_strong(const std::vector<InlineNode>& inlines);

// ---------------------------------------------------------------------------------------------
// Non-recursive destruction.

// One pending list of the destruction stack: `Blocks` (index 0) or `Inlines` (index 1).
using DropWork = std::variant<std::vector<BlockNode>, std::vector<InlineNode>>;

// Destroys every list on the stack, last in first out, and the stack itself. Each node's own
// child lists go onto the same stack instead of being destroyed inside the node, so a tree of
// any depth is destroyed in constant native stack. Called while another disposal runs on this
// thread (from inside a node's destruction), it hands its lists to that disposal.
void dispose_pending(std::vector<DropWork> stack);

// The lists' moves are defined here, once the node types are complete: a move constructor of
// the base vector written inside the class body would be instantiated (by some compilers)
// while the element type is still incomplete.
inline BlockList::BlockList(Base&& other) noexcept : Base(std::move(other)) {}
inline BlockList::BlockList(BlockList&& other) noexcept
    : Base(std::move(static_cast<Base&>(other))) {}
inline InlineList::InlineList(Base&& other) noexcept : Base(std::move(other)) {}
inline InlineList::InlineList(InlineList&& other) noexcept
    : Base(std::move(static_cast<Base&>(other))) {}

// A block's own position, whatever its kind.
inline const OptPos& block_pos(const BlockNode& block) noexcept {
  return std::visit([](const auto& record) -> const OptPos& { return record.pos; },
                    block.as_variant());
}
inline OptPos& block_pos(BlockNode& block) noexcept {
  return std::visit([](auto& record) -> OptPos& { return record.pos; }, block.as_variant());
}

// A block's own attribute field, or null for the kinds that have none.
inline const OptAttrs* block_attrs(const BlockNode& block) noexcept {
  return std::visit(
      [](const auto& record) -> const OptAttrs* {
        if constexpr (requires { record.attrs; }) {
          return &record.attrs;
        } else {
          return nullptr;
        }
      },
      block.as_variant());
}
inline OptAttrs* block_attrs(BlockNode& block) noexcept {
  return const_cast<OptAttrs*>(block_attrs(std::as_const(block)));
}

}  // namespace tovel::ast

template <>
struct std::hash<tovel::ast::AttrSlot> {
  size_t operator()(const tovel::ast::AttrSlot& slot) const noexcept {
    const size_t kind = slot.index();
    if (const std::string* name = slot.key_name())
      return std::hash<std::string>{}(*name) * 31 + kind;
    return kind;
  }
};
