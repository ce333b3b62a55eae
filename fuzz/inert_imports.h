// A finding the import harnesses share: an imported page's text is text, so no include
// directive may read from the source an import writes. The source is parsed and expanded with
// a resolver that refuses every target and counts what it is asked; a call, or any include
// warning (an option or section error names a directive too), means some text read as one.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "includes/driver.h"
#include "includes/resolver.h"
#include "parse/driver.h"

namespace tovel_fuzz {

inline bool reads_an_include_directive(std::string_view source) {
  namespace includes = tovel::includes;
  class Refusing final : public includes::IncludeResolver {
   public:
    std::expected<includes::ResolvedInclude, includes::IncludeDenial> resolve(
        std::string_view, const includes::IncludeContext&) const override {
      ++calls;
      return std::unexpected(includes::IncludeDenial::NotFound);
    }
    std::optional<std::string> unresolved_id(std::string_view,
                                             const includes::IncludeContext&) const override {
      return std::nullopt;
    }
    mutable std::size_t calls = 0;
  };
  if (source.find("{{") == std::string_view::npos) return false;
  const Refusing resolver;
  includes::IncludeOptions options;
  options.resolver = &resolver;
  const includes::ExpansionResult result =
      includes::expand_includes_with_extensions(tovel::parse::parse(source), source, options, {});
  return resolver.calls > 0 || !result.warnings.empty();
}

}  // namespace tovel_fuzz
