#include "passes/offsets.h"

#include <cstdint>
#include <variant>

#include "base/chars.h"
#include "model/walk.h"
#include "model/walk_slots.h"

namespace tovel::passes {
namespace {

using ast::BlockList;
using ast::BlockNode;
using ast::CodepointLineStarts;
using ast::InlineList;
using ast::InlineNode;
using ast::OptPos;
using ast::Pos;

uint64_t minus_one(uint64_t value) { return value == 0 ? 0 : value - 1; }

void fill_pos(OptPos& slot, const CodepointLineStarts& starts) {
  if (slot) fill_pos_offsets(*slot, starts);
}

}  // namespace

void fill_pos_offsets(ast::Pos& pos, const ast::CodepointLineStarts& starts) {
  const uint64_t n = starts.size();
  if (minus_one(pos.start_line) < n) {
    pos.start_offset = starts[minus_one(pos.start_line)] + minus_one(pos.start_column);
  }
  if (minus_one(pos.end_line) < n) {
    pos.end_offset = starts[minus_one(pos.end_line)] + minus_one(pos.end_column);
  }
  // The normaliser dropped a leading U+FEFF, so the parser's columns on line 1 are one short.
  if (n > 0 && starts[0] == 1) {
    if (pos.start_line == 1) ++pos.start_column;
    if (pos.end_line == 1) ++pos.end_column;
  }
}

namespace {

OptPos& inline_pos(InlineNode& node) {
  return std::visit([](auto& record) -> OptPos& { return record.pos; }, node.as_variant());
}

const Pos* last_placed_block(BlockList& blocks) {
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    if (const OptPos& pos = ast::block_pos(*it)) return pos.get();
  }
  return nullptr;
}

const Pos* last_placed_inline(InlineList& inlines) {
  for (auto it = inlines.rbegin(); it != inlines.rend(); ++it) {
    if (const OptPos& pos = inline_pos(*it)) return pos.get();
  }
  return nullptr;
}

void take_end(Pos& pos, const Pos& from) {
  pos.end_line = from.end_line;
  pos.end_column = from.end_column;
  pos.end_offset = from.end_offset;
}

// A paragraph starts at its first inline that is not a line break and ends at its last
// inline, when those carry positions.
void narrow_paragraph_to_inlines(ast::Paragraph& paragraph) {
  Pos& pos = *paragraph.pos;
  for (InlineNode& node : paragraph.children) {
    if (std::holds_alternative<ast::SoftBreak>(node) ||
        std::holds_alternative<ast::HardBreak>(node)) {
      continue;
    }
    if (const OptPos& first = inline_pos(node)) {
      pos.start_line = first->start_line;
      pos.start_column = first->start_column;
      pos.start_offset = first->start_offset;
    }
    break;
  }
  if (!paragraph.children.empty()) {
    if (const OptPos& last = inline_pos(paragraph.children.back())) take_end(pos, *last);
  }
}

// The part of a line from code point `skip` on; empty when the line is shorter.
std::string_view skip_code_points(std::string_view line, uint64_t skip) {
  size_t i = 0;
  while (skip > 0 && i < line.size()) {
    ++i;
    while (i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) ++i;
    --skip;
  }
  return line.substr(i);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The parts whose positions the parse leaves without offsets: everything but what lies in a
// section, an extension container, a block extension, a citation definition, a ruby, a short
// caption or a table cell's blocks, which have always been left as they are.
constexpr walk::WalkFilter kFilledParts =
    walk::WalkFilter{}
        .leave_out<ast::Section>()
        .leave_out<ast::ExtensionContainer>()
        .leave_out<ast::BlockExtension>()
        .leave_out<ast::CitationDefinition>()
        .leave_out<ast::Ruby>()
        .leave_out<ast::Table>({walk::ListTag::ShortCaption})
        .leave_out<ast::Figure>({walk::ListTag::ShortCaption})
        .leave_out<ast::FigureTarget>({walk::ListTag::ShortCaption})
        .leave_out<ast::TableCell>({walk::ListTag::CellBlocks});

// Fills each position offered (see model/walk_slots.h).
struct FillSlots {
  const CodepointLineStarts& starts;
  void position_slot(OptPos& pos) { fill_pos(pos, starts); }
  void attributes(ast::OptAttrs& /*attrs*/, bool /*on_inline*/) {}
};

// Fills every position of the walk; a paragraph then narrows to its inlines and a list item
// ends at its last placed block, once what they hold is filled.
template <class List>
void fill_walked(List& list, const CodepointLineStarts& starts) {
  FillSlots slots{starts};
  walk::MutableTreeWalk walk(list, {.filter = &kFilledParts});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    walk::visit_slots(*event, slots);
    if (event->step != walk::Step::Exit) continue;
    if (auto* paragraph = event->block_as<ast::Paragraph>()) {
      if (paragraph->pos) narrow_paragraph_to_inlines(*paragraph);
    } else if (auto* item = event->record<ast::ListItem>()) {
      if (item->pos) {
        if (const Pos* last = last_placed_block(item->children)) take_end(*item->pos, *last);
      }
    }
  }
}

// The last placed node of a definition list: items from the last, within an item its
// definitions from the last, then its terms from the last.
const Pos* last_placed_definition_node(ast::DefinitionList& list) {
  for (auto item = list.items.rbegin(); item != list.items.rend(); ++item) {
    for (auto def = item->definitions.rbegin(); def != item->definitions.rend(); ++def) {
      if (def->pos) return def->pos.get();
    }
    for (auto term = item->terms.rbegin(); term != item->terms.rend(); ++term) {
      if (term->pos) return term->pos.get();
    }
  }
  return nullptr;
}

// A definition without placed blocks ends at the end of its start line.
void end_definition_at_line_end(Pos& pos, std::span<const std::string_view> lines) {
  const uint64_t index = minus_one(pos.start_line);
  if (index >= lines.size()) return;
  const uint64_t length = parse::char_count(lines[index]);
  const uint64_t before = minus_one(pos.start_column);
  if (length < before) return;
  pos.end_line = pos.start_line;
  pos.end_column = pos.start_column + length - before;
  pos.end_offset = pos.start_offset + length - before;
}

// The containers whose spans are narrowed: every block but sections, tables and block
// extensions (and what they hold), as it has always been.
constexpr walk::WalkFilter kNarrowedParts =
    walk::WalkFilter{}
        .leave_out_inlines()
        .leave_out<ast::Section>()
        .leave_out<ast::Table>()
        .leave_out<ast::BlockExtension>()
        .leave_out<ast::FigureTarget>({walk::ListTag::TableRows});

// Narrows one container at its Exit, once what it holds is narrowed.
void narrow_exited(const walk::MutableWalkEvent& event, std::span<const std::string_view> lines,
                   ListMarkerTest opens_list_marker) {
  if (auto* item = event.record<ast::ListItem>()) {
    if (item->pos) {
      start_list_at_markup_after_quote(*item->pos, lines, opens_list_marker);
      narrow_container_end(*item->pos, last_placed_block(item->children), lines, false);
    }
  } else if (auto* term = event.record<ast::DefinitionTerm>()) {
    if (term->pos) {
      if (const Pos* last = last_placed_inline(term->children)) take_end(*term->pos, *last);
    }
  } else if (auto* def = event.record<ast::DefinitionDef>()) {
    if (!def->pos) return;
    if (const Pos* last = last_placed_block(def->children)) {
      take_end(*def->pos, *last);
    } else {
      end_definition_at_line_end(*def->pos, lines);
    }
  } else if (auto* target = event.record<ast::FigureTarget>()) {
    if (auto* quote = std::get_if<ast::BlockQuote>(target)) {
      if (!quote->fenced && quote->pos) {
        narrow_container_end(*quote->pos, last_placed_block(quote->children), lines, true);
      }
    }
  } else if (auto* heading = event.block_as<ast::Heading>()) {
    if (heading->pos) {
      if (const Pos* last = last_placed_inline(heading->children)) take_end(*heading->pos, *last);
    }
  } else if (auto* list = event.block_as<ast::List>()) {
    if (!list->pos) return;
    start_list_at_markup_after_quote(*list->pos, lines, opens_list_marker);
    const Pos* last = nullptr;
    for (auto it = list->items.rbegin(); it != list->items.rend() && !last; ++it) {
      last = it->pos.get();
    }
    narrow_container_end(*list->pos, last, lines, false);
  } else if (auto* quote = event.block_as<ast::BlockQuote>()) {
    if (quote->pos && !quote->fenced) {
      narrow_container_end(*quote->pos, last_placed_block(quote->children), lines, true);
    }
  } else if (auto* definitions = event.block_as<ast::DefinitionList>()) {
    if (definitions->pos) {
      narrow_container_end(*definitions->pos, last_placed_definition_node(*definitions), lines,
                           false);
    }
  }
}

}  // namespace

