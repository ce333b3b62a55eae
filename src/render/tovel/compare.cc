/*
 * Rewrites a document tree into a form where only differences of meaning remain, and offers
 * related tests and edits on runs of text. comparable_document chains three steps over the body
 * and each footnote body: positions go, the paragraph flag goes, then escaped and plain texts are
 * joined. forget_respellings is a separate pass that the caller runs on such a document. In
 * text_as_one_run, splits and block_splits only look for rubies or neighbouring texts, while
 * merge_all edits the tree to remove them. alias_flattened walks a list and its flattened copy
 * side by side and records which text came from which.
 */
#include "render/tovel/compare.h"

#include <algorithm>
#include <utility>

#include "model/walk.h"
#include "model/walk_slots.h"
#include "render/tovel/inline_pieces.h"

namespace tovel::render_tovel {

namespace {

// Calls fn on the inline lists directly inside one node and goes no deeper; the recursion comes
// from normalize_escapes_inlines, which passes itself as fn. Kinds without a branch here are left
// untouched.
template <class Fn>
void for_each_inline_list(ast::InlineNode& node, Fn&& fn) {
  std::visit(
      [&](auto& record) {
        using T = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<T, ast::Emphasis> || std::is_same_v<T, ast::Link> ||
                      std::is_same_v<T, ast::Span> || std::is_same_v<T, ast::CriticInsert> ||
                      std::is_same_v<T, ast::CriticDelete>) {
          fn(record.children);
        } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
          fn(record.content);
        } else if constexpr (std::is_same_v<T, ast::CriticSubstitute>) {
          fn(record.old);
          fn(record.new_);
        } else if constexpr (std::is_same_v<T, ast::Ruby>) {
          for (auto& pair : record.pairs) {
            fn(pair.base);
            fn(pair.annotation);
          }
        } else if constexpr (std::is_same_v<T, ast::Footnote>) {
          // The inline body is optional, so a footnote without one has no list to hand over.
          if (record.inline_) fn(*record.inline_);
        }
      },
      static_cast<ast::InlineVariant&>(node));
}

// A cell can carry inline children and also an optional list of blocks, and both are normalised.
// The block part goes back through normalize_escapes_block, so content nested inside cells is
// reached too.
void normalize_cells(std::vector<ast::TableRow>& rows) {
  for (auto& row : rows) {
    for (auto& cell : row.cells) {
      normalize_escapes_inlines(cell.children);
      if (cell.blocks) {
        for (auto& block : *cell.blocks) normalize_escapes_block(block);
      }
    }
  }
}

void normalize_blocks(ast::BlockList& blocks) {
  for (auto& block : blocks) normalize_escapes_block(block);
}

}  // namespace

// Works on this list and, through for_each_inline_list, on the lists inside its nodes, so one call
// covers every depth that helper reaches.
void normalize_escapes_inlines(ast::InlineList& inlines) {
  // In place: each run of texts joins its first, which becomes a plain text; the list is
  // shortened only where a run joined, so a list without one is not rebuilt.
  std::size_t kept = 0;
  // Slots before kept hold the finished list and i reads ahead of it. For Text "a", EscapedText
  // "*", Text "b", Emphasis, the first slot grows to "a*b" while kept stays 1, then the emphasis
  // moves from slot 3 to slot 1 and kept ends at 2.
  for (std::size_t i = 0; i < inlines.size(); ++i) {
    ast::InlineNode& node = inlines[i];
    std::string* text = nullptr;
    if (auto* plain = std::get_if<ast::Text>(&node)) text = &plain->value;
    if (auto* escaped = std::get_if<ast::EscapedText>(&node)) text = &escaped->value;
    if (text) {
      // The neighbour to join is the last kept node, not inlines[i - 1], whose text may already
      // have been appended elsewhere. Since each kept escaped text has been turned into a plain
      // one, testing for Text alone is enough.
      if (kept > 0) {
        if (auto* last = std::get_if<ast::Text>(&inlines[kept - 1])) {
          last->value += *text;
          continue;
        }
      }
      if (auto* plain = std::get_if<ast::Text>(&node)) {
        plain->pos = std::nullopt;
      } else {
        // The new Text takes the string before the assignment destroys the escaped payload that
        // text points into. After this line text must not be used.
        node = ast::InlineNode(ast::Text{std::move(*text), {}});
      }
    } else {
      for_each_inline_list(node, [](ast::InlineList& list) { normalize_escapes_inlines(list); });
    }
    // The test avoids moving a node onto itself, which happens as long as nothing has been joined
    // yet.
    if (kept != i) inlines[kept] = std::move(node);
    ++kept;
  }
  // Slots from kept on hold only moved-from nodes or texts already appended to an earlier one, so
  // leaving them in would repeat content.
  if (kept != inlines.size()) inlines.erase(inlines.begin() + static_cast<std::ptrdiff_t>(kept),
                                            inlines.end());
}

