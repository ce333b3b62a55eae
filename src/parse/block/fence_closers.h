// Indexes that answer "does a closer lie further down?" for the code and comment fences of
// one block list.
//
// A comment fence becomes a block comment only when its closer exists, and a code fence
// opener interrupts a paragraph only when a closer follows. Asked naively, each question
// scans to the end of the list and a document with many openers becomes quadratic. The
// tables here are built in one pass on the first question and kept for the life of the block
// list; each later question is a lookup.
//
// By default the code table is wider than the fence parser's closer rule: it counts a
// closer-shaped line at any indentation and of any run, so it answers whether a closer could
// exist, and the consumer applies its own rule when it walks the lines. A consumer that walks
// to the closer and treats everything up to it as literal must ask under its own indentation
// rule instead (`CloserRule`): a yes earned by a line its walk will not accept sends the walk
// to the end of the lines, past every fence the literal region was never meant to hide.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovel::parse {

// The slot of a fence character in per-fence tables: 0 for backticks, 1 for tildes.
constexpr std::size_t fence_slot(char fence) { return fence == '`' ? 0 : 1; }

struct LineCursor;

// Where a closer-shaped line may begin its run.
enum class CloserRule : std::uint8_t {
  kAnyIndent,    // after any leading Unicode white space
  kFlush,        // at byte 0
  kAfterBlanks,  // after leading spaces and tabs
};

// The fence character and run of a closer-shaped line: where `rule` lets the run begin, a run
// of backticks or of tildes followed only by spaces and tabs.
struct CloserShape {
  char fence = 0;
  std::size_t run = 0;
};
std::optional<CloserShape> closer_shape(std::string_view line,
                                        CloserRule rule = CloserRule::kAnyIndent) noexcept;

// Per fence character (backtick, tilde), indexed by run n: 1 + the index of the last
// closer-shaped line of that character with run n or more, 0 when there is none. A list is
// empty for a character that no closer-shaped line uses.
struct CodeCloserLastIndex {
  std::array<std::vector<std::size_t>, 2> last;

  // Whether a closer of `fence` with run `n` or more lies after line `i`.
  bool closer_after(std::size_t i, char fence, std::size_t n) const noexcept;
};
CodeCloserLastIndex build_code_closer_last_index(std::span<const std::string_view> lines,
                                                 CloserRule rule = CloserRule::kAnyIndent);

// Run length to the index of the last comment fence line with exactly that run.
using CommentCloserLastIndex = std::unordered_map<std::size_t, std::size_t>;
CommentCloserLastIndex build_comment_closer_last_index(std::span<const std::string_view> lines);

// Whether a comment fence line of exactly run `run` lies at or after line `from`, with the
// map built into `cache` on first use.
bool has_indexed_comment_closer_after(std::span<const std::string_view> lines,
                                      std::optional<CommentCloserLastIndex>& cache,
                                      std::size_t from, std::size_t run);

// The cursor's questions, answered from the indexes it builds on first use.
// Whether a closer-shaped line of `fence` with run `n` or more lies after line `i`.
bool has_code_closer_after(const LineCursor& cursor, std::size_t i, char fence, std::size_t n);
// Whether a comment fence line of exactly run `run` lies at or after line `from`.
bool has_comment_closer_after(const LineCursor& cursor, std::size_t from, std::size_t run);

}  // namespace tovel::parse

namespace tovel::parse {

// Answers, for a fence opener standing in paragraph text, whether a closer follows at the
// opener's own indentation before the text leaves it: among the lines after line `i` up to
// (not including) the first non-blank line indented less than line `i` (indentation counted
// in bytes of leading spaces and tabs), is there a line indented exactly as line `i` whose
// rest is a run of at least `n` of `fence` followed only by spaces and tabs.
//
// Scanning forward for each opener is quadratic when many openers share one region (every
// "~~~a" line of a long paragraph above one indented closer would rescan the rest); this
// index answers each question in logarithmic time after one linear pass: the end of each
// line's region comes from a next-less-indented table, and the closers are kept per fence
// character and indentation with a range-maximum tree over their runs.
class AlignedCloserIndex {
 public:
  explicit AlignedCloserIndex(std::span<const std::string_view> lines);

  bool closer_within(std::size_t i, char fence, std::size_t n) const;

 private:
  struct Column {
    std::vector<std::size_t> lines;  // ascending
    std::vector<std::size_t> tree;   // range maximum of runs; leaf k + size is lines[k]
    std::size_t max_in(std::size_t a, std::size_t b) const;
  };
  std::vector<std::size_t> indent_;                  // leading blank bytes of each line
  std::vector<std::size_t> region_end_;              // first later non-blank line indented less
  std::unordered_map<std::size_t, Column> columns_;  // key: indentation * 2 + fence slot
};

}  // namespace tovel::parse
