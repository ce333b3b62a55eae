/*
 * Turns the block tree of a table cell into a flat list of inlines in two passes. The first pops
 * parts off a stack: a block is replaced by the parts it stands for, while inline lists, code text
 * and images are copied to the output as segments with a space between them. The second pass walks
 * the finished copy and overwrites line breaks in place, so the tree it came from is not changed.
 * Inlines that need no block handling go through the second pass alone, after being copied.
 */
#include "common/cell_flatten.h"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tovel::common {
namespace {

// One piece of work of the flattener's stack: a block still to be taken apart, a list of
// inlines to emit as one segment, the text of a code block, or an image to emit as itself.
using CellPart = std::variant<const ast::BlockNode*, std::span<const ast::InlineNode>, std::string,
                              const ast::Image*>;

// A code block's text on one line: each CR LF and each remaining CR or LF as a space, spaces,
// tabs and line breaks trimmed at both ends.
std::string one_line_cell_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The pair is consumed together so that it gives one space, not two. Inner runs are not
    // collapsed: "\tx\r\n\r\ny\n" becomes "\tx  y " here and "x  y" after the trim, with both
    // inner spaces kept.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += ' ';
      ++i;
    } else {
      out += c == '\r' || c == '\n' ? ' ' : c;
    }
  }
  const auto trimmed = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t begin = 0;
  std::size_t end = out.size();
  while (begin < end && trimmed(out[begin])) ++begin;
  while (end > begin && trimmed(out[end - 1])) --end;
  // Text made only of blanks leaves `begin` equal to `end` and gives an empty string, which the
  // flattener takes as a sign to skip the code block.
  return out.substr(begin, end - begin);
}

// Stores addresses, not copies, so the blocks must stay alive and in place until the stack has
// been emptied.
void add_block_parts(std::span<const ast::BlockNode> blocks, std::vector<CellPart>& parts) {
  for (const ast::BlockNode& block : blocks) parts.emplace_back(&block);
}

// A table's cells in order: a cell's blocks when it has them, else its inlines without a
// leading line wrap.
void add_table_parts(const ast::Table& table, std::vector<CellPart>& parts) {
  for (const ast::TableRow& row : table.rows) {
    for (const ast::TableCell& cell : row.cells) {
      // A block list that is present decides alone: when it is empty the cell adds no parts, and
      // its inlines are not used instead.
      if (cell.blocks) {
        add_block_parts(*cell.blocks, parts);
        continue;
      }
      std::span<const ast::InlineNode> inlines = cell.children;
      // Only the first node is tested, and narrowing the span leaves the cell itself as it was. A
      // cell holding just the wrap ends up with an empty span, which later adds no segment.
      if (!inlines.empty() && std::holds_alternative<ast::CellWrap>(inlines.front())) {
        inlines = inlines.subspan(1);
      }
      parts.emplace_back(inlines);
    }
  }
}

