// A minimal event loop for the Markdown import's builder tests: parses a text with the import's
// parser options and feeds every event to a `Builder`, with the line of each event and the
// task-marker decision, but none of the import's source passes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commonmark/parser.h"
#include "import/markdown/builder.h"
#include "import/markdown_links.h"
#include "render/tovel/writer.h"

namespace tovel::import::markdown::testing {

// Also used by tests that run an event loop of their own, so that both read the same syntax.
inline commonmark::Options import_options() {
  using commonmark::Option;
  return Option::kTables | Option::kFootnotes | Option::kStrikethrough | Option::kTaskLists |
         Option::kYamlMetadataBlocks;
}

// What a test can ask about a finished import. When `too_deep` is set, the other fields hold their
// defaults.
struct Built {
  ast::Document document;
  std::vector<MarkdownImportLoss> losses;
  CodeLinesByLabel code_lines;
  bool too_deep = false;
  bool saw_email = false;
};

inline Built build(std::string_view text, bool record_code_lines = false,
                   std::optional<std::string> carrier_token = std::nullopt) {
  std::vector<std::size_t> line_starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A `\r\n` pair counts once, at its `\n`: in "a\r\nb" the `\r` is passed over and the `\n` at
    // 2 adds the start 3. A lone `\r` ends a line too.
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      line_starts.push_back(i + 1);
    }
  }
  Builder builder({}, text, {}, std::move(carrier_token), record_code_lines, 1);
  commonmark::Parser parser(text, import_options());
  while (const commonmark::Event* event = parser.next()) {
    std::uint64_t line = 0;
    for (const std::size_t start : line_starts) line += start <= event->start ? 1 : 0;
    builder.line = line;
    const std::string_view slice = text.substr(event->start, event->end - event->start);
    if (event->kind == commonmark::EventKind::kTaskListMarker) {
      const bool reaches = tasklist_extension_reaches(text, event->start, event->end);
      const bool ordered = builder.innermost_list_ordered().value_or(false);
      // In an ordered list, or where the task reading does not reach, the marker goes in as plain
      // text. With no list open, `ordered` is false.
      if (!reaches || ordered) {
        builder.text(slice);
        std::size_t blanks = event->end;
        while (blanks < text.size() && (text[blanks] == ' ' || text[blanks] == '\t')) ++blanks;
        // The blanks after the marker are passed on here, so that `1. [x] a` does not become `1.
        // [x]a`.
        if (blanks > event->end) builder.text(text.substr(event->end, blanks - event->end));
        continue;
      }
    }
    bool explicit_empty_title = false;
    if (event->kind == commonmark::EventKind::kStart &&
        (event->tag == commonmark::Tag::kLink || event->tag == commonmark::Tag::kImage) &&
        event->title.empty() && event->link_type == commonmark::LinkType::kInline) {
      // The event's title is empty for `[a](x)` and for `[a](x "")` alike, so the source has to
      // decide. The quote depth is needed because a link running over several lines has `>`
      // prefixes inside its slice.
      explicit_empty_title =
          has_empty_inline_title(slice, builder.open_count(FrameKind::BlockQuote));
    }
    builder.push(*event, slice, explicit_empty_title);
    if (builder.too_deep) return Built{.too_deep = true};
  }
  // Results are read only after `finish`, and the document is taken out last.
  builder.finish();
  Built built;
  built.saw_email = builder.saw_email;
  built.code_lines = builder.code_lines_by_label;
  built.losses = builder.losses;
  built.document = builder.take_document();
  return built;
}

// The document written as canonical Tovel source, or the writer's refusal.
inline std::string tovel_of(const ast::Document& document) {
  auto written = render_tovel::render_tovel(document);
  // A refusal becomes text, so a failing comparison shows its reason.
  return written ? *written : "<refused: " + written.error().message() + ">";
}

inline std::string tovel_of(std::string_view markdown) {
  return tovel_of(build(markdown).document);
}

}  // namespace tovel::import::markdown::testing
