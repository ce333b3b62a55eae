/*
 * Checks how an options value starts out and how the chained with_ calls build it up. Each call
 * yields an Options value that the next one works on, and the tests then read the fields of the
 * final result. Extensions pile up in call order, while a profile or a set of renderers replaces
 * the earlier one whole. The defaults of the profile and its link policy are pinned as well.
 */
#include "model/options.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "model/extension.h"

namespace tovel::options_tests {
namespace {

// Smallest extension the list can hold. name() returns a view into name_, so the view is valid
// only while the object lives.
class Named : public extension::TovelExtension {
 public:
  explicit Named(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }

 private:
  std::string name_;
};

TEST(Options, DefaultRecord) {
  const Options options;
  EXPECT_TRUE(options.extensions.empty());
  EXPECT_FALSE(options.mention_url);
  EXPECT_FALSE(options.tag_url);
  EXPECT_FALSE(options.profile);
  EXPECT_FALSE(options.profile_base_host);
  EXPECT_TRUE(options.renderers.diagrams.empty());
  EXPECT_FALSE(options.renderers.math);
  EXPECT_EQ(options.mention_hook, nullptr);
  EXPECT_EQ(options.tag_hook, nullptr);
  EXPECT_EQ(options.hook_context, nullptr);
  EXPECT_TRUE(options.symbols.empty());
  EXPECT_TRUE(options.labels.empty());
  EXPECT_TRUE(options.raw_html);
  EXPECT_TRUE(options.sections);
  EXPECT_FALSE(options.carriers);
  EXPECT_FALSE(options.lowercase_heading_ids);
  EXPECT_FALSE(options.source_lines);
  EXPECT_FALSE(options.positions);
  EXPECT_FALSE(options.static_mode);
  EXPECT_EQ(options.typography, Typography::Glyphs);
  EXPECT_EQ(options.heading_id_mode, HeadingIdMode::Unicode);
}

TEST(Options, WithExtensionKeepsInsertionOrderAndRepeats) {
  const Named a("a");
  const Named b("b");
  // The list keeps addresses, not copies, so a and b must outlive options. Passing a twice gives
  // two entries with the same pointer.
  const Options options = Options().with_extension(a).with_extension(b).with_extension(a);
  ASSERT_EQ(options.extensions.size(), 3u);
  EXPECT_EQ(options.extensions[0], &a);
  EXPECT_EQ(options.extensions[1], &b);
  EXPECT_EQ(options.extensions[2], &a);
  EXPECT_EQ(options.extensions[0]->name(), "a");
}

TEST(Options, WithProfileTwiceKeepsOnlyTheSecond) {
  profile::Profile first;
  first.name = "article";
  // Set on the first profile only: merging the two field by field would leave this entry behind,
  // and the empty list checked below rules that out.
  first.denied_block_types = {"raw_block"};
  profile::Profile second;
  second.name = "minimal";
  second.max_length = 10000;

  Options options = Options().with_profile(first).with_profile(second);
  ASSERT_TRUE(options.profile);
  EXPECT_EQ(options.profile->name, "minimal");
  EXPECT_TRUE(options.profile->denied_block_types.empty());
  EXPECT_EQ(options.profile->max_length, 10000u);
}

TEST(Options, WithRenderersTwiceKeepsOnlyTheSecondAndReleasesTheFirst) {
  // The first set's callbacks hold a token; dropping them drops the token's last copy.
  auto token = std::make_shared<int>(0);
  StaticRenderers first;
  first.diagrams["mermaid"] = [token](std::string_view) { return std::string("first"); };
  first.math = [token](std::string_view, bool) { return std::string("first math"); };
  StaticRenderers second;
  second.diagrams["d2"] = [](std::string_view source) { return "d2:" + std::string(source); };

  Options options = Options().with_renderers(std::move(first));
  // One count for the local token plus one for each of the two callbacks. Copying the set instead
  // of moving it would raise the number.
  EXPECT_EQ(token.use_count(), 3);
  options = std::move(options).with_renderers(std::move(second));
  EXPECT_EQ(token.use_count(), 1);

  // The second set has no math callback, so an empty one here shows that nothing was carried over
  // from the first.
  EXPECT_FALSE(options.renderers.math);
  ASSERT_EQ(options.renderers.diagrams.size(), 1u);
  EXPECT_EQ(options.renderers.diagrams.at("d2")("x -> y"), "d2:x -> y");
}

TEST(Profile, DefaultLinkPolicyAndProfile) {
  const profile::LinkPolicy policy;
  EXPECT_EQ(policy.denied_schemes,
            (std::vector<std::string>{"javascript", "vbscript", "data", "file"}));
  EXPECT_TRUE(policy.denied_domains.empty());
  EXPECT_TRUE(policy.rel_attributes.empty());
  // The allow lists are absent by default, which is a different state from the empty lists above.
  EXPECT_FALSE(policy.allowed_schemes);
  EXPECT_FALSE(policy.allowed_domains);
  EXPECT_TRUE(policy.allow_external);
  EXPECT_TRUE(policy.allow_relative);

  const profile::Profile profile;
  EXPECT_FALSE(profile.allowed_inline_types);
  EXPECT_FALSE(profile.allowed_block_types);
  EXPECT_FALSE(profile.link_policy);
  EXPECT_EQ(profile.max_nesting, 0u);
  EXPECT_EQ(profile.max_length, 0u);
  EXPECT_EQ(profile.violation_mode, profile::ViolationMode::Fallback);
}

}  // namespace
}  // namespace tovel::options_tests