// The parts one block stands for, in document order.
void add_parts_of(const ast::BlockNode& block, std::vector<CellPart>& parts) {
  // Takes apart one level only: child blocks are added as pointers and come back here on a later
  // turn of the loop, which is what keeps native stack use flat. The chain has no final else, so a
  // new block kind that is not listed compiles and gives nothing.
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::Heading> || std::is_same_v<T, ast::Paragraph>) {
          parts.emplace_back(std::span<const ast::InlineNode>(node.children));
        } else if constexpr (std::is_same_v<T, ast::CodeBlock>) {
          // Holds the raw text for now; it is put on one line, and dropped if blank, when the part
          // is popped.
          parts.emplace_back(node.content);
        } else if constexpr (std::is_same_v<T, ast::List>) {
          for (const ast::ListItem& item : node.items) add_block_parts(item.children, parts);
        } else if constexpr (std::is_same_v<T, ast::BlockQuote> || std::is_same_v<T, ast::Div> ||
                             std::is_same_v<T, ast::Section> || std::is_same_v<T, ast::LineBlock> ||
                             std::is_same_v<T, ast::ExtensionContainer> ||
                             std::is_same_v<T, ast::FigureGroup>) {
          add_block_parts(node.children, parts);
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          add_table_parts(node, parts);
        } else if constexpr (std::is_same_v<T, ast::Admonition> ||
                             std::is_same_v<T, ast::Directive>) {
          // The title is added ahead of the children so that it becomes a segment of its own
          // before them.
          if (node.title) parts.emplace_back(std::span<const ast::InlineNode>(*node.title));
          add_block_parts(node.children, parts);
        } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
          for (const ast::DefinitionItem& item : node.items) {
            for (const ast::DefinitionTerm& term : item.terms) {
              parts.emplace_back(std::span<const ast::InlineNode>(term.children));
            }
            for (const ast::DefinitionDef& definition : item.definitions) {
              add_block_parts(definition.children, parts);
            }
          }
        } else if constexpr (std::is_same_v<T, ast::Figure>) {
          // The target is opened here rather than pushed as a block, since it has its own variant
          // type. Kinds that are not named fall to the last branch and need an inline `children`
          // list, or the code does not compile.
          std::visit(
              [&](const auto& target) {
                using Target = std::decay_t<decltype(target)>;
                if constexpr (std::is_same_v<Target, ast::Image>) {
                  parts.emplace_back(&target);
                } else if constexpr (std::is_same_v<Target, ast::BlockQuote>) {
                  add_block_parts(target.children, parts);
                } else if constexpr (std::is_same_v<Target, ast::Table>) {
                  add_table_parts(target, parts);
                } else if constexpr (std::is_same_v<Target, ast::CodeBlock>) {
                  parts.emplace_back(target.content);
                } else {
                  parts.emplace_back(std::span<const ast::InlineNode>(target.children));
                }
              },
              *node.target);
          // Comes after the target for every kind of target; an empty caption is skipped when
          // popped.
          parts.emplace_back(std::span<const ast::InlineNode>(node.caption));
        } else if constexpr (std::is_same_v<T, ast::BlockExtension>) {
          parts.emplace_back(node.fallback.get());
        } else if constexpr (std::is_same_v<T, ast::Image>) {
          parts.emplace_back(&node);
        }
        // Definitions, raw content, comments and thematic breaks give nothing.
      },
      block.as_variant());
}

}  // namespace

ast::InlineList flatten_cell_block_inlines_with(std::span<const ast::BlockNode> blocks,
                                                HardBreaks hard_breaks) {
  ast::InlineList out;
  bool has_segment = false;
  // Puts the space before a segment, and only when an earlier one exists, so the run neither
  // starts nor ends with a separator. Callers must drop empty parts before calling it: "x", blank
  // code, "y" has to give one space between x and y, not two.
  const auto start_segment = [&] {
    if (has_segment) out.push_back(ast::Text{.value = " "});
    has_segment = true;
  };

  std::vector<CellPart> stack;
  std::vector<CellPart> scratch;
  // Parts go on the stack last first, so that popping yields document order.
  const auto push_in_order = [&](std::vector<CellPart>& parts) {
    for (std::size_t i = parts.size(); i-- > 0;) stack.push_back(std::move(parts[i]));
    // The helpers that fill the list only append, so it has to be empty before the next block is
    // taken apart; otherwise moved-from parts would be pushed again.
    parts.clear();
  };
  // For a paragraph A, a list of B and C, and a paragraph D, the stack holds D, list, A with A on
  // top. A is emitted, the list is replaced by C and B with B on top, and the output reads A B C
  // D.
  add_block_parts(blocks, scratch);
  push_in_order(scratch);

  while (!stack.empty()) {
    // Moved into a local before the pop because the pushes below may reallocate the stack, and the
    // pointers from `std::get_if` must stay valid.
    CellPart part = std::move(stack.back());
    stack.pop_back();
    if (const auto* block = std::get_if<const ast::BlockNode*>(&part)) {
      add_parts_of(**block, scratch);
      push_in_order(scratch);
    } else if (const auto* inlines = std::get_if<std::span<const ast::InlineNode>>(&part)) {
      if (inlines->empty()) continue;
      start_segment();
      out.insert(out.end(), inlines->begin(), inlines->end());
    } else if (const auto* code = std::get_if<std::string>(&part)) {
      std::string text = one_line_cell_text(*code);
      if (text.empty()) continue;
      start_segment();
      out.push_back(ast::Text{.value = std::move(text)});
    } else {
      // The alternative text is rewritten on a copy, as the tree is only reachable through const
      // pointers.
      ast::Image image = *std::get<const ast::Image*>(part);
      image.rare.mut().alt = one_line_cell_text(image.rare->alt);
      // An image stays a segment even with an empty alternative text.
      start_segment();
      out.push_back(std::move(image));
    }
  }

  // Runs once the whole list is assembled, so breaks from every segment are handled by the same
  // walk.
  flatten_cell_inline_breaks(out, hard_breaks);
  return out;
}

