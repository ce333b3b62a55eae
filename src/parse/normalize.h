// The canonical form of a source text, the per-parse placeholder pair, and the splitter of
// the text as passed in into its source lines.
//
// Every pass of the parser reads the normalised text: no byte order mark at its start, LF as
// the only line end, no NUL byte. Only positions and the document's source length look at the
// text as it was passed in, and they count its lines with `split_source_lines`, which ends
// lines exactly where the position tables do.
//
// Invariants:
// - `normalize_source` copies nothing when nothing changes: the result then views the input.
// - The placeholder pair never holds a character that occurs in the text it was chosen for,
//   so an author's line can never be read as a cut-definition placeholder. Ordinary texts
//   (no private-use characters) always get U+E005 and U+E006.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::parse {

// The normalised form of a text: a view of the input when nothing changed, else an owned
// copy. Moving keeps `view()` valid; the value must not outlive a borrowed input.
class NormalizedSource {
 public:
  static NormalizedSource borrowed(std::string_view text) { return NormalizedSource(text); }
  static NormalizedSource owned(std::string text) { return NormalizedSource(std::move(text)); }

  std::string_view view() const noexcept {
    return is_owned_ ? std::string_view(owned_) : borrowed_;
  }
  bool is_owned() const noexcept { return is_owned_; }

 private:
  explicit NormalizedSource(std::string_view text) : borrowed_(text) {}
  explicit NormalizedSource(std::string text) : owned_(std::move(text)), is_owned_(true) {}

  std::string owned_;
  std::string_view borrowed_;
  bool is_owned_ = false;
};

// Drops one leading U+FEFF, turns CR LF and then every lone CR into LF, and NUL into U+FFFD.
NormalizedSource normalize_source(std::string_view text);

// The placeholder pair for one parse of the normalised text `text`.
//
// U+E005 and U+E006 when both are free; else the first free pair (c, c + 1) scanning up from
// U+E001 to U+F8FE. A text that occupies every such pair continues into the supplementary
// private-use planes (U+F0000..U+FFFFD, then U+100000..U+10FFFD), and past those to any two
// scalar values the text does not hold. Only a text holding all but one scalar value (several
// megabytes of deliberately built input) has no free pair; it gets U+E005 and U+E006.
std::array<char32_t, 2> choose_placeholders(std::string_view text);

// The lines of a text as passed in: LF, CR LF and a CR not followed by LF each end a line,
// and a break at the very end is followed by one empty line, just as the code point line
// starts of positions count them. Views into `text`, without their line breaks; a text
// always has at least one line (the empty text has one empty line).
std::vector<std::string_view> split_source_lines(std::string_view text);

}  // namespace tovel::parse
