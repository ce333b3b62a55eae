#include "passes/abbreviations.h"

#include <cstdint>
#include <type_traits>
#include <variant>

#include "base/chars.h"

namespace tovel::passes {
namespace {

using Terminal = std::pair<std::string_view, const ast::SharedText*>;

bool is_word_byte(char c) { return parse::is_ascii_alnum(c); }

// The end of the shortest acceptable abbreviation starting at byte `start`, with its
// definition; an abbreviation that ends inside a word lets the walk go on to a longer one.
std::optional<std::pair<std::size_t, const Terminal*>> match_at(std::string_view text,
                                                                std::size_t start,
                                                                const AbbreviationTrie& trie) {
  std::size_t node = 0;
  for (std::size_t j = start; j < text.size(); ++j) {
    const auto& children = trie[node].children;
    const auto next = children.find(static_cast<unsigned char>(text[j]));
    if (next == children.end()) return std::nullopt;
    node = next->second;
    if (!trie[node].terminal) continue;
    const bool at_end = j + 1 == text.size();
    if (at_end || !(is_word_byte(text[j]) && is_word_byte(text[j + 1]))) {
      return std::pair{j + 1, &*trie[node].terminal};
    }
  }
  return std::nullopt;
}

// Replaces one text node by its pieces, appended to `out`.
void split_text(ast::Text& node, const AbbreviationTrie& trie, ast::InlineList& out) {
  if (node.value.empty()) return;
  const std::string_view text = node.value;
  // Piece positions can be derived only when the node spans exactly its text on one line.
  const ast::Pos* pos = node.pos.get();
  const bool derive = pos && pos->start_line == pos->end_line &&
                      pos->end_column >= pos->start_column &&
                      pos->end_column - pos->start_column == parse::char_count(text);
  auto piece_pos = [&](uint64_t from_cp, uint64_t to_cp) -> ast::OptPos {
    if (!derive) return std::nullopt;
    return ast::Pos{.start_line = pos->start_line,
                    .end_line = pos->start_line,
                    .start_column = pos->start_column + from_cp,
                    .end_column = pos->start_column + to_cp,
                    .start_offset = pos->start_offset + from_cp,
                    .end_offset = pos->start_offset + to_cp};
  };

  std::size_t emitted_byte = 0;
  uint64_t emitted_cp = 0;
  std::size_t i = 0;
  uint64_t cp = 0;
  bool matched = false;
  while (i < text.size()) {
    const bool may_start = i == 0 || !(is_word_byte(text[i - 1]) && is_word_byte(text[i]));
    if (may_start) {
      if (auto match = match_at(text, i, trie)) {
        matched = true;
        if (i > emitted_byte) {
          out.push_back(ast::Text{.value = std::string(text.substr(emitted_byte, i - emitted_byte)),
                                  .pos = piece_pos(emitted_cp, cp)});
        }
        const uint64_t length = parse::char_count(text.substr(i, match->first - i));
        const Terminal& definition = *match->second;
        out.push_back(ast::Abbreviation{.abbr = std::string(definition.first),
                                        .expansion = *definition.second,
                                        .pos = piece_pos(cp, cp + length)});
        i = match->first;
        cp += length;
        emitted_byte = i;
        emitted_cp = cp;
        continue;
      }
    }
    i += parse::utf8_width(text[i]);
    ++cp;
  }
  if (!matched) {
    ast::OptPos whole = piece_pos(0, cp);
    out.push_back(ast::Text{.value = std::move(node.value), .pos = std::move(whole)});
  } else if (emitted_byte < text.size()) {
    out.push_back(ast::Text{.value = std::string(text.substr(emitted_byte)),
                            .pos = piece_pos(emitted_cp, cp)});
  }
}

void apply_to_blocks(ast::BlockList& blocks, const AbbreviationTrie& trie) {
  for (ast::BlockNode& block : blocks) apply_abbreviations_block(block, trie);
}

void apply_to_cells(ast::Table& table, const AbbreviationTrie& trie) {
  for (ast::TableRow& row : table.rows) {
    for (ast::TableCell& cell : row.cells) apply_abbreviations_inline(cell.children, trie);
  }
}

}  // namespace

AbbreviationMap gather_abbreviation_defs(const ast::BlockList& blocks) {
  AbbreviationMap definitions;
  for (const ast::BlockNode& block : blocks) {
    if (const auto* def = std::get_if<ast::AbbreviationDef>(&block)) {
      definitions.insert_or_assign(def->abbr, def->expansion);
    }
  }
  return definitions;
}

AbbreviationTrie build_abbreviation_trie(const AbbreviationMap& definitions) {
  AbbreviationTrie trie(1);
  for (const auto& [abbr, expansion] : definitions) {
    if (abbr.empty()) continue;
    std::size_t node = 0;
    for (char c : abbr) {
      const auto byte = static_cast<unsigned char>(c);
      const auto found = trie[node].children.find(byte);
      if (found != trie[node].children.end()) {
        node = found->second;
      } else {
        trie.emplace_back();
        trie[node].children.emplace(byte, trie.size() - 1);
        node = trie.size() - 1;
      }
    }
    trie[node].terminal = Terminal{abbr, &expansion};
  }
  return trie;
}

void apply_abbreviations_block(ast::BlockNode& block, const AbbreviationTrie& trie) {
  std::visit(
      [&](auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::Heading> || std::is_same_v<T, ast::Paragraph>) {
          apply_abbreviations_inline(node.children, trie);
        } else if constexpr (std::is_same_v<T, ast::List>) {
          for (ast::ListItem& item : node.items) apply_to_blocks(item.children, trie);
        } else if constexpr (std::is_same_v<T, ast::BlockQuote> ||
                             std::is_same_v<T, ast::Admonition> ||
                             std::is_same_v<T, ast::Directive> || std::is_same_v<T, ast::Div> ||
                             std::is_same_v<T, ast::ExtensionContainer>) {
          apply_to_blocks(node.children, trie);
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          apply_to_cells(node, trie);
        } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
          for (ast::DefinitionItem& item : node.items) {
            for (ast::DefinitionTerm& term : item.terms) {
              apply_abbreviations_inline(term.children, trie);
            }
            for (ast::DefinitionDef& def : item.definitions) apply_to_blocks(def.children, trie);
          }
        } else if constexpr (std::is_same_v<T, ast::Figure>) {
          apply_abbreviations_inline(node.caption, trie);
          if (auto* quote = std::get_if<ast::BlockQuote>(node.target.get())) {
            apply_to_blocks(quote->children, trie);
          } else if (auto* table = std::get_if<ast::Table>(node.target.get())) {
            apply_to_cells(*table, trie);
          }
        } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
          apply_to_blocks(node.children, trie);
          if (node.caption) apply_abbreviations_inline(*node.caption, trie);
        }
      },
      block.as_variant());
}

void apply_abbreviations_inline(ast::InlineList& inlines, const AbbreviationTrie& trie) {
  ast::InlineList out;
  out.reserve(inlines.size());
  for (ast::InlineNode& inline_node : inlines) {
    if (auto* text = std::get_if<ast::Text>(&inline_node)) {
      split_text(*text, trie, out);
      continue;
    }
    std::visit(
        [&](auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, ast::Emphasis> || std::is_same_v<T, ast::Link> ||
                        std::is_same_v<T, ast::Span>) {
            apply_abbreviations_inline(node.children, trie);
          } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
            apply_abbreviations_inline(node.content, trie);
          } else if constexpr (std::is_same_v<T, ast::CitationGroup>) {
            for (ast::Citation& item : node.items) {
              if (item.prefix) apply_abbreviations_inline(*item.prefix, trie);
              if (item.locator) apply_abbreviations_inline(*item.locator, trie);
            }
          }
        },
        inline_node.as_variant());
    out.push_back(std::move(inline_node));
  }
  inlines = std::move(out);
}

}  // namespace tovel::passes
