#include "passes/offsets.h"

#include <cstdint>
#include <variant>

#include "base/chars.h"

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

void fill_blocks(BlockList& blocks, const CodepointLineStarts& starts);

void fill_block(BlockNode& block, const CodepointLineStarts& starts) {
  fill_pos(ast::block_pos(block), starts);
  std::visit(
      [&](auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::Heading>) {
          apply_inline_offsets(node.children, starts);
        } else if constexpr (std::is_same_v<T, ast::Paragraph>) {
          apply_inline_offsets(node.children, starts);
          if (node.pos) narrow_paragraph_to_inlines(node);
        } else if constexpr (std::is_same_v<T, ast::List>) {
          for (ast::ListItem& item : node.items) {
            fill_pos(item.pos, starts);
            fill_blocks(item.children, starts);
            if (item.pos) {
              if (const Pos* last = last_placed_block(item.children)) take_end(*item.pos, *last);
            }
          }
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          apply_table_offsets(node, starts);
        } else if constexpr (std::is_same_v<T, ast::Admonition> ||
                             std::is_same_v<T, ast::Directive>) {
          if (node.title) apply_inline_offsets(*node.title, starts);
          fill_blocks(node.children, starts);
        } else if constexpr (std::is_same_v<T, ast::BlockQuote> || std::is_same_v<T, ast::Div> ||
                             std::is_same_v<T, ast::LineBlock>) {
          fill_blocks(node.children, starts);
        } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
          for (ast::DefinitionItem& item : node.items) {
            for (ast::DefinitionTerm& term : item.terms) {
              fill_pos(term.pos, starts);
              apply_inline_offsets(term.children, starts);
            }
            for (ast::DefinitionDef& def : item.definitions) {
              fill_pos(def.pos, starts);
              fill_blocks(def.children, starts);
            }
          }
        } else if constexpr (std::is_same_v<T, ast::Figure>) {
          apply_inline_offsets(node.caption, starts);
          std::visit(
              [&](auto& target) {
                using U = std::decay_t<decltype(target)>;
                fill_pos(target.pos, starts);
                if constexpr (std::is_same_v<U, ast::BlockQuote>) {
                  fill_blocks(target.children, starts);
                } else if constexpr (std::is_same_v<U, ast::Paragraph>) {
                  apply_inline_offsets(target.children, starts);
                } else if constexpr (std::is_same_v<U, ast::Table>) {
                  apply_table_offsets(target, starts);
                }
              },
              *node.target);
        } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
          if (node.caption) apply_inline_offsets(*node.caption, starts);
          fill_blocks(node.children, starts);
        }
      },
      block.as_variant());
}

void fill_blocks(BlockList& blocks, const CodepointLineStarts& starts) {
  for (BlockNode& block : blocks) fill_block(block, starts);
}

void narrow_blocks(BlockList& blocks, std::span<const std::string_view> lines,
                   ListMarkerTest opens_list_marker);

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

