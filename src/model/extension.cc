/*
 * Holds the shared helpers behind the extension contexts: finding the close of a citation bracket,
 * guarding the render state, looking up labels and keeping attribute order. The bracket search
 * tries a short scan first and falls back on a pair map that the contexts of one run share. Labels
 * come from the options first and from a fixed table second.
 */
#include "model/extension.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "base/panic.h"

namespace tovel::extension {
namespace {

// A close further than this from its "[" is looked up in the bracket-pair map instead.
constexpr std::size_t kNearScanBytes = 64;

// Walks from `pos` counting bracket depth until the "]" that closes the bracket opened at
// `pos`, a "]" that closes nothing, or `bound`. A backslash hides the byte after it.
std::optional<std::size_t> scan_close_bracket(std::string_view text, std::size_t pos,
                                              std::size_t bound) {
  // In "[a[b]c]" from 0 the depth reaches 2 at offset 2, drops to 1 at offset 4, and offset 6 is
  // returned. `bound` must not exceed the text size, since bytes are read unchecked below it.
  std::size_t depth = 0;
  std::size_t i = pos;
  while (i < bound) {
    switch (text[i]) {
      case '[':
        ++depth;
        ++i;
        break;
      case ']':
        if (depth == 0) return std::nullopt;
        if (depth == 1) return i;
        --depth;
        ++i;
        break;
      case '\\':
        // This may step past `bound`, which the loop condition catches.
        i += 2;
        break;
      default:
        ++i;
        break;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> lookup(const citations::BracketPairs& pairs, std::size_t pos) {
  auto found = pairs.find(pos);
  if (found == pairs.end()) return std::nullopt;
  return found->second;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  // The sizes are compared first because std::equal reads as many bytes from `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

struct Label {
  std::string_view key;
  std::string_view text;
};

constexpr std::array<Label, 14> kLabels{{
    {"tocNav", "Table of contents"},
    {"endnotes", "Footnotes"},
    {"tabsGroup", "Tabs"},
    {"codeGroup", "Code examples"},
    {"indexBackref", "Back to"},
    {"footnoteBacklink", "Back to reference"},
    {"admonitionTip", "Tip"},
    {"admonitionNote", "Note"},
    {"admonitionInfo", "Info"},
    {"admonitionQuote", "Quote"},
    {"admonitionDanger", "Danger"},
    {"admonitionWarning", "Warning"},
    {"admonitionSuccess", "Success"},
    {"admonitionExample", "Example"},
}};

}  // namespace

std::uint64_t next_matcher_run() noexcept {
  thread_local std::uint64_t last = 0;
  // Incrementing before returning keeps 0, the default of MatcherContext::run, from being the
  // first identity given out.
  return ++last;
}

std::optional<std::size_t> MatcherContext::citation_close_bracket(std::string_view text,
                                                                  std::size_t offset) const {
  // Compares the address and size, not the characters: the map's offsets hold for this one text,
  // so a substring or an equal copy elsewhere is scanned directly.
  const bool own_source =
      source.has_value() && source->data() == text.data() && source->size() == text.size();
  if (!own_source) return scan_close_bracket(text, offset, text.size());

  if (pair_map.has_value()) return lookup(*pair_map, offset);
  // The sum is capped so that a huge offset cannot wrap round to a small bound. For offset 100 the
  // scan covers bytes 100 to 163 at most.
  const std::size_t near_end = offset > std::numeric_limits<std::size_t>::max() - kNearScanBytes
                                   ? std::numeric_limits<std::size_t>::max()
                                   : offset + kNearScanBytes;
  if (auto close = scan_close_bracket(text, offset, std::min(text.size(), near_end))) {
    return close;
  }
  // If the rest of the text fitted into the window, the scan has seen all of it and its failure is
  // final. Testing the offset first keeps the unsigned subtraction from wrapping.
  if (offset < text.size() && text.size() - offset > kNearScanBytes) {
    // bracket_pairs never reaches back into a context, so the cell cannot be filled twice.
    pair_map = citations::bracket_pairs(text);
    return lookup(*pair_map, offset);
  }
  return std::nullopt;
}

RenderStateCell::Borrow RenderStateCell::borrow() {
  if (borrowed_) panic("render state already borrowed");
  // The Borrow constructor sets the flag and its destructor clears it, so the caller must keep the
  // result in a variable for as long as it uses the state.
  return Borrow(*this);
}

std::string RenderContext::label(std::string_view key) const {
  auto found = options.labels.find(key);
  // A label set in the options wins even when it is empty.
  if (found != options.labels.end()) return found->second;
  return std::string(label_default(key));
}

std::string_view label_default(std::string_view key) {
  for (const Label& label : kLabels) {
    // The returned view points at a string literal, so it stays valid for the whole program.
    if (label.key == key) return label.text;
  }
  return {};
}

std::string unpad_first_line(std::string text, std::string_view pad) {
  if (!pad.empty() && text.starts_with(pad)) text.erase(0, pad.size());
  return text;
}

void record_attr_order(ast::Attrs& attrs, std::string_view key) {
  auto& order = attrs.order;
  // An empty order is rebuilt from the stored set: class, id if present, then the other keys.
  // `key` is skipped here and so lands last below; with "a" and "b" stored and `key` "a", the
  // result is class, b, a.
  if (order.empty()) {
    order.push_back(ast::AttrSlot::class_());
    if (attrs.id) order.push_back(ast::AttrSlot::id());
    for (const auto& entry : attrs.key_values) {
      // A stored key that differs from `key` only in ASCII case gets no slot of its own here.
      if (!equals_ignoring_ascii_case(entry.first, key)) {
        order.push_back(ast::AttrSlot::key(entry.first));
      }
    }
  } else if (std::none_of(order.begin(), order.end(),
                          [](const ast::AttrSlot& slot) { return slot.is_class(); })) {
    order.push_back(ast::AttrSlot::class_());
  }
  // Case is ignored, so an existing slot "Width" also serves for "width" and keeps its place and
  // spelling.
  const bool has_slot = std::any_of(order.begin(), order.end(), [&](const ast::AttrSlot& slot) {
    const std::string* name = slot.key_name();
    return name != nullptr && equals_ignoring_ascii_case(*name, key);
  });
  if (!has_slot) order.push_back(ast::AttrSlot::key(std::string(key)));
}

}  // namespace tovel::extension
