// The heading-numbers extension: headings are numbered hierarchically ("1", "1.1", "2", ...),
// each number is written in front of its heading's text, and cross-references to numbered
// headings become links whose text carries the number.
//
// Invariants:
// - A level deeper than the open scope opens one scope only, whatever the jump: a level-3
//   heading right after the level-1 heading "2" is "2.1". A shallower heading closes the
//   deeper scopes, counters included.
// - Headings inside block quotes (also a figure's quoted target), headings classed
//   "unnumbered" and headings below the minimum level get no number and leave the counters
//   alone; they still take their ids, so repeated slugs count up as in the HTML writer.
// - The number is a generated span, so the passes that copy heading text elsewhere (tables
//   of contents) leave it out.
// - Numbering ends before any reference is rewritten, so a reference may point forward;
//   references in footnote bodies are rewritten, headings there are not numbered.
// - Nothing is kept between calls: every document starts again at "1".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "model/ast.h"
#include "model/extension.h"

namespace tovel::extension {

// How a reference to a numbered heading reads.
enum class CrossrefStyle : std::uint8_t {
  Number = 0,       // "Section 2.1"
  NumberTitle = 1,  // "Section 2.1 - Setup"
  Title = 2,        // "Setup"
};

struct HeadingNumbersOptions {
  // The word written before the number in reference texts.
  std::string label = "Section";
  CrossrefStyle crossref = CrossrefStyle::NumberTitle;
  // Headings of lower levels are not numbered.
  std::uint8_t min_level = 1;
};

class HeadingNumbers final : public TovelExtension {
 public:
  explicit HeadingNumbers(HeadingNumbersOptions options = {}) : options_(std::move(options)) {}

  std::string_view name() const override { return "headingNumbers"; }
  ast::Document before_render(ast::Document document,
                              const BeforeRenderContext& context) const override;

 private:
  HeadingNumbersOptions options_;
};

}  // namespace tovel::extension
