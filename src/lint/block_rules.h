// Rules on how blocks nest and sit next to each other: quote fences that end the quote above,
// figure group problems, reference lists inside containers, block openers folded into a
// definition term, and table span markers that cannot extend a cell.
//
// Every rule descends through the same nested block lists (`for_each_nested_list`): list item
// bodies, the bodies of quotes, divisions, sections, line blocks, figure groups, admonitions,
// directives and extension containers, cell blocks row by row, definition bodies, and the
// body of a figure's block quote. Footnote bodies are no block's nested list; the driver runs
// each rule over each footnote body itself.
//
// Invariants:
// - Nothing here fails: missing positions, lines past the end and markers not found in the
//   source skip the warning concerned, or place it at the node span of a node without position.
// - The descents recurse once per tree level; the parser's nesting cap bounds the depth.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "lint/warning.h"
#include "model/ast.h"

namespace tovel::lint {

// "quote-fence-ends-the-quote-above": an ordinary quote directly followed, on the next line,
// by a "::: >" fenced quote.
void collect_quote_fence_warnings(const ast::BlockList& blocks, const LintContext& context,
                                  Warnings& warnings);

// "figure-group-nested", "figure-group-opener-metadata", "figure-group-empty",
// "figure-group-single-panel", "figure-group-panel-number".
void collect_figure_group_warnings(const ast::BlockList& blocks, bool inside_group,
                                   const LintContext& context, Warnings& warnings);

// "references-placement-in-container": a "::: references" marker that is not at the top level
// of the body.
void collect_contained_reference_placements(const ast::BlockList& blocks, bool contained,
                                            const LintContext& context, Warnings& warnings);

// "definition-term-block-folded": a block opener indented under a definition term, which
// folds into the term as text. `lines` are the source lines (LF, CR LF and a lone CR each end
// one), `line_starts` their code point offsets.
void collect_term_fold_warnings(const ast::BlockList& blocks,
                                std::span<const std::string_view> lines,
                                const ast::CodepointLineStarts& line_starts,
                                const LintContext& context, Warnings& warnings);

// "table-span-marker-blocked": a span marker whose cell could not be merged.
void collect_table_span_marker_warnings(const ast::BlockList& blocks, const LintContext& context,
                                        Warnings& warnings);

}  // namespace tovel::lint
