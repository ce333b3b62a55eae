// libFuzzer target for the HTML import as `from_html` runs it: any bytes as HTML, imported and
// written as canonical Tovel source in each of the three modes, and imported once more without
// source writing as the carrier readers do. A mode whose import is a tree already written is
// not written again.
//
// Findings (each aborts): a writer refusal (`SourceUnspellable` or `RenderDepth`: every tree the
// import builds must have a spelling), a written source from which an include directive reads,
// a report longer than its cap, a record other than the truncation record without a path, a
// truncation record anywhere but last, or an engine defect. Budget errors are answers, not
// findings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "import/html/importer.h"
#include "inert_imports.h"

namespace {

using namespace tovel::html_import;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "html import fuzz: %s\n", what);
  std::abort();
}

void check_report(const HtmlImportReport& report, const HtmlImportOptions& options) {
  const auto& records = report.diagnostics;
  if (records.size() > options.max_diagnostics) fail("a report longer than its cap");
  for (std::size_t i = 0; i < records.size(); ++i) {
    const bool truncation = records[i].code == HtmlImportDiagnosticCode::DiagnosticsTruncated;
    if (truncation && i + 1 != records.size()) fail("a truncation record before the end");
    if (!truncation && !records[i].path) fail("a record without a path");
  }
}

// Whether `tree` is one of the trees already written. The writer's answer is a function of the
// tree alone (every mode writes with the same options), so a mode that imports the same tree as
// another is not written again: a page of a few kilobytes can grow to a million bytes of
// column spans, and each write of it costs seconds under the sanitizers.
bool written_before(const std::vector<tovel::ast::Document>& written,
                    const tovel::ast::Document& tree) {
  for (const tovel::ast::Document& earlier : written) {
    if (earlier == tree) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  std::vector<tovel::ast::Document> written_trees;
  for (auto mode : {HtmlImportMode::kSafe, HtmlImportMode::kSemantic, HtmlImportMode::kRoundtrip}) {
    HtmlImportOptions options;
    options.mode = mode;
    auto imported = import(html, options, true);
    if (!imported) continue;
    check_report(imported->report, options);
    if (written_before(written_trees, imported->value)) continue;
    written_trees.push_back(std::move(imported->value));
    auto written = html_to_tovel(html, options);
    if (!written) {
      if (written.error() == HtmlImportError::SourceUnspellable) fail("SourceUnspellable");
      if (written.error() == HtmlImportError::RenderDepth) fail("RenderDepth");
      continue;
    }
    if (tovel_fuzz::reads_an_include_directive(written->value)) fail("a live include directive");
    check_report(written->report, options);
  }
  HtmlImportOptions carrier;
  if (auto imported = import(html, carrier, false)) check_report(imported->report, carrier);
  // The options no public entry passes: word-processor footnotes and the list-table fallback.
  HtmlImportOptions widened;
  widened.adapter = HtmlImportAdapter::kWord;
  widened.table_flag = true;
  auto widened_tree = import(html, widened, true);
  if (!widened_tree) return 0;
  check_report(widened_tree->report, widened);
  if (written_before(written_trees, widened_tree->value)) return 0;
  if (auto written = html_to_tovel(html, widened)) {
    if (tovel_fuzz::reads_an_include_directive(written->value)) fail("a live include directive");
    check_report(written->report, widened);
  } else if (written.error() == HtmlImportError::SourceUnspellable) {
    fail("SourceUnspellable");
  }
  return 0;
}
