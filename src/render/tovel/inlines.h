// The inline writer of the canonical writer: inline lists, runs of nodes, and the spelling of
// each inline node.
//
// `render_inlines_with_caption` is the one entry for every inline list (paragraphs, headings,
// cells, terms, captions, mark and link content): it guards nesting the parser cannot read
// back, flattens ruby, cuts the include directives out of its text runs so that they are
// written as authored, prepares the list's bracket analysis once per outermost list, hands the
// list to `render_nodes_with_verbatim`, and finally chooses the backtick run of every empty
// code span. The run writer works out what each node's spelling depends on (neighbour
// characters, what the next node opens with), asks `render_inline_body` for the piece, and
// repairs the junction between the output so far and the piece.
//
// Invariants:
// - Writing never fails: what has no spelling is refused into UNSPELLABLE (first wins) and a
//   best-effort piece is written.
// - Inline nesting is bounded by the render ceiling (432, recorded in REACHED) and by the
//   parser's nesting limit; the writer recurses once per inline level.
// - U+0000 stands for the backtick run of an empty code span inside written inline output
//   and never survives a top-level list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/ast.h"
#include "render/tovel/context.h"
#include "render/tovel/session.h"

namespace tovel::render_tovel {

// What the run writer tells `render_inline_body` about a node's surroundings.
struct NodePlace {
  char32_t prev_char = 0;  // the last character of the previous node's text; 0 for none
  char32_t next_char = 0;  // the first character of the next node's text; 0 for none
  // The node begins a line after a lone display math or image, or after a block that can
  // take a caption line.
  bool carry = false;
  bool bracket_follows = false;
  bool next_is_verbatim_span = false;
  bool next_opens_bracket_run = false;
  // The node is the last of its list where an open code run may end it.
  bool not_alone = false;
};

// Any inline list as source; `carry` is handed to the first node.
std::string render_inlines_with_caption(RenderSession& session, const ast::InlineList& list,
                                        TovelContext& context, bool carry);

// One run of nodes; the nodes at the indices in `verbatim` (texts; increasing) are written
// unchanged.
std::string render_nodes_with_verbatim(RenderSession& session, const ast::InlineList& list,
                                       TovelContext& context, bool carry,
                                       const std::vector<std::size_t>& verbatim);

// A list written for a place between "[" and "]", with a bracket analysis of its own.
std::string render_bracketed_content(RenderSession& session, const ast::InlineList& list,
                                     TovelContext& context);

// One node's piece.
std::string render_inline_body(RenderSession& session, const ast::InlineNode& node,
                               TovelContext& context, const NodePlace& place);

// Whether the "^" just before `pos` needs its backslash (see the guard bits of escape_text).
bool caret_needs_its_escape(std::string_view text, std::size_t pos, uint32_t flags, bool unclosed);

// "{" + delimiter + content + delimiter + "}".
std::string render_forced_emphasis(std::string_view delimiter, std::string_view content);

// Not empty, and neither end is a space, tab, line feed or carriage return.
bool hugs_its_delimiters(std::string_view text);

// The symbol name with everything but ASCII letters, digits, "+", "-" and "_" dropped.
std::string escape_symbol_name(std::string_view name);

// The Emphasis branch of `render_inline_body`.
std::string render_emphasis_node(RenderSession& session, const ast::Emphasis& emphasis,
                                 TovelContext& context, const NodePlace& place);

// The Link branch of `render_inline_body`.
std::string render_link_node(RenderSession& session, const ast::Link& link, TovelContext& context);

// Replaces every U+0000 of a finished top-level list by a backtick run no other run beside
// or after it has.
std::string resolve_empty_code_fences(std::string_view output);

}  // namespace tovel::render_tovel
