// libFuzzer target for the Markdown import, end to end as `from_markdown` runs it: the input,
// made well-formed UTF-8 first (each ill-formed byte becomes U+FFFD, as a Python string
// arrives), through the import, the write-back and the migration report.
//
// Findings (each aborts): an error other than the depth refusal and the refusal of inline copies
// of definitions past their allowance; a written value whose parse stops the engine (any defect
// is a crash) or from which an include directive reads (but for a text at the parser's nesting
// limit, which the report names); a report that is not schema 2 Markdown, or a record with an
// empty code or message or a path that is not "line:" and a line of the source.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "import/markdown/markdown_migration.h"
#include "import/markdown/import_entry.h"
#include "parse/driver.h"
#include "inert_imports.h"
#include "well_formed.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "markdown import fuzz: %s\n", what);
  std::abort();
}

using tovel_fuzz::well_formed;

// The import's two refusals: a tree too deep to write, and links and images whose inline
// copies of their definitions pass the copy allowance.
bool is_import_refusal(const tovel::render_tovel::RenderTovelError& error) {
  const auto* unspellable = error.as_unspellable();
  return error.as_depth() != nullptr ||
         (unspellable != nullptr && unspellable->node_type == "link" &&
          unspellable->reason == tovel::import::markdown::kDefinitionCopiesReason);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string markdown =
      well_formed(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto result = tovel::import::markdown::try_migrate_markdown(markdown);
  if (!result) {
    if (!is_import_refusal(result.error())) fail("an error other than the import's two refusals");
    return 0;
  }
  // The value parses (a defect would stop the engine here).
  const tovel::ast::Document parsed = tovel::parse::parse(result->value);
  static_cast<void>(parsed);
  const tovel::import::MigrationReport& report = result->report;
  // A directive the text spells at the parser's nesting limit stays live, and only there, and
  // only with the report's record of it.
  if (tovel_fuzz::reads_an_include_directive(result->value)) {
    const bool reported = std::ranges::any_of(report.diagnostics, [](const auto& d) {
      return d.message.starts_with("Kept text that spells an include directive as it stands");
    });
    if (!reported ||
        tovel_fuzz::reads_an_include_directive(result->value, tovel_fuzz::LiteralTexts::Exempt)) {
      fail("a live include directive");
    }
  }
  if (report.schema_version != 2 ||
      report.source_format != tovel::import::MigrationSourceFormat::kMarkdown || report.mode ||
      report.adapter) {
    fail("a report that is not a Markdown report");
  }
  std::size_t lines = 1;
  for (std::size_t i = 0; i < markdown.size(); ++i) {
    if (markdown[i] == '\n' ||
        (markdown[i] == '\r' && (i + 1 == markdown.size() || markdown[i + 1] != '\n'))) {
      ++lines;
    }
  }
  for (const tovel::import::MigrationDiagnostic& d : report.diagnostics) {
    if (d.code.empty() || d.message.empty()) fail("an empty code or message");
    if (!d.path) continue;
    if (!d.path->starts_with("line:")) fail("a path that is not a line");
    std::size_t line = 0;
    const std::string_view number = std::string_view(*d.path).substr(5);
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), line);
    if (error != std::errc() || end != number.data() + number.size()) fail("an unreadable line");
    if (line < 1 || line > lines) fail("a line outside the source");
  }
  return 0;
}
