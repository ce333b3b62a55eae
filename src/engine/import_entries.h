// The engine's import entries: foreign markup in, canonical Tovel source and a migration
// report out, the shape that `from_html` and `from_markdown` hand to Python.
//
// Invariants:
// - Loss of content is never an error: it is a record of the report. The only error of the
//   Markdown entry is the canonical writer's refusal (a tree past the depth ceiling, or code
//   the written source cannot carry); the HTML entry fails only with the import's error.
// - Nothing is kept between calls.
#pragma once

#include <expected>
#include <string_view>

#include "import/html/importer.h"
#include "import/migration.h"
#include "render/tovel/errors.h"

namespace tovel::engine {

// The HTML import written as canonical source, each loss record turned into a migration record
// unchanged and in report order; the report names the mode and the adapter. Fails only with the
// import's error, and then gives nothing else.
std::expected<import::MigrationResult, html_import::HtmlImportError> migrate_html(
    std::string_view html, const html_import::HtmlImportOptions& options);

// The migration result of a Markdown text (CommonMark with the GFM extensions).
std::expected<import::MigrationResult, render_tovel::RenderTovelError> from_markdown(
    std::string_view source);

}  // namespace tovel::engine
