// Element ids kept unique across one HTML render.
//
// Before an HTML pass writes anything, a seeding walk (`Seeder`) reserves every id the author
// wrote anywhere in the document and gives every heading the id the renderer will write. The
// resulting `DocumentIdRegistry` is installed in the per-thread slot ACTIVE by a
// `DocumentIdsGuard` for the length of the pass; ids generated during the pass (tab panels,
// code groups, "adm-{}" titles, citation anchors, reference-list entries) are drawn from it.
// Outside a pass `unique_id` returns its base unchanged, `cite_id` and `ref_id` give no id
// and `is_explicit_id` answers false, so the same writers work without a registry. The same
// walk gives the rest of the engine the heading-id rule without a render
// (`assigned_heading_ids`, `redundant_heading_ids`, `authored_ids`).
//
// Invariants:
// - `used_ids` holds every id handed out or reserved; the counter of a base is the last
//   numeric suffix given for it (1 while only the base itself is taken). Suffix searches
//   start from that counter, so a repeated base never rescans from 2.
// - The empty id is recorded as authored but never entered in `used_ids` by reservation.
// - ACTIVE is per thread and borrowed only for the length of one call of this module; a
//   second borrow while one is in progress is a defect.
// - A guard restores the registry that was active before it (possibly none) on every exit
//   path, so a render nested in another sees only its own registry.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "base/slot_guard.h"

namespace tovel {

// Id text to the last numeric suffix given for it.
using IdCounters = std::map<std::string, std::uint64_t, std::less<>>;
using IdSet = std::set<std::string, std::less<>>;

struct DocumentIdRegistry {
  // Citation keys in the order of their first counted citation, with their counts.
  std::vector<std::pair<std::string, std::uint64_t>> pending_citations;
  IdCounters used_ids;
  // "{key}-{n}" to the anchor id of the n-th counted citation of the key.
  std::map<std::string, std::string, std::less<>> citation_ids;
  // Citation key to its reference-list id.
  std::map<std::string, std::string, std::less<>> reference_ids;
  IdSet authored_ids;
  bool citation_ids_ready = false;

  // The base while it is free, else "{base}-{n}" with the first free n after the base's
  // counter. Looks only at `used_ids`, where every reserved, assigned and earlier handed-out
  // id already is.
  std::string unique_id(std::string_view base);

  // Mints every citation anchor ("cite-{key}-{n}") and then every reference-list id
  // ("ref-{key}"), in the order the citations were first met, whatever order the pass asks
  // for them in. Runs once per registry.
  void ensure_citation_ids();
};

// The heading slug that the seeding walk applies to a heading's flattened text, with the
// walk's lowercase flag and heading id mode. Every engine caller uses the parser's
// `slugify_parse`, the default below; tests pass simpler slugs to isolate the walk. Never empty.
using HeadingSlug = std::function<std::string(std::string_view text, bool lowercase_ids,
                                              std::uint8_t heading_id_mode)>;

// `parse::slugify_parse` as a `HeadingSlug`.
const HeadingSlug& parser_heading_slug();

// Installs a registry in ACTIVE for one HTML pass and puts the previous content back when it
// ends, destroying the installed registry.
class [[nodiscard]] DocumentIdsGuard {
 public:
  explicit DocumentIdsGuard(DocumentIdRegistry registry);
  // Seeds the registry from the document (every id a heading carries counts as explicit) with
  // the render's slug options, then installs it.
  DocumentIdsGuard(const ast::Document& document, bool lowercase_ids,
                   std::uint8_t heading_id_mode, const HeadingSlug& slug = parser_heading_slug());

 private:
  SlotGuard<std::optional<DocumentIdRegistry>> slot_;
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

// The id of a heading, updating `counters`. An explicit id is kept as it is, even when it
// repeats another. A generated base is kept when neither `counters` nor `taken` holds it;
// otherwise "{base}-{n}" with n counting on from the base's counter (2 the first time),
// skipping candidates that either holds. The taken test is the caller's: `is_explicit_id`
// inside an HTML pass, the caller's own id sets elsewhere.
template <typename Taken>
  requires std::predicate<Taken&, std::string_view>
std::string allocate_heading_id(std::string_view base, bool explicit_id, IdCounters& counters,
                                Taken&& taken) {
  auto found = counters.find(base);
  if (explicit_id) {
    if (found == counters.end()) counters.emplace(std::string(base), 1);
    return std::string(base);
  }
  std::uint64_t n;
  if (found != counters.end()) {
    n = std::max<std::uint64_t>(found->second, 1);
  } else if (taken(base)) {
    n = 1;
  } else {
    counters.emplace(std::string(base), 1);
    return std::string(base);
  }
  std::string candidate;
  do {
    ++n;
    candidate = std::string(base) + '-' + std::to_string(n);
  } while (counters.contains(candidate) || taken(std::string_view(candidate)));
  counters.insert_or_assign(std::string(base), n);
  counters.emplace(candidate, 1);
  return candidate;
}

// Which heading ids count as written by the author.
enum class HeadingIdPolicy : std::uint8_t {
  // Every id a heading carries is explicit.
  kEveryId = 0,
  // Only an id the heading's attribute order names is explicit; any other id the heading
  // carries was generated by the parser and is recomputed.
  kSlottedIdOnly = 1,
};

// The state of the two-pass seeding walk that builds a registry. The walk visits the body's
// blocks and then each footnote body in label order, twice: first with `reserving()` true,
// then after `start_assigning()`. At every node whose attributes count it calls `reserve`;
// at every heading `heading`; at every citation of a citation group whose citations all have
// a rendered label, `count_citation`. The same calls serve both passes: each does what its
// pass asks.
class Seeder {
 public:
  Seeder(HeadingIdPolicy policy, bool lowercase_ids, std::uint8_t heading_id_mode)
      : lowercase_ids_(lowercase_ids), heading_id_mode_(heading_id_mode), policy_(policy) {}

