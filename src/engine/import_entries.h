// The engine's import entries: a foreign document as canonical Tovel source and a migration
// report, the shape that `from_html` hands to Python.
#pragma once

#include <expected>
#include <string_view>

#include "import/html/importer.h"
#include "import/migration.h"

namespace tovel::engine {

// The HTML import written as canonical source, each loss record turned into a migration record
// unchanged and in report order; the report names the mode and the adapter. Fails only with the
// import's error, and then gives nothing else.
std::expected<import::MigrationResult, html_import::HtmlImportError> migrate_html(
    std::string_view html, const html_import::HtmlImportOptions& options);

}  // namespace tovel::engine
