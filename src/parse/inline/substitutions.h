// Substitutions, two unrelated mechanisms that share the word.
//
// Typographic substitutions turn hyphen runs into en and em dashes and a fixed table of ASCII
// spellings ("...", "->", "(c)", ...) into smart punctuation. They run at an offset that no
// construct consumed; there is no word-boundary condition ("a->b" and "x(c)" are substituted).
//
// The editorial substitution separator search finds the "~>" that splits "{~old~>new~}" into
// its two halves, at the top level of the content: escapes, code spans, comments and every
// span of the skip map (host spans and braced emphasis spans) hide what they hold.
//
// Invariants:
// - A typographic match consumes only ASCII bytes, so the resume offset is a character
//   boundary.
// - `SubstitutionScanner::find` gives, for every query, the answer of the linear scan over
//   [start, end); the arrow index only spares rescanning.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovel::parse {

class CodeSpanIndex;

// One node of a typographic substitution: its kind and its source spelling.
struct TypographicMark {
  std::string_view kind;
  std::string_view value;
};

// The rows of the substitution table, in matching order: (spelling, kind).
struct SubstitutionRow {
  std::string_view spelling;
  std::string_view kind;
};
extern const std::array<SubstitutionRow, 17> kSubstitutionTable;

// When the hyphens at `i` are an option spelling such as "--name" (two or more hyphens, not
// "-->", followed by a non-blank character, with nothing or a blank before them): the offset
// after the run, which stays as typed. Otherwise none.
std::optional<std::size_t> literal_option_dashes_end(std::string_view text, std::size_t i) noexcept;

// The typographic substitution at `i`: the marks in order and the offset to resume at, or
// none when nothing applies there. The option-dash check is the caller's.
struct TypographicMatch {
  std::vector<TypographicMark> marks;
  std::size_t end = 0;
};
std::optional<TypographicMatch> typographic_substitution_at(std::string_view text, std::size_t i);

// Skip map of a separator search: the start of every span passed over whole, to its end, in
// ascending order of the starts (each start once).
using SkipMap = std::vector<std::pair<std::size_t, std::size_t>>;

// The per-text state of the separator search.
class SubstitutionScanner {
 public:
  // The offset of the "~" of the first top-level "~>" lying wholly inside [start, end), or
  // none. `start` is just after "{~", `end` the offset of the closing "~}".
  std::optional<std::size_t> find(std::string_view text, std::size_t start, std::size_t end,
                                  const CodeSpanIndex& code_spans, const SkipMap& skip);
  // Hands over the last "~>" of the text when another scanner over it already knows it, so
  // fresh scanners for many queries do not each search the text for it.
  void know_last_arrow(std::optional<std::size_t> at) {
    looked_for_last_ = true;
    last_arrow_ = at;
  }

 private:
  // The first offset at or after `from` where `needle` (two bytes) starts; cached while
  // queries move forward.
  struct SeqCursor {
    std::size_t from = 0;
    std::optional<std::size_t> at;
    bool valid = false;
  };
  std::optional<std::size_t> first_at_or_after(std::string_view text, SeqCursor& cursor,
                                               std::string_view needle, std::size_t from) const;
  // The scan itself; `next_event`, when given, lets it pass over bytes no rule looks at.
  std::optional<std::size_t> scan(std::string_view text, std::size_t start, std::size_t end,
                                  const CodeSpanIndex& code_spans, const SkipMap& skip,
                                  const std::vector<std::size_t>* next_event);
  void build_arrow_index(std::string_view text, const SkipMap& skip);

  bool looked_for_last_ = false;
  std::optional<std::size_t> last_arrow_;
  std::optional<std::pair<std::size_t, std::size_t>> first_query_;
  std::optional<std::size_t> first_answer_;
  // The arrow index: for every offset, the first offset at or after it where a rule of the
  // scan can apply ("~>", "{#", "{%", a backslash, a backtick or a skip-map start).
  bool arrow_index_built_ = false;
  std::vector<std::size_t> next_event_;
  SeqCursor comment_close_;
  SeqCursor inline_comment_close_;
};

}  // namespace tovel::parse
