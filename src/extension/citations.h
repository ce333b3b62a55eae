// The citations extension: bracketed "@" citations, their definitions and the reference list.
//
// A citation group is a bracket holding "@" keys separated by ";", each with an optional
// prefix before the key, "-" before the "@" to suppress the author, and a locator after a
// "," («[see @smith2020, p. 4; -@doe]»); "+" at the start makes every item integral. A
// paragraph line that starts with a group of one bare key and ":" defines that key
// («[@smith2020]: {author=Smith year=2020} A book.»). Before rendering, the keys cited in
// groups whose keys are all defined are numbered in order of first citation, each such
// citation gets its label, and a reference-list carrier is placed in the first top-level
// "::: references" container (or a division of class "references"), else at the end. The HTML
// writer writes the groups from the fields filled here; this extension writes the list.
//
// Invariants:
// - One object serves one call. `after_parse` starts from empty state; `before_render`
//   replaces the numbering; `render_extension_carrier` only reads. The state lives in
//   `mutable` members because the contract's operations are `const` (one thread per call).
// - A bracket that breaks any rule is no group, and a line that breaks any definition rule
//   stays in its paragraph; nothing is reported.
// - The text of an item (prefix, locator, suffix) holds no citation group: its brackets are
//   left to the other inline rules, so the matcher never recurses into itself.
// - A group with an undefined key stays unlabelled as a whole (the writer shows its source);
//   citations in footnote bodies, critic marks, inline notes and citation items are never
//   numbered.
// - The walks recurse along the tree, whose depth the parser caps.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ast.h"
#include "model/extension.h"

namespace tovel::extension {

// What a locator text says: its canonical label ("page", "chapter", ...), the numbers or
// range, and the words after them.
struct ParsedLocator {
  std::optional<std::string> label;
  std::optional<std::string> value;
  std::optional<std::string> suffix;
  friend bool operator==(const ParsedLocator&, const ParsedLocator&) = default;
};

ParsedLocator parse_locator(std::string_view text);

// The value of attribute `name` in a definition's attribute text ("author=Smith year=2020"):
// words split at white space, name and value at the first "="; the value loses surrounding
// double quotes, then surrounding apostrophes. A word without "=" before the match ends the
// search with nothing.
std::optional<std::string> attr_value(std::string_view text, std::string_view name);

// A name of a bibliography entry.
struct CslName {
  std::optional<std::string> family;
  std::optional<std::string> given;
  std::optional<std::string> literal;
};

// An external bibliography entry.
struct CslEntry {
  std::string id;
  std::optional<std::vector<CslName>> author;
  std::optional<std::string> title;
  // The issued date as date parts (year, month, day lists), or as a literal text.
  std::optional<std::vector<std::vector<std::int64_t>>> issued_parts;
  std::optional<std::string> issued_literal;
};

// How cited keys are labelled and listed.
enum class CitationStyle : std::uint8_t {
  Numeric,     // labels are numbers; the list is ordered by first citation
  AuthorYear,  // labels are "author year"; the list is sorted by author
};

// One known definition.
struct CitationDef {
  ast::InlineList inlines;
  std::optional<std::string> author;
  std::optional<std::string> year;
  // A ready plain-text reference (bibliography entries only).
  std::optional<std::string> text;
};

// "{family}, {given}", the family alone, or the literal name (which wins); nothing without a
// family or literal.
std::string format_name(const CslName& name);

// The definition a bibliography entry stands for.
CitationDef csl_to_def(const CslEntry& entry);

class Citations final : public TovelExtension {
 public:
  // Numeric style without bibliography, as the registry builds it.
  Citations() = default;
  Citations(CitationStyle style, std::optional<std::vector<CslEntry>> bibliography)
      : bibliography_(std::move(bibliography)), style_(style) {}

  std::string_view name() const override { return "citations"; }
  std::optional<InlineMatch> match_inline(std::string_view text, std::size_t pos,
                                          const MatcherContext& context) const override;
  ast::Document after_parse(ast::Document document) const override;
  ast::Document before_render(ast::Document document,
                              const BeforeRenderContext& context) const override;
  std::optional<std::string> render_extension_carrier(const ast::ExtensionContainer& carrier,
                                                      const RenderContext& context) const override;

  // The state of the last operations, for inspection.
  const std::map<std::string, CitationDef>& defs() const noexcept { return defs_; }
  const std::vector<std::string>& order() const noexcept { return order_; }

 private:
  std::optional<std::vector<CslEntry>> bibliography_;
  CitationStyle style_ = CitationStyle::Numeric;
  mutable std::map<std::string, CitationDef> defs_;
  mutable std::vector<std::string> order_;
  mutable std::map<std::string, std::uint64_t> counts_;
  // Above 0 while the matcher parses the inlines of an item.
  mutable std::uint32_t item_parse_depth_ = 0;
};

// The carrier's generator name.
inline constexpr std::string_view kCitationsReferencesCarrier = "citations-references";

}  // namespace tovel::extension
