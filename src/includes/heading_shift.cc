#include "includes/heading_shift.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "includes/state.h"

namespace tovel::includes {

namespace {

// The child block lists that the heading walk enters, in order, appended to `out`.
void heading_walk_lists(ast::BlockNode& block, std::vector<ast::BlockList*>& out) {
  const auto table_cells = [&](ast::Table& table) {
    for (ast::TableRow& row : table.rows) {
      for (ast::TableCell& cell : row.cells) {
        if (cell.blocks) out.push_back(cell.blocks.get());
      }
    }
  };
  std::visit(
      [&](auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::List>) {
          for (ast::ListItem& item : node.items) out.push_back(&item.children);
        } else if constexpr (std::is_same_v<T, ast::BlockQuote> || std::is_same_v<T, ast::Div> ||
                             std::is_same_v<T, ast::Section> ||
                             std::is_same_v<T, ast::Admonition> ||
                             std::is_same_v<T, ast::Directive>) {
          out.push_back(&node.children);
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          table_cells(node);
        } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
          for (ast::DefinitionItem& item : node.items) {
            for (ast::DefinitionDef& definition : item.definitions) {
              out.push_back(&definition.children);
            }
          }
        } else if constexpr (std::is_same_v<T, ast::Figure>) {
          if (ast::FigureTarget* target = node.target.get()) {
            if (auto* quote = std::get_if<ast::BlockQuote>(target)) out.push_back(&quote->children);
            if (auto* table = std::get_if<ast::Table>(target)) table_cells(*table);
          }
        }
      },
      block.as_variant());
}

// Pre-order over the lists, with an explicit stack of (list, next index).
template <class Visit>
void walk_heading_lists(ast::BlockList& blocks, Visit&& visit) {
  std::vector<std::pair<ast::BlockList*, std::size_t>> stack{{&blocks, 0}};
  std::vector<ast::BlockList*> children;
  while (!stack.empty()) {
    auto& [list, index] = stack.back();
    if (index >= list->size()) {
      stack.pop_back();
      continue;
    }
    ast::BlockNode& block = (*list)[index++];
    visit(block);
    children.clear();
    heading_walk_lists(block, children);
    // Pushed last first, so that the first child list is walked next.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, 0);
  }
}

}  // namespace

void walk_blocks(const ast::BlockList& blocks,
                 const std::function<void(const ast::BlockNode&)>& visit) {
  // The walk only reads; the mutable form is shared so that both descend alike.
  walk_heading_lists(const_cast<ast::BlockList&>(blocks),
                     [&](const ast::BlockNode& block) { visit(block); });
}

void walk_blocks_mut(ast::BlockList& blocks, const std::function<void(ast::BlockNode&)>& visit) {
  walk_heading_lists(blocks, visit);
}

std::optional<std::int64_t> auto_shift(const ast::BlockList& blocks) {
  std::optional<std::int64_t> smallest;
  walk_blocks(blocks, [&](const ast::BlockNode& block) {
    if (const auto* heading = std::get_if<ast::Heading>(&block)) {
      if (!smallest || heading->level < *smallest) smallest = heading->level;
    }
  });
  return smallest;
}

void shift_blocks(ast::BlockList& blocks, std::int64_t shift, State& state) {
  walk_blocks_mut(blocks, [&](ast::BlockNode& block) {
    auto* heading = std::get_if<ast::Heading>(&block);
    if (heading == nullptr) return;
    const std::int64_t moved = std::int64_t{heading->level} + shift;
    const std::int64_t clamped = moved < 2 ? 1 : std::min<std::int64_t>(moved, 6);
    if (moved != clamped) {
      state.warn(IncludeRule::HeadingClamp,
                 fmt::format("Included heading level {} was clamped to {}.", moved, clamped));
    }
    heading->level = static_cast<std::uint8_t>(clamped);
  });
}

bool doc_carries_positions(const ast::BlockList& blocks) {
  bool found = false;
  walk_blocks(blocks, [&](const ast::BlockNode& block) {
    if (ast::block_pos(block)) found = true;
  });
  return found;
}

LineStarts::LineStarts(std::string_view text) {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) ++count;
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      after_break_.push_back(count);
    }
  }
  length_ = count;
}

std::uint64_t LineStarts::at(std::uint64_t line) const {
  if (line < 2) return 0;
  if (line - 1 > after_break_.size()) return length_;
  return after_break_[line - 2];
}

std::uint64_t line_start_offset(std::string_view text, std::uint64_t line) {
  return LineStarts(text).at(line);
}

void ShiftPositions::position_slot(ast::OptPos& pos) {
  if (!pos) return;
  const std::uint64_t old_start = pos->start_line;
  const std::uint64_t old_end = pos->end_line;
  pos->start_line += line_shift_;
  pos->end_line += line_shift_;
  // Unsigned arithmetic wraps, so the difference comes out right whichever side is larger.
  pos->start_offset += full_.at(pos->start_line) - fragment_.at(old_start);
  pos->end_offset += full_.at(pos->end_line) - fragment_.at(old_end);
}

}  // namespace tovel::includes
