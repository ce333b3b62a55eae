#include "profile/profile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tree_builders.h"

namespace tovel::profile {
namespace {

using tovel::testing::inlines;
using tovel::testing::text;

constexpr const char* kCommentHeadingReason =
    "Headings are disabled in comments to prevent disrupting page structure.";
constexpr const char* kMinimalDefaultReason =
    "Only basic text formatting and lists are allowed in this context.";

TEST(Profiles, PresetsAllowAndRefuseWithTheirReasons) {
  struct Case {
    Profile (*preset)();
    const char* name;
    bool allowed;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {full, "raw_block", true, std::nullopt},
      {full, "no_such_type", true, std::nullopt},
      {article, "raw_block", false,
       "Raw HTML blocks are disabled to prevent XSS attacks. Use Tovel markup instead."},
      {article, "raw_inline", false,
       "Raw HTML is disabled to prevent XSS attacks. Use Tovel markup instead."},
      {article, "heading", true, std::nullopt},
      {article, "no_such_type", true, std::nullopt},
      {comment, "document", true, std::nullopt},
      {comment, "paragraph", true, std::nullopt},
      {comment, "heading", false, kCommentHeadingReason},
      // Allowed through its supertype "link".
      {comment, "autolink", true, std::nullopt},
      {comment, "image", false,
       "Images are disabled to prevent spam, inappropriate content, and bandwidth abuse."},
      {comment, "inline_footnote", false,
       "Footnotes are disabled as they are unnecessary for comments."},
      {comment, "div", false, "Custom containers are disabled in comments."},
      // Refused, but "comment" explains neither and has no "default".
      {comment, "admonition", false, std::nullopt},
      {comment, "citation", false, std::nullopt},
      {comment, "no_such_type", false, std::nullopt},
      {minimal, "document", true, std::nullopt},
      {minimal, "list_item", true, std::nullopt},
      {minimal, "link", false, "Links are disabled in this minimal context."},
      {minimal, "autolink", false, kMinimalDefaultReason},
      {minimal, "block_quote", false, kMinimalDefaultReason},
      {minimal, "math", false, "Math is disabled in this minimal context."},
  };
  for (const Case& c : cases) {
    const Profile profile = c.preset();
    EXPECT_EQ(is_type_allowed(profile, c.name), c.allowed) << profile.name << " " << c.name;
    EXPECT_EQ(reason_disallowed(profile, c.name), c.reason) << profile.name << " " << c.name;
  }
}

TEST(Profiles, PresetFields) {
  const Profile c = comment();
  EXPECT_EQ(c.description, "User comments. Basic formatting only, nofollow links.");
  EXPECT_EQ(c.max_nesting, 4u);
  EXPECT_EQ(c.max_length, 100000u);
  EXPECT_EQ(c.reasons.size(), 19u);
  ASSERT_TRUE(c.link_policy);
  EXPECT_EQ(c.link_policy->rel_attributes, (std::vector<std::string>{"nofollow", "ugc"}));
  EXPECT_EQ(c.violation_mode, ViolationMode::Fallback);
  const Profile m = minimal();
  EXPECT_EQ(m.max_nesting, 2u);
  EXPECT_EQ(m.max_length, 10000u);
  EXPECT_EQ(m.reasons.size(), 11u);
  EXPECT_FALSE(m.link_policy);
  EXPECT_EQ(full().max_length, 0u);
  EXPECT_EQ(article().max_nesting, 0u);
}

TEST(Profiles, DenyListsWinAndSupertypesCoverSubtypes) {
  const std::string_view admonition_only[] = {"admonition"};
  const std::string_view div_only[] = {"div"};
  Profile denies_div = allow_block(full(), admonition_only);
  denies_div.denied_block_types = {"div"};
  EXPECT_FALSE(is_block_allowed(denies_div, "admonition"));

  const Profile allows_div = allow_block(full(), div_only);
  EXPECT_TRUE(is_block_allowed(allows_div, "admonition"));
  EXPECT_TRUE(is_block_allowed(allows_div, "directive"));
  EXPECT_FALSE(is_block_allowed(allows_div, "paragraph"));

  const Profile allows_nothing = allow_inline(full(), std::span<const std::string_view>());
  EXPECT_FALSE(is_inline_allowed(allows_nothing, "text"));
  EXPECT_TRUE(is_block_allowed(allows_nothing, "paragraph"));
  // Removing the allow list again allows everything.
  EXPECT_TRUE(is_inline_allowed(allow_inline(allows_nothing, std::nullopt), "text"));
}

TEST(Profiles, UnknownNamesAndTheNodeContext) {
  const std::string_view blocks_only[] = {"paragraph"};
  const Profile block_list = allow_block(full(), blocks_only);
  // Some allow list exists, so an unknown name is refused by the context-free test...
  EXPECT_FALSE(is_type_allowed(block_list, "widget"));
  // ...while the filter's test judges it by the lists of its context.
  EXPECT_FALSE(is_type_allowed_on(block_list, "widget", NodeContext::Block));
  EXPECT_TRUE(is_type_allowed_on(block_list, "widget", NodeContext::Inline));
  // "comment" is a block name: an inline comment is judged by the block lists too.
  EXPECT_FALSE(is_type_allowed_on(block_list, "comment", NodeContext::Inline));
  EXPECT_FALSE(is_type_allowed_on(comment(), "widget", NodeContext::Inline));
  EXPECT_FALSE(is_type_allowed_on(comment(), "widget", NodeContext::Block));
  // And an inline name on a block (an extension's container) is judged by the inline lists.
  EXPECT_TRUE(is_type_allowed_on(minimal(), "inline_extension", NodeContext::Block));
  EXPECT_FALSE(is_type_allowed_on(comment(), "image", NodeContext::Block));
}

TEST(Profiles, TypeNamesOfNodes) {
  struct BlockCase {
    ast::BlockNode block;
    std::string_view name;
  };
  const BlockCase blocks[] = {
      {ast::Admonition{.kind = "note"}, "admonition"},
      {ast::Admonition{.kind = "Note"}, "div"},
      {ast::Admonition{.kind = "caution"}, "div"},
      {ast::Directive{.kind = "toc"}, "directive"},
      {ast::ExtensionContainer{.kind = "tovel-details"}, "div"},
      {ast::ExtensionContainer{.kind = "tovel-index-list"}, "directive"},
      {ast::ExtensionContainer{.kind = "tovel-tabs"}, "inline_extension"},
      {ast::Image{}, "image"},
      {ast::Comment{}, "comment"},
      {ast::BlockExtension{}, "block_extension"},
  };
  for (const BlockCase& c : blocks) EXPECT_EQ(canonical_block_type(c.block), c.name) << c.name;

  struct InlineCase {
    ast::InlineNode node;
    std::string_view name;
  };
  const InlineCase nodes[] = {
      {ast::SmartPunctuation{}, "text"},
      {ast::Emphasis{.kind = ast::EmphasisKind::BoldItalic}, "strong"},
      {ast::Emphasis{.kind = ast::EmphasisKind::SmallCaps}, "small_caps"},
      {ast::LiteralInline{}, "code"},
      {ast::Tag{}, "mention"},
      {ast::CrossRef{}, "heading_ref"},
      {ast::Footnote{.label = std::string("n")}, "footnote_ref"},
      {ast::Footnote{.inline_ = inlines(text("x"))}, "inline_footnote"},
      {ast::CellWrap{}, "soft_break"},
      {ast::CriticSubstitute{}, "substitution"},
      {ast::Comment{}, "comment"},
  };
  for (const InlineCase& c : nodes) EXPECT_EQ(canonical_inline_type(c.node), c.name) << c.name;

  // Every kind of node has a known name.
  const auto known = [](std::string_view name) {
    return is_inline_type_name(name) || is_block_type_name(name);
  };
  std::vector<std::string_view> names;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (names.push_back(canonical_inline_type(
         ast::InlineNode(std::variant_alternative_t<I, ast::InlineVariant>{}))),
     ...);
  }
  (std::make_index_sequence<std::variant_size_v<ast::InlineVariant>>());
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (names.push_back(
         canonical_block_type(ast::BlockNode(std::variant_alternative_t<I, ast::BlockVariant>{}))),
     ...);
  }
  (std::make_index_sequence<std::variant_size_v<ast::BlockVariant>>());
  for (std::string_view name : names) EXPECT_TRUE(known(name)) << name;
}

