// The code-span reader and the verbatim inlines built on it: code spans, raw inlines (a code
// span followed by "{=format}"), literal inlines ("!" before a code span) and math ("$" or
// "$$" before a code span).
//
// Content between the backtick runs is verbatim: no escapes and no nested markup. A backtick
// run always starts a code span; an unclosed one runs to the end of the text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovel::parse {

// The code span whose opening backtick run starts at `pos`, reading no further than `end`:
// its value (margins removed) and the bytes consumed from `pos` (through the closing run, or
// to `end` when the span is unclosed). None only when no backtick stands at `pos` or `pos` is
// not before `end`.
struct InlineCode {
  std::string value;
  std::size_t consumed = 0;
};
std::optional<InlineCode> parse_inline_code(std::string_view text, std::size_t end,
                                            std::size_t pos);

// `s` without its first and last byte when both are spaces and `s` holds another character;
// otherwise `s` unchanged.
std::string_view strip_verbatim_padding(std::string_view s) noexcept;

}  // namespace tovel::parse
