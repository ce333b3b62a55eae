/*
 * Turns recorded block bodies into finished block trees without native recursion for each nesting
 * level. Openers and list parsers record a body together with the depth and figure-group cells in
 * force; the worklist later parses it under those cells, gathers the bodies found inside and moves
 * each result into its owner. Owners are named by index, not by pointer, because block lists are
 * moved between parsing and placement. Dropping blocks from a list therefore has to renumber the
 * bodies that its blocks own.
 */
#include "parse/block/deferred_bodies.h"

#include <utility>

#include "base/panic.h"
#include "base/slot_guard.h"
#include "model/attach_attrs.h"
#include "parse/block/block_entry.h"
#include "parse/block/blockquote.h"
#include "parse/block/code_fence.h"
#include "parse/block/colon_container.h"
#include "parse/block/colon_fence.h"
#include "parse/block/definition_list.h"
#include "parse/block/definition_list_body.h"
#include "parse/block/definition_list_lines.h"
#include "parse/block/heading.h"
#include "parse/block/list_looseness.h"
#include "parse/block/list_marker.h"
#include "parse/block/nested_body.h"
#include "parse/block/paragraph.h"
#include "parse/block/quote_and_break_blocks.h"
#include "parse/block/table_rows.h"
#include "parse/scan/lines.h"
#include "parse/scan/slots.h"

namespace tovel::parse {

namespace {

// Removes the paragraphs without inline content, renumbering the owners of the bodies found
// inside the result to their blocks' new indexes.
void drop_empty_paragraphs(ast::BlockList& blocks, std::vector<PendingBody>& children) {
  std::vector<std::size_t> new_index(blocks.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // A dropped block maps to the index of the next kept one. For [empty, list, empty, quote] the
    // table is 0, 0, 1, 1, so a body owned by block 3 is owned by block 1 afterwards.
    new_index[i] = kept;
    if (is_empty_paragraph(blocks[i])) continue;
    // A block that already sits in its final place must not be moved onto itself.
    if (kept != i) blocks[kept] = std::move(blocks[i]);
    ++kept;
  }
  blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(kept), blocks.end());
  for (PendingBody& child : children) child.owner = new_index[child.owner];
}

// A queued body and the index, in the worklist's `lists`, of the block list that `body.owner`
// counts in. Bodies from the caller use list 0; a body found inside another uses the index of that
// other's parsed result.
struct Work {
  PendingBody body;
  std::size_t list = 0;
};

enum class PlaceAs { kItem, kDescription, kContainer, kQuote, kHardBreaks };

struct Placement {
  std::size_t list = 0;   // the block list that holds the owner
  std::size_t owner = 0;  // the owner's index in it
  std::size_t body = 0;   // the parsed body's block list
  std::size_t slot = 0;
  std::size_t description = 0;  // the description's index in entry `slot`, for descriptions
  bool extends_list_end = false;
  PlaceAs as = PlaceAs::kItem;
};

PlaceAs place_as(ColonOwner owner) {
  switch (owner) {
    case ColonOwner::kContainer:
      return PlaceAs::kContainer;
    case ColonOwner::kQuoteBlock:
      return PlaceAs::kQuote;
    case ColonOwner::kHardBreaks:
      return PlaceAs::kHardBreaks;
  }
  // Each enumerator returns above, so only a value outside the enumeration gets here.
  panic("colon owner kind");
}

// The blocks of one non-item body, parsed under the cells captured at its collection.
[[gnu::noinline]] ast::BlockList parse_block_body(const PendingBody& body, const Options& options,
                                                  std::vector<PendingBody>& children) {
  if (const std::optional<ContainerBody>& container = body.container) {
    // The worklist runs at its own depth, so the captured values are put into the cells for this
    // parse; the guards restore them when the scope ends.
    SlotGuard<std::size_t> depth(NESTING_DEPTH, container->nesting_depth);
    SlotGuard<bool> figure(IN_FIGURE_GROUP, container->in_figure_group);
    return parse_colon_view(container->window, options, children);
  }
  const QuoteBody& quote = *body.quote;
  SlotGuard<std::size_t> depth(NESTING_DEPTH, quote.nesting_depth);
  SlotGuard<bool> figure(IN_FIGURE_GROUP, quote.in_figure_group);
  return parse_quote_chunks(quote, options, children);
}

void place_item_body(ast::BlockNode& owner, ast::BlockList body, const Placement& placement) {
  auto* list = std::get_if<ast::List>(&owner);
  // When the owner is not a list, or the slot lies past its items, the owner stays as it is and
  // the body is discarded.
  if (list == nullptr || placement.slot >= list->items.size()) return;
  ast::ListItem& item = list->items[placement.slot];
  for (ast::BlockNode& block : body) item.children.push_back(std::move(block));
  widen_item_over_children(item);
  // The list's end can follow only its last item, and it is copied after that item has been
  // widened over its new children. Both positions must exist for this.
  if (placement.slot + 1 == list->items.size() && placement.extends_list_end && item.pos &&
      list->pos) {
    list->pos->end_line = item.pos->end_line;
    list->pos->end_column = item.pos->end_column;
    list->pos->end_offset = item.pos->end_offset;
  }
}

}  // namespace