void fill_offsets(BlockList& blocks, const CodepointLineStarts& line_starts) {
  fill_walked(blocks, line_starts);
}

void apply_inline_offsets(InlineList& inlines, const CodepointLineStarts& line_starts) {
  fill_walked(inlines, line_starts);
}

void apply_table_offsets(ast::Table& table, const CodepointLineStarts& line_starts) {
  if (table.caption) apply_inline_offsets(*table.caption, line_starts);
  for (ast::TableRow& row : table.rows) {
    fill_pos(row.pos, line_starts);
    for (ast::TableCell& cell : row.cells) {
      fill_pos(cell.pos, line_starts);
      apply_inline_offsets(cell.children, line_starts);
    }
  }
}

void narrow_to_last_placed_child(BlockList& blocks, std::span<const std::string_view> lines,
                                 ListMarkerTest opens_list_marker) {
  walk::MutableTreeWalk walk(blocks, {.filter = &kNarrowedParts});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    if (event->step == walk::Step::Exit) narrow_exited(*event, lines, opens_list_marker);
  }
}

void narrow_container_end(Pos& pos, const Pos* last, std::span<const std::string_view> lines,
                          bool quote) {
  if (last) {
    take_end(pos, *last);
    return;
  }
  const uint64_t index = minus_one(pos.start_line);
  if (index >= lines.size()) return;
  const std::string_view rest = skip_code_points(lines[index], minus_one(pos.start_column));
  // Everything scanned before the marker's end is ASCII, so byte and character counts agree.
  size_t i = 0;
  while (i < rest.size() && is_blank(rest[i])) ++i;
  if (i == rest.size()) return;
  const char c = rest[i];
  if (quote) {
    if (c != '>') return;
  } else if (c != '*' && c != '+' && c != '-' && c != '.') {
    if (!parse::is_ascii_alnum(c)) return;
    while (i < rest.size() && parse::is_ascii_alnum(rest[i])) ++i;
    if (i == rest.size() || (rest[i] != ')' && rest[i] != '.')) return;
  }
  ++i;
  while (i < rest.size() && is_blank(rest[i])) ++i;
  if (i == 0) return;
  pos.end_line = pos.start_line;
  pos.end_column = pos.start_column + i;
  pos.end_offset = pos.start_offset + i;
}

void start_list_at_markup_after_quote(Pos& pos, std::span<const std::string_view> lines,
                                      ListMarkerTest opens_list_marker) {
  const uint64_t index = minus_one(pos.start_line);
  if (index >= lines.size()) return;
  const std::string_view line = lines[index];
  const std::string_view rest = skip_code_points(line, minus_one(pos.start_column));
  const std::string_view before = line.substr(0, line.size() - rest.size());
  if (before.find('>') == std::string_view::npos) return;
  if (!opens_list_marker(rest)) return;
  uint64_t blanks = 0;
  while (blanks < rest.size() && is_blank(rest[blanks])) ++blanks;
  pos.start_column += blanks;
  pos.start_offset += blanks;
}

}  // namespace tovel::passes
