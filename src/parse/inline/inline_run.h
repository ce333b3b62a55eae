// The working state of one inline run, shared by the driver and the construct readers that
// build nodes in place (code spans, links, notes, markers).
//
// Internal to the inline parser: other modules call `parse_inline_context_with_pairs`.
//
// Invariants:
// - `pending_` holds the text read since the last node; `pending_start_` is the offset of its
//   first byte. Every reader flushes it before it appends its own node, so nodes and text
//   stay in source order.
// - A reader that does not apply consumes nothing and returns false.
// - Every bound in `InlineBounds` is computed once, before the scan, so each construct test
//   starts with a constant-time refusal when its closing byte does not occur later.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/ast.h"
#include "model/attach_attrs.h"
#include "model/extension.h"
#include "model/options.h"
#include "parse/inline/bare_emphasis.h"
#include "parse/inline/code_spans.h"
#include "parse/inline/inline.h"
#include "parse/inline/inline_bounds.h"
#include "parse/inline/inline_positions.h"
#include "parse/inline/links.h"
#include "parse/inline/quote_state.h"

namespace tovel::parse {

class InlineRun {
 public:
  InlineRun(std::string_view text, const Options& options, InlineRunKind kind,
            const InlinePositionMap* map, std::uint64_t base, const quote_state::Frame& frame,
            std::optional<BorrowedView> pairs = std::nullopt,
            std::optional<SearchLender> lender = std::nullopt,
            std::optional<BracketView> brackets = std::nullopt,
            std::optional<LinkTargetReader> targets = std::nullopt);

  // Scans the whole text and returns the node list.
  ast::InlineList run();
  // Where the run lies in its paragraph, for the check of the paragraph's pairs; none for a run
  // over a paragraph of its own.
  void adopt_paragraph(std::optional<ParagraphSlice> slice, std::optional<ParagraphSlice> lender) {
    paragraph_ = std::move(slice);
    paragraph_lender_ = std::move(lender);
  }

 private:
  // The readers below that build nodes are kept out of line: nested runs recurse through
  // `dispatch`, and the frames on that path stay small.

  // --- driver (inline.cc) ---
  [[gnu::noinline]] void prescan();
  // With the check of the paragraph's pairs installed: where the run reads its paragraph's
  // tables, or the tables it builds over its own text.
  [[gnu::noinline]] void take_paragraph_place();
  void dispatch(std::size_t& i);
  [[gnu::noinline]] bool cell_wrap(std::size_t& i);
  [[gnu::noinline]] bool backslash(std::size_t& i);
  [[gnu::noinline]] void line_break(std::size_t& i);
  [[gnu::noinline]] bool attributes_after_node(std::size_t& i);
  [[gnu::noinline]] bool extension_hook(std::size_t& i);
  void append_plain_run(std::size_t& i);
  void append_char(std::size_t& i);
  [[gnu::noinline]] bool quote(std::size_t& i);
  // The character before offset `i` as the quote rules see it.
  std::optional<char32_t> previous_char() const;

  // --- code spans and verbatim inlines (code_spans.cc) ---
  [[gnu::noinline]] void code_span(std::size_t& i);
  bool raw_inline_after_code(std::size_t& i, InlineCode& code);
  [[gnu::noinline]] bool literal_inline(std::size_t& i);
  [[gnu::noinline]] bool math(std::size_t& i);
  // --- links, images and spans (links.cc) ---
  [[gnu::noinline]] bool image(std::size_t& i);
  bool link_or_span(std::size_t& i);
  [[gnu::noinline]] bool inline_link(std::size_t& i, std::size_t close);
  [[gnu::noinline]] bool reference_link(std::size_t& i, std::size_t close);
  [[gnu::noinline]] bool span(std::size_t& i, std::size_t close);

  // --- braced constructs (braced.cc) ---
  [[gnu::noinline]] bool braced(std::size_t& i);
  bool braced_comment_construct(std::size_t& i);
  bool critic_insert_or_delete(std::size_t& i, char marker);
  bool critic_substitute(std::size_t& i);
  bool braced_emphasis(std::size_t& i, char marker);
  // Whether the slot of the braced closer `marker` lies at or after `at`.
  bool braced_slot_at_or_after(char marker, std::size_t at) const;

  // --- typographic substitutions (inline.cc) ---
  [[gnu::noinline]] bool option_dashes(std::size_t& i);
  [[gnu::noinline]] bool typographic(std::size_t& i);