TEST(Profiles, ViolationAndErrorTexts) {
  const ProfileViolation heading{"heading", "element_not_allowed", kCommentHeadingReason};
  EXPECT_EQ(heading.message(), std::string("'heading' is not allowed: element_not_allowed (") +
                                   kCommentHeadingReason + ")");
  const ProfileViolation citation{"citation", "element_not_allowed", std::nullopt};
  EXPECT_EQ(citation.message(), "'citation' is not allowed: element_not_allowed");
  EXPECT_EQ(ProfileViolationError{}.message(), "Profile violations: ");
  EXPECT_EQ((ProfileViolationError{{citation, citation}}).message(),
            "Profile violations: 'citation' is not allowed: element_not_allowed; 'citation' is "
            "not allowed: element_not_allowed");
}

TEST(Profiles, MaximumLengthCountsBytes) {
  EXPECT_TRUE(check_max_length(minimal(), std::string(10000, 'a')));
  const auto refused = check_max_length(minimal(), std::string(10001, 'a'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Profile violations: 'document' is not allowed: max_length_exceeded (Input exceeds "
            "the profile's maximum length of 10000 bytes (10001 given).)");
  std::string wide;
  for (int i = 0; i < 3400; ++i) wide += "\u20AC";  // 3 bytes each
  const auto wide_refused = check_max_length(minimal(), wide);
  ASSERT_FALSE(wide_refused);
  EXPECT_EQ(wide_refused.error().violations.at(0).reason,
            "Input exceeds the profile's maximum length of 10000 bytes (10200 given).");
  EXPECT_TRUE(check_max_length(full(), std::string(200000, 'a')));
  EXPECT_TRUE(check_max_length(article(), std::string(200000, 'a')));
}

}  // namespace
}  // namespace tovel::profile
