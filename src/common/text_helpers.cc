/*
 * Strips control characters, puts link reference definitions back between the other top-level
 * blocks, and gathers the abbreviation pairs a document uses. Both strips run one scanner with a
 * different character set. The reordering gives each other block a numbered slot before it, plus
 * one after the last, drops definitions into slots and reads everything out in one walk. For
 * abbreviations the block walker descends into the inline walker, never the reverse, and both fill
 * one collector passed by reference. The reordered list and the collector's met set point into the
 * caller's tree, which must outlive them.
 */
#include "common/text_helpers.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <variant>

namespace tovel::common {
namespace {

// Which characters a strip removes.
enum class ControlSet : std::uint8_t {
  High,      // CR, C1, bidirectional controls
  Terminal,  // the same and every C0 control but tab and line feed
};

// The byte length of a removed character starting at `at`, or 0 when the character stays.
// UTF-8 lead bytes are unambiguous, so the byte patterns identify the code points.
std::size_t removed_control_length(std::string_view text, std::size_t at, ControlSet set) {
  // Where char is signed, a byte such as 0xC2 would be negative and pass the c < 0x20 test below;
  // the unsigned view prevents that.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = byte(at);
  // Both sets remove these two. Carriage return has to be caught here, because the next test keeps
  // every C0 control under High.
  if (c == '\r' || c == 0x7F) return 1;
  if (c < 0x20) return set == ControlSet::Terminal && c != '\t' && c != '\n' ? 1 : 0;
  // The upper bound 0x9F keeps U+00A0 (C2 A0), the no-break space. A lead byte cut off by the end
  // of the text stays, since the length is tested before the next byte is read.
  if (c == 0xC2 && at + 1 < text.size() && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F) return 2;
  if (c == 0xE2 && at + 2 < text.size()) {
    const unsigned char b1 = byte(at + 1);
    const unsigned char b2 = byte(at + 2);
    if (b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) return 3;  // U+202A..U+202E
    if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return 3;  // U+2066..U+2069
  }
  return 0;
}

std::string strip_controls(std::string_view text, ControlSet set) {
  std::size_t first = 0;
  while (first < text.size() && removed_control_length(text, first, set) == 0) ++first;
  // The common case: nothing to remove, one copy.
  if (first == text.size()) return std::string(text);
  std::string out;
  // The output is never longer than the input, so the loop below does not reallocate.
  out.reserve(text.size());
  out.append(text.substr(0, first));
  for (std::size_t at = first; at < text.size();) {
    const std::size_t removed = removed_control_length(text, at, set);
    if (removed > 0) {
      at += removed;
    } else {
      // Copying byte by byte cannot split a kept character: its continuation bytes lie in 0x80 to
      // 0xBF, and no test in removed_control_length matches a character starting there.
      out += text[at++];
    }
  }
  return out;
}

// The largest key, so that within a slot a definition whose place could not be told sorts after
// those placed by offset.
constexpr std::uint64_t kUnplacedKey = std::numeric_limits<std::uint64_t>::max();

// A cell's inlines and its blocks are both read. Content present in both adds no second pair,
// because the pairs are a set.
void collect_table(const ast::Table& table, ConsumedAbbreviations& pairs) {
  if (table.caption) collect_inlines(*table.caption, false, pairs);
  for (const ast::TableRow& row : table.rows) {
    for (const ast::TableCell& cell : row.cells) {
      collect_inlines(cell.children, false, pairs);
      if (cell.blocks) collect_blocks(*cell.blocks, pairs);
    }
  }
}

}  // namespace

std::string strip_high_controls(std::string_view text) {
  return strip_controls(text, ControlSet::High);
}

std::string strip_terminal_controls(std::string_view text) {
  return strip_controls(text, ControlSet::Terminal);
}

// Example: the list P at offset 0, Q at 50, definition D at 20. P and Q are kept blocks 0 and 1; D
// falls between their offsets, so before is 0, after is 1, and D goes to slot 1, giving P, D, Q.
// Kept blocks never change their order among themselves.
std::vector<const ast::BlockNode*> blocks_with_link_definitions_in_source_order(
    std::span<const ast::BlockNode> blocks) {
  // A definition without a position answers null like any other block, so it counts as kept and
  // holds its place in the list.
  const auto positioned_definition = [](const ast::BlockNode& block) -> const ast::Pos* {
    const auto* definition = std::get_if<ast::LinkReferenceDefinition>(&block);
    return definition && definition->pos ? definition->pos.get() : nullptr;
  };

  // Anchors: (offset, kept index) of every kept block positioned in the document itself.
  struct Anchor {
    std::uint64_t offset;
    std::size_t kept;
  };
  std::vector<Anchor> anchors;
  std::size_t kept_count = 0;
  for (const ast::BlockNode& block : blocks) {
    if (positioned_definition(block)) continue;
    const ast::OptPos& pos = ast::block_pos(block);
    // Offsets in another file do not compare with the document's. Such a block is no anchor, yet
    // it still takes a kept index, which the adjacency test below relies on.
    if (pos && !pos->file) anchors.push_back({pos->start_offset, kept_count});
    ++kept_count;
  }
  // With no positioned definition, an empty list included, the order is already final and the
  // sorting is skipped.
  if (kept_count == blocks.size()) {
    std::vector<const ast::BlockNode*> same;
    same.reserve(blocks.size());
    for (const ast::BlockNode& block : blocks) same.push_back(&block);
    return same;
  }

  // Sorted by offset, with the largest kept index up to each anchor and the smallest from it
  // on, so that the neighbours of a definition are two binary searches away.
  std::stable_sort(anchors.begin(), anchors.end(),
                   [](const Anchor& a, const Anchor& b) { return a.offset < b.offset; });
  // These expose kept blocks that are out of source order. If offset order gives kept indices 1,
  // 0, a definition between them sees before = 1 and after = 0, which are not adjacent, so it is
  // not moved.
  std::vector<std::size_t> largest_up_to(anchors.size());
  std::vector<std::size_t> smallest_from(anchors.size());
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    largest_up_to[i] = i == 0 ? anchors[i].kept : std::max(largest_up_to[i - 1], anchors[i].kept);
  }
  for (std::size_t i = anchors.size(); i-- > 0;) {
    smallest_from[i] =
        i + 1 == anchors.size() ? anchors[i].kept : std::min(smallest_from[i + 1], anchors[i].kept);
  }

