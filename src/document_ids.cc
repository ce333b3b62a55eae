/*
 * Keeps the HTML ids of one document apart. A seeding phase records authored ids, heading ids and
 * citation counts in a registry, which a guard then installs in a thread-local slot. From there
 * the free functions reach it, each under a short borrow, and fall back to a plain answer when no
 * registry is installed. Citation and reference ids are drawn on the first lookup of either kind,
 * so they depend on which ids were claimed before it.
 */
#include "document_ids.h"

#include <fmt/format.h>

#include "panic.h"

namespace tovel {
namespace {

// ACTIVE: the registry of the current HTML pass on this thread, destroyed with the thread.
thread_local std::optional<DocumentIdRegistry> active_registry;
thread_local bool active_borrowed = false;

// Holds ACTIVE for one call of this module. Nothing here calls back into the module while
// holding it, so a second borrow means the engine's own control flow went wrong.
class ActiveBorrow {
 public:
  ActiveBorrow() {
    if (active_borrowed) panic("the document id registry is already borrowed");
    active_borrowed = true;
  }
  ~ActiveBorrow() { active_borrowed = false; }
  ActiveBorrow(const ActiveBorrow&) = delete;
  ActiveBorrow& operator=(const ActiveBorrow&) = delete;

  DocumentIdRegistry* registry() {
    return active_registry ? &*active_registry : nullptr;
  }
};

// Installing replaces the registry, which would invalidate the pointer a live borrow has handed
// out; hence the check.
std::optional<DocumentIdRegistry>& active_slot_for_install() {
  if (active_borrowed) panic("the document id registry is already borrowed");
  return active_registry;
}

// Returns a copy, so the result does not depend on the registry once the borrow ends.
template <typename Map>
std::optional<std::string> find_value(const Map& map, std::string_view key) {
  auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

}  // namespace

// The map holds the last suffix tried for each base, starting at 1. Three calls with "a" give "a",
// "a-2" and "a-3"; if "a-2" was already taken, the second call skips to "a-3". Each result is
// entered as a base of its own, so a later request for "a-2" yields "a-2-2".
std::string DocumentIdRegistry::unique_id(std::string_view base) {
  auto found = used_ids.find(base);
  if (found == used_ids.end()) {
    used_ids.emplace(std::string(base), 1);
    return std::string(base);
  }
  std::uint64_t n = found->second;
  std::string candidate;
  do {
    ++n;
    candidate = fmt::format("{}-{}", base, n);
  } while (used_ids.contains(candidate));
  // The insertion below cannot move `found`: map iterators stay valid.
  found->second = n;
  used_ids.emplace(candidate, 1);
  return candidate;
}

// Runs once per registry. A key "k" with count 2 fills "k-1" and "k-2" from the bases "cite-k-1"
// and "cite-k-2", then takes one reference id from "ref-k". A key with count 0 gets only the
// reference id.
void DocumentIdRegistry::ensure_citation_ids() {
  if (citation_ids_ready) return;
  citation_ids_ready = true;
  auto pending = std::move(pending_citations);
  pending_citations.clear();
  // Anchors claim their ids before reference entries, in first-citation order.
  for (const auto& [key, count] : pending) {
    for (std::uint64_t n = 1; n <= count; ++n) {
      citation_ids.insert_or_assign(fmt::format("{}-{}", key, n),
                                    unique_id(fmt::format("cite-{}-{}", key, n)));
    }
  }
  for (const auto& [key, count] : pending) {
    reference_ids.insert_or_assign(key, unique_id(fmt::format("ref-{}", key)));
  }
}

DocumentIdsGuard::DocumentIdsGuard(DocumentIdRegistry registry)
    : slot_(active_slot_for_install(), std::move(registry)) {}

std::string unique_id(std::string_view base) {
  ActiveBorrow borrow;
  if (DocumentIdRegistry* registry = borrow.registry()) return registry->unique_id(base);
  return std::string(base);
}

// Uses count from 1; a number past the counted uses of the key gives nullopt.
std::optional<std::string> cite_id(std::string_view key, std::uint64_t n) {
  ActiveBorrow borrow;
  DocumentIdRegistry* registry = borrow.registry();
  if (registry == nullptr) return std::nullopt;
  registry->ensure_citation_ids();
  return find_value(registry->citation_ids, fmt::format("{}-{}", key, n));
}

std::optional<std::string> ref_id(std::string_view key) {
  ActiveBorrow borrow;
  DocumentIdRegistry* registry = borrow.registry();
  if (registry == nullptr) return std::nullopt;
  registry->ensure_citation_ids();
  return find_value(registry->reference_ids, key);
}

bool is_explicit_id(std::string_view id) {
  ActiveBorrow borrow;
  DocumentIdRegistry* registry = borrow.registry();
  return registry != nullptr && registry->authored_ids.contains(id);
}

// An empty id is recorded as authored but does not enter the used ids.
void Seeder::reserve(std::optional<std::string_view> id) {
  if (!id) return;
  registry_.authored_ids.emplace(*id);
  if (!id->empty() && !registry_.used_ids.contains(*id)) {
    registry_.used_ids.emplace(std::string(*id), 1);
  }
}

void Seeder::reserve_heading(std::optional<std::string_view> id, bool id_in_order) {
  // Under the slotted policy a parser-generated id is no author's id and is not reserved.
  if (is_explicit(id, id_in_order)) reserve(id);
}

// On false no id has been assigned yet: the caller has to follow with
// `assign_generated_heading_id`, or `heading_ids_` falls out of step with `heading_given_ids_`.
bool Seeder::assign_explicit_heading_id(std::optional<std::string_view> id, bool id_in_order) {
  if (policy_ == HeadingIdPolicy::kSlottedIdOnly) {
    heading_given_ids_.emplace_back(id ? std::optional<std::string>(*id) : std::nullopt);
    if (id && !id_in_order) saw_unslotted_heading_id_ = true;
  }
  if (!is_explicit(id, id_in_order)) return false;
  // An explicit id is written as the author gave it, even when it repeats another.
  heading_counters_.try_emplace(std::string(*id), 1);
  // An existing entry keeps its counter, so suffixes already handed out are not tried again.
  registry_.used_ids.try_emplace(std::string(*id), 1);
  heading_ids_.emplace_back(*id);
  return true;
}

void Seeder::assign_generated_heading_id(std::string_view base) {
  const IdSet& authored = registry_.authored_ids;
  std::string id = allocate_heading_id(base, false, heading_counters_, [&](std::string_view c) {
    return authored.contains(c);
  });
  registry_.used_ids.try_emplace(id, 1);
  heading_ids_.push_back(std::move(id));
}

void Seeder::count_citation(std::string_view key, bool has_use_number) {
  if (reserving_) return;
  auto& pending = registry_.pending_citations;
  // Stores an index, which stays valid as the list grows. Citing a, b, a with use numbers leaves
  // a:2, b:1 in first-citation order.
  auto [position, inserted] = citation_positions_.try_emplace(std::string(key), pending.size());
  if (inserted) pending.emplace_back(std::string(key), 0);
  if (has_use_number) ++pending[position->second].second;
}

// Compares given and assigned ids by heading position, so both lists must have been filled in the
// same order.
IdSet Seeder::redundant_heading_ids() const {
  IdSet redundant;
  if (!saw_unslotted_heading_id_) return redundant;
  for (std::size_t i = 0; i < heading_given_ids_.size() && i < heading_ids_.size(); ++i) {
    if (heading_given_ids_[i] && *heading_given_ids_[i] == heading_ids_[i]) {
      redundant.insert(heading_ids_[i]);
    }
  }
  return redundant;
}

}  // namespace tovel
