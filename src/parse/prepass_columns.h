// The line model that the definition prepasses share: the line tests for definition-list
// terms and list markers as the prepasses see them, the test whether a definition stands at
// the document column of its block quote, and the summary of the innermost open block of a
// probe parse.
//
// Conventions: lines are UTF-8 without their line break, offsets are byte offsets, and blank
// means U+0020 or U+0009 only. Nothing here fails; every input has an answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ast.h"

namespace tovel::parse {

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
