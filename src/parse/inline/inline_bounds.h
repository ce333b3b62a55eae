// The pre-scan record of one inline run: the last offset of every closing byte the inline
// constructs look for, and the bracket pairs, so that each construct test at a later offset
// starts with a constant-time refusal when its closer does not occur after it.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "parse/scan/brackets.h"

namespace tovel::parse {

class BracedClosers;
class LinkTargetReader;
class ParagraphPairs;
struct NativeBracedData;

// Where a run lies in the paragraph whose pairs a check compares its answers with: the
// paragraph's tables, the run's start in its text and the run's length; whether the run's text
// is a slice of the paragraph's (handed down) and the paragraph's tables hold for it (settled
// when the run starts); and whether the run pairs its own text as a paragraph of its own.
// `unlike_from` is the first paragraph offset from which the run's host spans (bracket pairs and
// link targets) are not the paragraph's, where its start or end cuts a unit the bracket pairing
// reads whole; none when they are the same throughout. `tail` is the run's own pairing of its
// text from `tail_from` on (near there), when its pass can start there afresh.
struct ParagraphSlice {
  std::shared_ptr<const ParagraphPairs> pairs;
  std::size_t start = 0;
  std::size_t length = 0;
  bool alike = true;
  bool own = false;
  std::size_t unlike_from = static_cast<std::size_t>(-1);
  std::shared_ptr<const ParagraphPairs> tail;
  std::size_t tail_from = static_cast<std::size_t>(-1);
};

// The pair state a run hands to a nested run cut out of its text: the outer run's braced
// answers, the offset of the nested text inside the outer text, and the nested text's length.
struct BorrowedView {
  std::shared_ptr<const NativeBracedData> data;
  std::size_t offset = 0;
  std::size_t length = 0;
};

// The run an inline run may take its "+" and "-" closer answers from: an enclosing run's index,
// that run's text, and the offset of this run's text inside it. The index answers only where its
// dense table shows that the search never looks past this run's text (`BracedClosers::close`).
struct SearchLender {
  std::shared_ptr<BracedClosers> index;
  std::string_view text;
  std::size_t offset = 0;
};

struct InlineBounds {
  // The text holds "](", "][" or "]{": links, reference links and spans can occur.
  bool digraphs = false;
  // Last offsets of ")" (searched only when a link or image can occur), "}", "]", ">" and
  // "%}" (its "%").
  std::optional<std::size_t> last_paren;
  std::optional<std::size_t> last_brace;
  std::optional<std::size_t> last_bracket;
  std::optional<std::size_t> last_angle;
  std::optional<std::size_t> last_comment_close;
  // Per braced marker, in the order "+", "-", "~", "#", "/", "*", "_", "^", ",", "=": the last
  // offset of that marker standing right before a "}".
  std::array<std::optional<std::size_t>, 10> braced_closers{};
  // The bracket tables; empty when the text holds no "[".
  BracketView brackets;
  // The range [start, stop] of the last cross-reference target scan that ended at white space.
  std::optional<std::pair<std::size_t, std::size_t>> failed_crossref;
  // The pair state handed down by the enclosing run, and the braced-closer index, built on
  // first use (braced_closers.cc).
  std::optional<BorrowedView> pairs;
  std::optional<SearchLender> lender;
  std::shared_ptr<BracedClosers> closers_index;
  // Where the run lies in its paragraph, while a check of the paragraph's pairs is installed;
  // and, when the run borrows its emphasis answers (`pairs`), where the run that lends them lies.
  std::optional<ParagraphSlice> paragraph;
  std::optional<ParagraphSlice> paragraph_lender;
  // The run's link target reader, which `host_spans` measures targets with; when none, it makes
  // one of its own.
  LinkTargetReader* targets = nullptr;

  // The run's braced-closer index over `text`, created on first use.
  BracedClosers& braced_closer_index(std::string_view text);
  // The spans a closer search jumps over whole: matched bracket pairs and link targets (start to
  // exclusive end), read from the bracket tables.
  std::vector<std::pair<std::size_t, std::size_t>> host_spans(std::string_view text) const;

  // The partner "]" of the "[" at `open`, if any.
  std::optional<std::size_t> closer_of(std::size_t open) const {
    const std::size_t close = brackets.closer(open);
    if (close == kNoBracket) return std::nullopt;
    return close;
  }
};

// The lender for a nested run cut out of `text` at `start`: a run whose dense table is built,
// else the run's own lender (the outermost one, so that one table serves every level), else the
// run's index, which may build its table when a nested run asks. None before any index exists.
std::optional<SearchLender> search_lender_for(const InlineBounds& bounds, std::string_view text,
                                              std::size_t start);

// The bounds of `text`; its bracket tables are `brackets` when given (a window on an enclosing
// run's tables), else built over `text`.
InlineBounds prescan_inline_bounds(std::string_view text,
                                   std::optional<BracketView> brackets = std::nullopt);

// The index of a braced marker in `InlineBounds::braced_closers`, or none.
std::optional<std::size_t> braced_marker_index(char mark) noexcept;

}  // namespace tovel::parse
