// Texts cut out of the source, with the map back to the source lines they came from.
//
// The block, list and body parsers never parse the source directly: they parse document
// bodies, footnote bodies, item bodies and quote contents that were cut out, re-indented and
// joined. `MappedSource` carries such a text together with, per line, the source line it came
// from and how many characters of that source line precede the line's first character, so
// that nodes get positions in the original source. `LineBuffer` builds one line by line, and
// `remap_source` carries a map over to a text derived from its text line for line.
//
// Invariants:
// - `text` holds lines separated by LF. Its number of lines is 0 for the empty text and
//   otherwise 1 plus its LFs (a final LF starts an empty last line), except in
//   `remap_source`, where a final LF starts no line.
// - `line_origins` is empty (no line has an origin) or, as the operations here keep it, has one
//   entry per line; an absent entry is a line without origin. The lists are joined as they
//   are: lookups past the end of any per-line list read as "no origin" / "no column" /
//   flag 0, never as an error.
// - `body_value` and `body_flags` belong to the parsers that collect bodies; the operations
//   here only carry them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::parse {

// What of a line's recorded column a memo key must hold, so that two bodies of one text whose
// columns differ only where this hides parse alike. A parse reads a line's column as a value
// only around a "+" line (a flush "+" attaches the block after it when that block's line starts
// at column 0) and around a comment line (a comment kept in a list takes a line mark when its
// column is known); everywhere else columns only place nodes. Into nested bodies a column is
// carried by adding what a cut or a stripped prefix removes, less the padding that stands for a
// tab split in two: only a tab of the line itself takes the column back (or leaves it unknown
// where it would fall below zero), by at most three, and once, since what is left of it is
// spaces.
//
// So for a text without "+" and "%" only whether a column is known and whether it is zero is
// kept; otherwise a column is kept as it is up to three times the line's tabs and one more, and
// any column past that bound reads, through every cut and strip, as known and not zero like any
// other. `line` is the line's text; none means the column is unknown.
std::optional<std::uint64_t> keyed_column(bool reads_values, std::string_view line,
                                          std::optional<std::uint64_t> column);
// Whether a parse of `text` may read a line's column as a value: it holds a "+" or a "%".
bool reads_column_values(std::string_view text);

struct MappedSource {
  std::string text;
  std::vector<std::optional<std::uint64_t>> line_origins;  // 1-based source line per line
  std::vector<std::optional<std::uint64_t>> line_columns;  // characters before the line's text
  std::vector<std::uint8_t> line_flags;                    // collector marks, 0 by default
  std::optional<std::uint64_t> body_value;                 // describes the first line
  std::array<bool, 5> body_flags{};                        // set by the body collectors

  // A map of the one line `line`; `line_origins` stays empty without an origin.
  static MappedSource new_line_at(std::string_view line, std::optional<std::uint64_t> origin,
                                  std::optional<std::uint64_t> column);

  // Appends one line. The origin list stays empty until the first origin arrives and from
  // then on has an entry for every line.
  void push_newline_at(std::string_view line, std::optional<std::uint64_t> origin,
                       std::optional<std::uint64_t> column);

  // Appends another map's text (after an LF unless this text is empty) and its per-line
  // lists. Appending onto an empty text also takes the other map's `body_value` and its
  // second and third body flags. An empty other text changes nothing.
  void append(MappedSource other);
  void append_many(std::vector<MappedSource> others);
  // `append` for a caller that keeps count of this text's lines (`lines`, as
  // `mapped_line_count` gives it): the text is not counted again, so a map grown run by run
  // costs what the runs hold rather than its own length at every run.
  void append_counted(std::size_t lines, MappedSource other);

  friend bool operator==(const MappedSource&, const MappedSource&) = default;
};

// Number of lines of a text: 0 when empty, else 1 plus its LFs.
std::size_t mapped_line_count(std::string_view text) noexcept;

// Where one collected line came from.
struct LineOrigin {
  enum class Kind : std::uint8_t { kSource, kNone, kSynthetic };
  Kind kind = Kind::kNone;
  std::uint64_t line = 0;  // 1-based source line, for `kSource` only

  static LineOrigin source(std::uint64_t line) { return {Kind::kSource, line}; }
  static LineOrigin none() { return {}; }
  // A blank line the collector inserted that stands for no source line.
  static LineOrigin synthetic() { return {Kind::kSynthetic, 0}; }

  friend bool operator==(const LineOrigin&, const LineOrigin&) = default;
};

struct SourceLine {
  std::optional<std::uint64_t> column;
  LineOrigin origin;
  std::string text;  // without a line feed

  friend bool operator==(const SourceLine&, const SourceLine&) = default;
};

class LineBuffer {
 public:
  void push_at(std::string text, std::optional<std::uint64_t> origin,
               std::optional<std::uint64_t> column);
  void push_synthetic_blank();

  // Joins the lines with LFs. An empty last line that is not synthetic gets one more LF so
  // that it still counts as a line; a synthetic last line adds none.
  MappedSource into_source() &&;

  const std::vector<SourceLine>& lines() const noexcept { return lines_; }

 private:
  std::vector<SourceLine> lines_;
};

// A map for `text`, which was derived line for line from the text of `base` (a final LF of
// `text` starts no line). When `base` has fewer origins than `text` has lines, the map says
// nothing of the base: lines 1, 2, ... with column 0.
MappedSource remap_source(std::string text, const MappedSource& base);

}  // namespace tovel::parse
