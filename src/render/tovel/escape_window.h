// Escape windows: writing only the part of a document that holds the escape units under test.
//
// The escape search leaves escapes out a group of units at a time and keeps a change only
// when the output still reads back the same. Rewriting the whole document per trial is costly
// on long documents, so one recording write notes which block produced which units (the
// `Layout`); for a group of units a `Window` names the blocks to write again: the blocks that
// claimed the units, their neighbours in the same block list, and their ancestors. A pruned
// write skips every other block of the lists the window touches while keeping the unit
// numbering of the full write (a skipped block adds its recorded unit count).
//
// Invariants:
// - A block list is identified by the address of its storage (0 for the document's
//   top-level entry list); addresses stay stable because the document is not changed while
//   a search runs.
// - `sizes` is shared between a layout and every window made from it and never changes
//   after the recording write.
// - `visit` answers `Skip` only while a window is installed, `Recorded` only while a
//   recording is; outside the search both slots are empty and the hooks cost one test each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovel::ast {
struct Attrs;
struct Document;
}

namespace tovel::render_tovel {

class RenderSession;
struct EscapeOccurrence;

namespace escape_window {

// (container identity, index in that container)
using ElementKey = std::pair<std::uintptr_t, std::size_t>;

struct ElementKeyHash {
  std::size_t operator()(const ElementKey& key) const noexcept {
    return std::hash<std::uintptr_t>()(key.first) * 31 + std::hash<std::size_t>()(key.second);
  }
};
using SizeMap = std::unordered_map<ElementKey, uint64_t, ElementKeyHash>;

// The units each recorded block wrote, by block and, for the windows' counts, as prefix sums
// over each block list in index order: a window's count then costs a lookup per list it
// touches, not a pass over every block of the document.
struct Sizes {
  struct List {
    std::vector<std::size_t> indices;  // ascending
    std::vector<uint64_t> prefix;      // prefix[i]: the units of the first i blocks
  };
  SizeMap by_element;
  std::unordered_map<std::uintptr_t, List> lists;

  // The units of the block `index` of a list (0 for a block not recorded).
  static uint64_t of_block(const List& list, std::size_t index);
  // The units of the blocks of `container` inside [low, high], and outside it.
  uint64_t inside(std::uintptr_t container, std::size_t low, std::size_t high) const;
  uint64_t outside(std::uintptr_t container, std::size_t low, std::size_t high) const;
};
std::shared_ptr<const Sizes> make_sizes(SizeMap sizes);

struct Element {
  std::optional<std::size_t> parent;  // index of the enclosing element in `elements`
  std::uintptr_t container = 0;
  std::size_t index = 0;
};

struct Layout;
struct Window;

struct Layout {
  std::vector<Element> elements;
  std::vector<std::optional<std::size_t>> claims;  // by unit number
  std::shared_ptr<const Sizes> sizes;
  uint64_t units = 0;

  // The window for these unit numbers, or none (see the module comment).
  std::optional<Window> window_for(const std::vector<uint64_t>& units) const;
  // The same for escape occurrences, each standing for its unit.
  std::optional<Window> window_for(const std::vector<EscapeOccurrence>& occurrences) const;
};

struct Recording {
  Layout layout;
  std::vector<std::pair<std::size_t, uint64_t>> stack;  // (element, unit counter on entry)
  SizeMap sizes;
};

struct Window {
  std::map<std::uintptr_t, std::pair<std::size_t, std::size_t>> ranges;  // inclusive
  std::shared_ptr<const Sizes> sizes;

  // The list `visit` looked up last: its blocks come one after another, so each is looked up
  // once per list rather than once per block. It holds the range itself and points only into
  // the shared `sizes`, so a copy of the window stays right.
  struct Looked {
    std::uintptr_t container = 0;
    std::optional<std::pair<std::size_t, std::size_t>> range;  // none: not in the window
    const Sizes::List* sizes = nullptr;                        // null: nothing recorded
    bool valid = false;
  };
  Looked looked;

  // The number of units a pruned write skips.
  uint64_t kept_units() const;
};

enum class Visit : uint8_t { Skip, Recorded, Plain };

Visit visit(RenderSession& session, std::uintptr_t container, std::size_t index);
void leave(RenderSession& session, Visit visited);
void claimed(RenderSession& session, uint64_t unit);

// The top-level entries [first, end) of `count` that a document pass visits: all of them, or
// under a window only its range there, the units of the entries before it counted at once
// (a pruned write then costs the window's entries, not a visit of every entry). After the
// visited entries, `skip_top_level_rest` counts the units of the entries past `end`.
std::pair<std::size_t, std::size_t> top_level_entries(RenderSession& session, std::size_t count);
void skip_top_level_rest(RenderSession& session, std::size_t end, std::size_t count);

// A mode-1 document pass that records the layout of every block: the text and the layout.
std::pair<std::string, Layout> record(RenderSession& session, const ast::Document& document);
// Writes only the blocks of the window (mode 1, without the front-matter guard).
std::string render_pruned(RenderSession& session, const Window& window,
                          const ast::Document& document);

// The identity of a block list for `visit`.
template <class List>
std::uintptr_t container_of(const List& list) {
  return reinterpret_cast<std::uintptr_t>(list.data());
}

}  // namespace escape_window
}  // namespace tovel::render_tovel
