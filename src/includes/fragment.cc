/*
 * Cuts the requested part out of an included file, either as raw text before parsing or as blocks
 * afterwards. The text cut returns a view into the caller's buffer and copies nothing. The block
 * cut runs up to two searches over the tree with first_block, which learns from block_sequences
 * where child blocks live. The searches pass spans that point into the tree, so the tree must stay
 * alive and unchanged until select_fragment has copied the chosen blocks.
 */
#include "includes/fragment.h"

#include "passes/slug.h"
#include "common/plain_flatten.h"

namespace tovel::includes {

namespace {

// The slug is taken from the heading's flattened text with default id settings, and is used only
// when the heading has no id at all.
std::string heading_key(const ast::Heading& heading) {
  if (heading.attrs && heading.attrs->id) return *heading.attrs->id;
  return passes::slugify_parse(
      common::plain_inlines_typography_at(heading.children, Typography::Glyphs, 0),
      HeadingIdSettings{});
}

// Cells that hold only inline content add nothing, since no block can be found in them.
void table_sequences(const ast::Table& table, std::vector<std::span<const ast::BlockNode>>& out) {
  for (const ast::TableRow& row : table.rows) {
    for (const ast::TableCell& cell : row.cells) {
      if (cell.blocks) out.emplace_back(*cell.blocks);
    }
  }
}

}  // namespace

// For "a\nb\nc" with first 2 and last 3, skip is 1 and start is 2. The end moves to the feed after
// b, then past it, then to the end of the text, which gives "b\nc".
std::string_view slice_lines(std::string_view text, std::uint64_t first, std::uint64_t last) {
  const std::uint64_t skip = first == 0 ? 0 : first - 1;
  // The start of line `skip` (counted from 0), found by skipping that many line feeds; a text
  // with fewer lines has nothing to give.
  std::size_t start = 0;
  for (std::uint64_t line = 0; line < skip; ++line) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos || feed + 1 >= text.size()) return {};
    start = feed + 1;
  }
  // The second test also catches reversed ranges: first 5 and last 3 make skip 4, which is not
  // below 3.
  if (start >= text.size() || skip >= last) return {};
  // The end of line `last - 1`: past as many more line feeds as the range has lines after
  // the first, or the end of the text.
  std::size_t end = start;
  for (std::uint64_t line = skip; line < last; ++line) {
    const std::size_t feed = text.find('\n', end);
    if (feed == std::string_view::npos) {
      end = text.size();
      break;
    }
    end = feed;
    if (line + 1 < last) {
      // Stopping here leaves end on the final feed, so the slice never includes the line feed that
      // closes its last line.
      if (feed + 1 >= text.size()) break;
      end = feed + 1;
    }
  }
  return text.substr(start, end - start);
}

// The spans refer to lists inside the block and own nothing. Kinds without a branch, such as
// paragraphs, give an empty result, which ends the search there.
std::vector<std::span<const ast::BlockNode>> block_sequences(const ast::BlockNode& block) {
  std::vector<std::span<const ast::BlockNode>> out;
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::List>) {
          for (const ast::ListItem& item : node.items) out.emplace_back(item.children);
        } else if constexpr (std::is_same_v<T, ast::BlockQuote> || std::is_same_v<T, ast::Div> ||
                             std::is_same_v<T, ast::Section> ||
                             std::is_same_v<T, ast::FigureGroup> ||
                             std::is_same_v<T, ast::Admonition> ||
                             std::is_same_v<T, ast::Directive> ||
                             std::is_same_v<T, ast::ExtensionContainer>) {
          out.emplace_back(node.children);
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          table_sequences(node, out);
        } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
          for (const ast::DefinitionItem& item : node.items) {
            for (const ast::DefinitionDef& definition : item.definitions) {
              out.emplace_back(definition.children);
            }
          }
        } else if constexpr (std::is_same_v<T, ast::Figure>) {
          if (const ast::FigureTarget* target = node.target.get()) {
            if (const auto* quote = std::get_if<ast::BlockQuote>(target)) {
              out.emplace_back(quote->children);
            } else if (const auto* table = std::get_if<ast::Table>(target)) {
              table_sequences(*table, out);
            }
          }
        } else if constexpr (std::is_same_v<T, ast::BlockExtension>) {
          // The fallback is a single block, not a list, so it is wrapped as a span of length one.
          if (const ast::BlockNode* inner = node.fallback.get()) out.emplace_back(inner, 1);
        }
      },
      block.as_variant());
  return out;
}

std::optional<std::pair<std::span<const ast::BlockNode>, std::size_t>> first_block(
    std::span<const ast::BlockNode> blocks,
    const std::function<bool(const ast::BlockNode&)>& matches) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // The block itself is tested before its children, and its children before its next sibling.
    // The span is returned with the index so that the caller can go on through the siblings.
    if (matches(blocks[i])) return std::pair(blocks, i);
    for (const std::span<const ast::BlockNode> list : block_sequences(blocks[i])) {
      if (auto found = first_block(list, matches)) return found;
    }
  }
  return std::nullopt;
}

std::optional<ast::BlockList> select_fragment(const ast::BlockList& blocks,
                                              std::string_view section) {
  // This search covers the whole tree before ids are tried, so a heading deep in the document wins
  // over an earlier block with the same id.
  const auto heading_match = first_block(blocks, [&](const ast::BlockNode& block) {
    const auto* heading = std::get_if<ast::Heading>(&block);
    return heading != nullptr && heading_key(*heading) == section;
  });
  if (heading_match) {
    const auto [list, index] = *heading_match;
    const std::uint8_t level = std::get<ast::Heading>(list[index]).level;
    ast::BlockList out;
    out.push_back(list[index]);
    for (std::size_t i = index + 1; i < list.size(); ++i) {
      const auto* heading = std::get_if<ast::Heading>(&list[i]);
      // Only siblings in the heading's own list are compared. From a level 2 heading, a level 3
      // heading is copied along and the next level 1 or 2 heading ends the section; a heading
      // inside a quote does not end it.
      if (heading != nullptr && heading->level <= level) break;
      out.push_back(list[i]);
    }
    return out;
  }
  const auto id_match = first_block(blocks, [&](const ast::BlockNode& block) {
    // Headings had their turn in the first search. The other kinds listed are definitions and
    // comments, which cannot be selected even if they carry the id.
    if (std::holds_alternative<ast::Heading>(block) ||
        std::holds_alternative<ast::AbbreviationDef>(block) ||
        std::holds_alternative<ast::LinkReferenceDefinition>(block) ||
        std::holds_alternative<ast::CitationDefinition>(block) ||
        std::holds_alternative<ast::Comment>(block)) {
      return false;
    }
    const ast::OptAttrs* attrs = ast::block_attrs(block);
    return attrs != nullptr && *attrs && (*attrs)->id && *(*attrs)->id == section;
  });
  if (!id_match) return std::nullopt;
  ast::BlockList out;
  out.push_back(id_match->first[id_match->second]);
  return out;
}

}  // namespace tovel::includes
