// What `source_rules::collect` learns in one call and hands to its rule files: the lines, the
// sets of lines the tree accounts for, the byte ranges read as plain text, the list items and
// the colon-fenced containers. Internal to the line-based rule family.
//
// Invariants:
// - Every set is indexed by line number and sized for the source's lines; asking about a line
//   that does not exist answers false.
// - `text_spans` is sorted and merged once the tree walk is over; it is only read afterwards.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "lint/source_rules.h"
#include "lint/warning.h"
#include "model/ast.h"

namespace tovel::lint::source_rules {

// An ordered set of line numbers, stored as one flag per line of the source.
class LineSet {
 public:
  explicit LineSet(std::size_t lines) : flags_(lines + 1, 0) {}
  bool contains(std::uint64_t line) const {
    return line < flags_.size() && flags_[static_cast<std::size_t>(line)] != 0;
  }
  void insert(std::uint64_t line) {
    if (line < flags_.size()) flags_[static_cast<std::size_t>(line)] = 1;
  }
  // Every line from `first` to `last`, both included, that exists.
  void insert_range(std::uint64_t first, std::uint64_t last) {
    if (flags_.empty()) return;
    last = std::min<std::uint64_t>(last, flags_.size() - 1);
    for (std::uint64_t line = first; line <= last; ++line) flags_[line] = 1;
  }

 private:
  std::vector<char> flags_;
};

// A list item whose first line starts with a list marker at the item's column.
struct Item {
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  std::size_t marker_column = 0;   // visual column of the marker
  std::size_t content_column = 0;  // marker column + marker + the spaces after it
  std::size_t quote_depth = 0;     // ">" bytes before the item's column
  std::size_t chained_column = 0;  // after every list marker chained on the first line
  bool footnote_definition = false;
};

// A colon-fenced container whose opener line was found.
struct Fence {
  std::uint64_t line = 0;      // the colon run's line
  std::uint64_t end_line = 0;  // the container's last line
  std::size_t column = 0;      // byte offset of the colon run in its line
  std::size_t colons = 0;
  bool bare = false;  // nothing but the colon run after the container prefixes
};

// One line of a block quote or table: the block's first line and the visual column it starts
// at.
struct ContainerLine {
  std::uint64_t start_line = 0;
  std::size_t column = 0;
};

// A paragraph whose first inline is a text with a position.
struct ParagraphOpening {
  const ast::Pos* pos = nullptr;
  std::string_view text;
};

struct SourceScan {
  SourceScan(std::string_view source, const LintContext& context, Warnings& warnings);

  std::string_view source;
  const LintContext& context;
  Warnings& warnings;

  std::vector<Line> lines;
  LineSet skip_lines;
  LineSet heading_lines;
  LineSet paragraph_lines;
  LineSet folded_term_lines;
  LineSet handled_lines;
  std::vector<ParagraphOpening> paragraph_openings;
  std::vector<std::pair<std::size_t, std::size_t>> text_spans;
  // Indexed by line number: the block quotes (">") and tables ("|") covering the line.
  std::vector<std::vector<ContainerLine>> quote_lines;
  std::vector<std::vector<ContainerLine>> table_lines;
  std::vector<Item> items;
  std::vector<Fence> fences;

  bool has_line(std::uint64_t number) const { return number >= 1 && number <= lines.size(); }
  const Line& line(std::uint64_t number) const { return lines[number - 1]; }

  void emit(std::uint64_t line_number, std::size_t offset, std::size_t length,
            std::string_view rule, std::string_view message) {
    source_rules::emit(warnings, lines, static_cast<std::size_t>(line_number), offset, length, rule,
                       message);
  }

  // The byte offset in line `number` where its `container_view` begins (computed once).
  std::size_t view_offset(std::uint64_t number);

  // The last line whose start is at most byte `offset` of the source.
  std::uint64_t line_of_offset(std::size_t offset) const;

  // Sorts the text ranges and joins each one that starts where the span before it ends.
  void merge_text_spans();

  // Whether the bytes [a, b) lie within one merged text span.
  bool within_text_spans(std::size_t a, std::size_t b) const;

 private:
  static constexpr std::size_t kNotComputed = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> view_offsets_;
};

// The rule steps, in the order `collect` runs them.
void run_inline_syntax_rules(SourceScan& scan);
void run_list_item_scan(SourceScan& scan);
void run_line_rules(SourceScan& scan);
void run_paragraph_opening_rules(SourceScan& scan);
void run_colon_fence_rules(SourceScan& scan);
void run_version_rule(SourceScan& scan, const ast::Document& document);

// The blanks (spaces and tabs) at the start of `text`.
inline std::size_t blank_prefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i;
}

}  // namespace tovel::lint::source_rules
