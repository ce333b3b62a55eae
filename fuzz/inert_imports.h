// A finding the import harnesses share: an imported page's text is text, so no include
// directive may read from the source an import writes. The source is parsed and expanded with
// a resolver that refuses every target and counts what it is asked; a call, or any include
// warning (an option or section error names a directive too), means some text read as one.
//
// One place is exempt, where the import says so: at the parser's nesting limit a paragraph's
// text is read literally, so no escape keeps a directive there from being read, and the
// Markdown import keeps such text as it stands with a report. `reads_an_include_directive`
// with `LiteralTexts::Exempt` first blanks the braces of every text at that level (a text
// list whose nodes lie at block level below 200 and at a block plus inline level of 199 or
// more, the writer's own measure of the limit), so a directive anywhere else still counts.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "includes/driver.h"
#include "includes/resolver.h"
#include "model/walk.h"
#include "parse/driver.h"

namespace tovel_fuzz {

enum class LiteralTexts : bool { Counted, Exempt };

inline bool reads_an_include_directive(std::string_view source,
                                       LiteralTexts literal = LiteralTexts::Counted) {
  namespace includes = tovel::includes;
  namespace walk = tovel::walk;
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
  tovel::ast::Document document = tovel::parse::parse(source);
  if (literal == LiteralTexts::Exempt) {
    walk::MutableTreeWalk tree(document, walk::FootnoteBodies::Included);
    while (const walk::MutableWalkEvent* event = tree.next()) {
      if (event->step != walk::Step::EnterList || !event->holds_inlines()) continue;
      if (event->block_level >= 200 || event->block_level + event->inline_level < 199) continue;
      for (tovel::ast::InlineNode& node : *event->inline_vector()) {
        if (auto* text = std::get_if<tovel::ast::Text>(&node)) {
          for (char& c : text->value) {
            if (c == '{') c = '(';
          }
        }
      }
    }
  }
  const Refusing resolver;
  includes::IncludeOptions options;
  options.resolver = &resolver;
  const includes::ExpansionResult result =
      includes::expand_includes_with_extensions(std::move(document), source, options, {});
  return resolver.calls > 0 || !result.warnings.empty();
}

}  // namespace tovel_fuzz
