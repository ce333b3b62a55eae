// The later steps of the reference rule family, each in a file of its own. Internal to the
// family.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lint/reference_rules.h"
#include "lint/warning.h"
#include "model/ast.h"
#include "model/options.h"

namespace tovel::lint::reference_rules {

// A link whose destination starts with "#", as written, and its position.
struct FragmentLink {
  std::string destination;
  const ast::Pos* pos = nullptr;
};

// Label key to the definition label it finds.
using FootnoteKeys = std::map<std::string, std::string>;

// "duplicate-footnote-definition" and "footnote-labels-differ-only-in-whitespace": definition
// lines of the source that the rendered document ignores; then "unused-footnote-definition":
// definitions no footnote reference resolves to, placed on their first definition line.
// `inline_spans` are the byte ranges of the inline nodes (sorted here).
void check_footnote_definitions(std::string_view source, const ast::Document& document,
                                const std::set<std::uint64_t>& ignored_lines,
                                const FootnoteKeys& footnote_keys,
                                std::vector<std::pair<std::size_t, std::size_t>>& inline_spans,
                                const std::set<std::string>& referenced_labels,
                                const LintContext& context, Warnings& warnings);

// The label marker ("[^", label, "]:") that a line opens with after quote, list and
// description markers: the byte offset of its "[^", the end of its ":", and the label.
struct DefinitionLine {
  std::size_t marker_start = 0;
  std::size_t end = 0;
  std::string_view label;
};
std::optional<DefinitionLine> match_definition_line(std::string_view line);

}  // namespace tovel::lint::reference_rules
