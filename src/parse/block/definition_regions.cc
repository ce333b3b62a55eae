#include "parse/block/definition_regions.h"

#include <algorithm>
#include <optional>

#include "base/chars.h"
#include "base/panic.h"
#include "base/slot_guard.h"
#include "base/unicode.h"
#include "parse/block/block_entry.h"
#include "parse/block/deferred_bodies.h"
#include "parse/scan/slots.h"

namespace tovel::definition_regions {

namespace {

// Whether the line, its trailing Unicode white space removed, ends with "|".
bool ends_with_bar(std::string_view line) {
  while (!line.empty()) {
    std::size_t start = line.size() - 1;
    while (start > 0 && line.size() - start < 4 &&
           (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) {
      --start;
    }
    const unicode::Decoded d = unicode::decode_utf8(line, start);
    if (start + d.length != line.size() || !parse::is_unicode_white_space(d.code_point)) break;
    line.remove_suffix(d.length);
  }
  return line.ends_with('|');
}

bool has_verse_opener_line(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    const std::string_view line = text.substr(start, end - start);
    if (line.find("::: ") != std::string_view::npos && ends_with_bar(line)) return true;
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return false;
}

}  // namespace

std::vector<VerseLine> verse_owned_lines(std::string_view text, const Options& options) {
  std::size_t count = 0;
  if (!text.empty()) {
    count = static_cast<std::size_t>(std::ranges::count(text, '\n')) + (text.back() != '\n');
  }
  std::vector<VerseLine> marks(count, VerseLine::kNone);
  // Without "]:" no definition of either kind can exist, and without an opener line no verse
  // block: both cheap tests spare the recording parse.
  if (text.find("]:") == std::string_view::npos || !has_verse_opener_line(text)) return marks;

  SlotGuard<bool> probing(parse::PROBING, true);
  // The line-block parser marks the lines; no inline is read (extension matchers may be, so
  // with extensions the paragraphs are parsed in full).
  SlotGuard<bool> shape_only(parse::SHAPE_ONLY, parse::SHAPE_ONLY || (parse::shape_only_allowed() &&
                                                                      options.extensions.empty()));
  SlotGuard<std::optional<std::uint64_t>> unterminated(parse::UNTERMINATED_SOURCE_LINE,
                                                       std::nullopt);
  VerseRecorder recorder(std::move(marks));
  SlotGuard<bool> paused(PAUSED, false);
  Options recording;
  recording.extensions = options.extensions;
  recording.source_lines = true;
  // The deferred item and container bodies are resolved too, so verse inside list items and
  // containers is reached. The blocks themselves are not needed.
  std::vector<parse::PendingBody> pending;
  parse::ReachedBlocks reached = parse::parse_blocks_with_options_at_level_into_reached_with_start(
      text, {}, std::nullopt, recording, {.document_level = true}, pending);
  parse::resolve_pending_bodies(reached.blocks, std::move(pending), recording);
  return recorder.take();
}

}  // namespace tovel::definition_regions
