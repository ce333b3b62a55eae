// The inline writer of the canonical writer: inline lists, runs of nodes, and the spelling of
// each inline node.
//
// `render_inlines_with_caption` is the one entry for every inline list (paragraphs, headings,
// cells, terms, captions, mark and link content). It runs one walk of the list (model/walk)
// through one state struct with one switch over the walk's events, so an inline level costs
// a frame on the writer's stack and none on the native one:
//
//   EnterList   the list begins: nesting the parser cannot read back is refused, ruby is
//               flattened, the include directives of its text runs are cut out to be written
//               as authored (a rebuilt list is walked by a walk pushed on top), the bracket
//               analysis is prepared once per outermost list
//   Leaf        the node's piece (`render_leaf_inline`), joined to the run
//   Enter       what the node's spelling depends on (neighbour characters, what the next node
//               opens with) is worked out; `open_inline_container` sets the context for its
//               children
//   Exit        `close_inline_container` makes the piece from the written child lists; the
//               junction between the run so far and the piece is repaired
//   ExitList    the run is the list's text; at the outermost list every empty code span gets
//               its backtick run
//
//   /a *b* c/   EnterList, Enter /, EnterList, Leaf "a ", Enter *, EnterList, Leaf "b",
//               ExitList, Exit * -> "*b*", Leaf " c", ExitList, Exit / -> "/a *b* c/", ExitList
//
// Invariants:
// - Writing never fails: what has no spelling is refused into UNSPELLABLE (first wins) and a
//   best-effort piece is written.
// - Inline nesting is bounded by the render ceiling (432, recorded in REACHED) and by the
//   parser's nesting limit; lists past them are skipped, never descended. Nothing recurses.
// - U+0000 stands for the backtick run of an empty code span inside written inline output
//   and never survives a top-level list.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/ast.h"
#include "render/tovel/context.h"
#include "render/tovel/session.h"

namespace tovel::render_tovel {

// What the run writer tells a node's spelling about its surroundings.
struct NodePlace {
  char32_t prev_char = 0;  // the last character of the previous node's text; 0 for none
  char32_t next_char = 0;  // the first character of the next node's text; 0 for none
  // The node begins a line after a lone display math or image, or after a block that can
  // take a caption line.
  bool carry = false;
  bool bracket_follows = false;
  bool next_is_verbatim_span = false;
  bool next_opens_bracket_run = false;
  // The previous node is a right quote after a dash, closing only before a bare character.
  bool after_dash_closing_quote = false;
  // The node is the last of its list where an open code run may end it.
  bool not_alone = false;
};

// Any inline list as source; `carry` is handed to the first node. One walk of the list
// (model/walk) writes it and everything below it, whatever its depth.
std::string render_inlines_with_caption(RenderSession& session, const ast::InlineList& list,
                                        TovelContext& context, bool carry);

// What an emphasis keeps from where its content begins to where it ends: what the content's
// writing changes decides between the plain and the braced spelling.
struct EmphasisOpening {
  std::unordered_map<char, uint64_t> hazards_before;
  std::array<uint64_t, 7> braces_before{};
  bool slash_open = false;
  bool star_open = false;
  uint64_t saved_high_water = 0;
  uint64_t backtick_labels_before = 0;
  uint64_t backtick_comments_before = 0;
  std::size_t backtick_comment_offsets_before = 0;
  uint64_t backtick_targets_before = 0;
  uint64_t open_reference_labels_before = 0;
  uint64_t label_runs_before = 0;
};

// What a container node's spelling keeps from where the walk enters it to where it leaves it.
struct ContainerSpelling {
  NodePlace place;
  // Its child lists are written for a place between "[" and "]", each with a bracket
  // analysis of its own.
  bool bracketed = false;
  // Its child lists as written, in walk order (a substitution has two).
  std::string first;
  std::string second;
  uint8_t written_lists = 0;
  // The list written in place of the node's own parts (a ruby written out).
  std::unique_ptr<ast::InlineList> own_list;
  EmphasisOpening emphasis;
};

// How the walk goes on below a container node once `open_inline_container` has run.
enum class ContainerChildren : uint8_t {
  Walked,   // its child lists are written, in walk order
  Skipped,  // its spelling needs none of them
  OwnList,  // its parts are skipped and `own_list` is written as its one child list
};

// A container node where the walk enters it: the context set for its children.
ContainerChildren open_inline_container(RenderSession& session, const ast::InlineNode& node,
                                        TovelContext& context, ContainerSpelling& spelling);

// A container node's piece where the walk leaves it, from its written child lists; the
// context put back as it was before `open_inline_container`.
std::string close_inline_container(RenderSession& session, const ast::InlineNode& node,
                                   TovelContext& context, ContainerSpelling& spelling);

// A leaf node's piece.
std::string render_leaf_inline(RenderSession& session, const ast::InlineNode& node,
                               TovelContext& context, const NodePlace& place);

// Whether the "^" just before `pos` needs its backslash (see the guard bits of escape_text).
bool caret_needs_its_escape(std::string_view text, std::size_t pos, uint32_t flags, bool unclosed);

// "{" + delimiter + content + delimiter + "}".
std::string render_forced_emphasis(std::string_view delimiter, std::string_view content);

// Not empty, and neither end is a space, tab, line feed or carriage return.
bool hugs_its_delimiters(std::string_view text);

// The symbol name with everything but ASCII letters, digits, "+", "-" and "_" dropped.
std::string escape_symbol_name(std::string_view name);

// Whether `piece`, read on its own, is one node of `node`'s kind (for a mark, of its mark kind):
// asked once per piece and kind in one write, within a budget of bytes read for the whole write,
// past which a piece not yet read counts as not reading back.
bool piece_reads_back_alone(RenderSession& session, const std::string& piece,
                            const ast::InlineNode& node);

// An emphasis where its content begins; returns whether the content is written bracketed.
bool open_emphasis(const ast::Emphasis& emphasis, TovelContext& context, EmphasisOpening& opening);
// An emphasis's piece once its content is written.
std::string close_emphasis(RenderSession& session, const ast::Emphasis& emphasis,
                           TovelContext& context, const NodePlace& place,
                           const EmphasisOpening& opening, std::string_view content);

// Whether a link's spelling holds its label (else it is written from its fields alone).
bool link_writes_label(const ast::Link& link);
// A link's piece, from its label as written (bracketed) where it has one.
std::string close_link(RenderSession& session, const ast::Link& link, TovelContext& context,
                       std::string_view label_content);

// Replaces every U+0000 of a finished top-level list by a backtick run no other run beside
// or after it has.
std::string resolve_empty_code_fences(std::string_view output);

}  // namespace tovel::render_tovel
