/*
 * Finds defined abbreviations in running text and cuts each text node into plain pieces and
 * abbreviation nodes. Definitions go into a map, the map becomes a byte trie, and a filtered tree
 * walk hands the inline lists it finishes to the splitter. The trie points into the map, so the
 * map has to stay alive and unchanged until the last block is rewritten. Matching works on bytes
 * while positions count characters, so the scan carries both counts.
 */
#include "passes/abbreviations.h"

#include <cstdint>
#include <span>
#include <utility>
#include <variant>

#include "base/chars.h"
#include "model/walk.h"

namespace tovel::passes {
namespace {

using Terminal = std::pair<std::string_view, const ast::SharedText*>;

// A byte of a multi-byte character is not an ASCII letter or digit, so it delimits like a space
// does: in "éAPI" the last byte of "é" lets a match start at "A".
bool is_word_byte(char c) { return parse::is_ascii_alnum(c); }

// The end of the shortest acceptable abbreviation starting at byte `start`, with its
// definition; an abbreviation that ends inside a word lets the walk go on to a longer one.
std::optional<std::pair<std::size_t, const Terminal*>> match_at(std::string_view text,
                                                                std::size_t start,
                                                                const AbbreviationTrie& trie) {
  std::size_t node = 0;
  // With "AB" and "ABC" defined, the text "ABC" reaches the end of "AB" first, but "B" and "C" are
  // both word bytes, so the loop goes on and returns "ABC" with end 3. The text "ABD" fails at "D"
  // and gives nothing.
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
  // An empty node adds nothing to the output, so it disappears from the list.
  if (node.value.empty()) return;
  const std::string_view text = node.value;
  // Piece positions can be derived only when the node spans exactly its text on one line.
  const ast::Pos* pos = node.pos.get();
  // The test fails when the source spelling is longer than the value it stands for; the pieces
  // then get no position rather than a wrong one.
  const bool derive = pos && pos->start_line == pos->end_line &&
                      pos->end_column >= pos->start_column &&
                      pos->end_column - pos->start_column == parse::char_count(text);
  // For a node starting at column 5 with the text "see API now", the piece "API" covers characters
  // 4 to 7 and gets columns 9 to 12. Offsets move by the same character counts, not by bytes.
  auto piece_pos = [&](uint64_t from_cp, uint64_t to_cp) -> ast::OptPos {
    if (!derive) return std::nullopt;
    return ast::Pos{.start_line = pos->start_line,
                    .end_line = pos->start_line,
                    .start_column = pos->start_column + from_cp,
                    .end_column = pos->start_column + to_cp,
                    .start_offset = pos->start_offset + from_cp,
                    .end_offset = pos->start_offset + to_cp};
  };

  // Everything before `emitted_byte` is dealt with already; `i` is the scan position. Each has a
  // character count beside it that must move in step, or later pieces get shifted positions.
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
  // Without a match the string is moved instead of copied, which is allowed because `text`, a view
  // of it, is not read afterwards. The position is still rebuilt by `piece_pos`, so it is dropped
  // when it could not be derived.
  if (!matched) {
    ast::OptPos whole = piece_pos(0, cp);
    out.push_back(ast::Text{.value = std::move(node.value), .pos = std::move(whole)});
  } else if (emitted_byte < text.size()) {
    out.push_back(ast::Text{.value = std::string(text.substr(emitted_byte)),
                            .pos = piece_pos(emitted_cp, cp)});
  }
}

// Splits the text nodes of one list; the lists below it are split already.
void split_texts(ast::InlineList& inlines, const AbbreviationTrie& trie) {
  ast::InlineList out;
  out.reserve(inlines.size());
  for (ast::InlineNode& inline_node : inlines) {
    if (auto* text = std::get_if<ast::Text>(&inline_node)) {
      split_text(*text, trie, out);
      continue;
    }
    out.push_back(std::move(inline_node));
  }
  inlines = std::move(out);
}

// Abbreviations apply to running text: not in titles, table captions, a figure's paragraph,
// citation definitions, sections, line blocks, extension fallbacks, notes, ruby, critic marks
// or citation suffixes.
constexpr walk::WalkFilter kRunningText =
    walk::WalkFilter{}
        .leave_out<ast::Section>()
        .leave_out<ast::LineBlock>()
        .leave_out<ast::CitationDefinition>()
        .leave_out<ast::BlockExtension>()
        .leave_out<ast::Admonition>({walk::ListTag::Title})
        .leave_out<ast::Directive>({walk::ListTag::Title})
        .leave_out<ast::ExtensionContainer>({walk::ListTag::Title})
        .leave_out<ast::Table>({walk::ListTag::Caption, walk::ListTag::ShortCaption})
        .leave_out<ast::TableCell>({walk::ListTag::CellBlocks})
        .leave_out<ast::Figure>({walk::ListTag::ShortCaption})
        .leave_out<ast::FigureTarget>({walk::ListTag::Caption, walk::ListTag::ShortCaption})
        .leave_out<ast::Ruby>()
        .leave_out<ast::Footnote>()
        .leave_out<ast::CriticInsert>()
        .leave_out<ast::CriticDelete>()
        .leave_out<ast::CriticSubstitute>()
        .leave_out<ast::Citation>({walk::ListTag::CitationSuffix});

// Splits each inline list of the walk at its ExitList, once the lists below it are split.
void split_lists_of(walk::MutableTreeWalk& walk, const AbbreviationTrie& trie) {
  while (const walk::MutableWalkEvent* event = walk.next()) {
    if (event->step == walk::Step::Enter) {
      const ast::FigureTarget* target = event->record<ast::FigureTarget>();
      // The filter above names record types only, so a target that holds a paragraph is skipped
      // here, on entry, before its lists are reached.
      if (target && std::holds_alternative<ast::Paragraph>(*target)) walk.skip_children();
    } else if (event->step == walk::Step::ExitList) {
      if (ast::InlineList* list = event->inline_vector()) split_texts(*list, trie);
    }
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
  // The root exists even when nothing is defined, so `match_at` can read node 0 without a test.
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
        // Nodes refer to each other by index because growing the vector can move them;
        // `trie[node]` is looked up again after the append for the same reason. Adding "AB" and
        // then "AC" makes node 1 for "A", 2 for "AB" and 3 for "AC".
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
  walk::MutableTreeWalk walk(std::span<ast::BlockNode>(&block, 1), {.filter = &kRunningText});
  split_lists_of(walk, trie);
}

void apply_abbreviations_inline(ast::InlineList& inlines, const AbbreviationTrie& trie) {
  walk::MutableTreeWalk walk(inlines, {.filter = &kRunningText});
  split_lists_of(walk, trie);
}

}  // namespace tovel::passes
