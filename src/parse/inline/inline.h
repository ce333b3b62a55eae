// The inline parser: the text of one block (a paragraph, heading, table cell, caption,
// definition term, list line, container label or equation label) as a list of inline nodes.
//
// One call is one inline run. Constructs that hold inline content (link text, spans, notes,
// directives, emphasis) parse that content with a nested run of the same entry, so runs nest
// as deep as the shared nesting cap allows.
//
// Invariants:
// - The parser never fails: a construct that does not apply leaves its bytes to the later
//   rules and finally to text. Every text yields a list of nodes in text order.
// - Offsets are byte offsets into the run's text; `base` is the offset of that text inside the
//   text a position map describes, so a node at [i, j) of the run covers [base + i, base + j)
//   of the mapped text.
// - Per-thread state (the nesting count, the open emphasis kinds, the smart-quote state) is
//   restored on every way out of a run, a panic included. A run entered at the nesting cap
//   returns its whole text as one unpositioned `Text` node and leaves the count untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "model/options.h"
#include "parse/inline/inline_bounds.h"
#include "parse/inline/inline_positions.h"
#include "parse/inline/links.h"

namespace tovel::parse {

// The emphasis kinds open around a run, one bit per mark.
struct OpenKinds {
  std::uint8_t bits = 0;

  // The bit of a bare emphasis mark: "/" 1, "*" 2, "_" 4, "^" 8, "," 16, "~" 32, "=" 64; any
  // other byte 0.
  static constexpr std::uint8_t bit(char mark) noexcept {
    switch (mark) {
      case '/':
        return 1;
      case '*':
        return 2;
      case '_':
        return 4;
      case '^':
        return 8;
      case ',':
        return 16;
      case '~':
        return 32;
      case '=':
        return 64;
      default:
        return 0;
    }
  }
  constexpr bool contains(char mark) const noexcept { return (bits & bit(mark)) != 0; }
  friend constexpr bool operator==(OpenKinds, OpenKinds) = default;
};

// The kinds open around the running run, and the kinds a run hands to the nested run it is
// about to start (every run reads and clears the second on entry).
extern thread_local OpenKinds OPEN_KINDS;
extern thread_local OpenKinds PASSED_KINDS;

// What a run of inline text is: `in_caption` only for captions (the first lone "#" is the
// caption number), `in_note` inside inline footnote content (notes never nest).
struct InlineRunKind {
  bool in_caption = false;
  bool in_note = false;
};

// The inlines of `text`, read as a run of the given kind; `map`, when given, positions the
// nodes, `text` lying at offset `base` of the text it describes.
ast::InlineList parse_inline_context_with_pairs(std::string_view text, const Options& options,
                                                InlineRunKind kind, const InlinePositionMap* map,
                                                std::uint64_t base);

// The same with the pair state of an enclosing run: `pairs` lends that run's braced answers,
// restricted to this run's text (only braced emphasis hands one down).
ast::InlineList parse_inline_context_with_pairs(std::string_view text, const Options& options,
                                                InlineRunKind kind, const InlinePositionMap* map,
                                                std::uint64_t base,
                                                std::optional<BorrowedView> pairs);

// The same for a run cut out of an enclosing run, which may also lend its "+" and "-" closer
// answers (`lender`), a window on its bracket tables (`brackets`) and a window on its link
// target reader (`targets`); the answers are the ones this run would find itself.
ast::InlineList parse_inline_context_with_pairs(
    std::string_view text, const Options& options, InlineRunKind kind, const InlinePositionMap* map,
    std::uint64_t base, std::optional<BorrowedView> pairs, std::optional<SearchLender> lender,
    std::optional<BracketView> brackets = std::nullopt,
    std::optional<LinkTargetReader> targets = std::nullopt);

// The same without a position map.
ast::InlineList parse_inline_context_with_pairs(std::string_view text, const Options& options,
                                                InlineRunKind kind, std::uint64_t base);

// The inlines of `text` as the block parser asks for them: no flags, base 0, positioned from
// `anchor` when the `positions` option is on.
ast::InlineList parse_inline_with_anchor(std::string_view text, const Options& options,
                                         const InlineAnchor& anchor);

// The length of the dotted name at the start of `bytes`: ASCII letters, digits, "_" and "-",
// then any number of "." each followed by such a run; 0 when the first byte is no name byte.
std::size_t name_run_len(std::string_view bytes) noexcept;

}  // namespace tovel::parse
