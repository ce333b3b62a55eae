// Text helpers the carrier code shares: placeholder tokens made unique per text, a line's rest
// after a container lead, and line lookup by byte offset.
//
// Invariants: every function is pure and runs in time linear in its input (the token search is
// one pass per stem, however many "X" the text already holds after it).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::import::carriers {

// `stem` followed by as many "X" as needed so that `text` does not contain the result: one more
// than the longest run of "X" after any occurrence of the stem (none when it does not occur).
std::string unique_token(std::string_view stem, std::string_view text);

// The line without its lead: without `lead` when the lead is not empty and the line begins with
// it, without its leading spaces, tabs and ">" characters when the lead is not empty and the
// line does not begin with it, the whole line when the lead is empty.
std::string_view rest_after_lead(std::string_view line, std::string_view lead);

// Whether the text is nothing but Unicode white space (the empty text is).
bool is_white_space_only(std::string_view text);

// The text without its trailing spaces and tabs.
std::string_view trim_trailing_blanks(std::string_view text);

// The index of the last line whose start is at most `offset` (`starts` ascending, starting at 0).
std::size_t line_of(const std::vector<std::size_t>& starts, std::size_t offset);

// The lines of a text split at every "\n" (a final empty piece kept), and their start offsets.
struct SplitLines {
  std::vector<std::string_view> lines;
  std::vector<std::size_t> starts;
};
SplitLines split_lines(std::string_view text);

}  // namespace tovel::import::carriers
