// The smart-quotes extension: the quotation marks the parser recognised take the glyphs of a
// language.
//
// The parser turns straight quotes into smart punctuation nodes of four quote kinds and gives
// each a glyph. After the parse this extension replaces those glyphs with the four of one
// locale quote set (the registry builds it for English); the writers then print the stored
// glyph. A right single quote that is an apostrophe ("{'}", or one directly followed in its
// inline list by a text starting with a letter or digit) keeps the glyph it had.
//
// Invariants:
// - Only the stored glyph of quote nodes changes; no node is added, removed or moved.
// - The walk enters the body, then every footnote body in label order, and the containers the
//   header of smart_quotes.cc lists; citation items and code are never entered.
// - Locale tags compare byte for byte ("EN" is no tag); "_" reads as "-".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/ast.h"
#include "model/extension.h"

namespace tovel::walk {
class MutableTreeWalk;
}  // namespace tovel::walk

namespace tovel::extension {

// The four glyphs of one language: left double, right double, left single, right single.
struct LocaleQuotes {
  std::string_view left_double;
  std::string_view right_double;
  std::string_view left_single;
  std::string_view right_single;
};

// The quote set of a locale tag: the exact tag "de-CH" or a two-letter tag of the table, else
// the table row of the part before the first "-"; nothing for an unknown tag.
std::optional<LocaleQuotes> lookup_locale(std::string_view tag);

class SmartQuotes final : public TovelExtension {
 public:
  explicit SmartQuotes(const LocaleQuotes& quotes);
  // The English set, as the registry builds it.
  static SmartQuotes english();

  std::string_view name() const override { return "smart-quotes"; }
  ast::Document after_parse(ast::Document document) const override;

  // Curls the quotes of one inline list and of the lists below it.
  void visit_inlines(ast::InlineList& inlines) const;

 private:
  void curl_all(walk::MutableTreeWalk& walk) const;
  // Gives a quote the glyph of this locale; an apostrophe keeps the parser's.
  void curl(ast::SmartPunctuation& quote, bool apostrophe) const;

  std::string left_double_;
  std::string right_double_;
  std::string left_single_;
  std::string right_single_;
};

}  // namespace tovel::extension
