// Line indexes and extent functions over the lines of a collected body, used when a nested
// body is re-based to its content column.
//
// Every function here reads a body's lines (line texts without their line feeds) and never
// fails: a fence or colon group without its closing line extends to the last line, and a
// start at or beyond the last line yields the start itself.
//
// Invariants:
// - `BodyCodeColumns` is built once and read-only afterwards; each query is one hash lookup
//   and one binary search over suffix maxima, so many fence openers never rescan a body.
// - The colon-run stack of `rebased_colon_group_end` tracks at most 200 container openers,
//   and `rebase_named_colon_extent` holds at most 200 group records; deeper openers are not
//   tracked, so deep nesting costs no more than a flat body.
// - `BodyLines` keeps every line it hands out alive until it is dropped: a replaced line's
//   new text lives in stable storage, so earlier views of other lines stay valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovel::parse {

// The most colon runs a scan of a body keeps open at once; runs past it are not tracked.
inline constexpr std::size_t kMaxColonRuns = 200;

// The working lines of a body: borrowed from its text until a line is replaced.
class BodyLines {
 public:
  BodyLines() = default;
  // Splits at line feeds; a final line feed starts no line of its own.
  explicit BodyLines(std::string_view text);
  explicit BodyLines(std::vector<std::string_view> lines) : lines_(std::move(lines)) {}

  std::size_t size() const noexcept { return lines_.size(); }
  std::string_view operator[](std::size_t i) const { return lines_[i]; }
  std::span<const std::string_view> view() const noexcept { return lines_; }
  void push_back(std::string_view line) { lines_.push_back(line); }
  void pop_back() { lines_.pop_back(); }
  void replace(std::size_t i, std::string text);
  // The lines joined with line feeds.
  std::string join() const;

 private:
  std::vector<std::string_view> lines_;
  // A list, since its elements never move and an empty one allocates nothing: most bodies
  // replace no line.
  std::list<std::string> owned_;
};

// Per-line source columns of a body, as `MappedSource::line_columns` keeps them.
using LineColumns = std::vector<std::optional<std::uint64_t>>;

// Cuts `n` columns off line `i` (a tab straddling the cut leaves the spaces beyond it) and
// moves the line's recorded source column by the characters removed minus those spaces.
void reslice_line(BodyLines& lines, LineColumns* columns, std::size_t i, std::size_t n);

// Indentation width of a line, a tab moving to the next multiple of 4.
std::size_t body_indent(std::string_view line) noexcept;

// The content after a line's indentation.
std::string_view body_content(std::string_view line) noexcept;

// A line whose content, trailing blanks aside, is a non-empty run of ":" only.
bool is_bare_colon_line(std::string_view line) noexcept;

// Content that closes a fence of `fence` with at least `min_run`: the run, then only blanks.
bool is_run_closer(std::string_view content, char fence, std::size_t min_run) noexcept;

// Bare fence lines of a body, by (indentation, fence character).
class BodyCodeColumns {
 public:
  explicit BodyCodeColumns(std::span<const std::string_view> lines);
  // Whether a bare fence line of `fence` at indentation `column` with at least `min_run`
  // follows line `after`.
  bool closes_after(std::size_t after, std::size_t column, std::size_t min_run, char fence) const;

 private:
  struct Entry {
    std::size_t line;
    std::size_t run;  // the largest run at this entry or later
  };
  static std::uint64_t key(std::size_t column, char fence) noexcept {
    return (static_cast<std::uint64_t>(column) << 8) | static_cast<unsigned char>(fence);
  }
  std::unordered_map<std::uint64_t, std::vector<Entry>> map_;
};

// One flag per line: the line lies inside a code fence opened on an earlier line (its
// closing line included). Fences inside line blocks do not count.
std::vector<bool> fences_open_before(std::span<const std::string_view> lines);

// The closing line of a code fence opened on line `start` and re-based by `column`: the first
// later line at indentation `column` or 0 whose content is a closer; else the last line.
std::size_t rebased_code_fence_end(std::span<const std::string_view> lines, std::size_t start,
                                   std::size_t column, std::size_t min_run, char fence);

// The closing line of a colon group opened on line `start` with `run` colons, counting the
// nested groups, closers at indentation `column` or 0 only; else the last line.
std::size_t rebased_colon_group_end(std::span<const std::string_view> lines, std::size_t start,
                                    std::size_t column, std::size_t run);

// Re-slices lines `start`..=`end`, a colon group opened at `column` with `run` colons: every
// line of a group loses its group's column, so nested groups keep their shape.
void rebase_named_colon_extent(BodyLines& lines, LineColumns* columns, std::size_t start,
                               std::size_t end, std::size_t column, std::size_t run);

// The content column of a ": " description line: its indentation, 1 for the colon, and the
// spaces after it; none for ":" alone, ":" followed directly by text, or only blanks after.
std::optional<std::size_t> definition_body_content_col(std::string_view line) noexcept;

}  // namespace tovel::parse
