// The heading-reference extension: authors link to a heading by its title with double
// brackets, «[[Installation]]» or «[[Installation|see the setup notes]]».
//
// While the inline parser runs, `match_inline` turns each such bracket into a provisional
// link: no destination, the target title in a "data-heading-ref" attribute. Before rendering,
// every provisional link is resolved against the titles of the headings that carry ids (at
// the top level, in sections and in table cells): a title that names exactly one heading
// becomes a link to its id; any other reference becomes its bracket source text again.
//
// Invariants:
// - No provisional link survives `before_render`: resolution reaches every inline list the
//   parser can fill (captions, titles, line blocks, critic marks, notes, citations, footnote
//   bodies, block fallbacks), so the output never holds a link without a destination from
//   this extension.
// - Titles are compared after folding typographic quotes to straight ones; nothing else is
//   folded (letter case counts).
// - Matching scans each bracket once: the close search remembers, for the text it last
//   scanned, where the next "]]" stands, so a text full of unclosed brackets stays linear.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "extension/scan_memo.h"
#include "model/extension.h"

namespace tovel::extension {

class HeadingReference final : public TovelExtension {
 public:
  explicit HeadingReference(std::string css_class = "heading-ref")
      : css_class_(std::move(css_class)) {}

  std::string_view name() const override { return "heading-reference"; }
  std::optional<InlineMatch> match_inline(std::string_view text, std::size_t pos,
                                          const MatcherContext& context) const override;
  ast::Document before_render(ast::Document document,
                              const BeforeRenderContext& context) const override;

  // The class names of `css_class`: split at spaces, empty pieces dropped.
  std::vector<std::string> classes() const;

 private:
  std::string css_class_;
  // Where the "]]" after an opener lies, remembered for the later openers of one text.
  mutable ScanMemo close_memo_;
};

// The plain text of inlines for comparing with a reference: texts, code and literal runs,
// and the text inside emphasis, links, spans, inline extensions and ruby; everything else
// (escaped text and smart punctuation included) contributes nothing.
std::string heading_reference_text(const ast::InlineList& inlines);

// U+2018 and U+2019 as "'", U+201C and U+201D as '"'; every other character unchanged.
std::string normalize_quotes(std::string_view text);

}  // namespace tovel::extension
