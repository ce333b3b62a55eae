// Abbreviations: every whole-word occurrence of a defined abbreviation in running text
// becomes an `Abbreviation` node carrying its expansion.
//
// The parse gathers the definitions written at the top level of the body (a later definition
// of the same abbreviation replaces an earlier one), builds a byte trie of the abbreviations
// and rewrites each top-level block with it. Footnote bodies are not rewritten.
//
// Invariants:
// - Abbreviations are made of ASCII letters and digits, so a match is a whole word: the
//   characters on either side, when present, are not both word characters with the match's
//   edge. Non-ASCII letters count as delimiters. At one start the shortest acceptable
//   abbreviation wins.
// - The scan is linear in the text: inside a run of word characters only the run's first
//   position can start a match, and a walk from there stays inside the run.
// - The trie borrows the definition map's strings; it lives only for the pass.
// - Every use of one definition shares the definition's one expansion text, so the tree holds
//   each expansion once however often its abbreviation is used.
// - The rewrite runs on the tree walk, each list split once the lists below it are, and never
//   recurses natively.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/ast.h"

namespace tovel::passes {

// Abbreviation to expansion, in byte order of the abbreviation.
using AbbreviationMap = std::map<std::string, ast::SharedText>;

// One node of the abbreviation trie; node 0 of the list is the root.
struct AbbreviationTrieNode {
  // The next node for each byte of an abbreviation.
  std::unordered_map<unsigned char, std::size_t> children;
  // On the node reached by an abbreviation's last byte: (abbreviation, expansion), borrowed
  // from the definition map.
  std::optional<std::pair<std::string_view, const ast::SharedText*>> terminal;
};

using AbbreviationTrie = std::vector<AbbreviationTrieNode>;

// The definitions among the given blocks themselves (not nested ones); the last definition
// of an abbreviation wins.
AbbreviationMap gather_abbreviation_defs(const ast::BlockList& blocks);

// The trie of the map's abbreviations, skipping an empty one; it borrows from `definitions`.
AbbreviationTrie build_abbreviation_trie(const AbbreviationMap& definitions);

// Applies the abbreviations to the running text of the block and of the blocks it holds.
void apply_abbreviations_block(ast::BlockNode& block, const AbbreviationTrie& trie);

// Splits the list's text nodes (and those of emphasis, links, spans, extension content and
// citation prefixes and locators) around the abbreviations they hold.
void apply_abbreviations_inline(ast::InlineList& inlines, const AbbreviationTrie& trie);

}  // namespace tovel::passes
