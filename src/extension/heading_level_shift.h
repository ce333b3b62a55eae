// The heading-level-shift extension: every heading of the main text is demoted by a fixed
// number of levels, so that a document can be embedded under a page's own headings.
//
// Invariants:
// - The shift is at most 5 and no heading goes past level 6; a shift of 0 leaves the document
//   untouched.
// - Only headings change, never a section's own level. Footnote bodies keep their levels, and
//   so do headings inside extension carriers that an earlier extension built.
// - The rewrite runs for every target.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "model/ast.h"
#include "model/extension.h"

namespace tovel::extension {

class HeadingLevelShift final : public TovelExtension {
 public:
  // The largest shift kept; larger ones are stored as this.
  static constexpr std::uint8_t kMaxShift = 5;

  explicit HeadingLevelShift(std::uint8_t shift = 1) : shift_(std::min(shift, kMaxShift)) {}
  static HeadingLevelShift with_options(std::uint8_t shift) { return HeadingLevelShift(shift); }

  std::string_view name() const override { return "heading-level-shift"; }
  ast::Document before_render(ast::Document document,
                              const BeforeRenderContext& context) const override;

  std::uint8_t shift() const noexcept { return shift_; }

 private:
  std::uint8_t shift_;
};

}  // namespace tovel::extension
