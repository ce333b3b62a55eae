// Line tests that decide where a list item ends and what a continuation line opens.
#pragma once

#include <span>
#include <string_view>

namespace tovel::parse {

// Whether the line, unchanged, opens a block inside an item. With `invisible` the lines that
// leave no visible block (standalone attribute lines) count as well.
bool item_block_opener_with_invisible_arms(std::string_view line, bool invisible);

// Whether a continuation line (judged without its own indentation, with the lines after it)
// opens a block other than a paragraph: a list item or a block that interrupts a paragraph.
bool continuation_line_opens_sub_block(std::string_view line,
                                       std::span<const std::string_view> following);

}  // namespace tovel::parse
