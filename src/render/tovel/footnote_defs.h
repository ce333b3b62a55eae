// Footnote definitions, and definitions written back at the line they were cut from.
//
// The parser's definition prepasses cut footnote definitions and link reference definitions
// out of the text before block parsing, also inside list items and other containers, and
// leave their lines empty there; the document keeps the definitions at its top level. To
// write such a document so that it reads the same, a definition is put back at its emptied
// line when the container is written, and left out at the top level afterwards.
//
// Invariants:
// - The emptied lines are kept as line ranges, never expanded line by line: positions come
//   from untrusted trees (the AST JSON reader), and two positions far apart must not cost
//   work in proportion to the distance between them.
// - A line's definition is written at most once per pass; an earlier entry for a line is
//   never replaced, and a link definition wins over a footnote definition on the same line.
// - A footnote label the reader cannot take back ("]", a line break, an empty label, a
//   leading "^" or "@") is refused; the definition is still written.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "render/tovel/context.h"
#include "render/tovel/session.h"

namespace tovel::render_tovel {

// Source lines (from 1) inside containers that may have held a cut-out definition, as
// inclusive ranges.
class EmptiedLines {
 public:
  void add(uint64_t line) { add_range(line, line); }
  void add_range(uint64_t first, uint64_t last) {
    if (first <= last) ranges_.emplace_back(first, last);
  }
  bool contains(uint64_t line) const;
  bool empty() const { return ranges_.empty(); }

 private:
  std::vector<std::pair<uint64_t, uint64_t>> ranges_;
};

// Adds the emptied lines of `blocks` (the document pass starts with the top level, depth 0).
void emptied_marker_lines_at(const ast::BlockList& blocks, uint64_t depth, EmptiedLines& lines);

// The table of definitions to put back, by line.
std::map<uint64_t, DefinitionAtLine> build_definitions_at_line(const ast::Document& document);

// The definition cut from `line`, written, unless it is already written or there is none.
std::optional<std::string> definition_at_line(RenderSession& session, uint64_t line,
                                              TovelContext& context);

// "[^label]: " and the body, continuation lines indented by two spaces.
std::string render_footnote_def_source(RenderSession& session, std::string_view label,
                                       const ast::BlockList& body, TovelContext& context);

// Whether "[^label]: " reads back as a footnote definition with exactly this label.
bool footnote_label_is_spellable(std::string_view label);

}  // namespace tovel::render_tovel
