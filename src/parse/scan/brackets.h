// Square brackets: the one-pass pairing of a text's brackets and the small bracket readers
// that the inline parser, the block parser and the canonical writer share.
//
// Three constructs are opaque to every scanner here, so brackets inside them are not
// counted: a backslash hides the byte after it; a run of r backticks opens a code span that
// ends after the next run of exactly r backticks; "{#" opens an editorial comment that ends
// after the first "#}" whose "#" lies at least two bytes after the "{".
//
// Invariants:
// - Offsets are byte offsets; every offset returned lies on a character boundary, since every
//   byte the scanners stop at is ASCII. No lookup reads outside the text.
// - `compute_bracket_matches` is linear: each byte is visited once, a backtick run that cannot
//   close is recognised without a search, and the rescans of brackets inside code spans share
//   one budget of 8 n + 64 steps.
// - A `BracketView` window answers exactly as tables built over its own text; granting one costs
//   two binary searches and a look at no more than 64 brackets inside code spans, or, past
//   that, two lookups in tables built once per set of tables, linear-logarithmic in the
//   brackets inside code spans; and for at most 64 brackets whose search passed over a comment
//   reaching past the window's end, searches over the window reading at most 8 times its length.
//   Where that does not settle the brackets inside code spans (their shared budget ran out in the
//   whole, or would in the window), all of them are searched again over the window, in time
//   linear in its length, and kept with it; the pass over the units is never repeated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovel::parse {

// "No offset" in the bracket tables.
inline constexpr std::size_t kNoBracket = std::numeric_limits<std::size_t>::max();

// A "[" inside what the pairing pass took for a code span, and the search for its partner.
struct BracketInCode {
  std::size_t at = 0;
  // The end of the furthest editorial comment the search passed over whole (0 when none): a
  // cut ending before it reads the comment's bytes, where the search may meet a partner.
  // kNoBracket when the searches' shared budget ran out before it ended.
  std::size_t reach = 0;
  // The budget the search spent.
  std::size_t cost = 0;
};

struct BracketMatches {
  // n entries: at each "[" that has a partner, the offset of its "]"; else kNoBracket.
  std::vector<std::size_t> closers;
  // n + 1 entries: the innermost "[" open at each offset (at a "[" the one around it, at a "]"
  // the one left open after it); entry n is always kNoBracket.
  std::vector<std::size_t> enclosing;
  // n entries: true at each "[" that the pass met as a bracket (outside every opaque
  // construct), whose `closers` entry is then exactly what `read_bracketed` finds there.
  std::vector<bool> counted;
  // n entries: true strictly inside what the pass read as one unit of more than one byte (an
  // escaped byte, a backtick run, a code span, an editorial comment).
  std::vector<bool> inside_unit;
  // The "[" inside what the pass took for code spans, in text order: their partners come from
  // searches of their own.
  std::vector<BracketInCode> in_code;
};

// Pairs every "[" of the text with its "]" in one pass.
BracketMatches compute_bracket_matches(std::string_view text);

// The inverse of `closers`: at each paired "]" the offset of its "[".
std::vector<std::size_t> compute_bracket_openers(const std::vector<std::size_t>& closers);

// The bracket tables one inline run reads, in the run's own offsets: built over the run's
// text, or a window on the tables of an enclosing run.
//
// A window serves a text cut out of the tables' text when the pairing pass over the cut alone
// would meet exactly what the pass over the whole met between the cut's ends: both ends lie
// between the units the pass read (never inside an escape, a backtick run, a code span or an
// editorial comment), and the end splits no backtick run. The search for the partner of each "["
// inside a code span in the cut takes the same steps up to the cut's end, so finds no partner
// inside the cut, there or in the whole, when it reads past it; unless it passed over a comment
// reaching past the end, which the cut reads byte by byte: those few are searched again over the
// cut and their answers kept with the window. The pass then reads the same units
// in the same order, its open brackets are those of the whole opened inside the cut, and every
// answer of the window is the whole's answer with partners and enclosing brackets outside the cut
// read as none. Nested runs cut out of brackets (link texts nested up to the cap) thus share one
// set of tables instead of each pairing its whole text again.
class BracketView {
 public:
  BracketView() = default;
  // The tables of `text`, which must outlive the view and every window on it; empty when it
  // holds no "[".
  static BracketView of(std::string_view text);

