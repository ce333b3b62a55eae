// Footnote collection: numbering every note in the order the document first refers to it.
//
// The parser runs the collector with reference ids off, only to write note numbers; the HTML
// pass runs it again with them on, and writes the endnotes from the entries it returns.
//
// Invariants:
// - Entry i of the result has number i + 1; a note's references share its entry.
// - A reference inside an unresolved reference link, a reference whose label has no
//   definition or holds a line break, is left without a number and makes no entry.
// - Notes are met in one tree walk per list (model/walk.h), in document order with a
//   figure's caption before its target; the walk never recurses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/ast.h"
#include "model/options.h"

namespace tovel::common {

// One endnote.
struct FootnoteEntry {
  std::vector<std::string> backrefs;  // ids of the note's references, in the order met
  // Beside `backrefs`, one per id: true where collection generated the id ("fnref{}",
  // "fnref{}-{}"), false where the reference carried its own. The HTML pass may move a
  // generated id that clashes with an id of the page; an author's id it never moves.
  std::vector<bool> backref_generated;
  std::optional<std::string> label;        // the definition's stored label; none inline
  std::optional<ast::InlineList> inline_;  // a copy of an inline note's content
  friend bool operator==(const FootnoteEntry&, const FootnoteEntry&) = default;
};

// Whether collection writes each reference's id into the tree beside its number. The HTML pass
// stores them, since it links references and endnotes by them; the parser needs the numbers
// only.
enum class NoteRefIds : std::uint8_t { Skip, Store };

// State shared by the block and inline walks of one collection.
struct FootnoteCollector {
  NoteRefIds ref_ids = NoteRefIds::Skip;
  // Label key to the definition's stored label (the first per key in the body map's order).
  std::unordered_map<std::string, std::string> labels;
  // Label key to entry index.
  std::unordered_map<std::string, std::size_t> numbers;
  // Label key to references met so far.
  std::unordered_map<std::string, std::uint64_t> counts;
  std::vector<FootnoteEntry> entries;
};

// Numbers the document's notes in place and returns the endnotes in number order.
std::vector<FootnoteEntry> collect_footnotes(ast::Document& document, NoteRefIds ref_ids);

// Walks one block.
void collect_footnotes_block(ast::BlockNode& block, FootnoteCollector& collector);

// Walks one inline list; inside a scoped list (an unresolved reference link) references are
// cleared and not counted.
void collect_footnotes_inline_scoped(ast::InlineList& inlines, FootnoteCollector& collector,
                                     bool scoped);

// The backlinks written after one endnote's content.
std::string render_backlinks(const std::vector<std::string>& backrefs, const Options& options);

}  // namespace tovel::common
