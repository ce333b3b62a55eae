// Whether a line of a prepass run continues a paragraph left open above it.
//
// Outside block quotes the line above alone decides (`prepass_paragraph_open_above`). Inside
// block quotes a paragraph runs on through lazy lines, list marker lines that do not
// interrupt it, and fence-like lines, so the prepasses remember line by line the quoted
// paragraph each line leaves open (`PrepassParagraph`, kept in the run's line ownership
// record). The memory is written only when some line holds a ">"; without one every lookup
// finds nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "parse/block/prepass_columns.h"
#include "parse/prepass/prepass_fence_closers.h"
#include "parse/block/term_scanners.h"

namespace tovel::parse {

// The open quoted paragraph as seen at one line. Copies share the two lists, which never
// change after creation.
struct PrepassParagraph {
  std::shared_ptr<const std::vector<std::pair<std::uint64_t, std::uint64_t>>> marker_pairs;
  std::shared_ptr<const std::vector<std::uint64_t>> quote_columns;
  bool colon_paragraph = false;

  std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs() const {
    return marker_pairs ? std::span(*marker_pairs)
                        : std::span<const std::pair<std::uint64_t, std::uint64_t>>();
  }
  std::span<const std::uint64_t> quotes() const {
    return quote_columns ? std::span(*quote_columns) : std::span<const std::uint64_t>();
  }
};

// A code fence whose text is hosted by a definition term or a one-level container.
struct TermFenceHost {
  std::vector<std::uint64_t> quote_columns;  // the quote columns each fence line carries
  std::uint64_t column = 0;                  // the column the fence belongs to
  std::uint64_t depth = 0;                   // block quote depth of the fence line
  std::uint64_t offset = 0;                  // byte offset of the opener text in its line
};

// The open quoted paragraph of the lines a run has just passed. A run reads the paragraph of
// the line above the one it is at and writes those of the lines it is at or walks ahead
// through, in ascending order, so the two lines written last are all it ever needs to hold:
// a line of a fresh run is never looked at again once the run is two lines past it.
class PrepassParagraphMemory {
 public:
  // The slot of line `i`, empty when it was not written yet; the older of the two lines
  // held makes room for it.
  std::optional<PrepassParagraph>& operator[](std::uint64_t i);
  // The paragraph recorded for line `i`, or null when the line holds no record.
  const std::optional<PrepassParagraph>* find(std::uint64_t i) const;
  bool empty() const { return !entries_[0].used && !entries_[1].used; }
  void clear();

 private:
  struct Entry {
    bool used = false;
    std::uint64_t line = 0;
    std::optional<PrepassParagraph> paragraph;
  };
  Entry entries_[2];
};

// The line ownership record of one prepass run: made by term folding, then kept by the
// prepass, which goes on filling `paragraphs`.
struct TermLineOwnership {
  std::unordered_set<std::uint64_t> folded;
  std::unordered_map<std::uint64_t, TermFenceHost> fence_hosts;
  PrepassParagraphMemory paragraphs;
  bool has_quote_lines = false;
};

void remember_prepass_paragraph_line(TermLineOwnership& ownership, std::uint64_t i,
                                     std::string_view line, StrippedContainerLine stripped,
                                     std::span<const ColumnFrame> frames);
void end_prepass_paragraph_at(TermLineOwnership& ownership, std::uint64_t i);
// The paragraph recorded for line `i - 1`.
std::optional<PrepassParagraph> previous_prepass_paragraph(const TermLineOwnership& ownership,
                                                           std::uint64_t i);

// Whether line `i` continues a paragraph that the line above leaves open, within the quotes
// at `quote_columns`.
bool prepass_paragraph_open_above(std::span<const std::string_view> lines, std::uint64_t i,
                                  std::span<const std::uint64_t> quote_columns,
                                  const TermLineOwnership& ownership);

// Whether a quoted line is folded into the open quoted paragraph (the content columns then
// skip it).
bool prepass_quote_line_is_folded(const TermLineOwnership& ownership, std::uint64_t i,
                                  std::string_view line);

// Whether the line is a lazy continuation of the quoted paragraph.
bool inline_fence_lazy_line(std::string_view line,
                            const std::optional<PrepassParagraph>& paragraph);

// Whether the line ends the quoted paragraph while a fence found inside it is open.
bool inline_fence_paragraph_ends(std::string_view line, const PrepassFence& fence,
                                 const std::optional<PrepassParagraph>& paragraph);

// The column of a description's content, counted from behind the line's quote prefixes.
std::uint64_t description_fence_content_column(std::string_view line,
                                               const StrippedContainerLine& stripped,
                                               std::span<const ColumnFrame> frames);

}  // namespace tovel::parse