// Dispatches on the block kind to each inline list and block list it holds, and recurses through
// normalize_blocks. A kind without a branch stays as it is.
void normalize_escapes_block(ast::BlockNode& block) {
  std::visit(
      [](auto& record) {
        using T = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<T, ast::Heading> || std::is_same_v<T, ast::Paragraph> ||
                      std::is_same_v<T, ast::CitationDefinition>) {
          normalize_escapes_inlines(record.children);
        } else if constexpr (std::is_same_v<T, ast::List>) {
          for (auto& item : record.items) normalize_blocks(item.children);
        } else if constexpr (std::is_same_v<T, ast::BlockQuote> || std::is_same_v<T, ast::Div> ||
                             std::is_same_v<T, ast::Section> || std::is_same_v<T, ast::LineBlock> ||
                             std::is_same_v<T, ast::ExtensionContainer>) {
          normalize_blocks(record.children);
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          if (record.caption) normalize_escapes_inlines(*record.caption);
          normalize_cells(record.rows);
        } else if constexpr (std::is_same_v<T, ast::Admonition> ||
                             std::is_same_v<T, ast::Directive>) {
          if (record.title) normalize_escapes_inlines(*record.title);
          normalize_blocks(record.children);
        } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
          for (auto& item : record.items) {
            for (auto& term : item.terms) normalize_escapes_inlines(term.children);
            for (auto& description : item.definitions) normalize_blocks(description.children);
          }
        } else if constexpr (std::is_same_v<T, ast::Figure>) {
          normalize_escapes_inlines(record.caption);
          // The figure's target is a variant of its own rather than a block node, so it cannot go
          // through normalize_escapes_block and its kinds are handled here.
          std::visit(
              [](auto& target) {
                using U = std::decay_t<decltype(target)>;
                if constexpr (std::is_same_v<U, ast::BlockQuote>) {
                  normalize_blocks(target.children);
                } else if constexpr (std::is_same_v<U, ast::Table>) {
                  if (target.caption) normalize_escapes_inlines(*target.caption);
                  normalize_cells(target.rows);
                } else if constexpr (std::is_same_v<U, ast::Paragraph>) {
                  normalize_escapes_inlines(target.children);
                }
              },
              *record.target);
        } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
          if (record.caption) normalize_escapes_inlines(*record.caption);
          normalize_blocks(record.children);
        } else if constexpr (std::is_same_v<T, ast::BlockExtension>) {
          // The fallback is dereferenced without a test, so a block extension must carry one.
          normalize_escapes_block(*record.fallback);
        }
      },
      static_cast<ast::BlockVariant&>(block));
}

// Passes this object as the visitor: position_slot empties each position it is given, while
// attributes does nothing with its argument.
void Strip::blocks(ast::BlockList& list) { walk::visit_slots_of(list, *this); }

