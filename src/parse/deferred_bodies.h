// Deferred bodies: list item bodies are recorded instead of parsed in place, and the entry
// that owns the whole block list parses them from an explicit worklist.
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
// - A body is parsed under the NESTING_DEPTH captured at its collection, so the nesting cap
//   applies exactly as if it had been parsed in place; the cell is put back afterwards.
// - The placement runs over the parsed bodies in reverse order of parsing, so each nested body
//   lands in its owner before the owner's own list is moved, and several bodies of one item
//   end up in source order.
#pragma once

#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

#include "ast.h"
#include "options.h"
#include "parse/source_map.h"

namespace tovel::parse {

struct PendingBody;

// Blocks already parsed, with the bodies found while parsing them.
struct ParsedBody {
  ast::BlockList blocks;
  std::vector<PendingBody> pending;
};

// One list item's body.
struct ItemBody {
  std::variant<MappedSource, ParsedBody> body;
  std::optional<ast::Attrs> attrs;  // applied to the first block that is not a comment
  std::size_t slot = 0;             // the item's index in its list
  std::size_t nesting_depth = 0;
  bool in_figure_group = false;
  bool drop_empty_paragraphs = false;
  bool extends_list_end = false;
};

// One worklist entry: a body and the index of its owning block in the list it was found in.
struct PendingBody {
  ItemBody item;
  std::size_t owner = 0;
};

// Records an item body for later parsing; returns the item's initial (empty) children.
ast::BlockList item_body(std::vector<ItemBody>& bodies, std::size_t slot, MappedSource body,
                         std::optional<ast::Attrs> attrs, bool drop_empty_paragraphs,
                         const Options& options);

// A copy of a collected item body re-based to the content columns of its nested quotes,
// containers and definition lines, as the nested parse will read it; probes and continuation
// chunks look at this form.
MappedSource rebased_item_body(MappedSource body, const Options& options);

// A `List` block.
ast::BlockNode boxed_list_node(ast::List list);

// Parses every pending body, and every body found inside one, and places it into its owner.
void resolve_pending_bodies(ast::BlockList& blocks, std::vector<PendingBody> pending,
                            const Options& options);

}  // namespace tovel::parse
