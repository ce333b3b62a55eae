/*
 * Prepares a document around the include expansion, then hands it to one of four writers. The
 * expanded tree goes through `finish_prepare`, so the extensions and the profile filter work on
 * included content too. The expansion's records bypass those steps and rejoin the document at the
 * end; `render_prepared` takes the document alone.
 */
#include "engine/with_includes.h"

#include <utility>

#include "includes/driver.h"
#include "parse/driver.h"
#include "render/html/pass.h"
#include "render/markdown/document.h"
#include "render/text/ansi_writer.h"
#include "render/text/plain_writer.h"

namespace tovel::engine {

std::expected<PreparedWithIncludes, profile::ProfileViolationError> prepare_doc_with_includes(
    std::string_view source, const Options& options,
    const includes::IncludeOptions& include_options, PrepareTarget target) {
  if (auto gate = check_max_length(source, options); !gate) {
    return std::unexpected(std::move(gate.error()));
  }
  includes::ExpansionResult expanded = includes::expand_includes_with_extensions(
      parse::parse_with_options(source, options), source, include_options, options.extensions);
  // Moves out one member only, so the warnings and dependencies in `expanded` are still whole for
  // the return below.
  auto document = finish_prepare(std::move(expanded.document), options, target);
  if (!document) return std::unexpected(std::move(document.error()));
  return PreparedWithIncludes{std::move(*document), std::move(expanded.warnings),
                              std::move(expanded.dependencies), expanded.suppressed_warnings};
}

std::expected<std::string, common::render_depth::RenderDepthError> render_prepared(ast::Document document,
                                                                           const Options& options,
                                                                           RenderTarget target) {
  switch (target) {
    case RenderTarget::Html:
      return render::html::render_html_owned_with_options(std::move(document), options);
    case RenderTarget::Markdown:
      return render_markdown::render_markdown_with_options(document, options);
    case RenderTarget::Plain:
      return render_plain::render_plain_text_with_options(document, options);
    case RenderTarget::Ansi:
      return render_ansi::render_ansi_with_options(document, options);
  }
  // Reached only by a value outside the four enumerators, such as a cast of 4, which is then
  // written as HTML; without this line control would run off the end of a non-void function.
  return render::html::render_html_owned_with_options(std::move(document), options);
}

}  // namespace tovel::engine
