// What the plain-text and ANSI writers share about the text they produce: the fixed trims each
// block applies, the final clean-up of line-feed runs, and the order of the closing notes.
//
// Each trim removes exactly the characters its name lists, at the ends it names; nothing else
// of the text changes. U+0000, the placeholder both writers write for a non-breaking space, is
// none of those characters, so no trim removes it.
//
// The closing notes are handed in by the caller in source order: that order is the document
// exchange's (footnote definitions ranked by file, then by offset), which sits above the
// writers, so the engine computes it and the writers only read it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/ast.h"

namespace tovel::render_text {

// Spaces and line feeds at both ends.
std::string_view trim_spaces_and_line_feeds(std::string_view text) noexcept;
// Spaces, tabs, line feeds and carriage returns at both ends.
std::string_view trim_line_space(std::string_view text) noexcept;
// Unicode White_Space at both ends.
std::string_view trim_white_space(std::string_view text) noexcept;
// Unicode White_Space at the end only.
std::string_view trim_white_space_end(std::string_view text) noexcept;

// The text with every run of line feeds cut to at most two: the third and later line feeds of
// an unbroken run are dropped; any other character, a space included, ends a run.
std::string cap_line_feed_runs(std::string_view text);

// Every U+0000 turned into a space, in place.
void spaces_for_placeholders(std::string& text) noexcept;

// One footnote definition whose closing note a writer prints: its label as stored and its
// body, both borrowed from the document.
struct NoteDef {
  std::string_view label;
  const ast::BlockList* body = nullptr;
};
using NoteOrder = std::vector<NoteDef>;

}  // namespace tovel::render_text