void ClearParagraphFlags::blocks(ast::BlockList& list) {
  // No inline node holds blocks: the walk keeps to the block lists.
  static constexpr walk::WalkFilter kBlocksOnly = walk::WalkFilter{}.leave_out_inlines();
  walk::MutableTreeWalk walk(list, {.filter = &kBlocksOnly});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    // Blocks with content are reported on entry and again on exit; acting on entry alone handles
    // each once.
    if (event->step != walk::Step::Enter) continue;
    // A table's rows and cells hold no block.
    if (event->block_as<ast::Table>() != nullptr) {
      walk.skip_children();
      continue;
    }
    // Passes over this event only. The walk is not told to skip the children, so it still goes
    // below the fallback.
    if (event->tag == walk::ListTag::Fallback) continue;
    if (auto* paragraph = event->block_as<ast::Paragraph>()) paragraph->starts_unindented = false;
    // A paragraph that is a figure's target sits in the target variant, so its flag is cleared
    // through the figure.
    if (auto* figure = event->block_as<ast::Figure>()) {
      if (auto* target = std::get_if<ast::Paragraph>(&*figure->target)) {
        target->starts_unindented = false;
      }
    }
  }
}

namespace {

// Forgets the widths only if all of them are 3: {3, 3, 3} becomes none, while {3, 4} is kept
// whole. An empty list of widths also passes all_of and is forgotten; a table with no widths is
// left alone.
void forget_separator_of_threes(ast::Table& table) {
  const auto* widths = table.separator_widths.get();
  if (widths != nullptr &&
      std::all_of(widths->begin(), widths->end(), [](uint64_t width) { return width == 3; })) {
    table.separator_widths = std::nullopt;
  }
}

// Carries the terms of items without descriptions forward to the next item that has some. Items
// (A, none), (B, d), (C, none) become (A B, d), (C, none). An item with neither terms nor
// descriptions disappears unless terms are pending before it.
void join_termless_runs(ast::DefinitionList& list) {
  std::vector<ast::DefinitionItem> joined;
  joined.reserve(list.items.size());
  std::vector<ast::DefinitionTerm> pending;
  for (ast::DefinitionItem& item : list.items) {
    if (!pending.empty()) {
      // Pending terms go in front of the item's own, which keeps source order. Doing this before
      // the test for descriptions lets a run of several such items pile up: A, then A B, then A B
      // C.
      item.terms.insert(item.terms.begin(), std::make_move_iterator(pending.begin()),
                        std::make_move_iterator(pending.end()));
      // The moved-from terms are still elements of the vector, so without this they would be
      // inserted again into a later item.
      pending.clear();
    }
    if (item.definitions.empty()) {
      pending = std::move(item.terms);
      continue;
    }
    joined.push_back(std::move(item));
  }
  // Terms left at the end have no following item to join, so they form a last one without
  // descriptions.
  if (!pending.empty()) {
    ast::DefinitionItem last;
    last.terms = std::move(pending);
    joined.push_back(std::move(last));
  }
  list.items = std::move(joined);
}

}  // namespace

void forget_respellings(ast::Document& document) {
  static constexpr walk::WalkFilter kBlocksOnly = walk::WalkFilter{}.leave_out_inlines();
  // Footnote bodies are part of this walk, so no separate loop over them is needed.
  walk::MutableTreeWalk walk(document, walk::FootnoteBodies::Included, {.filter = &kBlocksOnly});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    if (event->step == walk::Step::Leaf) {
      auto* rule = event->block_as<ast::ThematicBreak>();
      // Both markers become none, so the two spellings compare equal. A rule with another marker
      // keeps it and still differs.
      if (rule && (rule->marker == U'*' || rule->marker == U'-')) rule->marker = std::nullopt;
    } else if (event->step == walk::Step::Enter) {
      if (auto* table = event->block_as<ast::Table>()) forget_separator_of_threes(*table);
      // A table that is a figure's target is met as a target record rather than as a block, so it
      // needs its own lookup.
      if (auto* target = event->record<ast::FigureTarget>()) {
        if (auto* table = std::get_if<ast::Table>(target)) forget_separator_of_threes(*table);
      }
    } else if (event->step == walk::Step::Exit) {
      // Every description below is walked by now: the items may be regrouped.
      if (auto* list = event->block_as<ast::DefinitionList>()) join_termless_runs(*list);
    }
  }
}

