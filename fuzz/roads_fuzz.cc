// libFuzzer target for the two roads of the plain `to_html`: whenever the direct-to-HTML fast
// path accepts a source, its HTML must equal byte for byte what the parse and render write.
//
// The whole input is the source, made well-formed UTF-8 as a Python string is. A difference is
// a finding: both texts go to stderr and the target aborts. The fast path's refusals are never
// findings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "well_formed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string source =
      tovel_fuzz::well_formed(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::optional<std::string> fast = tovel::engine::try_direct_html(source);
  if (!fast) return 0;
  const std::string parsed = tovel::engine::to_html_by_parse(source);
  if (*fast != parsed) {
    std::fprintf(stderr, "the fast path differs from the parse and render\n--- fast path\n%s\n"
                 "--- parse and render\n%s\n", fast->c_str(), parsed.c_str());
    std::abort();
  }
  return 0;
}
