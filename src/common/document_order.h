// The reading order of a document's top level: footnote definitions and link reference
// definitions put back where they stood in the source, across included files.
//
// The parser keeps footnote definitions apart from the blocks, in a map by label, and link
// reference definitions in place among the blocks. Writers that publish the whole document
// (AST JSON, canonical source, endnotes of the text writers) need them in source order: by
// the rank of the file they came from (0 for the main text; included files ranked by where
// the document first shows them), then by start offset.
//
// Every result borrows from the document it was made from and lives no longer than it.
//
// The order is the AST JSON format's; the module sits with the shared services because the
// Markdown, canonical and text writers use it too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "model/ast.h"

namespace tovel::common {

// One footnote definition: its label as stored and its body.
struct FootnoteDef {
  const std::string* label = nullptr;
  const ast::BlockList* body = nullptr;
};

struct DocEntryBlock {
  const ast::BlockNode* block = nullptr;
};
struct DocEntryFootnote {
  const std::string* label = nullptr;
  const ast::BlockList* body = nullptr;
  const ast::Pos* pos = nullptr;  // the recorded position, or null
};

// One entry of the ordered top level: a top-level block or a footnote definition.
struct DocEntry : std::variant<DocEntryBlock, DocEntryFootnote> {
  using Block = DocEntryBlock;
  using Footnote = DocEntryFootnote;
  using variant::variant;
};

// Rank of each source file name, from 1, in the order a walk first meets it.
using FileAppearance = std::unordered_map<std::string_view, uint64_t>;

// The file ranks of the blocks: a depth-first walk in document order, a block before its
// children, descending into list items, block quotes, divs, sections, admonition and
// directive bodies, the block content of table cells, definition descriptions and a figure's
// block quote or table target (never into line blocks, figure groups, extension containers or
// block extension fallbacks). None when no block carries a file.
std::optional<FileAppearance> file_appearance_order(const ast::BlockList& blocks);

// The position by which a definition entry sorts: a footnote's recorded position, else that of
// its first positioned body block; a link reference definition's own position; else null.
const ast::Pos* definition_position(const DocEntry& entry);

// 0 without a map, for an entry without a position or file, and for a block that is no link
// reference definition; the file's rank, or the largest value for a file the map lacks.
uint64_t definition_file_rank(const DocEntry& entry, const std::optional<FileAppearance>& files);

// All footnote definitions in source order: stably sorted by (file rank, start offset, label).
std::vector<FootnoteDef> footnote_defs_in_source_order(const ast::Document& document);

// The top-level blocks followed by the given footnote definitions, with every definition
// entry (footnote or link reference definition) stably re-sorted by (file rank, start offset)
// into the slots that definition entries held.
std::vector<DocEntry> ordered_document_entries(const ast::Document& document,
                                               const std::vector<FootnoteDef>& footnotes);

// The position written for a footnote definition: the recorded one when there is one; else
// from the start of the first positioned body block (with its file) to the end of the last;
// else none.
std::optional<ast::Pos> footnote_definition_pos(const ast::Pos* recorded,
                                                const ast::BlockList& body);

}  // namespace tovel::common
