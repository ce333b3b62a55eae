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
//   tree is not changed during a write.
// - A scope that could not analyse its list (`abandoned`) answers as if it held nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tovel::render_tovel {

using NodeId = const void*;
// (node identity, ordinal of the bracket in its text)
using BracketKey = std::pair<NodeId, uint64_t>;

struct BracketKeyHash {
  std::size_t operator()(const BracketKey& key) const noexcept {
    return std::hash<NodeId>()(key.first) * 1000003u ^ std::hash<uint64_t>()(key.second);
  }
};
using BracketKeySet = std::unordered_set<BracketKey, BracketKeyHash>;

struct BracketScope {
  // Openers waiting for a closer during the walk: (node, ordinal, parent).
  std::vector<std::pair<BracketKey, NodeId>> open_brackets;
  BracketKeySet unmatched_closers;
  BracketKeySet local_closers;
  BracketKeySet unpairable_openers;
  BracketKeySet raw_brackets;
  BracketKeySet crossing_closers;
  // Openers of bracket pairs of one plain text that would read as the first half of a full
  // reference ("[a][b]"): written escaped in every mode, so that the text stays text.
  BracketKeySet reference_run_openers;
  // Closers that end a line comment standing right before them ("[x %% y]"), and their
  // openers: the comment ends at the "]" only while the pair is written unescaped, so both
  // stay unescaped in every mode.
  BracketKeySet comment_closers;
  BracketKeySet comment_openers;
  std::unordered_map<BracketKey, BracketKey, BracketKeyHash> partners;  // closer -> opener
  std::unordered_set<NodeId> walked_nodes;
  std::unordered_map<NodeId, BracketKeySet> pending_by_parent;
  bool abandoned = false;
  // The scope holds an analysis.
  bool prepared = false;
  // The inline-list writer's own flag: the analysis belongs to an enclosing list.
  bool inherited = false;
  // The list is the text of a link or span, whose own "]" follows it.
  bool bracketed = false;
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
  NodeId node = nullptr;
  uint64_t ordinal = 0;
  NodeId parent = nullptr;  // the mark holding the text; null for the list analysed
  bool is_open = false;
  BracketKey key() const { return {node, ordinal}; }
};

// Feeds the brackets of every text piece of `list` (with `parent` as their parent); false
// when the list cannot be analysed.
bool walk(const ast::InlineList& list, NodeId parent, std::vector<Event>& events,
          BracketScope& scope);

// Adds the brackets of one text.
void pair(NodeId node, std::string_view text, NodeId parent, std::vector<Event>& events,
          BracketScope& scope, bool raw);

struct Resolved {
  std::vector<std::pair<Event, Event>> pairs;  // (opener, closer)
  std::vector<BracketKey> unmatched;           // openers left open
};

// The stack matcher over the events.
Resolved resolve(const std::vector<Event>& events, const BracketKeySet& skip, bool cross,
                 const BracketKeySet& raw);

// The full analysis of a list: walk, then the two resolve passes. A scope that could not be
// analysed is returned unprepared. `bracketed`: the list is the text of a link or span.
BracketScope prepare(const ast::InlineList& list, bool bracketed = false);

}  // namespace bracket_scope

// The text the node's source starts with, as far as brackets are concerned, or none.
std::optional<std::string> leading_bracket_run(const ast::InlineNode& node);

}  // namespace tovel::render_tovel