// Takes the document by value, so a caller that passes a copy keeps its own tree intact. Footnote
// bodies live outside document.children, which is why each step is run once on the children and
// once per body.
ast::Document comparable_document(ast::Document document) {
  document.src_byte_length = 0;
  Strip strip;
  strip.blocks(document.children);
  for (auto& [label, body] : document.footnotes) strip.blocks(body);
  ClearParagraphFlags flags;
  flags.blocks(document.children);
  for (auto& [label, body] : document.footnotes) flags.blocks(body);
  document.footnote_positions.clear();
  // The front matter is not in any block list, so the strip above does not reach its position.
  if (document.frontmatter) document.frontmatter->pos = std::nullopt;
  normalize_blocks(document.children);
  for (auto& [label, body] : document.footnotes) normalize_blocks(body);
  return document;
}

namespace text_as_one_run {

namespace {

// Needs no branch for Ruby: splits returns true on a ruby in the list before it asks about single
// nodes.
bool any_list_splits(const ast::InlineNode& node) {
  bool found = false;
  // The short circuit stops further searching once one list has split, although the visitor still
  // passes over the remaining ones.
  auto check = [&found](const ast::InlineList& list) { found = found || splits(list); };
  std::visit(
      [&](const auto& record) {
        using T = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<T, ast::Emphasis> || std::is_same_v<T, ast::Link> ||
                      std::is_same_v<T, ast::Span> || std::is_same_v<T, ast::CriticInsert> ||
                      std::is_same_v<T, ast::CriticDelete>) {
          check(record.children);
        } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
          check(record.content);
        } else if constexpr (std::is_same_v<T, ast::CriticSubstitute>) {
          check(record.old);
          check(record.new_);
        } else if constexpr (std::is_same_v<T, ast::Footnote>) {
          if (record.inline_) check(*record.inline_);
        } else if constexpr (std::is_same_v<T, ast::CitationGroup>) {
          for (const auto& citation : record.items) {
            if (citation.prefix) check(*citation.prefix);
            if (citation.locator) check(*citation.locator);
            if (citation.suffix) check(*citation.suffix);
          }
        }
      },
      static_cast<const ast::InlineVariant&>(node));
  return found;
}

bool blocks_split(const ast::BlockList& blocks) {
  for (const auto& block : blocks) {
    if (block_splits(block)) return true;
  }
  return false;
}

}  // namespace

// Checks the whole level first and descends only if that finds nothing. Text "a" followed by an
// emphasis holding "b" and "c" passes the first loop, and the second finds the split inside the
// emphasis. An escaped text between two texts keeps them apart, and an empty list does not split.
bool splits(const ast::InlineList& inlines) {
  for (std::size_t i = 0; i < inlines.size(); ++i) {
    if (std::holds_alternative<ast::Ruby>(inlines[i])) return true;
    if (i > 0 && std::holds_alternative<ast::Text>(inlines[i]) &&
        std::holds_alternative<ast::Text>(inlines[i - 1])) {
      return true;
    }
  }
  for (const auto& node : inlines) {
    if (any_list_splits(node)) return true;
  }
  return false;
}

bool cells_split(const std::vector<ast::TableRow>& rows) {
  for (const auto& row : rows) {
    for (const auto& cell : row.cells) {
      if (splits(cell.children)) return true;
      if (cell.blocks && blocks_split(*cell.blocks)) return true;
    }
  }
  return false;
}

