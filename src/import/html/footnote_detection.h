// Footnote detection in HTML import: the shapes in which editors, word processors and the
// engine's own HTML writer spell a note (a reference link, a definition block elsewhere, a
// link back) found in the parsed DOM before the import walk, and the DOM surgery that takes
// the notes' packaging out afterwards.
//
// - `FootnoteLookups` answers the structural questions detection asks many times (links below
//   an element, containment, targets in a subtree) from caches filled lazily, at most once per
//   key. Small subtrees (64 elements) are indexed directly, larger ones through document-wide
//   lists searched by position; containment walks at most 8 parents, then compares positions.
// - `footnote_pair_candidates` pairs reference sites with definition blocks;
//   `group_footnote_definitions` turns the pairs into one group per definition block.
// - `footnote_detach_many` and `FootnotePruner` remove nodes and the containers they leave
//   holding only packaging, and mark where the notes stood with a placement element.
//
// Invariants:
// - Names and attribute values are compared byte for byte; `role` as a whole value, classes as
//   white-space separated tokens.
// - Detection only reads the DOM; lookups must not outlive a change to it.
// - Every walk uses an explicit stack; the climbs that many nodes repeat are memoised, so a
//   deep DOM with many links costs linear time.
// - An element missing from the position map where it must be numbered is a defect ("no entry
//   found for key").
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "html5/dom.h"

namespace tovel::html_import {

using html5::Node;

// The element order of the document and what is built from it once, before any lookup.
struct FootnoteDocument {
  std::vector<Node*> order;                                // every element, in document order
  std::unordered_map<const Node*, std::size_t> positions;  // element -> index in `order`
  std::unordered_map<std::string_view, Node*> targets;     // id, then `a` name -> element

  // The order of `root`, its positions and its targets.
  static FootnoteDocument of(Node* root);
  std::size_t position(const Node* element) const;  // a defect when absent
};

using TargetSet = std::unordered_set<std::string>;
using SiteIndex = std::unordered_map<const Node*, std::size_t>;

class FootnoteLookups {
 public:
  explicit FootnoteLookups(const FootnoteDocument& document) : document_(document) {}

  // The `a` elements below the element by href (no href: the empty text); none when the
  // subtree holds more than 64 elements.
  const std::unordered_map<std::string_view, std::vector<Node*>>* anchors_for(const Node* element);
  // The position of the last element of the element's subtree.
  std::size_t subtree_end(const Node* element);
  // Every `a` of the document with exactly this href, with its position.
  const std::vector<std::pair<std::size_t, Node*>>* anchor_range(std::string_view href);
  // The targets in the element's subtree, itself included; the set of the first call counts.
  std::size_t target_count(const Node* element, const TargetSet& targets);
  // True when the node is a proper descendant of the ancestor.
  bool contains(const Node* ancestor, const Node* node);
  bool has_anchor_within(const Node* block, std::string_view href);
  // The candidate index of the first site strictly inside the block linking to the href.
  std::optional<std::size_t> first_inverse_in_range(const Node* block, std::string_view href,
                                                    const SiteIndex& sites);
  // The nearest element of a block name at or above the element, by document structure.
  Node* nearest_block(const Node* element);

 private:
  const FootnoteDocument& document_;
  std::optional<std::vector<std::size_t>> target_counts_;
  std::unordered_map<const Node*,
                     std::optional<std::unordered_map<std::string_view, std::vector<Node*>>>>
      anchors_;
  std::optional<std::unordered_map<std::string_view, std::vector<std::pair<std::size_t, Node*>>>>
      anchors_by_href_;
  std::unordered_map<std::string, std::vector<std::pair<std::size_t, std::size_t>>> inverse_lists_;
  std::map<std::pair<const Node*, std::string>, std::optional<std::size_t>> inverse_memo_;
  std::optional<std::vector<std::size_t>> subtree_ends_;
  std::optional<std::vector<Node*>> nearest_blocks_;
};

// Every element below the root in document order, the root not listed; `pre` and `code` are
// listed but not entered.
std::vector<Node*> footnote_document_elements(const Node* root);

bool footnote_has_class(const Node* node, std::string_view name);
bool is_footnote_reference_marked(const Node* node);
bool is_footnote_backlink_marked(const Node* node);
// The id when present and not empty, else the name when present, else the empty text.
std::string_view footnote_anchor_identity(const Node* node);

// One reference paired with the block that defines its note. The marks cache the predicates
// above: 0 no, 1 yes, 2 not asked yet.
struct FootnoteCandidate {
  Node* site = nullptr;
  Node* block = nullptr;
  std::string label;
  std::uint8_t reference_marked = 2;
  std::uint8_t backlink_marked = 2;
};

Node* resolve_footnote_definition_block(Node* element, const TargetSet& targets,
                                        FootnoteLookups& lookups);
std::vector<FootnoteCandidate> footnote_pair_candidates(const FootnoteDocument& document,
                                                        bool word_processor,
                                                        FootnoteLookups& lookups);

// One note: its definition block, the elements that refer to it (in the order found) and the
// ids by which references named the block.
struct FootnoteGroup {
  Node* block = nullptr;
  std::vector<Node*> sites;
  std::vector<std::string> labels;
};

std::vector<FootnoteGroup> group_footnote_definitions(std::vector<FootnoteCandidate> candidates,
                                                      bool word_processor,
                                                      const FootnoteDocument& document,
                                                      FootnoteLookups& lookups);

// The element a reference occupies: a `sup` around it that holds nothing else but blank text
// and comments, or the reference itself. With a memo, each `sup` is judged once (whether it
// holds exactly one element or non-blank text, the reference), so many references in one `sup`
// beside much packaging stay linear; a memo is valid only while the DOM is unchanged.
using ReferenceSiteMemo = std::unordered_map<const Node*, bool>;
Node* footnote_reference_site(Node* reference, ReferenceSiteMemo* memo = nullptr);
// The `a` elements below the element, in document order.
std::vector<Node*> footnote_anchors_under(const Node* element);
// Takes each node out of its parent; a node without a parent is left as it is.
void footnote_detach_many(const std::vector<Node*>& nodes);

// Removes the containers that the definitions left holding only packaging (comments, blank
// text, `hr`, `br`), never `body` or `html`, and places one "tovel-footnote-placement" element
// where the first removed container with significant content after it stood.
class FootnotePruner {
 public:
  explicit FootnotePruner(html5::Document& dom) : dom_(dom) {}
  static bool packaging(const Node* node);
  void remove_empty_ancestors(Node* start);
  void apply();
  // The placement element, once chosen.
  Node* placement() const { return placement_ ? placement_->element : nullptr; }

 private:
  struct View {
    std::vector<Node*> children;
    std::unordered_map<const Node*, std::size_t> positions;
    std::vector<std::size_t> next_significant;
    std::size_t content_count = 0;
  };
  struct Placement {
    Node* parent = nullptr;
    std::size_t slot = 0;
    Node* element = nullptr;
  };
  View& view(Node* element);
  bool content_follows(Node* parent, std::size_t slot);

  html5::Document& dom_;
  std::unordered_map<const Node*, View> views_;
  std::unordered_set<const Node*> removed_;
  std::vector<Node*> touched_;
  std::unordered_set<const Node*> touched_set_;
  std::unordered_set<const Node*> nothing_after_;  // no significant content follows these
  std::optional<Placement> placement_;
};

}  // namespace tovel::html_import
