/*
 * Brings two importers to one result type: the HTML road rebuilds the importer's report record by
 * record as a migration report, while the Markdown road already yields that type and is forwarded
 * as it is.
 */
#include "engine/import_entries.h"

#include "import/markdown/markdown_migration.h"

namespace tovel::engine {

std::expected<import::MigrationResult, html_import::HtmlImportError> migrate_html(
    std::string_view html, const html_import::HtmlImportOptions& options) {
  auto written = html_import::html_to_tovel(html, options);
  if (!written) return std::unexpected(written.error());
  import::MigrationResult result;
  result.value = std::move(written->value);
  result.report.diagnostics.reserve(written->report.diagnostics.size());
  // The records are taken by mutable reference because their message and path are moved out, so
  // those two must not be read from `written` afterwards; its mode and adapter are still intact
  // for the lines below.
  for (html_import::HtmlImportDiagnostic& record : written->report.diagnostics) {
    import::MigrationDiagnostic diagnostic;
    diagnostic.code = std::string(html_import::spelling(record.code));
    diagnostic.message = std::move(record.message);
    diagnostic.path = std::move(record.path);
    diagnostic.severity = record.severity;
    diagnostic.confidence = record.confidence;
    diagnostic.fidelity = record.fidelity;
    result.report.diagnostics.push_back(std::move(diagnostic));
  }
  result.report.schema_version = 2;
  result.report.source_format = import::MigrationSourceFormat::kHtml;
  result.report.mode = written->mode;
  result.report.adapter = written->adapter;
  return result;
}

std::expected<import::MigrationResult, render_tovel::RenderTovelError> from_markdown(
    std::string_view source) {
  return import::markdown::try_migrate_markdown(source);
}

}  // namespace tovel::engine
