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
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovel::parse {

// "No offset" in the bracket tables.
inline constexpr std::size_t kNoBracket = std::numeric_limits<std::size_t>::max();

struct BracketMatches {
  // n entries: at each "[" that has a partner, the offset of its "]"; else kNoBracket.
  std::vector<std::size_t> closers;
  // n + 1 entries: the innermost "[" open at each offset (at a "[" the one around it, at a "]"
  // the one left open after it); entry n is always kNoBracket.
  std::vector<std::size_t> enclosing;
  // n entries: true at each "[" that the pass met as a bracket (outside every opaque
  // construct), whose `closers` entry is then exactly what `read_bracketed` finds there.
  std::vector<bool> counted;
  // Filled by `paired_opener_around` as it is asked: at a "[" the nearest "[" at or around it
  // that has a partner (kNoBracket when none), or kUnknownPairedOpener before it is known.
  std::vector<std::size_t> paired_around;
};

// An entry of `BracketMatches::paired_around` not worked out yet.
inline constexpr std::size_t kUnknownPairedOpener = kNoBracket - 1;

// The innermost "[" open at `offset` that has a partner "]", or kNoBracket. Each "[" on the way
// out is looked at once per table: the answers are kept, so asking at every offset of a text
// with many unclosed "[" costs the text's length, not its length times the unclosed ones.
std::size_t paired_opener_around(BracketMatches& matches, std::size_t offset);

// Pairs every "[" of the text with its "]" in one pass.
BracketMatches compute_bracket_matches(std::string_view text);

// The inverse of `closers`: at each paired "]" the offset of its "[".
std::vector<std::size_t> compute_bracket_openers(const std::vector<std::size_t>& closers);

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