ast::BlockList item_body(std::vector<ItemBody>& bodies, std::size_t slot, MappedSource body,
                         std::optional<ast::Attrs> attrs, bool drop_empty_paragraphs,
                         const Options& options) {
  return item_body_rebased(bodies, slot, rebased_item_body(std::move(body), options),
                           std::move(attrs), drop_empty_paragraphs);
}

ast::BlockList item_body_rebased(std::vector<ItemBody>& bodies, std::size_t slot, MappedSource body,
                                 std::optional<ast::Attrs> attrs, bool drop_empty_paragraphs) {
  ItemBody item;
  item.body = std::move(body);
  item.attrs = std::move(attrs);
  item.slot = slot;
  // The cells are read now because they may hold other values when the worklist reaches this body.
  // `description` and `extends_list_end` keep their defaults here, and the owner's index is not
  // part of an `ItemBody` at all.
  item.nesting_depth = NESTING_DEPTH;
  item.in_figure_group = IN_FIGURE_GROUP;
  item.drop_empty_paragraphs = drop_empty_paragraphs;
  bodies.push_back(std::move(item));
  return {};
}

MappedSource rebased_item_body(MappedSource body, const Options& options) {
  rebase_body_blocks(body, {}, options);
  return body;
}

ast::BlockNode boxed_list_node(ast::List list) { return ast::BlockNode(std::move(list)); }

std::optional<DeferredOpen> open_deferred_block(LineCursor& cursor, const Options& options) {
  if (cursor.at_end()) return std::nullopt;
  const std::string_view line = cursor.lines.at(cursor.pos);
  // The dispatcher reads a quote line as a blockquote: no kind before it accepts one.
  if (is_quote_line(line)) return open_blockquote(cursor, options);
  // The kinds below must start at byte 0, so a line with leading blanks opens none of them. Quote
  // lines are tested earlier and so do not pass through this check.
  if (line.empty() || starts_with_blank(line)) return std::nullopt;
  // Every container opener starts with a run of three colons (the line has no indentation).
  if (line.starts_with(":::") && detect_container_open(line)) {
    OpenedContainer opened = open_container(cursor, options);
    PendingBody body;
    // `owner` keeps its default, `kContainer`, which `place_as` later turns into a container
    // placement.
    body.container = ContainerBody{std::move(opened.body), opened.depth, opened.in_figure_group};
    return DeferredOpen{std::move(opened.node), std::move(body)};
  }
  // The fenced quote kinds come after these in the dispatcher's order.
  if (detect_fence_open(line) || detect_thematic_break(line) || detect_heading(line) ||
      is_list_marker(line) || is_table_start(line) || is_definition_list_start(line) ||
      detect_line_block_open(line).first) {
    return std::nullopt;
  }
  if (detect_hardbreaks_block_open(line).first) return open_hardbreaks_block(cursor, options);
  if (detect_quote_block_open(line).first) return open_quote_block(cursor, options);
  return std::nullopt;
}

namespace {

// Whether a parse may take the line lists out of an item body: only the worklist's, which
// parses each body once and drops it; a trial parse may meet the same body again.
enum class LineListUse { kKeep, kTake };

ast::BlockList parse_pending_body_with(PendingBody& body, const Options& options,
                                       std::vector<PendingBody>& children, LineListUse lines) {
  if (body.container || body.quote) return parse_block_body(body, options, children);
  ItemBody& item = body.item;
  ast::BlockList result;
  if (auto* source = std::get_if<MappedSource>(&item.body)) {
    SlotGuard<std::size_t> depth(NESTING_DEPTH, item.nesting_depth);
    SlotGuard<bool> figure(IN_FIGURE_GROUP, item.in_figure_group);
    // A list marker interrupts a paragraph inside an item, not inside a description.
    const bool markers_interrupt = !item.description.has_value();
    const BlockListContext context{.list_markers_interrupt = markers_interrupt};
    if (!wants_anchors(options)) {
      result = parse_unpositioned_mapped_source(*source, options, context, children);
    } else if (lines == LineListUse::kTake) {
      result = parse_positioned_mapped_source_taking_lines(*source, options, context, children);
    } else {
      result = parse_positioned_mapped_source(*source, options, context, children);
    }
  } else {
    // These blocks were parsed earlier, so no cells are set for them. The owners in `pending`
    // count within `blocks`, and they stay right because that list becomes the result unchanged.
    ParsedBody& parsed = std::get<ParsedBody>(item.body);
    result = std::move(parsed.blocks);
    children = std::move(parsed.pending);
  }
  // This comes before the attributes are applied; otherwise an empty paragraph at the front could
  // take them and vanish with them.
  if (item.drop_empty_paragraphs) drop_empty_paragraphs(result, children);
  if (item.attrs) {
    // The attributes are moved into one block and the loop stops there. For [comment, paragraph,
    // list] that is the paragraph; a body made only of comments gives them to no block.
    for (ast::BlockNode& block : result) {
      if (std::holds_alternative<ast::Comment>(block)) continue;
      apply_attrs_to_block(block, std::move(*item.attrs));
      break;
    }
  }
  return result;
}

}  // namespace

