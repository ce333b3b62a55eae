// libFuzzer target for the HTML import as `from_html` runs it: any bytes as HTML, imported and
// written as canonical Tovel source in each of the three modes, and imported once more without
// source writing as the carrier readers do.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  for (auto mode : {HtmlImportMode::kSafe, HtmlImportMode::kSemantic, HtmlImportMode::kRoundtrip}) {
    HtmlImportOptions options;
    options.mode = mode;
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
  if (auto written = html_to_tovel(html, widened)) {
    if (tovel_fuzz::reads_an_include_directive(written->value)) fail("a live include directive");
    check_report(written->report, widened);
  } else if (written.error() == HtmlImportError::SourceUnspellable) {
    fail("SourceUnspellable");
  }
  return 0;
}
