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

// Appends a warning on a reference's own position: line and column as the position gives
// them, its offsets as byte offsets; line 1, column 1 and the empty range at 0 without one.
void report(const ast::Pos* pos, std::string_view rule, std::string message,
            const LintContext& context, Warnings& warnings);

// A link whose destination starts with "#", as written, and its position.
struct FragmentLink {
  std::string destination;
  const ast::Pos* pos = nullptr;
};

// What the page a document becomes offers fragment links: the value of every "id" attribute
// and of every "name" attribute of an "a" element, and the fragment target of every "a"
// element's "href" that starts with "#" (with its percent-decoded form when it has one).
struct RenderedAnchors {
  std::set<std::string, std::less<>> ids;
  std::set<std::string, std::less<>> targets;
};

// The text after the "#" of `destination` up to its first ":~:" (a text fragment, which names
// no element).
std::string_view fragment_target(std::string_view destination);

// Whether fragment links are checked in a call with these extensions: every one must be
// "citations" or "semantic-span", since any other may add ids the check cannot see.
bool checks_fragment_links(const Options& options);

// "broken-fragment-link": every link whose target the page renders as an anchor but holds no
// id for. `citations` says whether the "citations" extension is on (its "ref-" and "cite-"
// ids are made at render time).
void compare_fragment_links(const std::vector<FragmentLink>& links, const RenderedAnchors& anchors,
                            bool citations, const LintContext& context, Warnings& warnings);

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
