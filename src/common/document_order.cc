/*
 * Orders footnotes and link reference definitions by where they stand in the source, also when
 * blocks come from several files. A walk over the block tree ranks each file by first appearance,
 * and a definition's sort key is its file's rank followed by its start offset. Footnotes are first
 * listed from the document's map, and can then be merged with the top-level blocks, where only
 * definitions trade places. The results hold pointers into the document, which must therefore
 * outlive them and stay unmodified.
 */
#include "common/document_order.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace tovel::common {
namespace {

// Serves as a missing offset and as the rank of a file the walk did not meet; being the largest
// value, it sorts last in either role.
constexpr uint64_t kUnranked = std::numeric_limits<uint64_t>::max();

// Skips blocks without a position and returns null when none has one. The pointer refers into
// `body`.
const ast::Pos* first_positioned(const ast::BlockList& body) {
  for (const ast::BlockNode& block : body)
    if (const ast::OptPos& pos = ast::block_pos(block)) return pos.get();
  return nullptr;
}

uint64_t start_offset(const ast::Pos* pos) { return pos ? pos->start_offset : kUnranked; }

void append_cell_blocks(const ast::Table& table, std::vector<const ast::BlockNode*>& out) {
  for (const ast::TableRow& row : table.rows)
    for (const ast::TableCell& cell : row.cells)
      if (cell.blocks)
        for (const ast::BlockNode& block : *cell.blocks) out.push_back(&block);
}

void append_all(const ast::BlockList& blocks, std::vector<const ast::BlockNode*>& out) {
  for (const ast::BlockNode& block : blocks) out.push_back(&block);
}

// The child blocks that the file walk descends into, in document order.
void append_walked_children(const ast::BlockNode& block, std::vector<const ast::BlockNode*>& out) {
  // Kinds not listed count as leaves: their own position is still read by the caller, but a file
  // named only beneath them gets no rank. For a figure, the blocks inside a quote or table target
  // are added, not the target itself.
  if (const auto* list = std::get_if<ast::List>(&block)) {
    for (const ast::ListItem& item : list->items) append_all(item.children, out);
  } else if (const auto* quote = std::get_if<ast::BlockQuote>(&block)) {
    append_all(quote->children, out);
  } else if (const auto* div = std::get_if<ast::Div>(&block)) {
    append_all(div->children, out);
  } else if (const auto* section = std::get_if<ast::Section>(&block)) {
    append_all(section->children, out);
  } else if (const auto* admonition = std::get_if<ast::Admonition>(&block)) {
    append_all(admonition->children, out);
  } else if (const auto* directive = std::get_if<ast::Directive>(&block)) {
    append_all(directive->children, out);
  } else if (const auto* table = std::get_if<ast::Table>(&block)) {
    append_cell_blocks(*table, out);
  } else if (const auto* definitions = std::get_if<ast::DefinitionList>(&block)) {
    for (const ast::DefinitionItem& item : definitions->items)
      for (const ast::DefinitionDef& description : item.definitions)
        append_all(description.children, out);
  } else if (const auto* figure = std::get_if<ast::Figure>(&block)) {
    if (const auto* target_quote = std::get_if<ast::BlockQuote>(figure->target.get()))
      append_all(target_quote->children, out);
    else if (const auto* target_table = std::get_if<ast::Table>(figure->target.get()))
      append_cell_blocks(*target_table, out);
  }
}

}  // namespace

