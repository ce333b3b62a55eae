// Deferred bodies: list item bodies, description bodies of definition lists, ">" blockquote
// bodies and the bodies of colon containers, quote blocks and hard-break blocks are recorded
// instead of parsed in place, and the entry that owns the whole block list parses them from an
// explicit worklist.
//
// Parsing a body inside the parser of the block that owns it would let the native call depth
// grow with the nesting of the document. Instead each body travels as a record with the
// nesting depth in force when it was collected; `resolve_pending_bodies` parses the bodies
// last in, first out, queues the bodies found inside each, and finally moves every parsed
// body into its owner, innermost first.
//
// Invariants:
// - No pending body survives `resolve_pending_bodies`; every entry that collects pending
//   bodies resolves them before it returns.
// - A body is parsed under the NESTING_DEPTH and IN_FIGURE_GROUP captured at its collection,
//   so the nesting cap and the figure-group context apply exactly as if it had been parsed in
//   place; the cells are put back afterwards.
// - The placement runs over the parsed bodies in reverse order of parsing, so each nested body
//   lands in its owner before the owner's own list is moved, and several bodies of one item
//   end up in source order.
#pragma once

#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

#include "model/ast.h"
#include "model/options.h"
#include "parse/block/colon_body.h"
#include "parse/block/line_cursor.h"
#include "parse/scan/source_map.h"

namespace tovel::parse {

struct PendingBody;

// Blocks already parsed, with the bodies found while parsing them.
struct ParsedBody {
  ast::BlockList blocks;
  std::vector<PendingBody> pending;
};

// One list item's body, or one description's body in a definition list.
struct ItemBody {
  std::variant<MappedSource, ParsedBody> body;
  std::optional<ast::Attrs> attrs;  // applied to the first block that is not a comment
  std::size_t slot = 0;             // the item's (or the description's entry's) index
  // Set for a description's body: its index among the descriptions of entry `slot`. Such a
  // body was re-based by its reader, is parsed with list markers not interrupting paragraphs,
  // and closes its description's span over the placed blocks.
  std::optional<std::size_t> description;
  std::size_t nesting_depth = 0;
  bool in_figure_group = false;
  bool drop_empty_paragraphs = false;
  bool extends_list_end = false;
};

// The blocks fenced by colons whose body waits for the worklist, by how the body is placed.
enum class ColonOwner {
  kContainer,   // a div, admonition, directive or figure group
  kQuoteBlock,  // a "::: >" quote block (or the figure of one)
  kHardBreaks,  // a "::: \" hard-break block
};

// One colon-fenced block's body: a window of its collected lines.
struct ContainerBody {
  ColonBody window;
  std::size_t nesting_depth = 0;
  bool in_figure_group = false;
  ColonOwner owner = ColonOwner::kContainer;
};

// One ">" blockquote's body: its chunks, each parsed as a block list of its own, the lists
// joined in order.
struct QuoteBody {
  std::vector<MappedSource> chunks;
  std::size_t nesting_depth = 0;
  bool in_figure_group = false;
};

// One worklist entry: a body and the index of its owning block in the list it was found in.
// With `container` or `quote` set the entry is that body and `item` is unused.
struct PendingBody {
  ItemBody item;
  std::size_t owner = 0;
  std::optional<ContainerBody> container;
  std::optional<QuoteBody> quote;
};

// A block whose body waits for the worklist, as opened on the cursor's line.
struct DeferredOpen {
  ast::BlockNode node;  // no children yet
  PendingBody body;     // `owner` still to be set
};

// Opens the block on the cursor's line when it is one whose body is deferred (a ">"
// blockquote, a colon container, a quote block or a hard-break block) and the dispatcher
// would read it as that kind; else none, with the cursor unchanged.
std::optional<DeferredOpen> open_deferred_block(LineCursor& cursor, const Options& options);

// Records an item body for later parsing; returns the item's initial (empty) children.
ast::BlockList item_body(std::vector<ItemBody>& bodies, std::size_t slot, MappedSource body,
                         std::optional<ast::Attrs> attrs, bool drop_empty_paragraphs,
                         const Options& options);

// `item_body` for a body already re-based with `rebased_item_body`: the list parser re-bases a
// body once, asks its own probe about that copy and hands the same copy on.
ast::BlockList item_body_rebased(std::vector<ItemBody>& bodies, std::size_t slot, MappedSource body,
                                 std::optional<ast::Attrs> attrs, bool drop_empty_paragraphs);

// A copy of a collected item body re-based to the content columns of its nested quotes,
// containers and definition lines, as the nested parse will read it; probes and continuation
// chunks look at this form.
MappedSource rebased_item_body(MappedSource body, const Options& options);

// A `List` block.
ast::BlockNode boxed_list_node(ast::List list);

// Parses one pending body as the worklist does: an item body under its captured cells, its
// empty paragraphs dropped when asked and its attributes applied; a quote or container body
// under its captured cells. The bodies found inside go to `children`, owned by the result's
// blocks.
ast::BlockList parse_pending_body(PendingBody& body, const Options& options,
                                  std::vector<PendingBody>& children);

// Parses every pending body, and every body found inside one, and places it into its owner.
void resolve_pending_bodies(ast::BlockList& blocks, std::vector<PendingBody> pending,
                            const Options& options);

// The opened block with its body, and every body inside it, parsed at once through a worklist
// of its own (for callers outside a block loop).
ast::BlockNode parse_deferred_now(DeferredOpen opened, const Options& options);

}  // namespace tovel::parse
