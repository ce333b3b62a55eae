#include "render/html/roundtrip.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "model/walk.h"
#include "model/walk_slots.h"
#include "common/render_loss.h"

namespace tovel {
namespace {

constexpr std::string_view kTovelPrefix = "data-tovel-";
constexpr std::string_view kAliasPrefix = "data-djot-";

constexpr std::size_t kLongestName = [] {
  std::size_t longest = 0;
  for (std::string_view name : kReservedCarrierAttributes) {
    if (name.size() > longest) longest = name.size();
  }
  return longest;
}();

// For each name length, the bit set of the table rows of that length.
constexpr std::array<std::uint32_t, kLongestName + 1> kRowsByLength = [] {
  std::array<std::uint32_t, kLongestName + 1> rows{};
  for (std::size_t i = 0; i < kReservedCarrierAttributes.size(); ++i) {
    rows[kReservedCarrierAttributes[i].size()] |= std::uint32_t{1} << i;
  }
  return rows;
}();

std::optional<std::string_view> lookup(std::string_view lowered) {
  if (lowered.size() > kLongestName) return std::nullopt;
  for (std::uint32_t rows = kRowsByLength[lowered.size()]; rows != 0; rows &= rows - 1) {
    std::string_view name = kReservedCarrierAttributes[__builtin_ctz(rows)];
    if (name == lowered) return name;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> canonical(std::string_view name) {
  // An alias is one byte shorter than its name, so nothing longer can be either.
  if (name.empty() || name.size() > kLongestName) return std::nullopt;
  char buffer[kLongestName];
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    buffer[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
  }
  std::string_view lowered(buffer, name.size());
  if (auto found = lookup(lowered)) return found;
  if (!lowered.starts_with(kAliasPrefix)) return std::nullopt;
  // Rebuild the "data-tovel-" spelling behind the alias; it fits, being one byte longer.
  std::string_view rest = lowered.substr(kAliasPrefix.size());
  if (rest.empty() || kTovelPrefix.size() + rest.size() > kLongestName) return std::nullopt;
  char spelled[kLongestName];
  kTovelPrefix.copy(spelled, kTovelPrefix.size());
  rest.copy(spelled + kTovelPrefix.size(), rest.size());
  return lookup(std::string_view(spelled, kTovelPrefix.size() + rest.size()));
}

void Reporter::position_slot(ast::OptPos& pos) { current_position_ = pos.to_optional(); }

void Reporter::attributes(ast::OptAttrs& attrs, bool on_inline) {
  if (!attrs) return;
  // Each authored key once: first in the order the author wrote them, then any key the order
  // does not name, in key order.
  std::set<std::string_view> reported;
  auto report = [&](const std::string& key) {
    if (!reported.insert(key).second) return;
    if (auto carrier = canonical(key)) {
      common::render_loss::record_carrier_collision(
          current_position_ ? &*current_position_ : nullptr, *carrier, key,
          on_inline ? common::render_loss::kInline : common::render_loss::kBlock);
    }
  };
  for (const ast::AttrSlot& slot : attrs->order) {
    const std::string* name = slot.key_name();
    if (name == nullptr) continue;
    auto found = attrs->key_values.find(*name);
    if (found != attrs->key_values.end()) report(found->first);
  }
  for (const auto& [key, value] : attrs->key_values) report(key);
}

void report_reserved_attributes(ast::Document& document) {
  Reporter reporter;
  walk::MutableTreeWalk walk(document, walk::FootnoteBodies::Included, walk::kSlotWalkOptions);
  while (const walk::MutableWalkEvent* event = walk.next()) walk::visit_slots(*event, reporter);
}

}  // namespace tovel
