// The semantic-span extension: more span keys written as HTML elements of the same name.
//
// The HTML writer always writes a span keyed "kbd", "abbr" or "time" as that element. With
// this extension listed it also does so for "samp", "var", "cite" and "dfn"; without it those
// keys stay ordinary attributes of a plain span. The extension holds no data and never
// changes a document.
//
// Invariants:
// - The names are exact, lower-case and listed in this order; the writer compares them byte
//   for byte, so a key "Dfn" is no semantic name.
#pragma once

#include <span>
#include <string_view>

#include "model/extension.h"

namespace tovel::extension {

class SemanticSpan final : public TovelExtension {
 public:
  std::string_view name() const override { return "semantic-span"; }
  std::span<const std::string_view> semantic_span_names() const override;
};

}  // namespace tovel::extension
