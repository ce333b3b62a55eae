// Profiles: the four presets, the node-type names a profile speaks in, the allowed test, and
// the violations a profile records.
//
// A profile (model/profile.h) refuses or alone allows node types by name. This module gives
// every node of the tree its type name (`canonical_block_type`, `canonical_inline_type`),
// answers whether a profile allows a name (`is_type_allowed_on`), finds the explanation of a
// refusal (`reason_disallowed`), and holds the violation records with their texts. The profile
// filter (profile/profile_filter.h) asks it every question about node types; the engine's
// preparation steps use `check_max_length` before anything is parsed.
//
// Invariants:
// - Type names are one of the 35 inline names or the 28 block names below; "document" (the
//   length limit's node) and "tag" stand in neither table. "image" is an inline name only and
//   "comment" a block name only, whichever kind of node carries them.
// - A name is judged together with its supertype: "autolink" with "link", "admonition" and
//   "directive" with "div". A deny list wins over an allow list; a present but empty allow
//   list allows nothing; every comparison is exact and case-sensitive.
// - Presets are built anew on every call; nothing here keeps state.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/ast.h"
#include "model/profile.h"

namespace tovel::profile {

// The known inline type names, in their fixed order (35).
inline constexpr std::array<std::string_view, 35> kInlineTypeNames = {
    "text",           "emphasis",       "strong",
    "underline",      "strike",         "inline_extension",
    "mention",        "code",           "link",
    "autolink",       "image",          "non_breaking_space",
    "soft_break",     "hard_break",     "raw_inline",
    "escaped_text",   "footnote_ref",   "inline_footnote",
    "span",           "superscript",    "subscript",
    "highlight",      "insert",         "delete",
    "symbol",         "math",           "abbreviation",
    "heading_ref",    "citation_group", "citation",
    "caption_number", "substitution",   "critic_comment",
    "small_caps",     "ruby",
};

// The known block type names, in their fixed order (28).
inline constexpr std::array<std::string_view, 28> kBlockTypeNames = {
    "paragraph",
    "heading",
    "code_block",
    "block_quote",
    "list",
    "list_item",
    "table",
    "table_row",
    "table_cell",
    "thematic_break",
    "div",
    "admonition",
    "raw_block",
    "footnote",
    "frontmatter",
    "definition_list",
    "definition_term",
    "definition_description",
    "section",
    "line_block",
    "comment",
    "figure",
    "figure_group",
    "abbreviation_def",
    "link_reference_definition",
    "citation_definition",
    "block_extension",
    "directive",
};

bool is_inline_type_name(std::string_view name) noexcept;
bool is_block_type_name(std::string_view name) noexcept;

// One refusal: the refused node's type name, the rule that refused it and, when the profile
// explains refusals of that type, the explanation.
struct ProfileViolation {
  std::string node_type;
  // "element_not_allowed", "max_nesting_exceeded", "image_not_allowed", "link_not_allowed",
  // "to_text_yielded_nothing" or "max_length_exceeded".
  std::string rule;
  std::optional<std::string> reason;

  // "'{node_type}' is not allowed: {rule}", then " ({reason})" when there is a reason.
  std::string message() const;

  friend bool operator==(const ProfileViolation&, const ProfileViolation&) = default;
};

// The refusal of a whole call: the violations in the order they were recorded.
struct ProfileViolationError {
  std::vector<ProfileViolation> violations;

  // "Profile violations: " and the violations' texts joined by "; " (nothing after the colon
  // and space when there are none). Python raises ValueError with this text.
  std::string message() const;

  friend bool operator==(const ProfileViolationError&, const ProfileViolationError&) = default;
};

// The presets, each a new value.
Profile full();     // everything, for trusted content
Profile article();  // everything but raw HTML
Profile comment();  // basic formatting, nofollow ugc links, nesting 4, 100000 bytes
Profile minimal();  // inline formatting, paragraphs and lists, nesting 2, 10000 bytes

// Replace the allow list with a copy of `names`, or remove it when `names` is absent.
Profile allow_block(Profile profile, std::optional<std::span<const std::string_view>> names);
Profile allow_inline(Profile profile, std::optional<std::span<const std::string_view>> names);

// The name followed by its supertype, when it has one.
std::vector<std::string_view> with_supertype(std::string_view name);

// The allowed test against the block (respectively inline) deny and allow lists; the name
// need not be a known one.
bool is_block_allowed(const Profile& profile, std::string_view name);
bool is_inline_allowed(const Profile& profile, std::string_view name);

// "document" is always allowed; an inline name is judged by the inline lists, otherwise a
// block name by the block lists; an unknown name is allowed only when the profile has neither
// allow list.
bool is_type_allowed(const Profile& profile, std::string_view name);

// As `is_type_allowed`, except that an unknown name is judged by the block lists in a block
// context and by the inline lists otherwise. The filter's test.
enum class NodeContext : std::uint8_t { Inline, Block };
bool is_type_allowed_on(const Profile& profile, std::string_view name, NodeContext context);

// Why the profile refuses the name: none when it is allowed; else the reason recorded for the
// name, else the one for "default", else none.
std::optional<std::string> reason_disallowed(const Profile& profile, std::string_view name);

// The type name of a node; always one of the known names (a static text).
std::string_view canonical_block_type(const ast::BlockNode& block);
// The type name a raw block is judged by: "raw_block" for the author's markup, the construct
// it shows for the engine's ("image", "math", "code_block"; the first two are inline names).
std::string_view raw_block_type(ast::RawOrigin origin);
std::string_view canonical_inline_type(const ast::InlineNode& node);

// The engine's length gate: a source longer in bytes than the profile's maximum (0 for no
// limit) is refused with the single violation ("document", "max_length_exceeded") whose reason
// is "Input exceeds the profile's maximum length of {max} bytes ({given} given)."; a source
// exactly as long as the maximum passes.
std::expected<void, ProfileViolationError> check_max_length(const Profile& profile,
                                                            std::string_view source);

}  // namespace tovel::profile
