// Code spans of the canonical writer, including spans that can only be written open.
//
// A code span's value goes between two equal backtick runs, padded with one space on each
// side when it would otherwise be misread. A value that is empty, or begins with a line break
// and ends with a backtick, has no closed spelling: it can only be written open (a run never
// closed reaches the end of the paragraph), which works only where nothing follows it.
// Values whose line layout the block layer would strip are refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/ast.h"

namespace tovel::render_tovel {

// Whether the caller lets the span be written open (it ends its paragraph).
enum class OpenRun : bool { Forbidden, Allowed };

struct CodeSpanPlace {
  OpenRun open = OpenRun::Forbidden;
  bool in_definition_term = false;
  // The value holds a line that would close the enclosing line block.
  bool holds_closer = false;
  bool in_caption = false;
  // Bit n: no fence of n backticks (an earlier unclosed run of that length would take it).
  uint64_t avoided_runs = 0;
};

// `fence`, lengthened past every length of `avoided_runs` (bit n for n backticks) and every
// backtick run of `value`.
std::string fence_avoiding(std::string fence, std::string_view value, uint64_t avoided_runs);

// The span's source, closed or open; refusals recorded under "code".
std::string render_code_with_unclosed(std::string_view value, const CodeSpanPlace& place);

// Records a refusal under `node_type` when the block layer would strip the value's line
// layout: blanks before a line feed, or blanks after one outside definition terms and
// captions (which keep their lines' indentation). True when it recorded one.
bool refuse_stripped_line_layout(std::string_view value, const CodeSpanPlace& place,
                                 std::string_view node_type);

// Some code span of the list needs the open form where it cannot have it.
bool holds_unspellable_empty_code(const ast::InlineList& list, bool followed, bool enclosed,
                                  bool cell_follows);

// The value starts or ends with a backtick, or starts and ends with a space without being all
// spaces.
bool verbatim_needs_padding(std::string_view text);

// Empty, or beginning with a line break and ending with a backtick.
bool code_needs_open_run(std::string_view text);

}  // namespace tovel::render_tovel
