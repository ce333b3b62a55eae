// Include expansion as seen from outside: a parsed document in, the document with its
// `{{ path }}` directives replaced by the files they name, and what happened on the way.
//
// Invariants:
// - It never fails: every problem becomes a warning, and a directive that is not expanded
//   stays in the document as written. Only an internal inconsistency stops the engine.
// - Without a resolver, or for a source without "{{", the document comes back untouched.
// - The body is expanded before the footnote bodies; the host's footnote definitions stay on
//   top of the footnote stack throughout, so a definition an include brings into a footnote
//   body is renamed on a clash like one brought into the body.
// - The work is bounded by the limits (depth, resolver calls, bytes) and by the nesting
//   ceiling; warnings past the cap are only counted.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "includes/state.h"
#include "model/ast.h"

namespace tovel::includes {

struct ExpansionResult {
  ast::Document document;
  std::vector<IncludeWarning> warnings;
  std::vector<IncludeDependency> dependencies;
  std::uint64_t suppressed_warnings = 0;
  std::uint64_t bytes_used = 0;
};

// `source` is the text the document was parsed from; `extensions` take part in every parse of
// an included file, in order.
ExpansionResult expand_includes_with_extensions(
    ast::Document document, std::string_view source, const IncludeOptions& options,
    std::span<const extension::TovelExtension* const> extensions);

}  // namespace tovel::includes
