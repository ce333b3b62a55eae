// The canonical writer's per-call session: everything the several writes of one call share.
//
// One call of the canonical writer writes the same document several times: once with only
// the escapes the syntax requires (mode 0), once with every escape (mode 1), again during the
// search for escapes that may be dropped, and again when a sentinel character turns out to
// occur in the document's own text. `RenderSession` holds what those writes share; it is
// made at the start of the call and dropped at its end, and nothing of it survives the call.
//
// Sentinel tokens. The writers insert eight one-character private-use texts where block
// assembly would otherwise strip or misread whitespace or markers, and the document pass turns
// them back at the end. Each insertion is counted in `written_counts`; each document pass
// counts what it finds in `seen_counts`. A token found more often than it was inserted also
// occurs in the document itself, and the entry then picks another character for it and
// writes again.
//
// Escape units and occurrences. An escape unit is a numbered stretch of output whose escape
// mode is chosen as a whole (a top-level block, a block of a nested list, a node of an inline
// run); numbers start at 1 in every document pass. An escape occurrence is one optional
// escape `escape_text` considered: (unit, ordinal of the call within the unit, byte offset).
//
// Invariants:
// - The optional search slots (`window`, `recording`, `escalated_units`, `consulted_units`,
//   `relaxed_occurrences`, `occurrence_log`) are empty outside the escape search, so a plain
//   write uses the pass's own escape mode everywhere.
// - `bracket_decisions`, `tokens` and the two count arrays keep their values across the
//   passes of one two-mode write; `unit_counter`, `call_ordinals` and `occurrence_log` are
//   reset by every document pass.
// - No output depends on the iteration order of a hash table held here.
// - A session belongs to the thread that made it; nothing is locked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/pattern.h"
#include "render/tovel/escape_window.h"

namespace tovel::render_tovel {

// The eight sentinel tokens, by index into `RenderSession::tokens` and the count arrays.
enum class Token : uint8_t {
  EmptyLine = 0,         // U+E003: an empty line that block assembly must keep
  RuleGuard = 1,         // U+E004: before a line of three or more "-"
  MarkerColumn = 2,      // U+E005: before a line of a list item's text
  Nbsp = 3,              // U+E010: a non-breaking space
  Space = 4,             // U+E011: a space that line trimming must keep
  Tab = 5,               // U+E012: a tab that line trimming must keep
  CodeGuard = 6,         // U+E013: before a verbatim line that reads as a block marker
  BracketCodeGuard = 7,  // U+E014: the same for a line beginning with "[" in a footnote body
};
inline constexpr std::size_t kTokenCount = 8;
inline constexpr std::size_t token_index(Token token) { return static_cast<std::size_t>(token); }

// The default code points of the tokens, in index order.
inline constexpr std::array<char32_t, kTokenCount> kDefaultTokenCodePoints = {
    0xE003, 0xE004, 0xE005, 0xE010, 0xE011, 0xE012, 0xE013, 0xE014};

// The first opener of cell-wrap markers (see `RenderSession::cell_wrap_opener`).
inline constexpr std::string_view kFirstCellWrapOpener = "\x02";

// One optional escape `escape_text` considered.
struct EscapeOccurrence {
  uint64_t unit = 0;
  uint64_t ordinal = 0;  // the `escape_text` call within the unit, from 0
  std::size_t byte = 0;  // offset of the character in the text of that call
  friend bool operator==(const EscapeOccurrence&, const EscapeOccurrence&) = default;
};

struct EscapeOccurrenceHash {
  std::size_t operator()(const EscapeOccurrence& o) const noexcept {
    std::size_t h = std::hash<uint64_t>()(o.unit);
    h = h * 1000003u ^ std::hash<uint64_t>()(o.ordinal);
    return h * 1000003u ^ std::hash<std::size_t>()(o.byte);
  }
};

struct UnitPairHash {
  std::size_t operator()(const std::pair<uint64_t, uint64_t>& p) const noexcept {
    return std::hash<uint64_t>()(p.first) * 1000003u ^ std::hash<uint64_t>()(p.second);
  }
};

using TokenText = std::shared_ptr<const std::string>;

// What the document passes of one write put into their texts, as far as the choice of a free
// sentinel needs it: the private-use characters U+E020 to U+F8FF, and the numbers of numbered
// marker tokens (U+E009 "m" digits U+E00A). A record, not the texts themselves: a write makes
// many passes, and keeping every text would hold memory in proportion to all of them.
class WrittenMarks {
 public:
  inline static constexpr char32_t kFirst = 0xE020;
  inline static constexpr char32_t kLast = 0xF8FF;

  // Notes the marks of one text.
  void note(std::string_view text);
  void clear();

  bool holds(char32_t c) const { return c >= kFirst && c <= kLast && seen_[c - kFirst]; }
  const std::set<uint64_t>& numbers() const { return numbers_; }

 private:
  std::vector<bool> seen_ = std::vector<bool>(kLast - kFirst + 1, false);
  std::set<uint64_t> numbers_;
};

// The numbers of the numbered marker tokens in `text` (a number past 2^64 - 1 is left out).
void collect_token_numbers(std::string_view text, std::set<uint64_t>& used);
using UnitSet = std::unordered_set<uint64_t>;
using OccurrenceSet = std::unordered_set<EscapeOccurrence, EscapeOccurrenceHash>;

struct DocumentFacts;

class RenderSession {
 public:
  RenderSession();

  // Escape units.
  uint64_t unit_counter = 0;
  std::unordered_map<uint64_t, uint64_t> call_ordinals;

