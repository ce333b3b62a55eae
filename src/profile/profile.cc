/*
 * Decides what a profile admits, working on type names held as strings. The presets fill a
 * `Profile` with lists, limits and reasons; `canonical_block_type` and `canonical_inline_type`
 * turn a tree node into its name; the allowed tests compare that name with the lists; and
 * `reason_disallowed` finds the text for a refusal. The source length is checked apart from this,
 * before there is a node to name. Nothing ties the names together but their spelling, so renaming
 * one means changing the lists, the reasons and the canonical functions alike.
 */
#include "profile/profile.h"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "profile/link_policy.h"

namespace tovel::profile {
namespace {

bool names_hold(std::span<const std::string_view> table, std::string_view name) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

// The name a name is judged together with, if any (the supertype table).
std::optional<std::string_view> supertype_of(std::string_view name) {
  // An entry "link" thus covers autolinks as well: the comment preset lists only "link", and
  // "autolink" passes its inline list.
  if (name == "autolink") return "link";
  // The relation runs one way. Denying "div" refuses admonitions and directives too, while denying
  // "admonition" leaves plain divs alone.
  if (name == "directive" || name == "admonition") return "div";
  return std::nullopt;
}

// Whether some entry of `list` equals the name or its supertype.
bool list_meets(const std::vector<std::string>& list, std::string_view name,
                std::optional<std::string_view> supertype) {
  for (const std::string& entry : list) {
    if (entry == name || (supertype && entry == *supertype)) return true;
  }
  return false;
}

// The allowed test, without building the name list: it runs for every node the filter meets.
bool allowed_by_lists(const std::vector<std::string>& denied,
                      const std::optional<std::vector<std::string>>& allowed,
                      std::string_view name) {
  const std::optional<std::string_view> supertype = supertype_of(name);
  // The deny list comes first and wins over the allow list, also through the supertype: with "div"
  // denied, "admonition" is refused even if the allow list names it.
  if (list_meets(denied, name, supertype)) return false;
  // Without an allow list whatever was not denied passes; an allow list that is present but empty
  // admits nothing.
  if (!allowed) return true;
  return list_meets(*allowed, name, supertype);
}

std::optional<std::vector<std::string>> copied_names(
    std::optional<std::span<const std::string_view>> names) {
  // Keeps "no list" apart from "empty list", which `allowed_by_lists` treats as opposites. The
  // strings are copies, so the span needs to live only for the call.
  if (!names) return std::nullopt;
  return std::vector<std::string>(names->begin(), names->end());
}

void set_reason(Profile& profile, std::initializer_list<std::string_view> types,
                std::string_view reason) {
  // Replaces a reason already stored for the type, so a later call overrides an earlier one.
  for (std::string_view type : types) profile.reasons.insert_or_assign(std::string(type), reason);
}

}  // namespace

bool is_inline_type_name(std::string_view name) noexcept {
  return names_hold(kInlineTypeNames, name);
}

bool is_block_type_name(std::string_view name) noexcept {
  return names_hold(kBlockTypeNames, name);
}

// Gives "'table' is not allowed: " followed by the rule, and then the reason in parentheses when
// there is one.
std::string ProfileViolation::message() const {
  std::string text = fmt::format("'{}' is not allowed: {}", node_type, rule);
  if (reason) fmt::format_to(std::back_inserter(text), " ({})", *reason);
  return text;
}

std::string ProfileViolationError::message() const {
  std::string text = "Profile violations: ";
  // The separator goes before each message but the first, so one violation yields the prefix and
  // its message alone.
  for (std::size_t i = 0; i < violations.size(); ++i) {
    if (i > 0) text += "; ";
    text += violations[i].message();
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// Presets.

Profile full() {
  Profile profile;
  profile.name = "full";
  profile.description = "All features enabled. Use only for trusted content.";
  return profile;
}

// Uses deny lists and leaves the allow lists unset, so a new node type is admitted until it is
// denied here. Raw blocks made by the engine are still admitted, since `raw_block_type` gives them
// other names.
Profile article() {
  Profile profile;
  profile.name = "article";
  profile.description = "Blog posts and articles. All formatting, no raw HTML.";
  profile.denied_block_types = {"raw_block"};
  profile.denied_inline_types = {"raw_inline"};
  set_reason(profile, {"raw_block"},
             "Raw HTML blocks are disabled to prevent XSS attacks. Use Tovel markup instead.");
  set_reason(profile, {"raw_inline"},
             "Raw HTML is disabled to prevent XSS attacks. Use Tovel markup instead.");
  return profile;
}

// Uses allow lists, so a new node type is refused until it is listed. The reasons below do not
// refuse anything themselves: removing the "table" line would lose its text, and tables would stay
// refused.
Profile comment() {
  static constexpr std::string_view kInlines[] = {
      "text",    "emphasis", "strong",    "underline",          "strike",     "inline_extension",
      "mention", "code",     "link",      "non_breaking_space", "soft_break", "hard_break",
      "delete",  "insert",   "highlight", "superscript",        "subscript",
  };
  static constexpr std::string_view kBlocks[] = {"paragraph", "list", "list_item", "block_quote",
                                                 "code_block"};
  Profile profile;
  profile.name = "comment";
  profile.description = "User comments. Basic formatting only, nofollow links.";
  profile = allow_inline(std::move(profile), kInlines);
  profile = allow_block(std::move(profile), kBlocks);
  // The inner call runs first, so the values stand in the order "nofollow", "ugc". The policy
  // starts from the defaults of `LinkPolicy`, and a value already present is not added twice.
  profile.link_policy = add_rel_attribute(add_rel_attribute(LinkPolicy{}, "nofollow"), "ugc");
  profile.max_nesting = 4;
  profile.max_length = 100000;
  set_reason(profile, {"heading"},
             "Headings are disabled in comments to prevent disrupting page structure.");
  set_reason(profile, {"image"},
             "Images are disabled to prevent spam, inappropriate content, and bandwidth abuse.");
  set_reason(profile, {"table"},
             "Tables are disabled as they are too complex for comment formatting.");
  set_reason(profile, {"footnote", "footnote_ref", "inline_footnote"},
             "Footnotes are disabled as they are unnecessary for comments.");
  set_reason(profile, {"raw_block", "raw_inline"}, "Raw HTML is disabled for security reasons.");
  set_reason(profile, {"div"}, "Custom containers are disabled in comments.");
  set_reason(profile, {"section"}, "Sections are disabled in comments.");
  set_reason(profile, {"definition_list", "definition_term", "definition_description"},
             "Definition lists are disabled in comments.");
  set_reason(profile, {"thematic_break"}, "Horizontal rules are disabled in comments.");
  set_reason(profile, {"line_block"}, "Line blocks are disabled in comments.");
  set_reason(profile, {"span"}, "Custom spans are disabled in comments.");
  set_reason(profile, {"symbol"}, "Symbol markup is disabled in comments.");
  set_reason(profile, {"math"}, "Math markup is disabled in comments.");
  set_reason(profile, {"abbreviation"}, "Abbreviations are disabled in comments.");
  profile.author_styles = false;
  return profile;
}

// Like `comment` it relies on allow lists, but with "link", "highlight", "block_quote" and
// "code_block" left out.
Profile minimal() {
  static constexpr std::string_view kInlines[] = {
      "text",
      "emphasis",
      "strong",
      "underline",
      "strike",
      "inline_extension",
      "mention",
      "code",
      "delete",
      "insert",
      "superscript",
      "subscript",
      "non_breaking_space",
      "soft_break",
      "hard_break",
  };
  static constexpr std::string_view kBlocks[] = {"paragraph", "list", "list_item"};
  Profile profile;
  profile.name = "minimal";
  profile.description =
      "Chat/micro-posts. Non-destructive inline formatting, paragraphs and lists.";
  profile = allow_inline(std::move(profile), kInlines);
  profile = allow_block(std::move(profile), kBlocks);
  profile.max_nesting = 2;
  profile.max_length = 10000;
  set_reason(profile, {"link"}, "Links are disabled in this minimal context.");
  set_reason(profile, {"highlight"}, "Highlighting is disabled in this minimal context.");
  set_reason(profile, {"image"}, "Images are disabled in this minimal context.");
  set_reason(profile, {"raw_inline"}, "Raw HTML is disabled for security reasons.");
  set_reason(profile, {"footnote_ref", "inline_footnote"},
             "Footnotes are disabled in this minimal context.");
  set_reason(profile, {"span"}, "Custom spans are disabled in this minimal context.");
  set_reason(profile, {"symbol"}, "Symbols are disabled in this minimal context.");
  set_reason(profile, {"math"}, "Math is disabled in this minimal context.");
  set_reason(profile, {"abbreviation"}, "Abbreviations are disabled in this minimal context.");
  // Not a type's own entry but the key `reason_disallowed` falls back to; here it answers for
  // "heading", "table" and "block_quote", which have no text of their own.
  set_reason(profile, {"default"},
             "Only basic text formatting and lists are allowed in this context.");
  profile.author_styles = false;
  return profile;
}

// Takes the profile by value and returns it, so callers move it in and assign the result back. The
// old list is discarded, not extended.
Profile allow_block(Profile profile, std::optional<std::span<const std::string_view>> names) {
  profile.allowed_block_types = copied_names(names);
  return profile;
}

Profile allow_inline(Profile profile, std::optional<std::span<const std::string_view>> names) {
  profile.allowed_inline_types = copied_names(names);
  return profile;
}

// ---------------------------------------------------------------------------------------------
// The allowed tests.

std::vector<std::string_view> with_supertype(std::string_view name) {
  // The name itself comes first, then its supertype: "directive" gives "directive", "div", and
  // "table" gives just "table". The first view points into the caller's text, so the result must
  // not outlive it.
  if (const std::optional<std::string_view> supertype = supertype_of(name)) {
    return {name, *supertype};
  }
  return {name};
}

bool is_block_allowed(const Profile& profile, std::string_view name) {
  return allowed_by_lists(profile.denied_block_types, profile.allowed_block_types, name);
}

bool is_inline_allowed(const Profile& profile, std::string_view name) {
  return allowed_by_lists(profile.denied_inline_types, profile.allowed_inline_types, name);
}

// Picks the lists by looking the name up in the two name tables. The inline table is asked first,
// so a name found in both is judged by the inline lists.
bool is_type_allowed(const Profile& profile, std::string_view name) {
  if (name == "document") return true;
  if (is_inline_type_name(name)) return is_inline_allowed(profile, name);
  if (is_block_type_name(name)) return is_block_allowed(profile, name);
  // A name in neither table cannot be assigned to one pair of lists, so it passes only when the
  // profile has no allow list of either sort. The deny lists are not consulted for it.
  return !profile.allowed_inline_types && !profile.allowed_block_types;
}

// The context matters only for names in neither table: they are judged by the lists of the place
// where the node stands, deny list included. For a known name the answer equals that of
// `is_type_allowed`, whatever the context.
bool is_type_allowed_on(const Profile& profile, std::string_view name, NodeContext context) {
  if (name == "document") return true;
  if (is_inline_type_name(name)) return is_inline_allowed(profile, name);
  if (is_block_type_name(name)) return is_block_allowed(profile, name);
  return context == NodeContext::Block ? is_block_allowed(profile, name)
                                       : is_inline_allowed(profile, name);
}

// None has two meanings, that the type is allowed or that it is refused without a stored text, so
// the result cannot serve as an allowed test.
std::optional<std::string> reason_disallowed(const Profile& profile, std::string_view name) {
  if (is_type_allowed(profile, name)) return std::nullopt;
  // Looks up the exact name, not its supertype. Under the minimal preset "autolink" is refused
  // because "link" is missing, yet it gets the "default" text and not the one stored for "link".
  if (auto found = profile.reasons.find(std::string(name)); found != profile.reasons.end()) {
    return found->second;
  }
  if (auto found = profile.reasons.find("default"); found != profile.reasons.end()) {
    return found->second;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Type names of nodes.

std::string_view raw_block_type(ast::RawOrigin origin) {
  // Judges a raw block by what it stands for. Under the article preset, which denies "raw_block",
  // an author's block is refused while one the engine made for an image counts as "image" and
  // passes.
  switch (origin) {
    case ast::RawOrigin::Author:
      return "raw_block";
    case ast::RawOrigin::EngineImage:
      return "image";
    case ast::RawOrigin::EngineMath:
      return "math";
    case ast::RawOrigin::EngineCode:
      return "code_block";
  }
  // Reached only by a value outside the enumerators, which is then treated like author markup.
  return "raw_block";
}

// Chooses the branch at compile time from the node's type. The final assertion depends on that
// type, so a block kind added to the variant without a branch here stops the build instead of
// going unjudged.
std::string_view canonical_block_type(const ast::BlockNode& block) {
  return std::visit(
      [](const auto& node) -> std::string_view {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::Heading>)
          return "heading";
        else if constexpr (std::is_same_v<T, ast::Paragraph>)
          return "paragraph";
        else if constexpr (std::is_same_v<T, ast::CodeBlock>)
          return "code_block";
        else if constexpr (std::is_same_v<T, ast::List>)
          return "list";
        else if constexpr (std::is_same_v<T, ast::BlockQuote>)
          return "block_quote";
        else if constexpr (std::is_same_v<T, ast::Table>)
          return "table";
        else if constexpr (std::is_same_v<T, ast::Admonition>) {
          // Only the eight admonition kinds the renderer styles count as admonitions; any
          // other named container is a custom div.
          static constexpr std::string_view kKinds[] = {"tip",    "note",    "info",    "quote",
                                                        "danger", "warning", "success", "example"};
          // The comparison is exact, so "tip" gives "admonition" but "Tip" gives "div". Denying
          // "div" refuses both, through the supertype.
          return names_hold(kKinds, node.kind) ? "admonition" : "div";
        } else if constexpr (std::is_same_v<T, ast::Directive>)
          return "directive";
        else if constexpr (std::is_same_v<T, ast::Div>)
          return "div";
        else if constexpr (std::is_same_v<T, ast::Section>)
          return "section";
        else if constexpr (std::is_same_v<T, ast::LineBlock>)
          return "line_block";
        else if constexpr (std::is_same_v<T, ast::DefinitionList>)
          return "definition_list";
        else if constexpr (std::is_same_v<T, ast::Figure>)
          return "figure";
        else if constexpr (std::is_same_v<T, ast::FigureGroup>)
          return "figure_group";
        else if constexpr (std::is_same_v<T, ast::AbbreviationDef>)
          return "abbreviation_def";
        else if constexpr (std::is_same_v<T, ast::LinkReferenceDefinition>)
          return "link_reference_definition";
        else if constexpr (std::is_same_v<T, ast::CitationDefinition>)
          return "citation_definition";
        else if constexpr (std::is_same_v<T, ast::RawBlock>)
          return raw_block_type(node.origin);
        else if constexpr (std::is_same_v<T, ast::Comment>)
          return "comment";
        else if constexpr (std::is_same_v<T, ast::BlockExtension>)
          return "block_extension";
        else if constexpr (std::is_same_v<T, ast::ExtensionContainer>) {
          // Containers that stand for a built-in construct are judged as that construct; any
          // other generator's container counts as extension content.
          if (node.kind == "tovel-details" || node.kind == "tovel-list-table") return "div";
          // As "directive" these are also covered by any list entry for "div".
          if (node.kind == "toc-placement" || node.kind == "tovel-glossary" ||
              node.kind == "tovel-index-list") {
            return "directive";
          }
          // The reference list exists for the citations that link into it: a profile that
          // refuses citations refuses their list too.
          if (node.kind == "citations-references") return "citation_group";
          // An inline name returned for a block, so the choice of test matters: the comment and
          // minimal presets hold it in their inline list only, and `is_block_allowed` would refuse
          // it there.
          return "inline_extension";
        } else if constexpr (std::is_same_v<T, ast::Image>)
          return "image";
        else if constexpr (std::is_same_v<T, ast::ThematicBreak>)
          return "thematic_break";
        else
          static_assert(sizeof(T) == 0, "every block kind has a type name");
      },
      block.as_variant());
}

// Works like `canonical_block_type`, with the same build-time check. Several node types may share
// a name, and a profile cannot tell those apart: tags are judged as "mention" and cell wraps as
// "soft_break". A critic substitution has its own name, so allowing "insert" and "delete" does not
// admit it.
std::string_view canonical_inline_type(const ast::InlineNode& inline_node) {
  return std::visit(
      [](const auto& node) -> std::string_view {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::Text> || std::is_same_v<T, ast::EscapedText> ||
                      std::is_same_v<T, ast::SmartPunctuation>) {
          return "text";
        } else if constexpr (std::is_same_v<T, ast::Emphasis>) {
          // The name varies with the kind of emphasis and is spelled by the tree's own function,
          // which must agree with the entries in the presets.
          return ast::emphasis_type_name(node.kind);
        } else if constexpr (std::is_same_v<T, ast::Code> ||
                             std::is_same_v<T, ast::LiteralInline>) {
          return "code";
        } else if constexpr (std::is_same_v<T, ast::Link>)
          return "link";
        else if constexpr (std::is_same_v<T, ast::Image>)
          return "image";
        else if constexpr (std::is_same_v<T, ast::Span>)
          return "span";
        else if constexpr (std::is_same_v<T, ast::Ruby>)
          return "ruby";
        else if constexpr (std::is_same_v<T, ast::Math>)
          return "math";
        else if constexpr (std::is_same_v<T, ast::RawInline>)
          return "raw_inline";
        else if constexpr (std::is_same_v<T, ast::Symbol>)
          return "symbol";
        else if constexpr (std::is_same_v<T, ast::AutoLink>)
          return "autolink";
        else if constexpr (std::is_same_v<T, ast::CrossRef>)
          return "heading_ref";
        else if constexpr (std::is_same_v<T, ast::CaptionNumber>)
          return "caption_number";
        else if constexpr (std::is_same_v<T, ast::Mention> || std::is_same_v<T, ast::Tag>)
          return "mention";
        else if constexpr (std::is_same_v<T, ast::CitationGroup>)
          return "citation_group";
        else if constexpr (std::is_same_v<T, ast::InlineExtension>)
          return "inline_extension";
        else if constexpr (std::is_same_v<T, ast::Abbreviation>)
          return "abbreviation";
        else if constexpr (std::is_same_v<T, ast::Footnote>)
          return node.inline_ ? "inline_footnote" : "footnote_ref";
        else if constexpr (std::is_same_v<T, ast::NonBreakingSpace>)
          return "non_breaking_space";
        else if constexpr (std::is_same_v<T, ast::SoftBreak> || std::is_same_v<T, ast::CellWrap>)
          return "soft_break";
        else if constexpr (std::is_same_v<T, ast::HardBreak>)
          return "hard_break";
        else if constexpr (std::is_same_v<T, ast::CriticInsert>)
          return "insert";
        else if constexpr (std::is_same_v<T, ast::CriticDelete>)
          return "delete";
        else if constexpr (std::is_same_v<T, ast::CriticSubstitute>)
          return "substitution";
        else if constexpr (std::is_same_v<T, ast::CriticComment>)
          return "critic_comment";
        else if constexpr (std::is_same_v<T, ast::Comment>)
          return "comment";
        else
          static_assert(sizeof(T) == 0, "every inline kind has a type name");
      },
      inline_node.as_variant());
}

std::expected<void, ProfileViolationError> check_max_length(const Profile& profile,
                                                            std::string_view source) {
  // Zero means no limit, and a source exactly as long as the limit passes. The size is in bytes,
  // so non-ASCII text in UTF-8 reaches it with fewer characters.
  if (profile.max_length == 0 || source.size() <= profile.max_length) return {};
  // The reason is written here because `reason_disallowed` gives none for "document", which always
  // counts as allowed. With a limit of 10000 and 10001 bytes given, both numbers appear in the
  // text.
  ProfileViolation violation{
      .node_type = "document",
      .rule = "max_length_exceeded",
      .reason = fmt::format("Input exceeds the profile's maximum length of {} bytes ({} given).",
                            profile.max_length, source.size()),
  };
  return std::unexpected(ProfileViolationError{{std::move(violation)}});
}

}  // namespace tovel::profile
