#include "import/html/admonition_titles.h"

#include <charconv>

#include "base/panic.h"
#include "import/html/importer.h"

namespace tovel::html_import {
namespace {

std::size_t lowest_bit(std::size_t i) { return i & (~i + 1); }

// A number of at least 2 in canonical decimal: digits only, no leading zero.
std::optional<std::uint64_t> canonical_suffix(std::string_view digits) {
  if (digits.empty() || digits.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value < 2) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

AdmonitionTitleIndex AdmonitionTitleIndex::build(
    const html5::Node* node, const std::unordered_set<const html5::Node*>& taken) {
  AdmonitionTitleIndex index;
  const html5::Node* root = node;
  while (root->parent() != nullptr) root = root->parent();
  std::size_t titles = 0;
  std::vector<const html5::Node*> stack{root};
  while (!stack.empty()) {
    const html5::Node* top = stack.back();
    stack.pop_back();
    if (taken.contains(top)) continue;
    if (is_counted_admonition_title(top)) {
      index.entries[top] = Entry{++titles, std::nullopt};
    } else if (auto id = attribute(top, "id"); id && id->size() >= 4 && id->starts_with("adm-")) {
      ++index.id_counts[std::string(*id)];
      index.entries[top] = Entry{std::nullopt, std::string(*id)};
    }
    for (const html5::Node* child = top->last_child(); child != nullptr;
         child = child->previous_sibling()) {
      stack.push_back(child);
    }
  }
  // The Fenwick tree of `titles` ones.
  index.counted.assign(titles + 1, 0);
  for (std::size_t i = 1; i <= titles; ++i) {
    index.counted[i] = static_cast<std::int64_t>(lowest_bit(i));
  }
  return index;
}

std::optional<std::string> AdmonitionTitleIndex::title_id(const html5::Node* node) {
  auto found = entries.find(node);
  if (found == entries.end() || !found->second.ordinal) return std::nullopt;
  std::int64_t rank = 0;
  for (std::size_t i = *found->second.ordinal; i != 0; i -= lowest_bit(i)) rank += counted[i];
  std::string base = "adm-" + std::to_string(rank);
  if (!id_counts.contains(base)) return base;
  auto [slot, inserted] = next_suffix.try_emplace(base, 2);
  std::uint64_t& n = slot->second;
  while (id_counts.contains(base + "-" + std::to_string(n))) ++n;
  return base + "-" + std::to_string(n);
}

void AdmonitionTitleIndex::remove_node(const html5::Node* node) {
  auto found = entries.find(node);
  if (found == entries.end()) return;
  Entry entry = std::move(found->second);
  entries.erase(found);
  if (entry.ordinal) {
    for (std::size_t i = *entry.ordinal; i < counted.size(); i += lowest_bit(i)) counted[i] -= 1;
  }
  if (entry.id) {
    auto count = id_counts.find(*entry.id);
    if (count == id_counts.end()) panic("indexed reservation");
    if (--count->second == 0) {
      id_counts.erase(count);
      // A freed "{base}-{n}" may be given out again.
      std::size_t dash = entry.id->rfind('-');
      if (dash != std::string::npos && dash >= 4) {
        if (auto n = canonical_suffix(std::string_view(*entry.id).substr(dash + 1))) {
          auto next = next_suffix.find(entry.id->substr(0, dash));
          if (next != next_suffix.end() && *n < next->second) next->second = *n;
        }
      }
    }
  }
}

std::optional<std::string> predicted_title_id(Importer& importer, const html5::Node* node) {
  if (!is_counted_admonition_title(node)) return std::nullopt;
  if (!importer.admonition_titles) {
    importer.admonition_titles = std::make_unique<AdmonitionTitleIndex>(
        AdmonitionTitleIndex::build(node, importer.footnotes_taken));
  }
  return importer.admonition_titles->title_id(node);
}

void AdmonitionTitleIndex::remove_subtree(const html5::Node* node) {
  std::vector<const html5::Node*> stack{node};
  while (!stack.empty()) {
    const html5::Node* top = stack.back();
    stack.pop_back();
    remove_node(top);
    for (const html5::Node* child : top->children()) stack.push_back(child);
  }
}

}  // namespace tovel::html_import