// Read-only counterpart of the merging below; it returns at the first split found. A citation
// definition falls to the last branch and gives false, in line with merge_all, which leaves that
// text out of its walk.
bool block_splits(const ast::BlockNode& block) {
  return std::visit(
      [](const auto& record) -> bool {
        using T = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<T, ast::Heading> || std::is_same_v<T, ast::Paragraph>) {
          return splits(record.children);
        } else if constexpr (std::is_same_v<T, ast::List>) {
          for (const auto& item : record.items) {
            if (blocks_split(item.children)) return true;
          }
          return false;
        } else if constexpr (std::is_same_v<T, ast::BlockQuote> || std::is_same_v<T, ast::Div> ||
                             std::is_same_v<T, ast::Section> || std::is_same_v<T, ast::LineBlock> ||
                             std::is_same_v<T, ast::ExtensionContainer>) {
          // For an extension container only the children count; its title is not merged either.
          return blocks_split(record.children);
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          return (record.caption && splits(*record.caption)) || cells_split(record.rows);
        } else if constexpr (std::is_same_v<T, ast::Admonition> ||
                             std::is_same_v<T, ast::Directive>) {
          return (record.title && splits(*record.title)) || blocks_split(record.children);
        } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
          for (const auto& item : record.items) {
            for (const auto& term : item.terms) {
              if (splits(term.children)) return true;
            }
            for (const auto& description : item.definitions) {
              if (blocks_split(description.children)) return true;
            }
          }
          return false;
        } else if constexpr (std::is_same_v<T, ast::Figure>) {
          if (splits(record.caption)) return true;
          return std::visit(
              [](const auto& target) -> bool {
                using U = std::decay_t<decltype(target)>;
                if constexpr (std::is_same_v<U, ast::BlockQuote>) {
                  return blocks_split(target.children);
                } else if constexpr (std::is_same_v<U, ast::Table>) {
                  return cells_split(target.rows);
                } else if constexpr (std::is_same_v<U, ast::Paragraph>) {
                  return splits(target.children);
                } else {
                  return false;
                }
              },
              *record.target);
        } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
          return blocks_split(record.children) || (record.caption && splits(*record.caption));
        } else if constexpr (std::is_same_v<T, ast::BlockExtension>) {
          return block_splits(*record.fallback);
        } else {
          return false;
        }
      },
      static_cast<const ast::BlockVariant&>(block));
}

namespace {

// Joins adjacent texts of one list, after replacing its rubies by their flattened content.
void merge_level(ast::InlineList& list) {
  // Tests again after each expansion, so a ruby that surfaces from inside another is expanded too.
  // This has to come before the joining, because expansion can put new texts next to old ones.
  while (std::any_of(list.begin(), list.end(),
                     [](const auto& node) { return std::holds_alternative<ast::Ruby>(node); })) {
    list = expand_ruby(list);
  }
  ast::InlineList rebuilt;
  rebuilt.reserve(list.size());
  for (auto& node : list) {
    if (auto* text = std::get_if<ast::Text>(&node); text && !rebuilt.empty()) {
      if (auto* last = std::get_if<ast::Text>(&rebuilt.back())) {
        last->value += text->value;
        // The joined node stands for several source runs, so the first one's position no longer
        // fits. A text that joins nothing keeps its position.
        last->pos = std::nullopt;
        continue;
      }
    }
    rebuilt.push_back(std::move(node));
  }
  list = std::move(rebuilt);
}

// A template because the walk may start from a block list or an inline list.
template <class List>
void merge_all(List& root) {
  static constexpr walk::WalkFilter kFilter =
      walk::WalkFilter{}
          .leave_out<ast::ExtensionContainer>({walk::ListTag::Title})
          .leave_out<ast::CitationDefinition>({walk::ListTag::Children});
  // Each list is merged at its ExitList, once every list below it is. A ruby with attributes
  // becomes a span whose content joins its base and annotation, merged here as one list; the
  // lists below were merged inside the ruby, so the result is that of merging each list
  // before going below it.
  walk::MutableTreeWalk walk(root, {.filter = &kFilter});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    if (event->step != walk::Step::ExitList) continue;
    ast::InlineList* list = event->inline_vector();
    // Block lists also report their exit, but have no inline vector and nothing to join.
    if (list == nullptr) continue;
    // Has to be read before merge_level, which leaves no ruby in the list to find.
    const bool had_ruby = std::any_of(list->begin(), list->end(), [](const auto& node) {
      return std::holds_alternative<ast::Ruby>(node);
    });
    merge_level(*list);
    if (!had_ruby) continue;
    // Spans that were in the list beforehand are visited as well. Their content was merged at its
    // own exit, so a second merge changes nothing there.
    for (ast::InlineNode& node : *list) {
      if (auto* span = std::get_if<ast::Span>(&node)) merge_level(span->children);
    }
  }
}

}  // namespace

