// Element ids kept unique across one HTML render.
//
// The registry a seeding walk builds from the document (passes/heading_ids.h) is installed in
// the per-thread slot ACTIVE by a `DocumentIdsGuard` for the length of the pass; ids generated
// during the pass (tab panels, code groups, "adm-{}" titles, citation anchors, reference-list
// entries) are drawn from it. Outside a pass `unique_id` returns its base unchanged, `cite_id`
// and `ref_id` give no id and `is_explicit_id` answers false, so the same writers work without
// a registry.
//
// Invariants:
// - ACTIVE is per thread and borrowed only for the length of one call of this module; a
//   second borrow while one is in progress is a defect.
// - A guard restores the registry that was active before it (possibly none) on every exit
//   path, so a render nested in another sees only its own registry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/slot_guard.h"
#include "model/ast.h"
#include "passes/heading_ids.h"

namespace tovel {

// Installs a registry in ACTIVE for one HTML pass and puts the previous content back when it
// ends, destroying the installed registry.
class [[nodiscard]] DocumentIdsGuard {
 public:
  explicit DocumentIdsGuard(passes::DocumentIdRegistry registry);
  // Seeds the registry from the document (every id a heading carries counts as explicit) with
  // the render's slug options, then installs it.
  DocumentIdsGuard(const ast::Document& document, HeadingIdSettings heading_ids,
                   const passes::HeadingSlug& slug = passes::parser_heading_slug());

 private:
  SlotGuard<std::optional<passes::DocumentIdRegistry>> slot_;
};

// With an active registry, `DocumentIdRegistry::unique_id`; without, a copy of the base.
std::string unique_id(std::string_view base);

// The anchor id of the n-th counted citation of the key; nothing without a registry or for a
// number beyond the key's count.
std::optional<std::string> cite_id(std::string_view key, std::uint64_t n);

// The reference-list id of the key; nothing without a registry or for a key never counted.
std::optional<std::string> ref_id(std::string_view key);

// True when a registry is active and the author wrote this id somewhere in its document.
bool is_explicit_id(std::string_view id);

}  // namespace tovel