  // Sentinel bookkeeping.
  std::array<uint64_t, kTokenCount> written_counts{};
  std::array<uint64_t, kTokenCount> seen_counts{};
  std::array<TokenText, kTokenCount> tokens;
  // The marks of every document pass's text, for the choice of a free sentinel after a
  // collision.
  WrittenMarks written_marks;

  // Escape windows (present only inside `render_pruned` and `record`).
  std::optional<escape_window::Window> window;
  std::optional<escape_window::Recording> recording;

  // Authored heading ids equal to the id the heading gets anyway: the block writer leaves
  // them out. Worked out from `heading_id_document` on the first heading that asks, as most
  // documents have none that could.
  const ast::Document* heading_id_document = nullptr;
  std::optional<std::set<std::string, std::less<>>> redundant_heading_ids;

  // The escape search. While `escalated_units` is present a unit in it is written in mode 1
  // and every other unit in mode 0; `consulted_units` collects the units whose mode was asked
  // for; `relaxed_occurrences` names escapes to leave out; `occurrence_log` lists the optional
  // escapes met, in writing order.
  std::optional<UnitSet> escalated_units;
  std::optional<UnitSet> consulted_units;
  std::optional<OccurrenceSet> relaxed_occurrences;
  std::optional<std::vector<EscapeOccurrence>> occurrence_log;

  // Per bracket pair (as numbered by the inline writer), whether its "[" was written escaped.
  std::unordered_map<std::pair<uint64_t, uint64_t>, bool, UnitPairHash> bracket_decisions;

  // Cell-wrap markers. Inside a table cell the writer marks each wrap as the opener,
  // "row,line,col" and U+0003, and the table writer turns the markers into continuation
  // lines. The opener is U+0002 at first; a document whose own text holds it (seen in a cell
  // beside markers, or in a pass's output) gets an opener free in its text for a second
  // write (`cell_wrap_collided`), so an author's U+0002 is never read as a marker.
  // `cell_wraps_written` counts the markers written in the current write.
  std::string cell_wrap_opener{kFirstCellWrapOpener};
  uint64_t cell_wraps_written = 0;
  bool cell_wrap_collided = false;

  // Set for the second pass of a write whose first output opened a front matter block: the
  // block writer then spells thematic breaks with "*".
  bool front_matter_guard = false;
  // Set for the second write of a document whose first text read a link definition it does not
  // hold: the text escaper then escapes every colon right after a "]", which the reader
  // otherwise takes, on a line a bracket opens, for the end of a definition's label.
  bool colon_after_bracket_guard = false;
  // Whether the last optional escape looked up was written without its backslash.
  bool previous_relaxed = false;

  // Per probe text of a run holding include directives, whether the directives read back as
  // written. Every pass of the escape search writes the same runs, so each is parsed once.
  std::unordered_map<std::string, bool> directive_read_backs;

  // Per braced piece read back alone to prove where its closer lies (with the node kind it must
  // read as), whether it does; and the bytes of the pieces read so far. Every pass of the escape
  // search writes the same pieces, so each is read once, and the reads of one write together
  // stay within a budget.
  std::unordered_map<std::string, bool> piece_read_backs;
  uint64_t piece_probe_bytes = 0;

  // What a document pass reads of the document alone, built by the first pass over it and
  // shared by the passes after it (see `DocumentFacts` in context.h): the escape search
  // writes one document many times over, and each pass would otherwise walk it whole again.
  std::shared_ptr<const DocumentFacts> document_facts;

  // The counts of the blank lines, spaces and tabs `protect_verbatim` replaced.
  uint64_t protected_blank_lines = 0;
  uint64_t protected_spaces = 0;
  uint64_t protected_tabs = 0;

  // The text of a token.
  const std::string& token(Token which) const { return *tokens[token_index(which)]; }
  // Counts `n` insertions of a token.
  void count_written(Token which, uint64_t n = 1) { written_counts[token_index(which)] += n; }
  // Counts the occurrences of a token's text in `text` into `seen_counts`.
  void count_seen(Token which, std::string_view text);
  // Replaces the text of one token (after a collision).
  void replace_token(Token which, std::string text);

  bool is_redundant_heading_id(std::string_view id);
  // Whether a heading with these attributes is written without its id: an id that no
  // attribute slot places and that the reader would derive for the heading anyway.
  bool leaves_out_heading_id(const ast::Attrs& attrs);
  // The text of one cell-wrap marker, counted as written.
  std::string cell_wrap_marker(uint64_t row, uint64_t line, uint64_t col);

  // Takes the next escape unit number.
  uint64_t next_unit() { return ++unit_counter; }
  // Makes `escalated_units` hold exactly 1..n (nothing for n = 0).
  void escalate_first_units(uint64_t n);
};

// The number of non-overlapping occurrences of `needle` (not empty) in `text`.
std::size_t count_occurrences(std::string_view text, std::string_view needle);

// The writer's fixed patterns, compiled once per process on first use.
namespace writer_patterns {
// A numbered marker token: U+E009 "m" digits U+E00A (`free_sentinel`).
const pattern::Pattern& token();
// A line start in image alternative text followed by a block opener (`escape_image_alt`).
const pattern::Pattern& lines();
// A line start in image alternative text followed by an ordered-list marker.
const pattern::Pattern& ordered();
// A verbatim continuation line that reads as a block or list marker (`guard_code_lines`).
const pattern::Pattern& marker();
// The same without list markers.
const pattern::Pattern& block_marker();
// Only the list markers.
const pattern::Pattern& list_marker();
}  // namespace writer_patterns

}  // namespace tovel::render_tovel