  // --- bare emphasis (bare_emphasis.cc) ---
  [[gnu::noinline]] bool bold_italic(std::size_t& i);
  [[gnu::noinline]] bool bare_emphasis(std::size_t& i);
  // The closer of the bare mark opening at `i`, or none (remembered for the rest of the run).
  std::optional<std::size_t> bare_closer(std::size_t i, char mark);
  // The ")" ending the link destination walk from the "(" at `open`, or none.
  std::optional<std::size_t> destination_close(std::size_t open);
  // The bracket group of `at` (the innermost "[" open there when it closes), or kNoBracket.
  std::size_t bracket_group(std::size_t at) const;
  // Parses [start, end) as emphasis content with `kinds` handed to the nested run, then takes
  // an attribute block after `end_of_construct`, and places the node over [i, ...).
  [[gnu::noinline]] void place_emphasis(std::size_t& i, ast::EmphasisKind kind, std::size_t start,
                                        std::size_t end, std::size_t end_of_construct,
                                        OpenKinds kinds, std::optional<BorrowedView> pairs);
  [[gnu::noinline]] ast::InlineList emphasis_children(std::size_t start, std::size_t end,
                                                      OpenKinds kinds,
                                                      std::optional<BorrowedView> pairs);
  [[gnu::noinline]] void finish_emphasis(std::size_t& i, ast::EmphasisKind kind, bool capped,
                                         ast::InlineList children, std::size_t end_of_construct);

  // --- autolinks (autolinks.cc) ---
  [[gnu::noinline]] bool autolink(std::size_t& i);

  // --- notes and directives (inline_notes.cc) ---
  [[gnu::noinline]] bool footnote_reference(std::size_t& i);
  [[gnu::noinline]] bool inline_note(std::size_t& i);
  [[gnu::noinline]] bool named_directive(std::size_t& i);
  // The last scan for the first of some stop bytes: [from, stop] holds none before stop.
  struct StopMemo {
    std::size_t from = 0;
    std::size_t stop = 0;
    bool valid = false;
  };
  std::size_t first_stop_at_or_after(StopMemo& memo, std::size_t from,
                                     std::string_view stops) const;

  // --- markers and comments (inline_markers.cc) ---
  [[gnu::noinline]] bool caption_number_or_tag(std::size_t& i);
  // A tag ("#name") or, with `tag` false, a mention ("@name") at `i`.
  bool name_marker(std::size_t& i, bool tag);
  [[gnu::noinline]] bool symbol(std::size_t& i);
  [[gnu::noinline]] bool cross_reference(std::size_t& i);
  [[gnu::noinline]] bool line_comment(std::size_t& i);
  [[gnu::noinline]] bool braced_comment(std::size_t& i);
  // The innermost bracket around offset `i` that closes, if any.
  std::optional<std::size_t> closing_pair_around(std::size_t i);

  // The cell wraps inside a verbatim value whose backtick run starts at `start`.
  ast::CellWraps verbatim_wraps(std::size_t start, std::string_view value) const;

  // The pending text, flushed as one `Text` node.
  void flush_text();
  void append_pending(std::string_view bytes, std::size_t at);
  // Appends a node that cannot hold a pending single quote.
  void push_direct(ast::InlineNode node);
  // Appends a node that may hold one (links, notes, spans and the like).
  void push_framed(ast::InlineNode node);
  // The position of [start, end) of this run's text, when a map allows one.
  std::optional<ast::Pos> pos_of(std::size_t start, std::size_t end) const;
  // The inlines of `content`, a piece of this run's text starting at `offset`.
  ast::InlineList nested(std::string_view content, std::size_t offset, bool in_note);
  // The same with the pair state handed to the nested run.
  ast::InlineList nested_with_pairs(std::string_view content, std::size_t offset, bool in_note,
                                    std::optional<BorrowedView> pairs);
  // The closer lender for a nested run cut out at `offset`.
  std::optional<SearchLender> lender_at(std::size_t offset) const;
  // One attribute block at `at` (with this run's bound): its attributes and end.
  std::optional<std::pair<ast::Attrs, std::size_t>> attrs_at(std::size_t at) const;
  // Finishes a node read from [i, end): takes an attribute block that directly follows it,
  // writes the pending text, positions the node over what it consumed, appends it as a framed
  // node and moves `i` past it.
  template <class Node>
  void place_framed_with_attrs(Node node, std::size_t& i, std::size_t end) {
    if (auto attrs = attrs_at(end)) {
      node.attrs = std::move(attrs->first);
      end = attrs->second;
    }
    flush_text();
    node.pos = pos_of(i, end);
    push_framed(std::move(node));
    i = end;
  }

  std::string_view text_;
  const Options& options_;
  bool in_caption_;
  bool in_note_;
  const InlinePositionMap* map_;
  std::uint64_t base_;
  const quote_state::Frame& frame_;
  bool no_extensions_;

  ast::InlineList nodes_;
  std::string pending_;
  std::size_t pending_start_ = 0;
  InlineBounds bounds_;
  std::optional<BorrowedView> pairs_;
  std::optional<SearchLender> lender_;
  std::optional<BracketView> brackets_;
  std::optional<ParagraphSlice> paragraph_;
  std::optional<ParagraphSlice> paragraph_lender_;
  EmphasisMemo emphasis_memo_;
  extension::BracketPairCell pair_cell_;
  const std::uint64_t matcher_run_ = extension::next_matcher_run();
  // The node count after the last trailing attribute block was attached, and the slot index
  // of that node's authored order, so adjacent blocks on one node keep one order.
  std::optional<std::size_t> attached_count_;
  SlotIndex attached_slots_;
  LinkTargetReader target_reader_;
  StopMemo reference_stops_;
  StopMemo directive_stops_;
};

}  // namespace tovel::parse