void flatten_cell_inline_breaks(std::span<ast::InlineNode> inlines, HardBreaks hard_breaks) {
  // The spans point into lists owned by the nodes themselves. They stay valid because the walk
  // never changes a list's length and overwrites only break nodes, which have no nested list
  // waiting on the stack. Visiting order does not matter here, so lists are pushed as they are
  // met.
  std::vector<std::span<ast::InlineNode>> stack{inlines};
  const auto push = [&](ast::InlineList& list) { stack.emplace_back(list); };
  while (!stack.empty()) {
    const std::span<ast::InlineNode> list = stack.back();
    stack.pop_back();
    for (ast::InlineNode& node : list) {
      const bool becomes_space =
          std::holds_alternative<ast::SoftBreak>(node) ||
          (hard_breaks == HardBreaks::Flatten && std::holds_alternative<ast::HardBreak>(node));
      if (becomes_space) {
        node = ast::Text{.value = " "};
        continue;
      }
      // Each kind that nests inlines has to be named in this chain; breaks inside an unlisted kind
      // would stay in the output.
      std::visit(
          [&](auto& record) {
            using T = std::decay_t<decltype(record)>;
            if constexpr (std::is_same_v<T, ast::Emphasis> || std::is_same_v<T, ast::Span> ||
                          std::is_same_v<T, ast::CriticInsert> ||
                          std::is_same_v<T, ast::CriticDelete> || std::is_same_v<T, ast::Link>) {
              push(record.children);
            } else if constexpr (std::is_same_v<T, ast::Ruby>) {
              for (ast::RubyPair& pair : record.pairs) {
                push(pair.base);
                push(pair.annotation);
              }
            } else if constexpr (std::is_same_v<T, ast::CitationGroup>) {
              for (ast::Citation& citation : record.items) {
                // Each of the three parts may be absent, and is tested on its own before it is
                // walked.
                if (citation.prefix) push(*citation.prefix);
                if (citation.locator) push(*citation.locator);
                if (citation.suffix) push(*citation.suffix);
              }
            } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
              push(record.content);
            } else if constexpr (std::is_same_v<T, ast::Footnote>) {
              if (record.inline_) push(*record.inline_);
            } else if constexpr (std::is_same_v<T, ast::CriticSubstitute>) {
              push(record.old);
              push(record.new_);
            }
          },
          node.as_variant());
    }
  }
}

ast::InlineList flatten_cell_inlines(std::span<const ast::InlineNode> inlines,
                                     HardBreaks hard_breaks) {
  // The walk writes in place and the input is const, so the copy has to come first.
  ast::InlineList copy(inlines.begin(), inlines.end());
  flatten_cell_inline_breaks(copy, hard_breaks);
  return copy;
}

}  // namespace tovel::common