  // No tables: the text holds no "[".
  bool empty() const noexcept { return tables_ == nullptr; }
  // The partner "]" of the "[" at `open`, or kNoBracket.
  std::size_t closer(std::size_t open) const noexcept;
  // The "[" whose partner is the "]" at `close`, or kNoBracket.
  std::size_t opener(std::size_t close) const noexcept;
  // The innermost "[" open at `at` (see `BracketMatches::enclosing`), or kNoBracket.
  std::size_t enclosing(std::size_t at) const noexcept;
  // Whether the pass met the "[" at `at` as a bracket.
  bool counted(std::size_t at) const noexcept;
  // The innermost "[" open at `at` that has a partner "]", or kNoBracket. Each "[" on the way
  // out is looked at once per view: the answers are kept, so asking at every offset of a text
  // with many unclosed "[" costs the text's length, not its length times the unclosed ones.
  std::size_t paired_opener_around(std::size_t at);

  // The tables of the text [start, start + length) of this one, when a window serves it.
  std::optional<BracketView> window(std::size_t start, std::size_t length) const;

  // The length of the text the tables were built over (this view's, or the enclosing run's
  // whose tables it shares); 0 when empty.
  std::size_t tables_text_size() const noexcept;
  // Gives the tables' memory back while a nested run that needs tables of its own works
  // (every view on them reads none meanwhile), and builds them again.
  void set_aside();
  void restore();

 private:
  struct Tables {
    std::string_view text;
    BracketMatches matches;
    // At each "]" the "[" the pass paired with it, or kNoBracket; the "[" inside code spans
    // that found it are in `in_code_by_partner`: (partner, "[") ascending.
    std::vector<std::size_t> openers;
    std::vector<std::pair<std::size_t, std::size_t>> in_code_by_partner;
    // Over `matches.in_code`, built the first time a window holds more of them than it looks at
    // one by one: the running sum of the searches' costs (one entry more than `in_code`), and per
    // power of two 2^k the furthest reach of the 2^k entries from each one (a reach past 32 bits,
    // or none, kept as the largest value), so any window asks about all its entries in constant
    // time.
    std::vector<std::size_t> code_cost_sums;
    std::vector<std::vector<std::uint32_t>> code_reach_max;
    void index_code_brackets();
    // The furthest reach of the entries [from, to) of `in_code`, from < to.
    std::size_t furthest_code_reach(std::size_t from, std::size_t to) const;
  };
  std::shared_ptr<Tables> tables_;
  // A window's answers for the "[" inside code spans whose search passed over a comment reaching
  // past its end, searched again over the window alone: (offset, partner or kNoBracket) in the
  // tables' offsets, ascending. With `searched_again_`, every "[" inside a code span of the
  // window was searched again (the whole's searches ran out of their budget, or the window's
  // would): these answers replace the whole's, and `override_partners_` holds them by partner,
  // (partner, offset) ascending.
  std::vector<std::pair<std::size_t, std::size_t>> overrides_;
  std::vector<std::pair<std::size_t, std::size_t>> override_partners_;
  bool searched_again_ = false;
  // The searches of the "[" inside code spans run over a window alone, in the tables' offsets:
  // per "[" its reach, cost and partner there. A window inside that window takes its answers from
  // them as a window of the whole does from the whole's, so in a chain of nested windows whose
  // whole ran out of its budget, only a window where those searches do not settle every "[" of
  // its cut searches its code spans again.
  struct CodeSearches {
    std::vector<BracketInCode> entries;  // ascending by `at`
    std::vector<std::size_t> partners;   // per entry, kNoBracket for none
  };
  std::shared_ptr<const CodeSearches> code_searches_;
  std::size_t offset_ = 0;
  std::size_t length_ = 0;
  // At a "[" the answer of `paired_opener_around` there, once known.
  std::vector<std::size_t> paired_around_;
};

// At a "[" at `pos`: the text up to its matching "]" (nesting counted) and the offset after
// that "]"; none when it does not close.
std::optional<std::pair<std::string, std::size_t>> read_bracketed(std::string_view text,
                                                                  std::size_t pos);

// At a "[" at `pos`: the offset of the first "]" that closes a reference label (nesting not
// counted), reading no further than `end`.
std::optional<std::size_t> reference_label_close(std::string_view text, std::size_t end,
                                                 std::size_t pos);

// At a "[" at `pos`: the text up to the very first "]" (nothing opaque) and the offset after
// it.
std::optional<std::pair<std::string, std::size_t>> read_to_first_bracket(std::string_view text,
                                                                         std::size_t pos);

// True when "[s]" is one bracketed run: `read_bracketed` at 0 closes exactly at its end.
bool raw_bracket_run_closes(std::string_view s);

// The offsets of every "[" and "]" outside the opaque constructs, in text order; none when
// the text has a comment line ("%%" after indentation), holds "{%", or has an unclosed code
// run or editorial comment.
std::optional<std::vector<std::size_t>> structural_bracket_offsets(std::string_view text);

// The offset just after the editorial comment opened by "{#" at `pos`, or none.
std::optional<std::size_t> editorial_comment_end(std::string_view text, std::size_t pos);

}  // namespace tovel::parse