  struct Placed {
    std::uint64_t offset_key;
    std::size_t index;
    const ast::BlockNode* block;
  };
  std::vector<std::vector<Placed>> slots(kept_count + 1);
  std::size_t kept_passed = 0;
  for (std::size_t j = 0; j < blocks.size(); ++j) {
    const ast::Pos* pos = positioned_definition(blocks[j]);
    if (!pos) {
      ++kept_passed;
      continue;
    }
    // The default slot is the number of kept blocks already passed, which is where the list itself
    // holds the definition.
    std::size_t slot = kept_passed;
    std::uint64_t key = kUnplacedKey;
    if (!anchors.empty() && !pos->file) {
      // A kept block that starts at the definition's own offset counts as before it, as the search
      // looks for a strictly larger offset.
      const std::uint64_t f = pos->start_offset;
      // First anchor past the definition.
      const std::size_t split = static_cast<std::size_t>(
          std::upper_bound(anchors.begin(), anchors.end(), f,
                           [](std::uint64_t value, const Anchor& a) { return value < a.offset; }) -
          anchors.begin());
      const std::optional<std::size_t> before =
          split > 0 ? std::optional<std::size_t>(largest_up_to[split - 1]) : std::nullopt;
      const std::optional<std::size_t> after =
          split < anchors.size() ? std::optional<std::size_t>(smallest_from[split]) : std::nullopt;
      // The neighbours must be consecutive kept blocks. With anchors only for blocks 0 and 2, a
      // definition between them could stand on either side of block 1, so it keeps its default
      // slot.
      if (before && after && *after == *before + 1) {
        slot = *after;
        key = f;
      } else if (before && !after && *before == kept_count - 1) {
        // Past every anchor, the end is certain only if the last kept block is itself an anchor.
        // The branch for slot 0 asks the same of the first kept block.
        slot = kept_count;
        key = f;
      } else if (!before && after && *after == 0) {
        slot = 0;
        key = f;
      }
    }
    slots[slot].push_back({key, j, &blocks[j]});
  }

  std::vector<const ast::BlockNode*> out;
  out.reserve(blocks.size());
  // Equal offsets, and definitions that share the unplaced key, fall back to their order in the
  // list.
  const auto flush = [&](std::vector<Placed>& slot) {
    std::stable_sort(slot.begin(), slot.end(), [](const Placed& a, const Placed& b) {
      return a.offset_key != b.offset_key ? a.offset_key < b.offset_key : a.index < b.index;
    });
    for (const Placed& placed : slot) out.push_back(placed.block);
  };
  std::size_t kept_index = 0;
  // This walk must skip exactly the blocks that the counting loop skipped, or kept_index would no
  // longer match the slot numbers.
  for (const ast::BlockNode& block : blocks) {
    if (positioned_definition(block)) continue;
    flush(slots[kept_index]);
    out.push_back(&block);
    ++kept_index;
  }
  flush(slots[kept_count]);
  return out;
}

// One expansion used under two abbreviations makes two keys, so both pairs are stored. A node
// whose expansion has no identity bypasses met, and the set of pairs alone drops its duplicates.
void ConsumedAbbreviations::add(const ast::Abbreviation& node) {
  // A use of a definition met before is known by its shared expansion, without comparing the
  // expansion's text again; the abbreviation is compared, which costs no more than its use did
  // in the source.
  if (node.expansion.identity() != nullptr &&
      !met.emplace(node.expansion.identity(), node.abbr).second) {
    return;
  }
  pairs.emplace(node.abbr, node.expansion.str());
}

AbbreviationPairs consumed_abbreviation_definitions(const ast::Document& document) {
  ConsumedAbbreviations consumed;
  collect_blocks(document.children, consumed);
  for (const auto& [label, body] : document.footnotes) collect_blocks(body, consumed);
  // A member of a local is not moved implicitly; without the move the whole set would be copied.
  return std::move(consumed.pairs);
}

