// libFuzzer target for the AST JSON reader and the canonical writer behind render_ast_json.
//
// The first input byte picks what the rest is:
//   bit 7 clear: AST JSON text, handed to the reader as it is. Text the reader accepts must
//     write back as JSON (unless the tree is deeper than the writer's budget), and that JSON
//     must read and write again to the very same text.
//   bit 7 set: Tovel source, parsed with the options of bits 0-2 (positions, source_lines,
//     sections, as in the parse target) and written as JSON; the reader must accept that JSON
//     and write it back byte for byte (but for U+0000, which the reader replaces). Sources
//     that are not UTF-8 are skipped: the Python layer only ever passes text, and JSON cannot
//     carry other bytes. With bit 0 set the source is also formatted as
//     `to_tovel(strict=True)` formats it: a text it returns must read back to the source's
//     tree, in the form the formatter's own check compares (`comparable_reading`); a refusal
//     is an answer.
// A failure of either promise, or an engine defect, aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ast_json/reader.h"
#include "ast_json/writer.h"
#include "engine/tovel_entries.h"
#include "model/options.h"
#include "parse/driver.h"
#include "render/tovel/writer.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
  std::abort();
}

// Reads `json`, writes the tree back and requires the result to equal `expected`.
void require_round_trip(const std::string& json, const std::string& expected) {
  auto document = tovel::ast_json::from_json(json);
  if (!document) fail("the reader refused JSON the writer wrote:", document.error().message());
  auto again = tovel::ast_json::try_to_json(*document);
  if (!again) fail("the writer refused a tree the reader built from its own JSON:", json);
  if (*again != expected) fail("the JSON changed on a round trip through the reader:", json);
}

// The formatter's promise on `source`: its text, when it gives one, reads back to the same tree.
void require_formatted_reads_back(std::string_view source) {
  auto formatted = tovel::engine::try_to_tovel_with_options(source, tovel::Options{});
  if (!formatted) return;
  const auto back = tovel::render_tovel::comparable_reading(*formatted);
  const auto read = tovel::render_tovel::comparable_reading(source);
  if (!back || !read || !(*back == *read)) {
    fail("the formatter's text reads back as another document:",
         std::string(source) + "\n--- formatted as\n" + *formatted);
  }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char lead = *p;
    size_t length = 0;
    std::uint32_t c = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
      ++p;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) < length) return false;
    for (size_t i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i] & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    p += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  if ((control & 0x80) != 0) {
    if (!is_utf8(rest)) return 0;
    tovel::Options options;
    options.positions = (control & 0x01) != 0;
    options.source_lines = (control & 0x02) != 0;
    options.sections = (control & 0x04) != 0;
    // Once per source: the formatter reads with positions whatever the bits say.
    if (options.positions) require_formatted_reads_back(rest);
    auto parsed = tovel::parse::parse_with_steps(rest, options);
    const std::string json = tovel::ast_json::to_json(parsed.document);
    if (json.find("\\u0000") == std::string::npos) {
      require_round_trip(json, json);
      return 0;
    }
    // The reader turns U+0000 into U+FFFD, so such a tree comes back changed; it must still
    // read, and what it reads as must then stay the same.
    auto document = tovel::ast_json::from_json(json);
    if (!document) fail("the reader refused JSON the writer wrote:", document.error().message());
    auto again = tovel::ast_json::try_to_json(*document);
    if (!again) fail("the writer refused a tree the reader built from its own JSON:", json);
    require_round_trip(*again, *again);
    return 0;
  }

  auto document = tovel::ast_json::from_json(rest);
  if (!document) return 0;
  // The road of render_ast_json: whatever the reader accepts, the canonical writer either
  // spells or refuses; it must never stop the engine.
  (void)tovel::render_tovel::render_tovel(*document);
  auto json = tovel::ast_json::try_to_json(*document);
  // A tree may nest deeper than the writer writes; the reader's bracket budget allows it.
  if (!json) return 0;
  require_round_trip(*json, *json);
  return 0;
}
