// libFuzzer target for the CommonMark parser and its HTML writer.
//
// The first two input bytes pick the options (each bit one extension, the engine-only "metadata
// only at the start" bit included); the rest is the text. The broken-link callback answers
// every other reference. Findings (each aborts):
// - start and end events do not balance, or an end names another tag than its start;
// - a range lies outside the text, or outside the range of the element that holds it (a
//   task-list marker is checked against its item, since it precedes the paragraph it sits in);
// - the definitions table does not find a definition under its own label;
// - the HTML writer fails (it may not throw) over the events.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "commonmark/html_writer.h"
#include "commonmark/parser.h"

namespace {

namespace cm = tovel::commonmark;

[[noreturn]] void fail(const char* what, const cm::Event& e) {
  std::fprintf(stderr, "commonmark invariant broken: %s (kind %d, tag %d, range %zu..%zu)\n", what,
               static_cast<int>(e.kind), static_cast<int>(e.tag), e.start, e.end);
  std::abort();
}

// The option bits in the order the control bytes name them.
constexpr cm::Option kOptions[] = {
    cm::Option::kTables,
    cm::Option::kFootnotes,
    cm::Option::kStrikethrough,
    cm::Option::kTaskLists,
    cm::Option::kSmartPunctuation,
    cm::Option::kHeadingAttributes,
    cm::Option::kYamlMetadataBlocks,
    cm::Option::kPlusesMetadataBlocks,
    cm::Option::kMath,
    cm::Option::kDefinitionLists,
    cm::Option::kSuperscript,
    cm::Option::kSubscript,
    cm::Option::kWikiLinks,
    cm::Option::kMetadataOnlyAtStart,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned control = static_cast<unsigned>(data[0]) | (static_cast<unsigned>(data[1]) << 8);
  cm::Options options;
  for (std::size_t i = 0; i < std::size(kOptions); ++i) {
    if ((control >> i) & 1u) options = options | cm::Options(kOptions[i]);
  }
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  std::size_t calls = 0;
  cm::Parser parser(text, options, [&calls](const cm::BrokenLink& link) {
    if (link.start > link.end) std::abort();
    if (++calls % 2 == 0) return std::optional<cm::LinkAnswer>();
    return std::optional<cm::LinkAnswer>(cm::LinkAnswer{"/u", "t"});
  });
  std::vector<cm::Event> events;
  std::vector<cm::Event> open;
  while (const cm::Event* e = parser.next()) {
    if (e->start > e->end || e->end > text.size()) fail("range outside the text", *e);
    if (e->kind == cm::EventKind::kEnd) {
      if (open.empty() || open.back().tag != e->tag) fail("unbalanced end", *e);
      open.pop_back();
    } else if (e->kind == cm::EventKind::kTaskListMarker) {
      const cm::Event* item = nullptr;
      for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if (it->tag == cm::Tag::kItem) {
          item = &*it;
          break;
        }
      }
      if (item == nullptr || e->start < item->start || e->end > item->end) {
        fail("task-list marker outside its item", *e);
      }
    } else if (!open.empty() && (e->start < open.back().start || e->end > open.back().end)) {
      fail("range outside its parent", *e);
    }
    if (e->kind == cm::EventKind::kStart) open.push_back(*e);
    events.push_back(*e);
  }
  if (!open.empty()) fail("unclosed start", open.back());

  for (const cm::ReferenceDefinition& d : parser.reference_definitions().all()) {
    if (d.start > d.end || d.end > text.size()) std::abort();
    if (parser.reference_definitions().find(d.label) != &d) {
      std::fprintf(stderr, "definition not found under its own label\n");
      std::abort();
    }
  }

  std::string html;
  cm::write_html(events, html);
  // A truncated or rewritten sequence is written too.
  std::string partial;
  cm::write_html(std::span<const cm::Event>(events.data(), events.size() / 2), partial);
  return 0;
}
