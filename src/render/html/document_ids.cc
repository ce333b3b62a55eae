/*
 * Answers id requests from a per-thread registry that a guard installs for one pass. Each free
 * function takes a short borrow, consults the registry and returns an owned value, so nothing
 * handed out points into the slot. The two citation lookups first have the registry ensure its
 * citation ids, then read its maps.
 */
#include "render/html/document_ids.h"

#include <fmt/format.h>

#include <utility>

#include "base/panic.h"

namespace tovel {
namespace {

using passes::DocumentIdRegistry;

// ACTIVE: the registry of the current HTML pass on this thread, destroyed with the thread.
thread_local std::optional<DocumentIdRegistry> active_registry;
// Kept apart from the slot so that a nested borrow is caught even when no registry is installed.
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

  DocumentIdRegistry* registry() { return active_registry ? &*active_registry : nullptr; }
};

// Tests the flag without setting it: the guard outlives this call, and a flag held that long would
// make each lookup during the pass panic.
std::optional<DocumentIdRegistry>& active_slot_for_install() {
  if (active_borrowed) panic("the document id registry is already borrowed");
  return active_registry;
}

template <typename Map>
std::optional<std::string> find_value(const Map& map, std::string_view key) {
  auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

}  // namespace

DocumentIdsGuard::DocumentIdsGuard(passes::DocumentIdRegistry registry)
    : slot_(active_slot_for_install(), std::move(registry)) {}

// The seeding argument is evaluated before the slot is touched, so the previous registry stays
// active while the document is walked.
DocumentIdsGuard::DocumentIdsGuard(const ast::Document& document, HeadingIdSettings heading_ids,
                                   const passes::HeadingSlug& slug)
    : DocumentIdsGuard(passes::seed_document(document, passes::HeadingIdPolicy::kEveryId,
                                             heading_ids, slug)
                           .take_registry()) {}

std::string unique_id(std::string_view base) {
  ActiveBorrow borrow;
  if (DocumentIdRegistry* registry = borrow.registry()) return registry->unique_id(base);
  return std::string(base);
}

std::optional<std::string> cite_id(std::string_view key, std::uint64_t n) {
  ActiveBorrow borrow;
  DocumentIdRegistry* registry = borrow.registry();
  if (registry == nullptr) return std::nullopt;
  registry->ensure_citation_ids();
  // The map key joins both parts: key "web" with n = 2 looks up "web-2".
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

}  // namespace tovel