ast::BlockList parse_pending_body(PendingBody& body, const Options& options,
                                  std::vector<PendingBody>& children) {
  return parse_pending_body_with(body, options, children, LineListUse::kKeep);
}

void resolve_pending_bodies(ast::BlockList& blocks, std::vector<PendingBody> pending,
                            const Options& options) {
  if (pending.empty()) return;
  // Definition lists met in the bodies ask the trial questions that the lists around them
  // asked while collecting; the answers are kept for the whole worklist.
  BodyFoldMemoScope fold_memo;
  std::vector<ast::BlockList> lists;
  // Entry 0 is the caller's list, and parsed bodies follow in the order of parsing. Work and
  // placements refer to entries by index because growth of the vector can invalidate references.
  lists.push_back(std::move(blocks));
  std::vector<Work> work;
  work.reserve(pending.size());
  for (PendingBody& body : pending) work.push_back(Work{std::move(body), 0});
  pending.clear();

  std::vector<Placement> placements;
  while (!work.empty()) {
    // The entry is moved out into a local because queuing the children below can reallocate
    // `work`.
    Work taken = std::move(work.back());
    work.pop_back();
    std::vector<PendingBody> children;
    ast::BlockList result =
        parse_pending_body_with(taken.body, options, children, LineListUse::kTake);
    const std::size_t index = lists.size();
    lists.push_back(std::move(result));
    if (taken.body.container || taken.body.quote) {
      Placement placement{taken.list, taken.body.owner, index, 0, 0, false};
      // A ">" blockquote carries no `ColonOwner`; it shares `kQuote` with the colon-fenced quote
      // block.
      placement.as = taken.body.container ? place_as(taken.body.container->owner) : PlaceAs::kQuote;
      placements.push_back(placement);
    } else {
      const ItemBody& item = taken.body.item;
      Placement placement{taken.list, taken.body.owner, index, item.slot, 0, item.extends_list_end};
      if (item.description) {
        placement.description = *item.description;
        placement.as = PlaceAs::kDescription;
      }
      placements.push_back(placement);
    }
    // A child's `owner` counts within the list just parsed, so the child is queued with that
    // list's index. Taking from the back means these children are parsed before any older entry.
    for (PendingBody& child : children) work.push_back(Work{std::move(child), index});
  }

  // Going backwards places children before parents. Say the root has bodies A and B, and B
  // contains C: parsing runs B, C, A and gives lists 1, 2, 3. Placement then runs A, C, B, so C is
  // inside B's list before that list is moved into the root, and A comes before B as in the
  // source.
  for (std::size_t k = placements.size(); k > 0; --k) {
    const Placement& placement = placements[k - 1];
    ast::BlockList body = std::move(lists[placement.body]);
    ast::BlockList& holder = lists[placement.list];
    // A wrong index would put the body into an unrelated block or read past the list, so it stops
    // the program instead.
    if (placement.owner >= holder.size()) panic("deferred body owner index out of range");
    switch (placement.as) {
      case PlaceAs::kItem:
        place_item_body(holder[placement.owner], std::move(body), placement);
        break;
      case PlaceAs::kDescription:
        place_description_body(holder[placement.owner], placement.slot, placement.description,
                               std::move(body));
        break;
      case PlaceAs::kContainer:
        place_container_body(holder[placement.owner], std::move(body));
        break;
      case PlaceAs::kQuote:
        place_quote_body(holder[placement.owner], std::move(body));
        break;
      case PlaceAs::kHardBreaks:
        place_hardbreaks_body(holder[placement.owner], std::move(body));
        break;
    }
  }
  // All placements are done, so entry 0 now holds the filled-in blocks.
  blocks = std::move(lists[0]);
}

ast::BlockNode parse_deferred_now(DeferredOpen opened, const Options& options) {
  ast::BlockList list;
  list.push_back(std::move(opened.node));
  std::vector<PendingBody> pending;
  // The node stands alone at index 0, which is also the owner index a `PendingBody` starts with.
  pending.push_back(std::move(opened.body));
  resolve_pending_bodies(list, std::move(pending), options);
  if (list.empty()) panic("the node the worklist just filled in");
  return std::move(list.back());
}

}  // namespace tovel::parse
