/*
 * Moves the document it is given into the result, paired with an empty list of violations.
 */
#include "profile/filter.h"

#include <utility>

namespace tovel::profile {

std::expected<FilteredDocument, ProfileViolationError> apply_profile_with_typography(
    ast::Document document, const Profile& /*profile*/,
    std::optional<std::string_view> /*base_host*/, std::uint8_t /*typography*/) {
  return FilteredDocument{std::move(document), {}};
}

}  // namespace tovel::profile
