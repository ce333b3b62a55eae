// The storage behind `Document`: the arena, the node kinds that carry data, and the linking
// primitive. Shared by the DOM and the tree builder; nothing outside src/html5 includes it.
//
// Invariants:
// - Everything in the arena is trivially destructible: the arena frees its blocks and runs
//   no destructor.
// - A text or comment whose `capacity` is 0 points into memory it does not own the end of (the
//   parse's copy of the source, or a copy of exactly its size): appending copies it first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "html5/dom.h"

namespace tovel::html5 {

class Arena {
 public:
  void* allocate(std::size_t size, std::size_t align) {
    const auto addr = reinterpret_cast<std::uintptr_t>(next_);
    const std::size_t pad = (align - addr % align) % align;
    if (next_ != nullptr && static_cast<std::size_t>(end_ - next_) >= pad + size) {
      std::byte* p = next_ + pad;
      next_ = p + size;
      return p;
    }
    return allocate_slow(size, align);
  }

  template <class T, class... Args>
  T* make(Args&&... args) {
    static_assert(std::is_trivially_destructible_v<T>);
    return new (allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
  }

  char* chars(std::size_t n) { return static_cast<char*>(allocate(n == 0 ? 1 : n, 1)); }

  std::string_view copy(std::string_view text) {
    if (text.empty()) return {};
    char* p = chars(text.size());
    std::memcpy(p, text.data(), text.size());
    return {p, text.size()};
  }

 private:
  static constexpr std::size_t kMaxBlock = std::size_t{1} << 20;
  void* allocate_slow(std::size_t size, std::size_t align);

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
  std::size_t block_size_ = 16384;
};

// The document node and template contents: no data beyond the links.
class BareNode final : public Node {
 public:
  explicit BareNode(NodeKind kind) : Node(kind) {}
};

// A text or a comment. Sizes are 32 bits: the parser starts a new text node rather than grow
// one past `kMaxTextSize`, and a larger text handed to `create_text` is a defect.
class CharacterData final : public Node {
 public:
  explicit CharacterData(NodeKind kind) : Node(kind) {}
  const char* data = "";
  std::uint32_t size = 0;
  std::uint32_t capacity = 0;  // 0: not appendable in place
};

inline constexpr std::size_t kMaxTextSize = 0xFFFFFFFF;

// A `template` element of the HTML namespace: an element with its contents fragment.
class TemplateElement final : public Element {
 public:
  TemplateElement() = default;
  Node* contents = nullptr;
};

class DoctypeNode final : public Node {
 public:
  DoctypeNode() : Node(NodeKind::doctype) {}
  std::string_view name;
  std::string_view public_id;
  std::string_view system_id;
};

struct Document::Impl {
  Arena arena;
  Node* root = nullptr;
};

}  // namespace tovel::html5
