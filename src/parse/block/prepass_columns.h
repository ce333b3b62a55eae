// The line model that the definition prepasses share: the content columns of the containers
// open at each line (`ContentColumns`), whether the line above leaves a paragraph open
// (`ParaOpen`), the line tests for definition-list terms and list markers as the prepasses
// see them, the test whether a definition stands at the document column of its block quote,
// and the summary of the innermost open block of a probe parse.
//
// Conventions: lines are UTF-8 without their line break, offsets are byte offsets, and blank
// means U+0020 or U+0009 only. Nothing here fails; every input has an answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ast.h"

namespace tovel::parse {

// The open list item a frame remembers: the first item opened while none was remembered.
struct ColumnItem {
  std::uint64_t marker_column = 0;
  std::uint64_t content_column = 0;
  bool term_mode = false;        // observed by term folding
  std::uint64_t line_index = 0;  // the caller's token for the line that opened it
  friend bool operator==(const ColumnItem&, const ColumnItem&) = default;
};

// What is open at one block quote depth. Columns are byte offsets into the text this depth
// sees (the line after the quote prefixes of the depths above it).
struct ColumnFrame {
  std::optional<ColumnItem> item;
  bool description_open = false;
  std::uint64_t term_column = 0;
  std::vector<std::uint64_t> columns;  // innermost last
  // (marker column, content column) per pushed item column; never kept at depth 0.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> marker_pairs;

  // Pops the top column, dropping the marker pair and the item that belong to it.
  void pop_column();
  // Pops every column greater than `x`.
  void pop_columns_above(std::uint64_t x);
  // The largest column not greater than `limit`.
  std::optional<std::uint64_t> largest_column_at_most(std::uint64_t limit) const;
  std::uint64_t innermost_column() const { return columns.empty() ? 0 : columns.back(); }
};

// How `ContentColumns::observe_indexed` observes one line.
struct LineObservation {
  bool skip = false;
  bool term_mode = false;
};

// The containers open at each line of one prepass run, frame 0 being the document frame,
// frame d the text inside d block quotes.
class ContentColumns {
 public:
  ContentColumns() : frames_(1) {}

  // Observes one line and returns the innermost content column at its quote depth. With
  // `how.skip` only `previous_blank` changes; `how.term_mode` (term folding only) is recorded
  // in the item the line opens.
  std::uint64_t observe_indexed(std::string_view line, LineObservation how,
                                std::uint64_t line_index);

  // Lets frame `depth` of `frames` observe `segment`, the text that depth sees.
  static void observe_segment(std::vector<ColumnFrame>& frames, std::size_t depth,
                              std::string_view segment, bool previous_blank, bool term_mode,
                              std::uint64_t line_index);

  const std::vector<ColumnFrame>& frames() const { return frames_; }
  std::vector<ColumnFrame>& frames() { return frames_; }
  bool previous_blank() const { return previous_blank_; }

 private:
  void ensure_depth(std::size_t depth);
  std::uint64_t innermost_column() const;

  std::vector<ColumnFrame> frames_;
  bool previous_blank_ = true;  // the first line counts as following a blank line
};

// Whether the line above a line leaves a paragraph open; decided on first demand.
class ParaOpen {
 public:
  struct Answer {
    bool open = false;
    bool invalid_colon_opener = false;
    friend bool operator==(const Answer&, const Answer&) = default;
  };

  ParaOpen(std::optional<std::string_view> line, bool colon_mode)
      : line_(line), colon_mode_(colon_mode) {}

  Answer resolve();
  bool decided() const { return cached_.has_value(); }

 private:
  std::optional<std::string_view> line_;
  bool colon_mode_ = false;
  std::optional<Answer> cached_;
};

// A definition-list term line: blanks, ":: " and text that is not blank. The number of
// leading blank bytes (a tab counts 1).
std::optional<std::uint64_t> detect_prepass_def_term(std::string_view line);

// A list marker as the prepasses see it: "*", "-", a lone ".", digits or letters (one letter
// of any kind, or several of the roman letters c, d, i, l, m, v, x) closed by "." or ")",
// an optional attribute block, then spaces and content. (marker offset, content offset).
struct PrepassListMarker {
  std::size_t marker = 0;
  std::size_t content = 0;
  friend bool operator==(const PrepassListMarker&, const PrepassListMarker&) = default;
};
std::optional<PrepassListMarker> detect_prepass_list_marker(std::string_view line);

// Whether a definition whose text is `rest` stands at the document column of its block quote:
// `prefix` is empty or made of ">" markers, each followed by one space or ending the prefix,
// with blanks before them, and `rest` does not start with a blank.
bool definition_at_quote_document_column(std::string_view prefix, std::string_view rest);

// One step on the path to the innermost open block of a block list.
enum class ProbeLevel : std::uint8_t { kInBlock, kInListItem, kInDefinitionItem };

struct OpenFrameStep {
  ProbeLevel level = ProbeLevel::kInBlock;
  std::uint64_t count = 0;     // blocks of the list, items of the list or definition list
  std::size_t block_kind = 0;  // `BlockNode` index, for `kInBlock` steps only
  friend bool operator==(const OpenFrameStep&, const OpenFrameStep&) = default;
};

// The path from the top level to the innermost block reached by always following the last
// element, whether that block is a paragraph, and whether a block quote lies on the path.
// Two frames are equal when their paths are: same steps, counts and block kinds.
struct OpenFrame {
  std::vector<OpenFrameStep> steps;
  bool last_is_paragraph = false;
  bool inside_quote = false;

  bool same_path(const OpenFrame& other) const { return steps == other.steps; }
};

OpenFrame open_frame(const ast::BlockList& blocks);

}  // namespace tovel::parse
