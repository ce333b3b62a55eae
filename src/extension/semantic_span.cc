/*
 * Hands out a view of a constant table with static storage, so the returned span never dangles.
 */
#include "extension/semantic_span.h"

#include <array>

namespace tovel::extension {
namespace {

constexpr std::array<std::string_view, 4> kSemanticSpanNames = {"samp", "var", "cite", "dfn"};

}  // namespace

std::span<const std::string_view> SemanticSpan::semantic_span_names() const {
  return kSemanticSpanNames;
}

}  // namespace tovel::extension
