// What the plain-text and ANSI writers share about the text they produce: the fixed trims each
// block applies, and the final clean-up of line-feed runs.
//
// Each trim removes exactly the characters its name lists, at the ends it names; nothing else
// of the text changes. U+0000, the placeholder both writers write for a non-breaking space, is
// none of those characters, so no trim removes it.
//
#pragma once

#include <string>
#include <string_view>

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

}  // namespace tovel::render_text
