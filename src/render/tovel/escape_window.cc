/*
 * Works out which blocks a trial write must produce again, so that the rest are counted instead of
 * written. During a recording write, visit pushes a block on the stack, claimed ties a unit to the
 * block on top, and leave pops the block and stores its unit count; record then turns these into a
 * Layout. window_for maps units back to their blocks, and render_pruned installs the window in the
 * session for visit to consult. The session's unit_counter links the two kinds of write.
 */
#include "render/tovel/escape_window.h"

#include <algorithm>

#include "base/panic.h"
#include "render/tovel/document_pass.h"
#include "render/tovel/session.h"

namespace tovel::render_tovel::escape_window {

namespace {

// Widens (or makes) the range of `container` to include [low, high].
void widen(std::map<std::uintptr_t, std::pair<std::size_t, std::size_t>>& ranges,
           std::uintptr_t container, std::size_t low, std::size_t high) {
  // One list has one range, so distant blocks merge: [2, 4] widened by [7, 7] becomes [2, 7], and
  // blocks 5 and 6 are written again too.
  auto [at, inserted] = ranges.try_emplace(container, low, high);
  if (!inserted) {
    at->second.first = std::min(at->second.first, low);
    at->second.second = std::max(at->second.second, high);
  }
}

const Element& element_at(const Layout& layout, std::size_t index) {
  if (index >= layout.elements.size()) panic("escape window element out of range");
  return layout.elements[index];
}

template <class UnitOf, class Item>
std::optional<Window> window_for_units(const Layout& layout, const std::vector<Item>& items,
                                       UnitOf unit_of) {
  if (items.empty()) return std::nullopt;
  Window window;
  for (const Item& item : items) {
    const uint64_t unit = unit_of(item);
    // A unit past the recorded claims, or one written while no block was open, cannot be located,
    // so the whole request gets no window.
    if (unit >= layout.claims.size() || !layout.claims[unit]) return std::nullopt;
    const Element* element = &element_at(layout, *layout.claims[unit]);
    // Index 0 has no left neighbour, and subtracting would wrap around. The right bound may lie
    // one past the list's end, which is harmless because the lookups only compare against it.
    widen(window.ranges, element->container, element->index == 0 ? 0 : element->index - 1,
          element->index + 1);
    // An ancestor must be entered for the claimed block to be reached, but its neighbours are not
    // needed, so it adds a single index.
    while (element->parent) {
      element = &element_at(layout, *element->parent);
      widen(window.ranges, element->container, element->index, element->index);
    }
  }
  if (window.ranges.empty()) return std::nullopt;
  // Must be set before kept_units runs: without sizes that count is 0, and a layout with units
  // gets no window.
  window.sizes = layout.sizes;
  const uint64_t skipped = window.kept_units();
  const uint64_t rewritten = layout.units > skipped ? layout.units - skipped : 0;
  // A window must skip at least half of the units: out of 100, skipping 50 is accepted, while
  // skipping 40 leaves 60, and 120 > 100 gives none.
  if (2 * rewritten > layout.units) return std::nullopt;
  return window;
}

}  // namespace

std::optional<Window> Layout::window_for(const std::vector<uint64_t>& units) const {
  return window_for_units(*this, units, [](uint64_t unit) { return unit; });
}

std::optional<Window> Layout::window_for(const std::vector<EscapeOccurrence>& occurrences) const {
  return window_for_units(*this, occurrences,
                          [](const EscapeOccurrence& occurrence) { return occurrence.unit; });
}

uint64_t Window::kept_units() const {
  if (!sizes) return 0;
  uint64_t total = 0;
  // No unit is counted twice: a nested list gets a range only together with the block around it,
  // which then lies inside the range of its own list.
  for (const auto& [container, range] : ranges) {
    total += sizes->outside(container, range.first, range.second);
  }
  return total;
}

uint64_t Sizes::inside(std::uintptr_t container, std::size_t low, std::size_t high) const {
  const auto found = lists.find(container);
  if (found == lists.end() || low > high) return 0;
  const List& list = found->second;
  // The two searches turn block indices into positions in the prefix sums. With indices {0, 2, 5}
  // and prefix {0, 3, 4, 9}, the range [1, 5] gives positions 1 and 3, hence 9 - 3 = 6 units.
  const auto first = std::lower_bound(list.indices.begin(), list.indices.end(), low);
  const auto last = std::upper_bound(first, list.indices.end(), high);
  return list.prefix[last - list.indices.begin()] - list.prefix[first - list.indices.begin()];
}

uint64_t Sizes::outside(std::uintptr_t container, std::size_t low, std::size_t high) const {
  const auto found = lists.find(container);
  if (found == lists.end()) return 0;
  return found->second.prefix.back() - inside(container, low, high);
}

std::shared_ptr<const Sizes> make_sizes(SizeMap sizes) {
  auto made = std::make_shared<Sizes>();
  std::unordered_map<std::uintptr_t, std::vector<std::pair<std::size_t, uint64_t>>> by_list;
  for (const auto& [key, count] : sizes) by_list[key.first].emplace_back(key.second, count);
  for (auto& [container, blocks] : by_list) {
    // The hash map yields blocks in no set order, while the binary searches need ascending
    // indices.
    std::sort(blocks.begin(), blocks.end());
    Sizes::List& list = made->lists[container];
    list.indices.reserve(blocks.size());
    list.prefix.reserve(blocks.size() + 1);
    list.prefix.push_back(0);
    for (const auto& [index, count] : blocks) {
      list.indices.push_back(index);
      list.prefix.push_back(list.prefix.back() + count);
    }
  }
  made->by_element = std::move(sizes);
  return made;
}

uint64_t Sizes::of_block(const List& list, std::size_t index) {
  // Recorded lists are mostly dense, their block i at position i.
  std::size_t at = index;
  if (at >= list.indices.size() || list.indices[at] != index) {
    // With gaps a block sits before its own index: for indices {0, 2, 5}, index 2 fails the direct
    // test and is found at position 1.
    const auto found = std::lower_bound(list.indices.begin(), list.indices.end(), index);
    if (found == list.indices.end() || *found != index) return 0;
    at = found - list.indices.begin();
  }
  return list.prefix[at + 1] - list.prefix[at];
}

Visit visit(RenderSession& session, std::uintptr_t container, std::size_t index) {
  if (session.window && !session.window->ranges.empty()) {
    Window& window = *session.window;
    Window::Looked& looked = window.looked;
    if (!looked.valid || looked.container != container) {
      looked = Window::Looked{.container = container, .valid = true};
      if (auto range = window.ranges.find(container); range != window.ranges.end()) {
        looked.range = range->second;
      }
      if (window.sizes) {
        if (auto list = window.sizes->lists.find(container); list != window.sizes->lists.end()) {
          looked.sizes = &list->second;
        }
      }
    }
    // A list without a range in the window has its blocks written, which covers lists nested
    // inside a rewritten neighbour.
    if (looked.range && (index < looked.range->first || index > looked.range->second)) {
      if (looked.sizes) session.unit_counter += Sizes::of_block(*looked.sizes, index);
      return Visit::Skip;
    }
  }
  if (session.recording) {
    Recording& recording = *session.recording;
    std::optional<std::size_t> parent;
    // The parent is the block still open on top of the stack, so leave has to run in the reverse
    // order of visit.
    if (!recording.stack.empty()) parent = recording.stack.back().first;
    recording.layout.elements.push_back(Element{parent, container, index});
    recording.stack.emplace_back(recording.layout.elements.size() - 1, session.unit_counter);
    return Visit::Recorded;
  }
  return Visit::Plain;
}

std::pair<std::size_t, std::size_t> top_level_entries(RenderSession& session, std::size_t count) {
  if (!session.window || !session.window->sizes) return {0, count};
  const auto range = session.window->ranges.find(0);
  if (range == session.window->ranges.end()) return {0, count};
  const auto [low, high] = range->second;
  // The test keeps low - 1 from wrapping. With 10 entries and the range [3, 5], entries 0 to 2 are
  // counted here and {3, 6} is returned; skip_top_level_rest(6, 10) later counts 6 to 9.
  if (low > 0) session.unit_counter += session.window->sizes->inside(0, 0, low - 1);
  return {std::min(low, count), high < count ? high + 1 : count};
}

void skip_top_level_rest(RenderSession& session, std::size_t end, std::size_t count) {
  if (end >= count || !session.window || !session.window->sizes) return;
  if (!session.window->ranges.contains(0)) return;
  session.unit_counter += session.window->sizes->inside(0, end, count - 1);
}

void leave(RenderSession& session, Visit visited) {
  if (visited != Visit::Recorded || !session.recording || session.recording->stack.empty()) {
    return;
  }
  Recording& recording = *session.recording;
  const auto [element_index, start] = recording.stack.back();
  recording.stack.pop_back();
  const Element& element = element_at(recording.layout, element_index);
  // The difference includes the units of nested blocks, so skipping an outer block accounts for
  // everything inside it.
  recording.sizes[{element.container, element.index}] = session.unit_counter - start;
}

void claimed(RenderSession& session, uint64_t unit) {
  if (!session.recording) return;
  Recording& recording = *session.recording;
  // Units skipped over by the resize stay unclaimed until their own call.
  if (recording.layout.claims.size() <= unit) recording.layout.claims.resize(unit + 1);
  recording.layout.claims[unit] =
      recording.stack.empty() ? std::nullopt : std::optional(recording.stack.back().first);
}

std::pair<std::string, Layout> record(RenderSession& session, const ast::Document& document) {
  auto saved = std::exchange(session.recording, Recording{});
  std::string text;
  try {
    text = render_with_escapes(session, document, EscapeMode::All);
  } catch (...) {
    // Restored on failure as well, or later writes in this session would go on recording.
    session.recording = std::move(saved);
    throw;
  }
  if (!session.recording) panic("recording");
  Recording recording = std::move(*session.recording);
  session.recording = std::move(saved);
  Layout layout = std::move(recording.layout);
  layout.sizes = make_sizes(std::move(recording.sizes));
  layout.units = session.unit_counter;
  return {std::move(text), std::move(layout)};
}

std::string render_pruned(RenderSession& session, const Window& window,
                          const ast::Document& document) {
  // The session holds a copy, so the lookup cache that visit updates does not touch the caller's
  // window.
  auto saved = std::exchange(session.window, window);
  std::string text;
  try {
    text = render_with_escapes_once(session, document, EscapeMode::All);
  } catch (...) {
    session.window = std::move(saved);
    throw;
  }
  session.window = std::move(saved);
  return text;
}

}  // namespace tovel::render_tovel::escape_window