  bool reserving() const { return reserving_; }
  void start_assigning() { reserving_ = false; }

  // The slug options the walk applies to heading texts.
  bool lowercase_ids() const { return lowercase_ids_; }
  std::uint8_t heading_id_mode() const { return heading_id_mode_; }

  // An attribute set with this id (or none): records it as authored and, unless it is
  // empty or already used, as used with counter 1. Idempotent.
  void reserve(std::optional<std::string_view> id);

  // A heading carrying `id`; `id_in_order` tells whether its attribute order names the id.
  // First pass: reserves an explicit id. Second pass: gives the heading its id, calling
  // `slug` for the base of a generated one.
  template <typename Slug>
    requires std::convertible_to<std::invoke_result_t<Slug&>, std::string_view>
  void heading(std::optional<std::string_view> id, bool id_in_order, Slug&& slug) {
    if (reserving_) {
      reserve_heading(id, id_in_order);
    } else if (!assign_explicit_heading_id(id, id_in_order)) {
      assign_generated_heading_id(slug());
    }
  }

  // A citation of a group whose citations all carry a rendered label. Counted only in the
  // second pass; a key enters the list at its first citation, and its count rises for each
  // citation with a use number.
  void count_citation(std::string_view key, bool has_use_number);

  // Each heading's id, in walk order.
  const std::vector<std::string>& heading_ids() const { return heading_ids_; }

  // Ids the author wrote, as reserved so far.
  const IdSet& authored_ids() const { return registry_.authored_ids; }

  // Under `kSlottedIdOnly`: the ids carried by headings that equal the id the walk assigned
  // to the same heading; empty when no heading carries an id its attribute order lacks.
  IdSet redundant_heading_ids() const;

  DocumentIdRegistry take_registry() && { return std::move(registry_); }
  std::vector<std::string> take_heading_ids() && { return std::move(heading_ids_); }

 private:
  bool is_explicit(std::optional<std::string_view> id, bool id_in_order) const {
    return id.has_value() && (policy_ == HeadingIdPolicy::kEveryId || id_in_order);
  }
  void reserve_heading(std::optional<std::string_view> id, bool id_in_order);
  // Records the heading's given id and, when it is explicit, assigns it; false otherwise.
  bool assign_explicit_heading_id(std::optional<std::string_view> id, bool id_in_order);
  void assign_generated_heading_id(std::string_view base);

  DocumentIdRegistry registry_;
  std::vector<std::string> heading_ids_;
  std::vector<std::optional<std::string>> heading_given_ids_;
  IdCounters heading_counters_;
  std::map<std::string, std::size_t, std::less<>> citation_positions_;
  bool lowercase_ids_;
  std::uint8_t heading_id_mode_;
  bool saw_unslotted_heading_id_ = false;
  bool reserving_ = true;
  HeadingIdPolicy policy_;
};

// The id of every heading of the document, in walk order (the body, then each footnote body
// in label order), every id a heading carries counted as explicit.
std::vector<std::string> assigned_heading_ids(const ast::Document& document, bool lowercase_ids,
                                              std::uint8_t heading_id_mode,
                                              const HeadingSlug& slug = parser_heading_slug());

// The ids carried by headings that a re-parse would give the same heading anyway (only an id
// named in the attribute order counts as explicit; no lowercasing, heading id mode 0). Empty
// unless some heading carries an id its attribute order does not name.
IdSet redundant_heading_ids(const ast::Document& document,
                            const HeadingSlug& slug = parser_heading_slug());

// Every id authored in the block lists (a heading's id only when its attribute order names
// it), the empty id included when one was written.
IdSet authored_ids(std::span<const ast::BlockList* const> lists);

}  // namespace tovel
