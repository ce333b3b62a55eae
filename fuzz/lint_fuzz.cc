// libFuzzer target for the linter: source text to its warnings.
//
// The first input byte picks the extensions; the rest is the source, made well-formed UTF-8:
//   bit 0  "citations"        bit 1  "semantic-span"
//   bit 2  clear: one more extension of the registry, bits 3-7 choosing which (modulo its size)
// The fragment link check runs only when every extension is "citations" or "semantic-span", so
// both roads are taken. The linter never fails; its warnings must be sorted by start, end and
// rule id and their spans must lie in the source. A defect, or a warning out of place, aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lint_entry.h"
#include "extension/registry.h"
#include "model/options.h"
#include "well_formed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::string source = tovel_fuzz::well_formed(
      std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

  std::vector<std::unique_ptr<tovel::extension::TovelExtension>> extensions;
  if ((control & 0x01) != 0) extensions.push_back(tovel::extension::by_key("citations"));
  if ((control & 0x02) != 0) extensions.push_back(tovel::extension::by_key("semantic-span"));
  if ((control & 0x04) == 0) {
    const auto& row =
        tovel::extension::REGISTRY[(control >> 3) % tovel::extension::kRegisteredCount];
    extensions.push_back(row.constructor());
  }
  tovel::Options options;
  for (const auto& extension : extensions) options.extensions.push_back(extension.get());

  const tovel::lint::Warnings warnings = tovel::engine::lint_tovel_with_options(source, options);
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    const tovel::lint::LintWarning& warning = warnings[i];
    if (warning.start > warning.end || warning.end > source.size()) {
      std::fprintf(stderr, "warning %s spans [%zu, %zu) in a source of %zu bytes\n",
                   std::string(warning.rule).c_str(), warning.start, warning.end, source.size());
      std::abort();
    }
    if (i == 0) continue;
    const tovel::lint::LintWarning& before = warnings[i - 1];
    const bool sorted = before.start != warning.start ? before.start < warning.start
                        : before.end != warning.end   ? before.end < warning.end
                                                      : before.rule <= warning.rule;
    if (!sorted) {
      std::fprintf(stderr, "warnings out of order: %s [%zu, %zu) before %s [%zu, %zu)\n",
                   std::string(before.rule).c_str(), before.start, before.end,
                   std::string(warning.rule).c_str(), warning.start, warning.end);
      std::abort();
    }
  }
  return 0;
}
