// The profile filter: applies a profile to a parsed document before any writer runs.
//
// One walk over the whole tree judges every block and inline by its type name, its nesting
// level and, under a profile with a link policy, its destination; it records a violation for
// every refusal and, by the profile's mode, removes the refused node (`Strip`), replaces it
// with text made from it (`Fallback`, profile/text_fallback.h), or stops at the first
// violation (`Reject`). The containers and inlines the rewriting left empty are then removed,
// under every profile. The engine's preparation steps run it after the extensions'
// `before_render` steps and keep the document (the violation list is for callers that report
// it).
//
// Levels: the body's top-level blocks are at 0 and every footnote body's at 1; a block's or an
// inline's own inlines, a container's children, a title and a caption of a table are one
// level down; list items one level and their blocks two; table cells, definition terms and
// descriptions, a figure's caption and target and a figure group's caption two. A node at a
// level above a non-zero `max_nesting` breaks the limit. The children of a refused node are
// never judged: its text is made from the whole subtree as it stands.
//
// Order of violations: the front matter's first, then the body's and each footnote body's in
// document order (bodies in label order), each refusal followed by its
// "to_text_yielded_nothing" when its text came out empty, and the one "footnote" violation
// (when definitions are refused) last.
//
// Invariants:
// - With `Strip` and `Fallback` the filter never fails; `Reject` returns the first violation
//   alone and drops the document.
// - A link that stays carries every rel value of the policy in a single rel attribute.
// - Under a profile that drops author styles no attribute set of the result holds a "style"
//   key in any letter case; nothing is recorded for them (a dropped attribute is no refused
//   node).
// - The filter recurses once per nesting level, which the parser's nesting cap bounds.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "model/ast.h"
#include "model/option_modes.h"
#include "model/profile.h"
#include "profile/profile.h"

namespace tovel::profile {

struct FilteredDocument {
  ast::Document document;
  std::vector<ProfileViolation> violations;  // in the order they were recorded
};

// Applies the profile. `base_host` is the host the link policy treats as the site's own (the
// options' profile base host); `typography` the options' typography mode, used only for text
// made from refused nodes; `heading_ids` how the document's heading ids were made, so that a
// cross-reference inside a refused table cell's text finds its heading's title (only the text
// of cells that hold blocks reads it).
std::expected<FilteredDocument, ProfileViolationError> apply_profile_with_typography(
    ast::Document document, const Profile& profile, std::optional<std::string_view> base_host,
    Typography typography, HeadingIdSettings heading_ids = {});

// Merges the policy's rel values into a link that stays: the values already there (split at
// spaces) come first, each policy value is appended unless present, and the result is the
// one "rel" attribute of the link. An authored key spelled in any letter case ("REL") is
// merged into it and its place in the attribute order kept, so that no second rel attribute
// can reach a browser (which would obey the first). Nothing happens when the policy has no
// rel values.
void apply_rel_attributes(const LinkPolicy& policy, ast::Link& link);

}  // namespace tovel::profile
