// Semantic spans: the element names a span's keys can turn it into.
//
// A span whose key/value attributes name one of the semantic elements ("abbr", "time", "kbd"
// always; "samp", "var", "cite" and "dfn" too when an extension lists semantic span names) is
// written as those elements, nested in a fixed order, instead of as a span.
//
// Invariants:
// - The order is a subsequence of the master order abbr, time, samp, var, kbd, cite, dfn; its
//   first name nests innermost.
// - Nothing here allocates: names are views of static text.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "model/options.h"

namespace tovel::render::html {

// The candidate semantic names of a render, in nesting order.
struct SemanticNames {
  std::array<std::string_view, 7> names;
  std::size_t count = 0;

  const std::string_view* begin() const { return names.data(); }
  const std::string_view* end() const { return names.data() + count; }
};

// abbr, time, kbd; or, when some extension of the options lists semantic span names, the
// master order keeping abbr, time and kbd and each other name that some extension lists.
SemanticNames semantic_span_order(const Options& options);

}  // namespace tovel::render::html
