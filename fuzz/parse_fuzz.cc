// libFuzzer target for the parse road: source text to a `Document` and on to AST JSON.
//
// The first input byte picks the options and the parse steps; the rest is the source, made
// well-formed UTF-8 first as the Python entries give it (invalid UTF-8 never reaches the parser):
//   bit 0  positions        bit 1  source_lines      bit 2  sections
//   bits 3-4  parse steps (the whole order, the HTML writer's own, as written; 3 is the
//             whole order)
// A parse never fails, and a freshly parsed document must always be writable, so an engine
// defect (an uncaught `EngineDefect`) or a writer refusal is a finding: both abort.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ast_json/writer.h"
#include "model/options.h"
#include "parse/driver.h"
#include "render/html/pass.h"
#include "well_formed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::string source = tovel_fuzz::well_formed(
      std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

  tovel::Options options;
  options.positions = (control & 0x01) != 0;
  options.source_lines = (control & 0x02) != 0;
  options.sections = (control & 0x04) != 0;
  // Two bits pick the steps: the whole order, the HTML writer's own parse or the tree as
  // written; the unused fourth value takes the whole order.
  constexpr std::array<tovel::parse::ParseSteps, 4> kSteps = {
      tovel::parse::ParseSteps{}, tovel::render::html::kOwnParseSteps, tovel::parse::kAsWritten,
      tovel::parse::ParseSteps{}};
  const tovel::parse::ParseSteps steps = kSteps[(control >> 3) & 0x03];

  auto parsed = tovel::parse::parse_with_steps(source, options, steps);
  auto json = tovel::ast_json::try_to_json(parsed.document);
  if (!json) {
    std::fprintf(stderr, "AST JSON writer refused a freshly parsed document: %s\n",
                 json.error().message().c_str());
    std::abort();
  }
  return 0;
}
