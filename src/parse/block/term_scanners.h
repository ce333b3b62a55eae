// Line scanners that the definition prepasses use in place of the block parser: which
// container prefixes (block quote markers, list item markers, description prefixes) stand at
// the start of a line, how deep its block quotes go, where a definition term starts inside
// its containers, and which quote columns a term line carries.
//
// Conventions: lines are UTF-8 without their line break; offsets are byte offsets into the
// text given; blank means U+0020 or U+0009 only. Every scanner is a pure function of its
// arguments and answers every input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parse/block/prepass_columns.h"

namespace tovel::parse {

// A line split into the container prefixes at its start and the content behind them.
struct StrippedContainerLine {
  std::string_view prefix;   // from the line's first byte up to `content`
  std::string_view content;  // after an item marker: the item's content, trailing blanks cut
  bool in_item = false;      // the last prefix removed was an item marker or a description
  bool stripped_description = false;

  // The text a cut definition leaves of this line before its own mark: the prefix, and the
  // definition placeholder when the content already stands for a cut definition.
  std::string replacement() const;
};

// A line seen through some of its block quote levels.
struct QuoteView {
  std::string_view text;
  std::uint64_t depth = 0;
  bool behind_container = false;  // some ">" consumed stood behind an item or description
};

// The content of the list parser's task, ordered or bullet marker (tried in that order) at
// the start of `text`, any indentation allowed: a slice of `text`, trailing blanks cut.
std::optional<std::string_view> list_marker_test(std::string_view text);

// The description text of `text`: after blanks, ":", a space or tab, and the text from the
// first byte that is not blank; nothing when no such byte follows.
std::optional<std::string_view> description_text(std::string_view text);

// The line, after its container prefixes (descriptions kept), starts a term (":: " or "::"
// and a tab) or a description (":" and a space or tab).
bool opens_definition_entry(std::string_view line);

StrippedContainerLine strip_container_prefixes(std::string_view line, bool strip_descriptions);

// As `strip_container_prefixes`, also removing a block quote that opens, indented by spaces,
// at a content column recorded in `frames` for its depth.
StrippedContainerLine strip_container_prefixes_at(std::string_view line,
                                                  std::span<const ColumnFrame> frames,
                                                  bool strip_descriptions);

// The content behind one list item marker or one description prefix (":" and spaces).
std::optional<std::string_view> term_container_content(std::string_view text);

// The line with up to `max_depth` block quote levels consumed, also those standing behind
// item markers and description prefixes.
QuoteView view_upto(std::string_view line, std::uint64_t max_depth);

// The column at which a definition term starts once the containers in front of it are
// peeled off; nothing when the text starts no term.
std::optional<std::uint64_t> term_start_column(std::string_view text);

// The column of the ">" of each block quote level of a line.
std::vector<std::uint64_t> term_quote_columns_for(std::string_view line,
                                                  std::span<const ColumnFrame> frames);

// The line with one quote marker removed per column, each standing at least at its column;
// nothing when the line does not carry them.
std::optional<std::string_view> strip_term_quote_prefixes(std::string_view line,
                                                          std::span<const std::uint64_t> columns);

}  // namespace tovel::parse
