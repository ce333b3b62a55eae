// The plain-text writer's inlines, and the plain text of a table cell's blocks.
//
// `render_inlines_stateful` writes a run of inline nodes as plain text: markup is dropped
// (emphasis, spans and links give their text), and what a reader would otherwise lose is
// written in a bracketed or parenthesised plain form: abbreviation expansions "A (expansion)",
// footnote markers "[n]" and "[^n]", inline notes "(...)", symbols ":name:", mentions "@user",
// tags "#tag", unresolved cross-references "</#target>", deletions "~old~".
//
// Everything the writer reads of the document it writes (the typography mode, the
// cross-reference index, the defined footnote labels, whether abbreviations inside an "abbr"
// span are suppressed) comes in a `PlainInlineContext` the caller builds from that document,
// never from what an earlier render left on the thread. Expansions and cross-reference titles
// are paid for from the abbreviation budget (common/budgets.h) that the caller installed.
//
// `DetachedCellText` serves code that needs a cell's text outside any plain-text render (the
// profile filter): it builds the context from the document at hand, installs a budget of its
// own, and leaves every per-thread slot as it found it.
//
// Invariants:
// - A run nested past the render ceiling (inline depth above 432) writes nothing and records
//   "plain" in REACHED. The runs are written by the plain-text writer's one walk
//   (plain_writer.h), which never recurses.
// - A non-breaking space is written as U+0000, so that the plain-text writer's trimming keeps
//   it; that writer turns every U+0000 into a space when the whole text is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>

#include "model/ast.h"
#include "passes/crossref.h"
#include "common/budgets.h"

namespace tovel::render_plain {

// Footnote definition labels of a document.
using FootnoteLabels = std::set<std::string, std::less<>>;

// What the inline writer reads of the document being written. The pointed-to index and
// labels are borrowed for the write; absent ones read as empty.
struct PlainInlineContext {
  Typography typography = Typography::Glyphs;
  const passes::CrossrefIndex* crossref_index = nullptr;
  const FootnoteLabels* defined_footnotes = nullptr;
  // True while the content of a span carrying an "abbr" attribute is written: abbreviations
  // inside it print no expansion of their own.
  bool suppress_automatic_abbreviation = false;
};

// The inlines as plain text, concatenated without separators, at inline depth `depth` (every
// run a block starts is at 0).
std::string render_inlines_stateful(std::span<const ast::InlineNode> inlines, std::size_t depth,
                                    PlainInlineContext& context);

// The plain text of a table cell's blocks: the blocks flattened into one run of inlines with
// hard breaks as spaces (common/cell_flatten.h), written at inline depth 0. Not trimmed.
std::string flatten_cell_blocks(std::span<const ast::BlockNode> blocks,
                                PlainInlineContext& context);

// The plain text of table cells for one document, outside any plain-text render.
//
// Built from the document at hand: its cross-reference index and footnote labels. For its
// lifetime it installs an abbreviation budget sized for that document (so the same cell gives
// the same text whatever ran before on the thread, and charging never leaves a value behind);
// each call also keeps REACHED and the render-loss collector as they were. A non-breaking
// space comes out as U+00A0, the text a document node holds for it.
class DetachedCellText {
 public:
  DetachedCellText(const ast::Document& document, Typography typography,
                   HeadingIdSettings heading_ids);
  DetachedCellText(const DetachedCellText&) = delete;
  DetachedCellText& operator=(const DetachedCellText&) = delete;

  std::string flatten_cell_blocks(std::span<const ast::BlockNode> blocks);

 private:
  passes::CrossrefIndex index_;
  FootnoteLabels defined_footnotes_;
  PlainInlineContext context_;
  common::abbr_budget::AbbrBudgetGuard budget_;
};

}  // namespace tovel::render_plain
