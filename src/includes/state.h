// The records of include expansion (its options, warnings and dependencies, the thirteen rule
// ids) and the state one expansion carries through every step.
//
// Invariants:
// - One `State` per expansion, owned by the driver and lent mutably to every step; nothing
//   survives the call.
// - `reserved_ids` maps every id in use to the ordinal of the include that reserved it first
//   (0 for the host) and a count of at least 1; an entry whose count would reach 0 is removed.
//   Every removal goes through `release_one`, which also keeps the suffix counters exact.
// - Reservations made while a frame is open are logged in `reservation_log`; each open frame
//   owns the log from its start to the start of the next frame. Committing a frame hands its
//   part to the enclosing frame (or forgets it at the top); rolling it back releases its part.
//   So a commit costs nothing however deeply frames nest.
// - A suffix counter of a base is a number k such that every "{base}-{j}" with 2 <= j < k is
//   reserved: a probe may start there and find what a probe from 2 would find.
// - `warn_for` records the first warning of every rule id whatever the cap; past `max_warnings`
//   later warnings of a rule already recorded are only counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "includes/resolver.h"
#include "model/ast.h"

namespace tovel::extension {
class TovelExtension;
}

namespace tovel::includes {

// The rule id of every include warning.
enum class IncludeRule : std::uint8_t {
  UnknownOption,      // "include-unknown-option"
  SelectionConflict,  // "include-selection-conflict"
  Section,            // "include-section"
  Budget,             // "include-budget"
  Cycle,              // "include-cycle"
  Unresolved,         // "include-unresolved"
  CallLimit,          // "include-call-limit"
  Depth,              // "include-depth"
  NonText,            // "include-non-text"
  BlockInInline,      // "include-block-in-inline"
  HeadingClamp,       // "include-heading-clamp"
  IdRename,           // "include-id-rename"
  FootnoteRename,     // "include-footnote-rename"
};
inline constexpr std::size_t kIncludeRuleCount = 13;

std::string_view rule_id(IncludeRule rule);

// The deepest an expanded tree may nest, counting block levels, inline levels and include
// levels alike: the writers' ceiling. The expansion recurses once per level, so a tree within
// it is walked within the stack the writers themselves need.
inline constexpr std::size_t kExpansionCeiling = 432;

// What the caller asks of one expansion; absent limits take their defaults.
struct IncludeOptions {
  std::optional<std::uint64_t> max_depth;           // default 16
  std::optional<std::uint64_t> max_bytes;           // default max(8 x source bytes, 1 MiB)
  std::optional<std::uint64_t> max_resolver_calls;  // default 1000
  std::optional<std::uint64_t> max_warnings;        // default 100
  std::optional<std::string> source_path;           // the host document's own id
  const IncludeResolver* resolver = nullptr;        // borrowed; none: nothing is expanded
};

struct IncludeWarning {
  IncludeRule rule = IncludeRule::Unresolved;
  std::string message;
  std::optional<std::string> file;  // the file under expansion when it arose
  friend bool operator==(const IncludeWarning&, const IncludeWarning&) = default;
};

struct IncludeDependency {
  std::string id;
  bool resolved = false;
  std::optional<IncludeDenial> denial;
  friend bool operator==(const IncludeDependency&, const IncludeDependency&) = default;
};

// One placeholder id handed out by an include, made final when the expansion ends.
struct PendingRename {
  bool warned = false;            // its warning was recorded rather than counted
  std::size_t warning_index = 0;  // where that warning went
  std::string placeholder;        // U+E000, a number, U+E000
  std::string authored_id;        // the id as the included file wrote it
};

// The footnote definitions gathered for one block list being expanded (the host's, or an
// included file's), with what the label merge needs to stay linear: the normalised form of
// every label, and per label the next "{label}-{k}" worth probing. Labels are never removed.
struct FootnoteFrame {
  std::map<std::string, ast::BlockList> definitions;
  std::unordered_set<std::string> normalised;
  std::unordered_map<std::string, std::uint64_t> suffix_counters;

  // Adds or replaces a definition, keeping the label index.
  void put(std::string label, ast::BlockList body);
};

// A label's words (the pieces between runs of Unicode white space) joined by single spaces.
std::string normalised_label(std::string_view label);

struct State {
  struct Reservation {
    std::uint64_t owner = 0;
    std::uint64_t count = 0;
  };

  // Results.
  std::vector<IncludeWarning> warnings;
  std::vector<IncludeDependency> dependencies;
  std::uint64_t suppressed_warnings = 0;
  std::uint64_t bytes_used = 0;

  // Where the expansion stands.
  std::vector<std::string> chain;
  std::optional<std::string> current_file;
  std::uint64_t depth = 0;
  std::uint64_t include_count = 0;
  std::uint64_t current_ordinal = 0;
  // Level of the nearest heading above the place being expanded, 0 for none. Signed and wide:
  // fixed shifts lower it by any 32-bit amount, include level after include level.
  std::int64_t heading_level = 0;
  // How deep the place being expanded lies: block, inline and include levels above it.
  std::size_t nesting = 0;
  bool positions = false;
  std::optional<IncludeRule> stop_rule;

  // The call's options and limits.
  const IncludeOptions* options = nullptr;
  std::span<const extension::TovelExtension* const> extensions;
  std::uint64_t max_depth = 16;
  std::uint64_t max_bytes = 0;
  std::uint64_t max_resolver_calls = 1000;
  std::uint64_t max_warnings = 100;
  std::uint64_t resolver_calls = 0;

  // Ids.
  std::unordered_map<std::string, Reservation> reserved_ids;
  std::vector<std::string> reservation_log;
  std::vector<std::size_t> reservation_frames;  // where each open frame's part of the log starts
  std::unordered_map<std::string, std::uint64_t> suffix_counters;
  std::vector<PendingRename> pending_renames;
  std::unordered_set<std::string> placeholders;  // every placeholder this expansion made
  std::uint64_t next_placeholder = 0;

  // Footnotes: the frame on top receives what an include brings.
  std::vector<FootnoteFrame> footnote_stack;

  // Dependencies by id.
  std::unordered_map<std::string, std::size_t> dependency_index;
  // Rule ids of which a warning was recorded.
  std::uint32_t emitted_rules = 0;

  void reserve_id(const std::string& id, std::uint64_t owner);
  // Removes one reservation of the id (the entry goes with the last one).
  void release_one(const std::string& id);
  void open_reservations() { reservation_frames.push_back(reservation_log.size()); }
  void commit_reservations();
  void rollback_reservations();
  bool is_reserved(const std::string& id) const { return reserved_ids.contains(id); }

  void note_denied(const std::string& id, bool resolved, std::optional<IncludeDenial> denial);
  void warn(IncludeRule rule, std::string message);
  void warn_for(IncludeRule rule, std::string message, std::optional<std::string> file);

  FootnoteFrame& top_footnotes();
  FootnoteFrame pop_footnotes();
};

}  // namespace tovel::includes
