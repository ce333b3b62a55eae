// Bracket scopes: which literal "[" and "]" of an inline list need a backslash.
//
// Square brackets written as literal text can pair up, once the output is read again, with
// brackets elsewhere in the same inline list into links, spans, references or notes, even
// across text nodes and marks. Before an inline list is written, the writer analyses every
// bracket its text pieces will produce, pairs them the way a reader would, and keeps the
// outcome in a `BracketScope`; `escape_text` then asks `TovelContext::bracket_role` about each
// bracket it writes.
//
// Invariants:
// - A bracket is keyed by (identity of the node whose text holds it, ordinal of the bracket
//   among that text's "[" and "]"); node identities are payload addresses, stable while the
//   tree is not changed during a write. The analysis keeps one slot per bracket (a class bitset
//   and a partner), so a list of many references costs a few bytes per bracket.
// - A scope that could not analyse its list (`abandoned`) answers as if it held nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovel::render_tovel {

using NodeId = const void*;
// (node identity, ordinal of the bracket in its text)
using BracketKey = std::pair<NodeId, uint64_t>;

// What the analysis knows of one bracket, as bits of its slot.
enum BracketClass : uint16_t {
  kRawBracket = 1u << 0,          // a structural bracket of a reference spelled as read
  kUnmatchedCloser = 1u << 1,
  kLocalCloser = 1u << 2,         // paired with an opener of the same mark (or a raw one)
  kCrossingCloser = 1u << 3,      // paired with an opener of another mark
  kUnpairableOpener = 1u << 4,
  // The opener of a bracket pair of one plain text that would read as the first half of a full
  // reference ("[a][b]"): written escaped in every mode, so that the text stays text.
  kReferenceRunOpener = 1u << 5,
  // A closer that ends a line comment standing right before it ("[x %% y]"), and its opener:
  // the comment ends at the "]" only while the pair is written unescaped, so both stay
  // unescaped in every mode.
  kCommentCloser = 1u << 6,
  kCommentOpener = 1u << 7,
  // Working bits of the analysis: an opener still open since the last reference run, and a
  // closer the final pairing matched.
  kPendingOpener = 1u << 8,
  kPairedCloser = 1u << 9,
};

struct BracketScope {
  static constexpr uint32_t kNoSlot = UINT32_MAX;

  // Every bracket of every text walked has a slot; a text's brackets take consecutive slots in
  // the order they stand, so a bracket's slot is its text's first slot plus its ordinal.
  struct NodeSlots {
    uint32_t first = 0;
    uint32_t count = 0;
  };
  std::unordered_map<NodeId, NodeSlots> nodes;  // every text walked, bracketed or not
  // (first slot, node) of the texts holding brackets, in slot order.
  std::vector<std::pair<uint32_t, NodeId>> slot_owners;
  std::vector<uint16_t> classes;  // per slot, `BracketClass` bits
  std::vector<uint32_t> partners;  // per slot: a paired closer's opener, else `kNoSlot`

  // Openers waiting for a closer during the walk: (slot, parent).
  std::vector<std::pair<uint32_t, NodeId>> open_brackets;
  // The openers pending since the last reference run, by parent; an entry whose slot lost its
  // `kPendingOpener` bit is stale.
  std::unordered_map<NodeId, std::vector<uint32_t>> pending_by_parent;
  bool abandoned = false;
  // The scope holds an analysis.
  bool prepared = false;
  // The inline-list writer's own flag: the analysis belongs to an enclosing list.
  bool inherited = false;
  // The list is the text of a link or span, whose own "]" follows it.
  bool bracketed = false;

  // The text was walked by the analysis.
  bool walked(NodeId node) const { return nodes.contains(node); }
  // The slot of a text's bracket, or `kNoSlot`.
  uint32_t slot(NodeId node, uint64_t ordinal) const;
  // The (node, ordinal) a slot stands for.
  BracketKey key_of(uint32_t slot) const;
};

// What `bracket_role` reports about one bracket.
struct BracketRole {
  bool unmatched_closer = false;
  bool unpairable_opener = false;
  bool crossing_closer = false;
  bool local_closer = false;
  bool reference_run_opener = false;
  bool comment_opener = false;
  bool comment_closer = false;
  std::optional<BracketKey> partner;
};

}  // namespace tovel::render_tovel

namespace tovel::ast {
struct InlineNode;
class InlineList;
}  // namespace tovel::ast

namespace tovel::render_tovel {

namespace bracket_scope {

// One bracket met by the walk, in text order.
struct Event {
  NodeId parent = nullptr;  // the mark holding the text; null for the list analysed
  uint32_t slot = 0;
  bool is_open = false;
};

// Feeds the brackets of every text piece of `list` (with `parent` as their parent); false
// when the list cannot be analysed.
bool walk(const ast::InlineList& list, NodeId parent, std::vector<Event>& events,
          BracketScope& scope);

// Adds the brackets of one text.
void pair(NodeId node, std::string_view text, NodeId parent, std::vector<Event>& events,
          BracketScope& scope, bool raw);

// The stack matcher over the events: (opener, closer) pairs as indexes into `events`. Openers
// classed unpairable are left out; with `cross`, an opener that pairs with a closer of another
// mark (neither raw) stays open for the next closer as well.
std::vector<std::pair<uint32_t, uint32_t>> resolve(const std::vector<Event>& events,
                                                   const BracketScope& scope, bool cross);

// The full analysis of a list: walk, then the two resolve passes. A scope that could not be
// analysed is returned unprepared. `bracketed`: the list is the text of a link or span.
BracketScope prepare(const ast::InlineList& list, bool bracketed = false);

}  // namespace bracket_scope

// The text the node's source starts with, as far as brackets are concerned, or none.
std::optional<std::string> leading_bracket_run(const ast::InlineNode& node);

}  // namespace tovel::render_tovel
