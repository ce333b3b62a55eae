// The profile filter: applies a `Profile` to a prepared document before any writer runs.
//
// The filter judges every block and inline by its type name, its nesting level and, under a
// link policy, its destination; it records a violation for each refusal and rewrites the
// refused node as the profile's violation mode says. Callers keep the document and drop the
// violations; only `Reject` ends the filter with an error.
//
// Not written yet: every document passes through unchanged and nothing is recorded, so a
// profile limits only the source length (checked by the engine before parsing).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "model/ast.h"
#include "model/profile.h"
#include "profile/violation.h"

namespace tovel::profile {

struct FilteredDocument {
  ast::Document document;
  std::vector<ProfileViolation> violations;
};

// `base_host` is the host the link policy treats as the site's own; `typography` is the
// options' mode, used for the text made of refused nodes.
std::expected<FilteredDocument, ProfileViolationError> apply_profile_with_typography(
    ast::Document document, const Profile& profile, std::optional<std::string_view> base_host,
    std::uint8_t typography);

}  // namespace tovel::profile