void merge_blocks(ast::BlockList& blocks) { merge_all(blocks); }
void merge_inlines(ast::InlineList& inlines) { merge_all(inlines); }

// Stops at the first block that splits. A document without top-level blocks gives false, whatever
// its footnote bodies hold.
bool document_splits(const ast::Document& document) {
  return std::any_of(document.children.begin(), document.children.end(),
                     [](const auto& block) { return block_splits(block); });
}

void merge_document(ast::Document& document) {
  merge_blocks(document.children);
  for (auto& [label, body] : document.footnotes) merge_blocks(body);
}

}  // namespace text_as_one_run

namespace alias_flattened {

namespace {

// Pairs nodes by position up to the shorter length: with three originals and two copies, indexes 0
// and 1 are paired and the third original is left out.
void pair_lists(const ast::InlineList& original, const ast::InlineList& copy,
                std::unordered_map<NodeId, NodeId>& map, std::vector<NodeId>& order) {
  const std::size_t n = std::min(original.size(), copy.size());
  for (std::size_t i = 0; i < n; ++i) same(original[i], copy[i], map, order);
}

}  // namespace

void same(const ast::InlineNode& original, const ast::InlineNode& copy,
          std::unordered_map<NodeId, NodeId>& map, std::vector<NodeId>& order) {
  // Nodes of different kinds are left unpaired, with everything below them. Past this test both
  // hold the same alternative, so the std::get calls on the copy cannot throw.
  if (original.index() != copy.index()) return;
  if (std::holds_alternative<ast::Text>(original) ||
      std::holds_alternative<ast::Abbreviation>(original)) {
    // The ids are payload addresses, so the entries hold only while neither tree is moved,
    // reallocated or destroyed.
    map[node_id(copy)] = node_id(original);
    order.push_back(node_id(copy));
  } else if (const auto* emphasis = std::get_if<ast::Emphasis>(&original)) {
    pair_lists(emphasis->children, std::get<ast::Emphasis>(copy).children, map, order);
  } else if (const auto* insert = std::get_if<ast::CriticInsert>(&original)) {
    pair_lists(insert->children, std::get<ast::CriticInsert>(copy).children, map, order);
  } else if (const auto* del = std::get_if<ast::CriticDelete>(&original)) {
    pair_lists(del->children, std::get<ast::CriticDelete>(copy).children, map, order);
  } else if (const auto* substitute = std::get_if<ast::CriticSubstitute>(&original)) {
    const auto& other = std::get<ast::CriticSubstitute>(copy);
    pair_lists(substitute->old, other.old, map, order);
    pair_lists(substitute->new_, other.new_, map, order);
  } else if (const auto* ruby = std::get_if<ast::Ruby>(&original)) {
    const auto& other = std::get<ast::Ruby>(copy);
    // Ruby pairs are matched by position like list nodes, and surplus pairs on either side are
    // ignored.
    const std::size_t n = std::min(ruby->pairs.size(), other.pairs.size());
    for (std::size_t i = 0; i < n; ++i) {
      pair_lists(ruby->pairs[i].base, other.pairs[i].base, map, order);
      pair_lists(ruby->pairs[i].annotation, other.pairs[i].annotation, map, order);
    }
  }
}

}  // namespace alias_flattened

}  // namespace tovel::render_tovel
