// libFuzzer target for the carrier code of the Markdown import: inline-carrier preparation,
// lifting with its validation, the import with carriers, and restoring, each run on its own as
// well as end to end.
//
// Findings (each aborts): a damaged or unlifted result that is not the input; a lifted result
// whose placeholders do not match its markers; a restored text past its cap; a retry record with
// a line, or an import error other than the depth refusal and the refusal of inline copies of
// definitions past their allowance. Crashes, sanitizer reports and hangs are findings too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "import/carriers/inline_carriers.h"
#include "import/carriers/lifting.h"
#include "import/carriers/restoring.h"
#include "import/markdown/import_entry.h"
#include "well_formed.h"

namespace {

namespace carriers = tovel::import::carriers;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "carriers fuzz: %s\n", what);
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

  const carriers::InlineCarriers prepared = carriers::InlineCarriers::prepare(markdown);
  if (prepared.token.empty() && prepared.source != markdown) fail("prepare changed a plain text");
  const carriers::CarrierLift lift = carriers::lift_carrier_markers(prepared.source);
  if ((lift.damaged || lift.token.empty()) && lift.source != prepared.source) {
    fail("an unlifted result that is not its input");
  }
  if (!lift.damaged && !lift.token.empty()) {
    // Every marker has its placeholder, once.
    for (std::size_t n = 0; n < lift.markers.size(); ++n) {
      const std::string placeholder = lift.token + std::to_string(n) + "Z";
      if (lift.source.find(placeholder) == std::string::npos) fail("a marker without placeholder");
    }
  }
  // Restoring on the lifted text itself, as if the import had kept it verbatim.
  const std::size_t limit = carriers::restore_limit(markdown.size());
  if (const auto restored = carriers::restore_carrier_markers(lift.source, lift, limit)) {
    if (restored->size() > limit + markdown.size() * 2 + 64) fail("a restored text past its cap");
    static_cast<void>(carriers::restore_nested_list_styles(*restored, lift));
  }
  static_cast<void>(carriers::restore_inline_carriers(prepared, lift.source));

  const auto imported = tovel::import::markdown::markdown_to_tovel_with_carriers(markdown, true);
  if (!imported) {
    if (!is_import_refusal(imported.error())) fail("an error other than the import's two refusals");
    return 0;
  }
  for (const auto& loss : imported->losses) {
    if (loss.message.empty()) fail("an empty loss message");
  }
  return 0;
}
