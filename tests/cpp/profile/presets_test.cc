/*
 * Fixes the contents of the four preset profiles, the effect of the allow-list builders and the
 * wording of violation messages. The presets are compared by their limits, their type lists and
 * the number of reasons they carry, so adding or removing a type or a reason means updating the
 * counts here. The message tests need no document, since violations can be built directly from a
 * node type, a rule and an optional reason.
 */
#include "profile/profile.h"

#include <gtest/gtest.h>


namespace tovel::profile::presets_tests {
namespace {

TEST(Presets, LimitsAndListsOfEachPreset) {
  const Profile presets[] = {full(), article(), comment(), minimal()};
  // This array and the two after it are matched to the presets by index, so all four must keep the
  // same order.
  const char* names[] = {"full", "article", "comment", "minimal"};
  const std::uint64_t lengths[] = {0, 0, 100000, 10000};
  const std::uint64_t nestings[] = {0, 0, 4, 2};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(presets[i].name, names[i]);
    EXPECT_EQ(presets[i].max_length, lengths[i]) << names[i];
    EXPECT_EQ(presets[i].max_nesting, nestings[i]) << names[i];
    EXPECT_EQ(presets[i].violation_mode, ViolationMode::Fallback) << names[i];
  }
  // An unset allow list is not the same as an empty one.
  EXPECT_FALSE(full().allowed_block_types.has_value());
  EXPECT_EQ(article().denied_inline_types, std::vector<std::string>{"raw_inline"});
  EXPECT_EQ(comment().allowed_inline_types->size(), 17u);
  EXPECT_EQ(comment().allowed_block_types->size(), 5u);
  EXPECT_EQ(comment().reasons.size(), 19u);
  EXPECT_EQ(comment().link_policy->rel_attributes, (std::vector<std::string>{"nofollow", "ugc"}));
  EXPECT_EQ(minimal().allowed_inline_types->size(), 15u);
  EXPECT_EQ(minimal().allowed_block_types,
            (std::vector<std::string>{"paragraph", "list", "list_item"}));
  EXPECT_EQ(minimal().reasons.size(), 11u);
  EXPECT_EQ(minimal().reasons.at("default"),
            "Only basic text formatting and lists are allowed in this context.");
  EXPECT_FALSE(minimal().link_policy.has_value());
}

// An empty vector leaves a list that is set but has no entries, while nullopt takes the list away.
TEST(Presets, AllowListBuildersReplaceOrRemove) {
  Profile profile = allow_block(full(), std::vector<std::string_view>{});
  ASSERT_TRUE(profile.allowed_block_types.has_value());
  EXPECT_TRUE(profile.allowed_block_types->empty());
  EXPECT_FALSE(allow_inline(minimal(), std::nullopt).allowed_inline_types.has_value());
}

// The reason appears in brackets when there is one, several violations are joined by "; ", and an
// error without violations is the bare prefix.
TEST(Violations, MessagesWithAndWithoutReasons) {
  const ProfileViolation with_reason{"heading", "element_not_allowed", "No headings."};
  const ProfileViolation without{"citation", "element_not_allowed", std::nullopt};
  EXPECT_EQ(with_reason.message(), "'heading' is not allowed: element_not_allowed (No headings.)");
  EXPECT_EQ(without.message(), "'citation' is not allowed: element_not_allowed");
  EXPECT_EQ((ProfileViolationError{{with_reason, without}}).message(),
            "Profile violations: 'heading' is not allowed: element_not_allowed (No headings.); "
            "'citation' is not allowed: element_not_allowed");
  EXPECT_EQ(ProfileViolationError{}.message(), "Profile violations: ");
}

}  // namespace
}  // namespace tovel::profile::presets_tests
