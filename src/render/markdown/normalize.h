// The normalising post-pass of a Markdown document: blank lines collapsed, the text trimmed and
// ended with one line feed, and every carrier token resolved to its bare or escaped character
// in its finished surroundings.
//
// Invariants:
// - Verbatim regions (between pairs of token 9) keep every blank line; the tokens vanish.
// - Decisions read the decomposed text (tokens read as their characters), never what was
//   already written.
// - An all-ASCII text, or one without tokens 0..8, leaves before any decomposition.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovel::render_markdown {

std::string normalize(std::string_view text);

// Whether a container prefix (bullet and space, ordered marker and space, ">", a footnote
// definition label) starts at index `i`, and the index after it.
std::pair<bool, std::size_t> container_prefix_end(const std::vector<char32_t>& chars,
                                                  std::size_t i);

}  // namespace tovel::render_markdown
