// libFuzzer target for the Markdown import's source passes: the heading tab and table e-mail
// repairs, the bare-URL preparation and scans, the native destinations and the single-tilde
// strikethrough, each run alone on the input (made well-formed UTF-8 first, as a Python string
// arrives) with the import's option set chosen by the input's length.
//
// Findings (each aborts): a repair that changes the number of line feeds; a bare-URL or
// destination text of another length or not UTF-8, or a map key that is not at a "[" or "!";
// scan results that do not ascend, overlap or leave the text; an unplaced preparation that is
// not the input unchanged; strike separators that are not where they are listed, or offsets
// that do not map back to the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "commonmark/parser.h"
#include "import/markdown/prepasses.h"
#include "import/markdown_gfm_autolinks.h"
#include "import/markdown_strike.h"
#include "well_formed.h"

namespace {

namespace cm = tovel::commonmark;
namespace imp = tovel::import;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "markdown prepasses fuzz: %s\n", what);
  std::abort();
}

using tovel_fuzz::well_formed;

void check_links(const std::vector<imp::BareLink>& links, std::size_t size) {
  std::size_t last_end = 0;
  for (const imp::BareLink& link : links) {
    if (link.start >= link.end || link.end > size || link.start < last_end) {
      fail("bare links out of order, overlapping or outside the text");
    }
    last_end = link.end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = well_formed(std::string_view(reinterpret_cast<const char*>(data), size));
  cm::Options options = cm::Option::kTables | cm::Option::kFootnotes | cm::Option::kStrikethrough |
                        cm::Option::kTaskLists;
  if (size % 2 == 1) {
    options = options | cm::Option::kYamlMetadataBlocks | cm::Option::kMetadataOnlyAtStart;
  }
  const auto line_feeds = [](std::string_view s) { return std::ranges::count(s, '\n'); };

  // The repairs keep every line.
  if (auto fixed = tovel::import::markdown::repair_heading_tabs(text, options)) {
    if (fixed->size() != text.size() || line_feeds(*fixed) != line_feeds(text)) {
      fail("heading tab repair moved a byte or a line");
    }
  }
  if (auto fixed = tovel::import::markdown::normalize_table_email_autolinks(text, options)) {
    if (line_feeds(*fixed) != line_feeds(text)) fail("table e-mail repair added a line");
  }

  // Scans.
  check_links(imp::scan_links(text, imp::LinkScanKind::Urls, imp::MarkdownAware::Yes), text.size());
  check_links(imp::scan_links(text, imp::LinkScanKind::Urls, imp::MarkdownAware::No), text.size());
  check_links(imp::scan_links(text, imp::LinkScanKind::EmailAddresses, imp::MarkdownAware::No),
              text.size());

  // The bare-URL preparation.
  std::string_view prepared = text;
  const auto urls = imp::prepare_urls(text, options);
  if (urls) {
    if (urls->text.size() != text.size() || !tovel::unicode::is_well_formed_utf8(urls->text)) {
      fail("bare-URL text changed length or UTF-8");
    }
    if (!urls->placed && (urls->text != text || !urls->links.empty())) {
      fail("unplaced bare URLs changed the text");
    }
    check_links(urls->links, text.size());
    prepared = urls->text;
  }

  // Native destinations.
  const auto native = tovel::import::markdown::prepare_native_destinations(prepared, options);
  if (native.text) {
    if (native.text->size() != prepared.size() ||
        !tovel::unicode::is_well_formed_utf8(*native.text)) {
      fail("native destination text changed length or UTF-8");
    }
    prepared = *native.text;
  }
  for (const auto& [key, destination] : native.destinations) {
    if (key >= prepared.size() || (prepared[key] != '[' && prepared[key] != '!')) {
      fail("a destination key is not at a bracket or an image");
    }
  }

  // Single tildes.
  const auto strikes = tovel::import::markdown_strike::prepare(prepared, options);
  const std::string_view parsed = strikes.text(prepared);
  constexpr std::string_view kComment = tovel::import::markdown_strike::kComment;
  if (parsed.size() != prepared.size() + kComment.size() * strikes.comment_starts.size()) {
    fail("strike text has the wrong length");
  }
  std::string restored;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < strikes.comment_starts.size(); ++i) {
    const std::size_t at = strikes.comment_starts[i];
    if ((i > 0 && at < strikes.comment_starts[i - 1] + kComment.size()) ||
        parsed.substr(at, kComment.size()) != kComment) {
      fail("a separator is not where it is listed");
    }
    if (strikes.to_input(at) != restored.size() + (at - copied) ||
        strikes.to_input(at + kComment.size()) != restored.size() + (at - copied)) {
      fail("a separator's offsets do not map back");
    }
    restored.append(parsed.substr(copied, at - copied));
    copied = at + kComment.size();
  }
  restored.append(parsed.substr(copied));
  if (restored != prepared) fail("separators removed do not give the input back");
  if (strikes.to_input(parsed.size()) != prepared.size()) fail("the end does not map back");

  // The main parse with the callback, and the literal underscores over its events.
  cm::Parser parser(parsed, options,
                    [&strikes](const cm::BrokenLink& link) { return strikes.reference(link); });
  tovel::import::markdown_strike::LiteralUnderscores literal(prepared);
  while (const cm::Event* event = parser.next()) {
    const std::size_t start = strikes.to_input(event->start);
    const std::size_t end = std::max(start, strikes.to_input(event->end));
    if (end > prepared.size()) fail("an event maps outside the input");
    if (const auto range = literal(*event, start, end)) {
      if (range->first < start || range->second > end || range->first >= range->second) {
        fail("a literal underscore lies outside its event");
      }
    }
  }
  return 0;
}