std::optional<FileAppearance> file_appearance_order(const ast::BlockList& blocks) {
  FileAppearance files;
  // Depth-first in document order with an explicit stack: children are pushed last to first.
  std::vector<const ast::BlockNode*> stack;
  std::vector<const ast::BlockNode*> children;
  for (size_t i = blocks.size(); i-- > 0;) stack.push_back(&blocks[i]);
  while (!stack.empty()) {
    // Refers to the block in the tree, not to the stack slot, so it survives the pop and the
    // insertion below.
    const ast::BlockNode& block = *stack.back();
    stack.pop_back();
    // Ranks start at 1, leaving 0 for entries without a file. The new rank is computed before the
    // insertion, and a file seen again keeps its first one: blocks from a, b, a give a = 1 and b =
    // 2.
    if (const ast::OptPos& pos = ast::block_pos(block); pos && pos->file)
      files.try_emplace(pos->file->view(), files.size() + 1);
    children.clear();
    append_walked_children(block, children);
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  // Having no file at all is reported as no order, which gives every entry rank 0 and lets offsets
  // alone decide.
  if (files.empty()) return std::nullopt;
  return files;
}

const ast::Pos* definition_position(const DocEntry& entry) {
  // The recorded position wins; the first positioned block of the body stands in when there is
  // none, and the result is still null if no block has a position.
  if (const auto* footnote = std::get_if<DocEntry::Footnote>(&entry))
    return footnote->pos ? footnote->pos : first_positioned(*footnote->body);
  const ast::BlockNode& block = *std::get<DocEntry::Block>(entry).block;
  if (const auto* definition = std::get_if<ast::LinkReferenceDefinition>(&block))
    return definition->pos.get();
  return nullptr;
}

// An entry without a file gets 0 and sorts ahead of all ranked files; a file from the walk gets 1
// or more; any other file sorts last. The last case arises for a file named only by footnotes,
// since the callers here rank files from `document.children` alone.
uint64_t definition_file_rank(const DocEntry& entry, const std::optional<FileAppearance>& files) {
  if (!files) return 0;
  const ast::Pos* pos = definition_position(entry);
  if (!pos || !pos->file) return 0;
  const auto found = files->find(pos->file->view());
  return found == files->end() ? kUnranked : found->second;
}

std::vector<FootnoteDef> footnote_defs_in_source_order(const ast::Document& document) {
  const std::optional<FileAppearance> files = file_appearance_order(document.children);
  struct Keyed {
    uint64_t rank;
    uint64_t offset;
    FootnoteDef def;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(document.footnotes.size());
  // Binding by reference matters: the addresses of `label` and `body` are kept in the result, and
  // must be those of the map's own elements.
  for (const auto& [label, body] : document.footnotes) {
    const auto recorded = document.footnote_positions.find(label);
    const DocEntry entry = DocEntry::Footnote{
        &label, &body, recorded == document.footnote_positions.end() ? nullptr : &recorded->second};
    keyed.push_back({definition_file_rank(entry, files),
                     start_offset(definition_position(entry)),
                     {&label, &body}});
  }
  // The map yields label order, so equal keys keep it; the label in the key settles the rest.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    // Labels are compared by their text, not by pointer, so the order does not depend on memory
    // addresses.
    return std::tie(a.rank, a.offset, *a.def.label) < std::tie(b.rank, b.offset, *b.def.label);
  });
  std::vector<FootnoteDef> out;
  out.reserve(keyed.size());
  for (const Keyed& item : keyed) out.push_back(item.def);
  return out;
}

// Sorts definitions among the places they already occupy, so other blocks never move. Take a
// paragraph, a link definition at offset 90, a second paragraph, and a footnote at offset 40
// appended at the end: slots 1 and 3 are collected, and the result is paragraph, footnote,
// paragraph, link definition.
std::vector<DocEntry> ordered_document_entries(const ast::Document& document,
                                               const std::vector<FootnoteDef>& footnotes) {
  std::vector<DocEntry> entries;
  entries.reserve(document.children.size() + footnotes.size());
  std::vector<size_t> slots;
  for (const ast::BlockNode& block : document.children) {
    if (std::holds_alternative<ast::LinkReferenceDefinition>(block))
      slots.push_back(entries.size());
    entries.push_back(DocEntry::Block{&block});
  }
  for (const FootnoteDef& def : footnotes) {
    const auto recorded = document.footnote_positions.find(*def.label);
    slots.push_back(entries.size());
    entries.push_back(DocEntry::Footnote{
        def.label, def.body,
        recorded == document.footnote_positions.end() ? nullptr : &recorded->second});
  }
  // A single definition has nowhere else to go, so the file walk and the sort are skipped.
  if (slots.size() < 2) return entries;

  const std::optional<FileAppearance> files = file_appearance_order(document.children);
  struct Keyed {
    uint64_t rank;
    uint64_t offset;
    DocEntry entry;
  };
  std::vector<Keyed> taken;
  taken.reserve(slots.size());
  for (const size_t slot : slots) {
    const DocEntry& entry = entries[slot];
    taken.push_back(
        {definition_file_rank(entry, files), start_offset(definition_position(entry)), entry});
  }
  // No label in the key here: on equal keys the stable sort keeps slot order, with link
  // definitions before footnotes and footnotes in the order the caller passed.
  std::stable_sort(taken.begin(), taken.end(), [](const Keyed& a, const Keyed& b) {
    return std::tie(a.rank, a.offset) < std::tie(b.rank, b.offset);
  });
  // `taken` holds copies of the entries, so overwriting one slot cannot lose an entry still due in
  // a later one. The slots were collected in ascending order, which makes the i-th smallest key
  // land in the i-th place.
  for (size_t i = 0; i < slots.size(); ++i) entries[slots[i]] = taken[i].entry;
  return entries;
}

std::optional<ast::Pos> footnote_definition_pos(const ast::Pos* recorded,
                                                const ast::BlockList& body) {
  // A recorded position is returned unchanged; the body is consulted only without one.
  if (recorded) return *recorded;
  const ast::Pos* first = nullptr;
  const ast::Pos* last = nullptr;
  for (const ast::BlockNode& block : body) {
    if (const ast::OptPos& pos = ast::block_pos(block)) {
      if (!first) first = pos.get();
      last = pos.get();
    }
  }
  if (!first) return std::nullopt;
  ast::Pos derived = *first;
  derived.end_line = last->end_line;
  derived.end_column = last->end_column;
  derived.end_offset = last->end_offset;
  return derived;
}

}  // namespace tovel::common
