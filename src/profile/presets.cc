/*
 * Builds the named profiles and holds the two helpers that swap an allow list. Each preset starts
 * from a default `Profile`, sets its name and description, and may then narrow it with deny lists,
 * or with allow lists and limits. The reasons entered at the end of a preset only explain a
 * refusal. The lists make it, so a type is opened or closed by editing a list and not a reason.
 */
#include "profile/presets.h"

#include <string>
#include <utility>

namespace tovel::profile {
namespace {

// None and an empty list stay distinct: none removes the allow list, while an empty list remains
// an allow list with no entries. The names are copied into strings, so the profile does not depend
// on the storage behind the views.
std::optional<std::vector<std::string>> copied_names(
    const std::optional<std::vector<std::string_view>>& names) {
  if (!names) return std::nullopt;
  return std::vector<std::string>(names->begin(), names->end());
}

void give_reason(Profile& profile, std::initializer_list<std::string_view> types,
                 std::string_view reason) {
  // Assigning through the index replaces a reason already held for the type, so the last call
  // wins.
  for (std::string_view type : types) profile.reasons[std::string(type)] = std::string(reason);
}

}  // namespace

Profile allow_block(Profile profile, std::optional<std::vector<std::string_view>> names) {
  profile.allowed_block_types = copied_names(names);
  return profile;
}

Profile allow_inline(Profile profile, std::optional<std::vector<std::string_view>> names) {
  profile.allowed_inline_types = copied_names(names);
  return profile;
}

// Sets only the name and description; the other fields keep their defaults.
Profile full() {
  Profile profile;
  profile.name = "full";
  profile.description = "All features enabled. Use only for trusted content.";
  return profile;
}

// Denies by name instead of listing what is allowed, so a type added to the tree later is admitted
// here unless it is denied too.
Profile article() {
  Profile profile;
  profile.name = "article";
  profile.description = "Blog posts and articles. All formatting, no raw HTML.";
  profile.denied_block_types = {"raw_block"};
  profile.denied_inline_types = {"raw_inline"};
  give_reason(profile, {"raw_block"},
              "Raw HTML blocks are disabled to prevent XSS attacks. Use Tovel markup instead.");
  give_reason(profile, {"raw_inline"},
              "Raw HTML is disabled to prevent XSS attacks. Use Tovel markup instead.");
  return profile;
}

// Lists what is allowed, so a type missing from the lists is refused even when no reason below
// mentions it, as with "ruby". Autolinks need no entry, because they are matched through "link".
Profile comment() {
  Profile profile;
  profile.name = "comment";
  profile.description = "User comments. Basic formatting only, nofollow links.";
  profile =
      allow_inline(std::move(profile),
                   std::vector<std::string_view>{
                       "text", "emphasis", "strong", "underline", "strike", "inline_extension",
                       "mention", "code", "link", "non_breaking_space", "soft_break", "hard_break",
                       "delete", "insert", "highlight", "superscript", "subscript"});
  profile = allow_block(
      std::move(profile),
      std::vector<std::string_view>{"paragraph", "list", "list_item", "block_quote", "code_block"});
  // The policy replaces whatever the profile held as a whole; apart from the two rel values it
  // keeps the defaults of `LinkPolicy`.
  LinkPolicy policy;
  policy.rel_attributes = {"nofollow", "ugc"};
  profile.link_policy = std::move(policy);
  profile.max_nesting = 4;
  profile.max_length = 100000;
  give_reason(profile, {"heading"},
              "Headings are disabled in comments to prevent disrupting page structure.");
  give_reason(profile, {"image"},
              "Images are disabled to prevent spam, inappropriate content, and bandwidth abuse.");
  give_reason(profile, {"table"},
              "Tables are disabled as they are too complex for comment formatting.");
  give_reason(profile, {"footnote", "footnote_ref", "inline_footnote"},
              "Footnotes are disabled as they are unnecessary for comments.");
  give_reason(profile, {"raw_block", "raw_inline"}, "Raw HTML is disabled for security reasons.");
  give_reason(profile, {"div"}, "Custom containers are disabled in comments.");
  give_reason(profile, {"section"}, "Sections are disabled in comments.");
  give_reason(profile, {"definition_list", "definition_term", "definition_description"},
              "Definition lists are disabled in comments.");
  give_reason(profile, {"thematic_break"}, "Horizontal rules are disabled in comments.");
  give_reason(profile, {"line_block"}, "Line blocks are disabled in comments.");
  give_reason(profile, {"span"}, "Custom spans are disabled in comments.");
  give_reason(profile, {"symbol"}, "Symbol markup is disabled in comments.");
  give_reason(profile, {"math"}, "Math markup is disabled in comments.");
  give_reason(profile, {"abbreviation"}, "Abbreviations are disabled in comments.");
  return profile;
}

// Stricter than `comment`: "link", "highlight", "block_quote" and "code_block" are missing from
// the lists, though inline "code" stays.
Profile minimal() {
  Profile profile;
  profile.name = "minimal";
  profile.description =
      "Chat/micro-posts. Non-destructive inline formatting, paragraphs and lists.";
  profile = allow_inline(std::move(profile), std::vector<std::string_view>{
                                                 "text", "emphasis", "strong", "underline",
                                                 "strike", "inline_extension", "mention", "code",
                                                 "delete", "insert", "superscript", "subscript",
                                                 "non_breaking_space", "soft_break", "hard_break"});
  profile = allow_block(std::move(profile),
                        std::vector<std::string_view>{"paragraph", "list", "list_item"});
  profile.max_nesting = 2;
  profile.max_length = 10000;
  give_reason(profile, {"link"}, "Links are disabled in this minimal context.");
  give_reason(profile, {"highlight"}, "Highlighting is disabled in this minimal context.");
  give_reason(profile, {"image"}, "Images are disabled in this minimal context.");
  give_reason(profile, {"raw_inline"}, "Raw HTML is disabled for security reasons.");
  give_reason(profile, {"footnote_ref", "inline_footnote"},
              "Footnotes are disabled in this minimal context.");
  give_reason(profile, {"span"}, "Custom spans are disabled in this minimal context.");
  give_reason(profile, {"symbol"}, "Symbols are disabled in this minimal context.");
  give_reason(profile, {"math"}, "Math is disabled in this minimal context.");
  give_reason(profile, {"abbreviation"}, "Abbreviations are disabled in this minimal context.");
  // The key "default" supplies the text for a refused type that has no reason of its own, such as
  // "heading" or "table" here.
  give_reason(profile, {"default"},
              "Only basic text formatting and lists are allowed in this context.");
  return profile;
}

}  // namespace tovel::profile
