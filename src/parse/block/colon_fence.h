// Recognisers of the lines that open colon-fenced blocks.
//
// A run of three or more colons opens one of four kinds, told apart by what follows the run:
// nothing, a bracketed label, or a name with an optional quoted title and label (a colon
// container); spaces and a lone "|" (a line block); spaces and a lone backslash (a hard-break
// block); spaces and a lone ">" (a quote block).
//
// Every function is a pure test of one line (without its line feed). The recognisers accept
// any indentation before the run; callers that need a flush line test its first character or
// use `is_colon_fence_opener_shape`, which does. Unreadable container metadata is not an
// error: the lenient reading keeps the container's name, drops the rest and says so in
// `invalid_metadata`, so the container and its children survive and the linter can report it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model/ast.h"

namespace tovel::parse {

// The opener of a colon container.
// Invariants: a title implies a name and a title column; `invalid_metadata` implies a name and
// no title, title column, label or attributes; `attrs` is never filled from the opener line.
struct ContainerOpen {
  std::size_t run = 0;  // colons in the opening run (at least 3)
  std::optional<std::string> name;
  std::optional<std::string> title;  // between the double quotes, as written
  // Characters of the whole line, indentation included, up to and including the opening
  // double quote: the 0-based column of the title's first character.
  std::optional<std::size_t> title_column;
  std::optional<std::string> label;  // between the brackets, as written
  std::optional<ast::Attrs> attrs;
  bool invalid_metadata = false;
  friend bool operator==(const ContainerOpen&, const ContainerOpen&) = default;
};

std::optional<ContainerOpen> detect_container_open(std::string_view line);

// At a leading double quote: the title up to the next double quote (no escapes) and the text
// after that closing quote; none without a closing quote.
std::optional<std::pair<std::string_view, std::string_view>> parse_quoted_metadata(
    std::string_view text);

// The one-line openers: (is an opener, run length); the run is meaningful only with true.
std::pair<bool, std::size_t> detect_line_block_open(std::string_view line);
std::pair<bool, std::size_t> detect_hardbreaks_block_open(std::string_view line);
std::pair<bool, std::size_t> detect_quote_block_open(std::string_view line);

// A flush line that opens a colon container (valid or lenient), a line block, a hard-break
// block or a quote block.
bool is_colon_fence_opener_shape(std::string_view line);

// Three or more colons, then something other than colons, and no opener of any kind.
bool is_invalid_colon_fence_opener_text(std::string_view line);

// A flush bare fence line: only colons (three or more) before its trailing blanks.
bool is_suppressed_colon_fence_line(std::string_view line);

// The number of colons of a flush line made only of colons (trailing blanks aside), any
// number of them; none otherwise.
std::optional<std::size_t> exact_colon_fence_len(std::string_view line);

// Whether the line opens a container whose metadata the lenient reading dropped.
bool lint_invalid_container_metadata(std::string_view line);

}  // namespace tovel::parse