void narrow_block(BlockNode& block, std::span<const std::string_view> lines,
                  ListMarkerTest opens_list_marker) {
  std::visit(
      [&](auto& node) {
        using T = std::decay_t<decltype(node)>;
        // Children first.
        if constexpr (std::is_same_v<T, ast::List>) {
          if (node.pos) start_list_at_markup_after_quote(*node.pos, lines, opens_list_marker);
          for (ast::ListItem& item : node.items) {
            narrow_blocks(item.children, lines, opens_list_marker);
            if (item.pos) {
              start_list_at_markup_after_quote(*item.pos, lines, opens_list_marker);
              narrow_container_end(*item.pos, last_placed_block(item.children), lines, false);
            }
          }
        } else if constexpr (std::is_same_v<T, ast::BlockQuote> || std::is_same_v<T, ast::Div> ||
                             std::is_same_v<T, ast::LineBlock> ||
                             std::is_same_v<T, ast::FigureGroup> ||
                             std::is_same_v<T, ast::Admonition> ||
                             std::is_same_v<T, ast::Directive> ||
                             std::is_same_v<T, ast::ExtensionContainer>) {
          narrow_blocks(node.children, lines, opens_list_marker);
        } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
          for (ast::DefinitionItem& item : node.items) {
            for (ast::DefinitionTerm& term : item.terms) {
              if (!term.pos) continue;
              if (const Pos* last = last_placed_inline(term.children)) take_end(*term.pos, *last);
            }
            for (ast::DefinitionDef& def : item.definitions) {
              narrow_blocks(def.children, lines, opens_list_marker);
              if (!def.pos) continue;
              if (const Pos* last = last_placed_block(def.children)) {
                take_end(*def.pos, *last);
              } else {
                end_definition_at_line_end(*def.pos, lines);
              }
            }
          }
        } else if constexpr (std::is_same_v<T, ast::Figure>) {
          if (auto* quote = std::get_if<ast::BlockQuote>(node.target.get())) {
            narrow_blocks(quote->children, lines, opens_list_marker);
            if (!quote->fenced && quote->pos) {
              narrow_container_end(*quote->pos, last_placed_block(quote->children), lines, true);
            }
          }
        }
        // Then the block itself.
        if (!node.pos) return;
        if constexpr (std::is_same_v<T, ast::Heading>) {
          if (const Pos* last = last_placed_inline(node.children)) take_end(*node.pos, *last);
        } else if constexpr (std::is_same_v<T, ast::List>) {
          const Pos* last = nullptr;
          for (auto it = node.items.rbegin(); it != node.items.rend() && !last; ++it) {
            last = it->pos.get();
          }
          narrow_container_end(*node.pos, last, lines, false);
        } else if constexpr (std::is_same_v<T, ast::BlockQuote>) {
          if (!node.fenced) {
            narrow_container_end(*node.pos, last_placed_block(node.children), lines, true);
          }
        } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
          narrow_container_end(*node.pos, last_placed_definition_node(node), lines, false);
        }
      },
      block.as_variant());
}

void narrow_blocks(BlockList& blocks, std::span<const std::string_view> lines,
                   ListMarkerTest opens_list_marker) {
  for (BlockNode& block : blocks) narrow_block(block, lines, opens_list_marker);
}

}  // namespace

void fill_offsets(BlockList& blocks, const CodepointLineStarts& line_starts) {
  fill_blocks(blocks, line_starts);
}

void apply_inline_offsets(InlineList& inlines, const CodepointLineStarts& line_starts) {
  for (InlineNode& inline_node : inlines) {
    fill_pos(inline_pos(inline_node), line_starts);
    std::visit(
        [&](auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, ast::Emphasis> || std::is_same_v<T, ast::Span> ||
                        std::is_same_v<T, ast::Link> || std::is_same_v<T, ast::CriticInsert> ||
                        std::is_same_v<T, ast::CriticDelete>) {
            apply_inline_offsets(node.children, line_starts);
          } else if constexpr (std::is_same_v<T, ast::CriticSubstitute>) {
            apply_inline_offsets(node.old, line_starts);
            apply_inline_offsets(node.new_, line_starts);
          } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
            apply_inline_offsets(node.content, line_starts);
          } else if constexpr (std::is_same_v<T, ast::Footnote>) {
            if (node.inline_) apply_inline_offsets(*node.inline_, line_starts);
          } else if constexpr (std::is_same_v<T, ast::CitationGroup>) {
            for (ast::Citation& item : node.items) {
              fill_pos(item.pos, line_starts);
              if (item.prefix) apply_inline_offsets(*item.prefix, line_starts);
              if (item.locator) apply_inline_offsets(*item.locator, line_starts);
              if (item.suffix) apply_inline_offsets(*item.suffix, line_starts);
            }
          }
        },
        inline_node.as_variant());
  }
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
  narrow_blocks(blocks, lines, opens_list_marker);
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
