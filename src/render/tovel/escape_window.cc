#include "render/tovel/escape_window.h"

#include "base/panic.h"
#include "render/tovel/document_pass.h"
#include "render/tovel/session.h"

namespace tovel::render_tovel::escape_window {

namespace {

// Widens (or makes) the range of `container` to include [low, high].
void widen(std::map<std::uintptr_t, std::pair<std::size_t, std::size_t>>& ranges,
           std::uintptr_t container, std::size_t low, std::size_t high) {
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
    if (unit >= layout.claims.size() || !layout.claims[unit]) return std::nullopt;
    const Element* element = &element_at(layout, *layout.claims[unit]);
    widen(window.ranges, element->container, element->index == 0 ? 0 : element->index - 1,
          element->index + 1);
    while (element->parent) {
      element = &element_at(layout, *element->parent);
      widen(window.ranges, element->container, element->index, element->index);
    }
  }
  if (window.ranges.empty()) return std::nullopt;
  window.sizes = layout.sizes;
  const uint64_t skipped = window.kept_units();
  const uint64_t rewritten = layout.units > skipped ? layout.units - skipped : 0;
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
  for (const auto& [key, count] : *sizes) {
    auto range = ranges.find(key.first);
    if (range == ranges.end()) continue;
    if (key.second < range->second.first || key.second > range->second.second) total += count;
  }
  return total;
}

Visit visit(RenderSession& session, std::uintptr_t container, std::size_t index) {
  if (session.window && !session.window->ranges.empty()) {
    auto range = session.window->ranges.find(container);
    if (range != session.window->ranges.end()) {
      if (index < range->second.first || index > range->second.second) {
        if (session.window->sizes) {
          auto size = session.window->sizes->find({container, index});
          if (size != session.window->sizes->end()) session.unit_counter += size->second;
        }
        return Visit::Skip;
      }
    }
  }
  if (session.recording) {
    Recording& recording = *session.recording;
    std::optional<std::size_t> parent;
    if (!recording.stack.empty()) parent = recording.stack.back().first;
    recording.layout.elements.push_back(Element{parent, container, index});
    recording.stack.emplace_back(recording.layout.elements.size() - 1, session.unit_counter);
    return Visit::Recorded;
  }
  return Visit::Plain;
}

void leave(RenderSession& session, Visit visited) {
  if (visited != Visit::Recorded || !session.recording || session.recording->stack.empty()) {
    return;
  }
  Recording& recording = *session.recording;
  const auto [element_index, start] = recording.stack.back();
  recording.stack.pop_back();
  const Element& element = element_at(recording.layout, element_index);
  recording.sizes[{element.container, element.index}] = session.unit_counter - start;
}

void claimed(RenderSession& session, uint64_t unit) {
  if (!session.recording) return;
  Recording& recording = *session.recording;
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
    session.recording = std::move(saved);
    throw;
  }
  if (!session.recording) panic("recording");
  Recording recording = std::move(*session.recording);
  session.recording = std::move(saved);
  Layout layout = std::move(recording.layout);
  layout.sizes = std::make_shared<const SizeMap>(std::move(recording.sizes));
  layout.units = session.unit_counter;
  return {std::move(text), std::move(layout)};
}

std::string render_pruned(RenderSession& session, const Window& window,
                          const ast::Document& document) {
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
