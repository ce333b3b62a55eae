// libFuzzer target for the Markdown construct assessment: the input split at its first NUL
// byte into the Markdown source and the Tovel source (the Tovel source is empty when there is
// no NUL). Both are made well-formed UTF-8 first (each ill-formed byte becomes U+FFFD), as every
// caller hands them: Python strings, and the canonical writer's output.
//
// Findings (each aborts): an incomplete verdict that carries records; a record whose path is
// not "line:" and a line of the source, or that is out of line order; a code or message that
// is empty; or an engine defect (a crash, a sanitizer report, the render-depth stop).
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "import/markdown_assessment.h"
#include "well_formed.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "assessment fuzz: %s\n", what);
  std::abort();
}

using tovel_fuzz::well_formed;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string markdown = well_formed(input.substr(0, nul));
  const std::string tovel =
      nul == std::string_view::npos ? std::string() : well_formed(input.substr(nul + 1));
  const tovel::import::MarkdownAssessment result = tovel::import::assess(markdown, tovel);
  if (!result.complete && !result.diagnostics.empty()) fail("an incomplete verdict with records");
  // Lines of the source with CR LF and lone CR as line ends, and a final line end added.
  std::size_t lines = 1;
  for (std::size_t i = 0; i < markdown.size(); ++i) {
    if (markdown[i] == '\n' ||
        (markdown[i] == '\r' && (i + 1 == markdown.size() || markdown[i + 1] != '\n'))) {
      ++lines;
    }
  }
  std::size_t previous = 0;
  for (const tovel::import::MigrationDiagnostic& d : result.diagnostics) {
    if (d.code.empty() || d.message.empty()) fail("an empty code or message");
    if (!d.path || !d.path->starts_with("line:")) fail("a record without a line path");
    std::size_t line = 0;
    const std::string_view number = std::string_view(*d.path).substr(5);
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), line);
    if (error != std::errc() || end != number.data() + number.size()) fail("an unreadable line");
    if (line < 1 || line > lines) fail("a line outside the source");
    if (line < previous) fail("records out of line order");
    previous = line;
  }
  return 0;
}
