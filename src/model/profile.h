// Profiles: what a document may contain when it is rendered for a given audience.
//
// A `Profile` names the node types it refuses or alone allows, how deep nodes may nest, how
// long the source may be, which link destinations are acceptable (`LinkPolicy`) and what the
// profile filter does with a node that breaks a rule. The option record of a call owns at
// most one profile; the filter and the length check only read it.
//
// Invariants:
// - Profiles and link policies are plain values: copying one copies every list and map, and
//   nothing is shared between calls.
// - Type names are the snake_case node type names ("paragraph", "inline_extension", ...);
//   every list and map here compares them exactly, byte for byte.
// - A limit of 0 (`max_nesting`, `max_length`) means no limit.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovel::profile {

// What the filter does with a refused node. Every violation is recorded whatever the mode.
enum class ViolationMode : std::uint8_t {
  Strip,     // the node is removed
  Fallback,  // the node is replaced by text made from it
  Reject,    // the first violation ends the filter with an error
};

// Which link and image destinations may stay, and the "rel" values every link that stays
// must carry.
struct LinkPolicy {
  // Compared exactly with the lower-cased scheme, so an entry with capitals never matches.
  std::vector<std::string> denied_schemes{"javascript", "vbscript", "data", "file"};
  // Hosts refused together with their subdomains.
  std::vector<std::string> denied_domains;
  // Added to the "rel" attribute of every allowed link, in this order, without repeats.
  std::vector<std::string> rel_attributes;
  // When present, only these schemes pass.
  std::optional<std::vector<std::string>> allowed_schemes;
  // When present, only these hosts and their subdomains pass.
  std::optional<std::vector<std::string>> allowed_domains;
  // When false, an absolute web destination must name the profile base host.
  bool allow_external = true;
  // Whether fragment-only and path-relative destinations pass.
  bool allow_relative = true;
};

struct Profile {
  std::string name;         // "full", "article", "comment", "minimal"
  std::string description;  // one sentence
  // Type names that are always refused; they win over the allow lists.
  std::vector<std::string> denied_inline_types;
  std::vector<std::string> denied_block_types;
  // When present, only these type names (or their supertypes) are allowed; an empty list
  // allows nothing.
  std::optional<std::vector<std::string>> allowed_inline_types;
  std::optional<std::vector<std::string>> allowed_block_types;
  // When present, link and image destinations are checked.
  std::optional<LinkPolicy> link_policy;
  // Type name to the explanation attached to its violations; "default" serves every refused
  // type without an entry of its own.
  std::map<std::string, std::string> reasons;
  // Deepest level a node may sit at; 0 means no limit.
  std::uint64_t max_nesting = 0;
  // Longest source accepted, in bytes; 0 means no limit.
  std::uint64_t max_length = 0;
  // Every preset uses `Fallback`, so a profile built field by field starts with it too.
  ViolationMode violation_mode = ViolationMode::Fallback;
  // Whether the author's "style" attributes stay. The presets for untrusted text ("comment",
  // "minimal") drop them: a style can lay a box over the whole page that shows the text, which
  // the check for dangerous style fragments does not stop.
  bool author_styles = true;
};

}  // namespace tovel::profile
