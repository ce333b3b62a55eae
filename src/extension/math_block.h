// The math block extension: fenced code blocks in the math language become display math.
//
// In interactive render mode the TeX source is written escaped between the display delimiters
// "\[" and "\]" inside a `div` of class "math display", for a client-side typesetter to pick
// up. In static render mode the caller's math callback, when there is one, supplies the HTML
// of the body instead.
//
// Invariants:
// - Acts only when the target is HTML; every other writer sees the code block unchanged.
// - The language is matched byte for byte ("Math" is not "math").
// - The walk enters lists, quotes, divisions, containers, carriers and definitions, never
//   figures or figure groups: a math fence that is a figure's target stays code.
// - The callback's text is inserted as it stands; what it does on failure is the caller's
//   business (the Python layer gives the escaped source).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "model/ast.h"
#include "model/extension.h"

namespace tovel::extension {

struct MathBlockOptions {
  // The fence language answered to.
  std::string language = "math";
};

class MathBlock final : public TovelExtension {
 public:
  explicit MathBlock(MathBlockOptions options = {}) : options_(std::move(options)) {}

  std::string_view name() const override { return "math-block"; }
  ast::Document before_render(ast::Document document,
                              const BeforeRenderContext& context) const override;

  const MathBlockOptions& options() const noexcept { return options_; }

 private:
  MathBlockOptions options_;
};

}  // namespace tovel::extension