// A block type with no branch adds nothing and raises no error, so a new type that holds text
// needs a branch here for its abbreviations to be found.
void collect_blocks(std::span<const ast::BlockNode> blocks, ConsumedAbbreviations& pairs) {
  for (const ast::BlockNode& block : blocks) {
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, ast::Heading> || std::is_same_v<T, ast::Paragraph> ||
                        std::is_same_v<T, ast::CitationDefinition>) {
            collect_inlines(node.children, false, pairs);
          } else if constexpr (std::is_same_v<T, ast::List>) {
            for (const ast::ListItem& item : node.items) collect_blocks(item.children, pairs);
          } else if constexpr (std::is_same_v<T, ast::BlockQuote> || std::is_same_v<T, ast::Div> ||
                               std::is_same_v<T, ast::Section> ||
                               std::is_same_v<T, ast::LineBlock>) {
            collect_blocks(node.children, pairs);
          } else if constexpr (std::is_same_v<T, ast::Table>) {
            collect_table(node, pairs);
          } else if constexpr (std::is_same_v<T, ast::Admonition>) {
            if (node.title) collect_inlines(*node.title, false, pairs);
            collect_blocks(node.children, pairs);
          } else if constexpr (std::is_same_v<T, ast::Directive> ||
                               std::is_same_v<T, ast::ExtensionContainer>) {
            collect_blocks(node.children, pairs);
          } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
            for (const ast::DefinitionItem& item : node.items) {
              for (const ast::DefinitionTerm& term : item.terms) {
                collect_inlines(term.children, false, pairs);
              }
              for (const ast::DefinitionDef& definition : item.definitions) {
                collect_blocks(definition.children, pairs);
              }
            }
          } else if constexpr (std::is_same_v<T, ast::Figure>) {
            // The target is visited as a variant of its own; kinds other than these three add
            // nothing, but the caption is read in any case.
            std::visit(
                [&](const auto& target) {
                  using Target = std::decay_t<decltype(target)>;
                  if constexpr (std::is_same_v<Target, ast::BlockQuote>) {
                    collect_blocks(target.children, pairs);
                  } else if constexpr (std::is_same_v<Target, ast::Table>) {
                    collect_table(target, pairs);
                  } else if constexpr (std::is_same_v<Target, ast::Paragraph>) {
                    collect_inlines(target.children, false, pairs);
                  }
                },
                *node.target);
            collect_inlines(node.caption, false, pairs);
          } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
            collect_blocks(node.children, pairs);
            if (node.caption) collect_inlines(*node.caption, false, pairs);
          } else if constexpr (std::is_same_v<T, ast::BlockExtension>) {
            // The fallback is a single block, passed as a span of length one, so the pointer must
            // not be null.
            collect_blocks(std::span<const ast::BlockNode>(node.fallback.get(), 1), pairs);
          }
        },
        block.as_variant());
  }
}

// Once suppressed is true it stays true for everything nested below, because the recursive calls
// pass it on or add to it.
void collect_inlines(std::span<const ast::InlineNode> inlines, bool suppressed,
                     ConsumedAbbreviations& pairs) {
  for (const ast::InlineNode& inline_node : inlines) {
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, ast::Emphasis> || std::is_same_v<T, ast::CriticInsert> ||
                        std::is_same_v<T, ast::CriticDelete>) {
            collect_inlines(node.children, suppressed, pairs);
          } else if constexpr (std::is_same_v<T, ast::Link>) {
            // An unresolved reference is written as its source text, not its children.
            const bool unresolved = node.rare->ref && node.href.empty();
            // Both conditions count: a link with an empty destination but no reference still has
            // its children read.
            if (!unresolved) collect_inlines(node.children, suppressed, pairs);
          } else if constexpr (std::is_same_v<T, ast::Span>) {
            // Only the presence of the key matters; its value is not looked at.
            const bool gives_expansion = node.attrs && node.attrs->key_values.contains("abbr");
            collect_inlines(node.children, suppressed || gives_expansion, pairs);
          } else if constexpr (std::is_same_v<T, ast::Ruby>) {
            for (const ast::RubyPair& pair : node.pairs) {
              collect_inlines(pair.base, suppressed, pairs);
              collect_inlines(pair.annotation, suppressed, pairs);
            }
          } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
            collect_inlines(node.content, suppressed, pairs);
          } else if constexpr (std::is_same_v<T, ast::Abbreviation>) {
            // A suppressed use is not entered in met either, so a later use of the same definition
            // outside the span is still collected.
            if (!suppressed) pairs.add(node);
          } else if constexpr (std::is_same_v<T, ast::Footnote>) {
            // A footnote without inline content adds nothing here; bodies in the document's
            // footnote table are read by consumed_abbreviation_definitions.
            if (node.inline_) collect_inlines(*node.inline_, suppressed, pairs);
          } else if constexpr (std::is_same_v<T, ast::CriticSubstitute>) {
            collect_inlines(node.old, suppressed, pairs);
            collect_inlines(node.new_, suppressed, pairs);
          }
        },
        inline_node.as_variant());
  }
}

}  // namespace tovel::common
