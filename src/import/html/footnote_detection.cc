// Footnote detection and the removal of its packaging; see footnote_detection.h.
#include "import/html/footnote_detection.h"

#include <algorithm>
#include <array>

#include "base/panic.h"
#include "import/html/attributes.h"
#include "import/html/importer.h"

namespace tovel::html_import {

namespace {

// How many descendant elements `anchors_for` examines before it gives the block up as large and
// leaves the answer to the document-wide tables.
constexpr std::size_t kSmallSubtree = 64;
// Parent steps taken directly before `contains` and `resolve_footnote_definition_block` turn to
// precomputed tables, which bounds the cost of a call in a deeply nested document.
constexpr std::size_t kShortClimb = 8;
// The length from which a list scanned in `first_inverse_in_range` is worth remembering; shorter
// lists are simply scanned again.
constexpr std::size_t kMemoisedScan = 8;

// The elements that can hold a note's definition. The climb from a target passes through others,
// such as `span` or `sup`, until it meets one of these.
constexpr std::array<std::string_view, 7> kBlockNames = {"p",     "li",      "td",        "div",
                                                         "aside", "section", "blockquote"};

bool has_block_name(const Node* node) {
  if (!node->is_element()) return false;
  std::string_view name = local_name(node);
  return std::find(kBlockNames.begin(), kBlockNames.end(), name) != kBlockNames.end();
}

bool named(const Node* node, std::string_view name) {
  return node->is_element() && local_name(node) == name;
}

std::string_view attribute_or_empty(const Node* node, std::string_view name) {
  return attribute(node, name).value_or(std::string_view());
}

// The whole attribute is compared, so a node without a role, or with several roles in one value,
// does not match.
bool role_is(const Node* node, std::string_view role) { return attribute(node, "role") == role; }

// The fragment of an href "#x" with at least one byte after "#"; none otherwise.
std::optional<std::string_view> fragment_of(const Node* anchor) {
  std::optional<std::string_view> href = attribute(anchor, "href");
  if (!href || href->size() < 2 || href->front() != '#') return std::nullopt;
  return href->substr(1);
}

// Reached when `position` is asked for an element without an entry, such as one inside a `pre`;
// the call does not return.
[[noreturn]] void missing_key() { panic("no entry found for key"); }

// The nearest node at or above `start` that satisfies `found`, through parent links; the
// answers of every node passed are remembered, so that many climbs through one deep chain
// cost its length once.
template <class Predicate>
Node* memoised_climb(Node* start, std::unordered_map<const Node*, Node*>& memo, Predicate&& found) {
  // A memo is keyed by node alone, so it must serve a single predicate. Callers with two
  // conditions keep two memos.
  std::vector<Node*> passed;
  Node* answer = nullptr;
  for (Node* node = start; node != nullptr; node = node->parent()) {
    if (auto known = memo.find(node); known != memo.end()) {
      // A remembered null is an answer too: nothing at or above that node matches, so the climb
      // ends here.
      answer = known->second;
      break;
    }
    if (found(node)) {
      answer = node;
      break;
    }
    passed.push_back(node);
  }
  for (Node* node : passed) memo.emplace(node, answer);
  if (answer != nullptr) memo.emplace(answer, answer);
  return answer;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The document's elements and predicates.

std::vector<Node*> footnote_document_elements(const Node* root) {
  // Lists the elements below `root` in document order, without `root` itself. Children are pushed
  // last to first, so the first child is popped, and its subtree finished, before its next
  // sibling.
  std::vector<Node*> out;
  std::vector<Node*> stack;
  for (Node* child = root->last_child(); child != nullptr; child = child->previous_sibling()) {
    stack.push_back(child);
  }
  while (!stack.empty()) {
    Node* node = stack.back();
    stack.pop_back();
    if (!node->is_element()) continue;
    out.push_back(node);
    std::string_view name = local_name(node);
    // The `pre` or `code` element is listed but nothing beneath it is, so links in code samples
    // never become references. Elements in there have no position either, which lookups by
    // position must allow for.
    if (name == "pre" || name == "code") continue;
    for (Node* child = node->last_child(); child != nullptr; child = child->previous_sibling()) {
      stack.push_back(child);
    }
  }
  return out;
}

// Builds the index that detection reads: the element order, the position of each listed element,
// and the element each fragment leads to. Positions are a preorder numbering, so a subtree
// occupies one unbroken run of them.
FootnoteDocument FootnoteDocument::of(Node* root) {
  FootnoteDocument document;
  document.order = footnote_document_elements(root);
  document.positions.reserve(document.order.size());
  for (std::size_t i = 0; i < document.order.size(); ++i) {
    document.positions.emplace(document.order[i], i);
  }
  // `emplace` keeps the first entry, so the earliest element wins a duplicated id. Names come in a
  // second pass so that an id beats them wherever it stands: with `a name="n1"` before `li
  // id="n1"`, the fragment `n1` leads to the `li`.
  for (Node* element : document.order) {
    std::string_view id = attribute_or_empty(element, "id");
    if (!id.empty()) document.targets.emplace(id, element);
  }
  for (Node* element : document.order) {
    if (!named(element, "a")) continue;
    std::string_view name = attribute_or_empty(element, "name");
    if (!name.empty()) document.targets.emplace(name, element);
  }
  return document;
}

// The element must be one listed in `order`; otherwise this panics. Code that may hold an unlisted
// element searches `positions` itself.
std::size_t FootnoteDocument::position(const Node* element) const {
  auto found = positions.find(element);
  if (found == positions.end()) missing_key();
  return found->second;
}

// Compares whole class names, so `footnote-ref` is not found in `footnote-ref-2`.
bool footnote_has_class(const Node* node, std::string_view name) {
  std::optional<std::string_view> value = attribute(node, "class");
  if (!value) return false;
  for (std::string_view piece : class_pieces(*value)) {
    if (piece == name) return true;
  }
  return false;
}

bool is_footnote_reference_marked(const Node* node) {
  return role_is(node, "doc-noteref") || footnote_has_class(node, "footnote-ref") ||
         footnote_has_class(node, "footnoteRef");
}

bool is_footnote_backlink_marked(const Node* node) {
  return role_is(node, "doc-backlink") || footnote_has_class(node, "footnote-back");
}

// The fragment by which other links can reach this node. An empty id counts as none and gives way
// to the name; the result is empty when both are lacking.
std::string_view footnote_anchor_identity(const Node* node) {
  std::string_view id = attribute_or_empty(node, "id");
  if (!id.empty()) return id;
  return attribute_or_empty(node, "name");
}

// ---------------------------------------------------------------------------------------------
// Lookups.

const std::unordered_map<std::string_view, std::vector<Node*>>* FootnoteLookups::anchors_for(
    const Node* element) {
  // A null result does not mean that there are no anchors but that the subtree is too large for a
  // map of its own. That outcome is stored as well, so the budget is spent once per element.
  if (auto known = anchors_.find(element); known != anchors_.end()) {
    return known->second ? &*known->second : nullptr;
  }
  std::unordered_map<std::string_view, std::vector<Node*>> map;
  std::vector<Node*> stack;
  // The walk starts at the children, so a block that is itself a link is not among its own
  // anchors. The position searches leave the block out in the same way.
  for (Node* child = element->last_child(); child != nullptr; child = child->previous_sibling()) {
    if (child->is_element()) stack.push_back(child);
  }
  std::size_t examined = 0;
  while (!stack.empty()) {
    Node* node = stack.back();
    stack.pop_back();
    // Tested before counting: a block with exactly 64 descendant elements still gets its map, and
    // the 65th gives up and drops what was collected.
    if (examined == kSmallSubtree) {
      anchors_.emplace(element, std::nullopt);
      return nullptr;
    }
    ++examined;
    // Anchors arrive in document order, so the lists keep that order and their first entry is the
    // earliest. A link without an href is filed under the empty string.
    if (named(node, "a")) map[attribute_or_empty(node, "href")].push_back(node);
    for (Node* child = node->last_child(); child != nullptr; child = child->previous_sibling()) {
      if (child->is_element()) stack.push_back(child);
    }
  }
  auto [stored, inserted] = anchors_.emplace(element, std::move(map));
  return &*stored->second;
}

// The position of the last listed element in the subtree, which is the element's own position when
// nothing is listed below it.
std::size_t FootnoteLookups::subtree_end(const Node* element) {
  if (!subtree_ends_) {
    const auto& order = document_.order;
    std::vector<std::size_t> ends(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) ends[i] = i;
    // Walking backwards finishes children before their parent, since a parent precedes them in the
    // order. With a `div` at 0, a `p` in it at 1 and an `a` in that at 2, the `a` raises the `p`
    // to 2 and then the `p` raises the `div` to 2.
    for (std::size_t i = order.size(); i-- > 0;) {
      const Node* parent = order[i]->parent();
      if (parent == nullptr) continue;
      auto found = document_.positions.find(parent);
      // The root of the walk is not in its own list, so its children have a parent without a
      // position and pass nothing up.
      if (found == document_.positions.end()) continue;
      ends[found->second] = std::max(ends[found->second], ends[i]);
    }
    subtree_ends_ = std::move(ends);
  }
  return (*subtree_ends_)[document_.position(element)];
}

const std::vector<std::pair<std::size_t, Node*>>* FootnoteLookups::anchor_range(
    std::string_view href) {
  if (!anchors_by_href_) {
    anchors_by_href_.emplace();
    // Entries are appended in ascending position, which the binary searches over these lists rely
    // on.
    for (std::size_t i = 0; i < document_.order.size(); ++i) {
      Node* element = document_.order[i];
      if (named(element, "a")) {
        (*anchors_by_href_)[attribute_or_empty(element, "href")].emplace_back(i, element);
      }
    }
  }
  auto found = anchors_by_href_->find(href);
  return found == anchors_by_href_->end() ? nullptr : &found->second;
}

std::size_t FootnoteLookups::target_count(const Node* element, const TargetSet& targets) {
  // The table is built from the set given in the first call and later calls reuse it whatever set
  // they pass. One `FootnoteLookups` must therefore be asked about one finished set of targets.
  if (!target_counts_) {
    const auto& order = document_.order;
    std::vector<std::size_t> counts(order.size(), 0);
    // Empty ids and names are refused before the set is searched, so elements without them are
    // never counted.
    auto in_set = [&](std::string_view text) {
      return !text.empty() && targets.contains(std::string(text));
    };
    for (std::size_t i = order.size(); i-- > 0;) {
      const Node* node = order[i];
      bool target = in_set(attribute_or_empty(node, "id")) ||
                    (named(node, "a") && in_set(attribute_or_empty(node, "name")));
      // An element whose id and name both match counts once. Going backwards, `counts[i]` already
      // includes its descendants when it is added to the parent, so the final figure covers the
      // element and its whole subtree.
      counts[i] += target ? 1 : 0;
      const Node* parent = node->parent();
      if (parent == nullptr) continue;
      auto found = document_.positions.find(parent);
      if (found != document_.positions.end()) counts[found->second] += counts[i];
    }
    target_counts_ = std::move(counts);
  }
  auto found = document_.positions.find(element);
  return found == document_.positions.end() ? 0 : (*target_counts_)[found->second];
}

// Strict containment: a node does not contain itself. Eight parent links are tried first, which
// settles shallow cases without building the table of subtree ends.
bool FootnoteLookups::contains(const Node* ancestor, const Node* node) {
  const Node* current = node;
  for (std::size_t step = 0; step < kShortClimb; ++step) {
    current = current->parent();
    if (current == nullptr) return false;
    if (current == ancestor) return true;
  }
  // The eight steps ended on an ancestor without a parent, so no candidate is left above it.
  if (current->parent() == nullptr) return false;
  auto a = document_.positions.find(ancestor);
  auto n = document_.positions.find(node);
  if (a == document_.positions.end() || n == document_.positions.end()) return false;
  // Preorder makes this an interval test: an ancestor at 3 whose subtree ends at 9 holds exactly
  // the positions 4 to 9.
  return a->second < n->second && n->second <= subtree_end(ancestor);
}

// Tells whether a link with exactly this href, "#" included, stands below the block. Small blocks
// answer from their own map, large ones from the document-wide list for the href.
bool FootnoteLookups::has_anchor_within(const Node* block, std::string_view href) {
  if (const auto* map = anchors_for(block)) return map->contains(href);
  std::size_t start = document_.position(block);
  std::size_t end = subtree_end(block);
  const auto* range = anchor_range(href);
  if (range == nullptr) return false;
  // Finds the first such link after the block's own position; it is inside if it does not pass the
  // subtree's end. For a block at 10 ending at 90 and links at 4, 50 and 120, the search lands on
  // 50 and succeeds; without the 50 it lands on 120 and fails.
  auto first = std::upper_bound(range->begin(), range->end(), start,
                                [](std::size_t at, const auto& entry) { return at < entry.first; });
  return first != range->end() && first->first <= end;
}

std::optional<std::size_t> FootnoteLookups::first_inverse_in_range(const Node* block,
                                                                   std::string_view href,
                                                                   const SiteIndex& sites) {
  // Looks in the block for the first link with this href that is itself a candidate's site, and
  // returns that candidate's index. The memo and the filtered lists do not record `sites`, so the
  // same index must be passed for as long as this object is used.
  auto key = std::make_pair(block, std::string(href));
  if (auto known = inverse_memo_.find(key); known != inverse_memo_.end()) return known->second;
  if (const auto* map = anchors_for(block)) {
    auto list = map->find(href);
    if (list == map->end() || list->second.empty()) return std::nullopt;
    std::optional<std::size_t> answer;
    for (Node* anchor : list->second) {
      if (auto site = sites.find(anchor); site != sites.end()) {
        answer = site->second;
        break;
      }
    }
    if (list->second.size() >= kMemoisedScan) inverse_memo_.emplace(std::move(key), answer);
    return answer;
  }
  // For a large block, the links with this href are filtered once down to those that are sites.
  // The filter keeps position order, so many blocks asking about one href can each use a binary
  // search.
  auto inverse = inverse_lists_.find(key.second);
  if (inverse == inverse_lists_.end()) {
    const auto* range = anchor_range(href);
    if (range == nullptr) return std::nullopt;
    std::vector<std::pair<std::size_t, std::size_t>> list;
    for (const auto& [at, anchor] : *range) {
      if (auto site = sites.find(anchor); site != sites.end()) list.emplace_back(at, site->second);
    }
    inverse = inverse_lists_.emplace(key.second, std::move(list)).first;
  }
  std::size_t start = document_.position(block);
  std::size_t end = subtree_end(block);
  const auto& list = inverse->second;
  auto first = std::upper_bound(list.begin(), list.end(), start,
                                [](std::size_t at, const auto& entry) { return at < entry.first; });
  if (first != list.end() && first->first <= end) return first->second;
  return std::nullopt;
}

// The closest listed element with a block name, at or above this one, or null when there is none
// or the element is not listed.
Node* FootnoteLookups::nearest_block(const Node* element) {
  if (!nearest_blocks_) {
    const auto& order = document_.order;
    std::vector<Node*> nearest(order.size(), nullptr);
    // A forward pass suffices because a parent comes before its children: its answer is final when
    // a child that is no block itself copies it.
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (has_block_name(order[i])) {
        nearest[i] = order[i];
        continue;
      }
      const Node* parent = order[i]->parent();
      if (parent == nullptr) continue;
      auto found = document_.positions.find(parent);
      if (found != document_.positions.end()) nearest[i] = nearest[found->second];
    }
    nearest_blocks_ = std::move(nearest);
  }
  auto found = document_.positions.find(element);
  return found == document_.positions.end() ? nullptr : (*nearest_blocks_)[found->second];
}

// ---------------------------------------------------------------------------------------------
// Candidates.

Node* resolve_footnote_definition_block(Node* element, const TargetSet& targets,
                                        FootnoteLookups& lookups) {
  // Climbs from the link's target to the block that holds the note's text. A target that is
  // already a block is its own answer, unless the wrapper rule below widens it.
  Node* block = nullptr;
  Node* current = element;
  for (std::size_t k = 0; k < kShortClimb; ++k) {
    if (has_block_name(current)) {
      block = current;
      break;
    }
    Node* parent = current->parent();
    if (parent == nullptr || !parent->is_element()) return nullptr;
    // The target and seven ancestors have been tested by hand at this point; the table answers for
    // everything from the next parent up.
    if (k + 1 == kShortClimb) {
      block = lookups.nearest_block(parent);
      if (block == nullptr) return nullptr;
      break;
    }
    current = parent;
  }
  if (block == nullptr) return nullptr;
  // A wrapper that names the note and holds no other target is the note.
  Node* parent = block->parent();
  // Take a `div` with an id around two paragraphs, the first holding the target `n1`. If `n1` is
  // the sole target inside, the count is 1 and the `div` is returned, so the second paragraph
  // belongs to the note. With `n2` in there too the count is 2 and the paragraph is kept.
  if (parent != nullptr && parent->is_element()) {
    std::string_view name = local_name(parent);
    // The endnotes section is ruled out because, in a document with a single note, it would also
    // hold one target and be taken for the note itself.
    if ((name == "li" || name == "div" || name == "aside" || name == "section") &&
        !role_is(parent, "doc-endnotes") && !attribute_or_empty(parent, "id").empty() &&
        lookups.target_count(parent, targets) == 1) {
      return parent;
    }
  }
  return block;
}

namespace {

// Evaluates a mark on first use. The cached value 2 means not yet asked, 1 yes and 0 no.
bool mark_of(std::uint8_t& cached, const Node* site, bool (*predicate)(const Node*)) {
  if (cached == 2) cached = predicate(site) ? 1 : 0;
  return cached == 1;
}

}  // namespace

std::vector<FootnoteCandidate> footnote_pair_candidates(const FootnoteDocument& document,
                                                        bool word_processor,
                                                        FootnoteLookups& lookups) {
  // This must be complete before the first call to `resolve_footnote_definition_block`, because
  // `lookups` keeps its counts from the set it sees first. The two loops below fill it, and
  // resolving starts after them.
  TargetSet target_set;
  struct Link {
    Node* anchor;
    std::string_view fragment;
  };
  std::vector<Link> links;
  for (Node* element : document.order) {
    if (!named(element, "a")) continue;
    auto fragment = fragment_of(element);
    // Links that lead nowhere are dropped here, which is why `targets.at` further down always
    // finds its entry.
    if (!fragment || !document.targets.contains(*fragment)) continue;
    target_set.emplace(*fragment);
    links.push_back(Link{element, *fragment});
  }

  // A note recognised from its end: a `doc-backlink` that leads to a `sup`, whose nearest ancestor
  // with an id lies inside a `doc-endnotes` element. The site is the `sup` itself, not a link in
  // it.
  struct EndnotePair {
    Node* site;
    Node* definition;
    std::string_view id;
  };
  std::vector<EndnotePair> pairs;
  std::unordered_map<const Node*, std::string_view> note_numbers;
  std::unordered_set<const Node*> conflicting;
  std::unordered_map<const Node*, Node*> with_id;
  std::unordered_map<const Node*, Node*> endnotes;
  for (Node* element : document.order) {
    if (!named(element, "a") || !role_is(element, "doc-backlink")) continue;
    auto fragment = fragment_of(element);
    if (!fragment) continue;
    auto target = document.targets.find(*fragment);
    if (target == document.targets.end() || !named(target->second, "sup")) continue;
    // The climb starts at the parent, so an id on the back-link does not make the link its own
    // definition.
    Node* definition = memoised_climb(element->parent(), with_id, [](const Node* node) {
      return node->is_element() && attribute(node, "id").has_value();
    });
    if (definition == nullptr) continue;
    Node* section = memoised_climb(definition->parent(), endnotes, [](const Node* node) {
      return node->is_element() && role_is(node, "doc-endnotes");
    });
    if (section == nullptr) continue;
    std::string_view id = attribute_or_empty(definition, "id");
    target_set.emplace(id);
    std::string_view href = *attribute(element, "href");
    if (href.size() >= 6 && href.starts_with("#fnref")) {
      // Reads the note number: "#fnref12-2" leaves "12-2" and then "12", so back-links to repeated
      // references of one note agree. If a definition also holds "#fnref13", the numbers differ
      // and the definition is set aside as more than one note.
      std::string_view number = href.substr(6);
      number = number.substr(0, number.find('-'));
      bool digits = !number.empty() && std::all_of(number.begin(), number.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; });
      if (digits) {
        auto [known, inserted] = note_numbers.emplace(definition, number);
        if (!inserted && known->second != number) {
          conflicting.insert(definition);
          known->second = number;
        }
      }
    }
    pairs.push_back(EndnotePair{target->second, definition, id});
  }

  std::vector<FootnoteCandidate> candidates;
  {
    // The targets that reveal a container: ids of endnote definitions plus the fragments of links
    // that may be references. A definition with two or more of them in its subtree is passed over
    // below.
    TargetSet counting;
    for (const EndnotePair& pair : pairs) counting.emplace(pair.id);
    for (const Link& link : links) {
      bool counts = word_processor ? !role_is(link.anchor, "doc-backlink")
                                   : role_is(link.anchor, "doc-noteref");
      if (counts) counting.emplace(link.fragment);
    }
    // A second object is needed because `target_count` holds on to its first set, and `lookups`
    // has to count with `target_set`.
    FootnoteLookups counted(document);
    std::unordered_set<const Node*> used_sites;
    for (const EndnotePair& pair : pairs) {
      if (conflicting.contains(pair.definition)) continue;
      if (counted.target_count(pair.definition, counting) >= 2) continue;
      Node* block = resolve_footnote_definition_block(pair.definition, target_set, lookups);
      // A reference inside the block it points to is no note: taking the definition out of the
      // document would take its reference along.
      if (block == nullptr || lookups.contains(block, pair.site)) continue;
      // A `sup` reached by several back-links yields one candidate. It is claimed after the other
      // checks, so a rejected pair does not block a later one.
      if (!used_sites.insert(pair.site).second) continue;
      // Both marks are preset here, so `mark_of` never evaluates a predicate for such a site.
      candidates.push_back(FootnoteCandidate{pair.site, block, std::string(pair.id), 1, 0});
    }
  }

  for (const Link& link : links) {
    if (!word_processor && !role_is(link.anchor, "doc-noteref")) continue;
    Node* target = document.targets.at(link.fragment);
    Node* block = resolve_footnote_definition_block(target, target_set, lookups);
    if (block == nullptr || lookups.contains(block, link.anchor)) continue;
    std::string_view identity = footnote_anchor_identity(link.anchor);
    bool backlinked =
        !identity.empty() && lookups.has_anchor_within(block, "#" + std::string(identity));
    // Either proof is enough: the block links back to the reference, or the link is marked as one.
    // Without `word_processor` the links that get this far have the role `doc-noteref` and so are
    // marked; the back-link test decides for unmarked links in word processor documents.
    if (backlinked || is_footnote_reference_marked(link.anchor)) {
      candidates.push_back(FootnoteCandidate{link.anchor, block, std::string(link.fragment), 2, 2});
    }
  }

  // A note's back-link can itself pair with the reference as a note: keep one of the two.
  SiteIndex site_index;
  // Sites do not repeat: those from endnote pairs are `sup` elements claimed once, and the others
  // are distinct links. Each index is therefore the one candidate of its site.
  for (std::size_t i = 0; i < candidates.size(); ++i) site_index[candidates[i].site] = i;
  std::vector<bool> keep(candidates.size(), true);
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    FootnoteCandidate& own = candidates[c];
    std::string_view identity = footnote_anchor_identity(own.site);
    if (identity.empty()) continue;
    // Take a link named `r1` to `#n1` in the text and a link named `n1` to `#r1` in the note. Both
    // can be candidates, each seeing the other's block as its definition. The search from `r1`
    // finds the link to `#r1` in the note, and the search from `n1` finds the reverse.
    auto inverse =
        lookups.first_inverse_in_range(own.block, "#" + std::string(identity), site_index);
    if (!inverse) continue;
    FootnoteCandidate& other = candidates[*inverse];
    // The two compete when the other's supposed definition really holds this site; otherwise they
    // are separate notes and both stay.
    if (!lookups.contains(other.block, own.site)) continue;
    bool own_reference = mark_of(own.reference_marked, own.site, is_footnote_reference_marked);
    bool other_reference =
        mark_of(other.reference_marked, other.site, is_footnote_reference_marked);
    // Each of the two is judged in its own turn by the same tests with the roles swapped, so one
    // survives. A reference mark decides first, then a back-link mark, which loses.
    if (own_reference != other_reference) {
      keep[c] = !other_reference;
      continue;
    }
    bool own_backlink = mark_of(own.backlink_marked, own.site, is_footnote_backlink_marked);
    bool other_backlink = mark_of(other.backlink_marked, other.site, is_footnote_backlink_marked);
    if (own_backlink != other_backlink) {
      keep[c] = !own_backlink;
      continue;
    }
    // With no mark to tell them apart, the earlier in the document is the reference: text comes
    // before its notes, so `r1` stays and `n1` goes.
    keep[c] = !(document.position(other.site) < document.position(own.site));
  }
  std::vector<FootnoteCandidate> kept;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    if (keep[c]) kept.push_back(std::move(candidates[c]));
  }
  return kept;
}

// ---------------------------------------------------------------------------------------------
// Groups.

std::vector<FootnoteGroup> group_footnote_definitions(std::vector<FootnoteCandidate> candidates,
                                                      bool word_processor,
                                                      const FootnoteDocument& document,
                                                      FootnoteLookups& lookups) {
  // The sets shadow the group's vectors: they answer whether a label or site is already there,
  // while the vectors keep the order in which they were found.
  struct Building {
    FootnoteGroup group;
    std::unordered_set<std::string> labels;
    std::unordered_set<const Node*> sites;
  };
  std::vector<Building> groups;
  std::unordered_map<const Node*, std::size_t> by_block;
  for (FootnoteCandidate& candidate : candidates) {
    auto [found, inserted] = by_block.emplace(candidate.block, groups.size());
    if (inserted) groups.push_back(Building{FootnoteGroup{candidate.block, {}, {}}, {}, {}});
    Building& building = groups[found->second];
    building.group.sites.push_back(candidate.site);
    building.sites.insert(candidate.site);
    if (building.labels.insert(candidate.label).second) {
      building.group.labels.push_back(std::move(candidate.label));
    }
  }
  auto position_of = [&](const Node* block) {
    auto found = document.positions.find(block);
    return found == document.positions.end() ? std::size_t{0} : found->second;
  };
  // Document order matters to the adapter, which numbers unlabelled notes by their index here and
  // removes the separators in front of the first group.
  std::stable_sort(groups.begin(), groups.end(), [&](const Building& a, const Building& b) {
    return position_of(a.group.block) < position_of(b.group.block);
  });
  // A group whose block holds the next group's block is a container of notes, not a note.
  std::vector<bool> outer(groups.size(), false);
  // Comparing neighbours is enough: in preorder, the blocks inside a block follow it directly. For
  // a block at 5 ending at 20 and others at 8 and 12, the one at 8 already exposes the one at 5 as
  // a container.
  for (std::size_t i = 0; i + 1 < groups.size(); ++i) {
    if (lookups.contains(groups[i].group.block, groups[i + 1].group.block)) outer[i] = true;
  }
  std::vector<Building> inner;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (!outer[i]) inner.push_back(std::move(groups[i]));
  }

  // Further references to a note, outside every note.
  std::unordered_map<std::string_view, std::size_t> by_label;
  std::unordered_set<const Node*> covered;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    for (const std::string& label : inner[i].group.labels) by_label[label] = i;
    covered.insert(inner[i].group.block);
    for (Node* element : footnote_document_elements(inner[i].group.block)) covered.insert(element);
  }
  if (!by_label.empty()) {
    // Picks up links that were no candidates, such as an unmarked second reference whose note
    // links back to the first alone. It also adds the link inside a `sup` that is already a site;
    // `footnote_reference_site` maps both to one element when the link stands alone there.
    for (Node* element : document.order) {
      if (!named(element, "a")) continue;
      if (!word_processor && !role_is(element, "doc-noteref")) continue;
      std::optional<std::string_view> href = attribute(element, "href");
      if (!href || !href->starts_with('#')) continue;
      auto group = by_label.find(href->substr(1));
      if (group == by_label.end() || covered.contains(element)) continue;
      Building& building = inner[group->second];
      if (building.sites.insert(element).second) building.group.sites.push_back(element);
    }
  }
  std::vector<FootnoteGroup> out;
  out.reserve(inner.size());
  for (Building& building : inner) out.push_back(std::move(building.group));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Surgery.

Node* footnote_reference_site(Node* reference, ReferenceSiteMemo* memo) {
  // Returns the element a footnote replaces: the `sup` when the link is its sole content, else the
  // link. For a `sup` holding "1" and "2" as two links, each link is replaced on its own, so
  // neither note is lost.
  Node* parent = reference->parent();
  if (parent == nullptr || !named(parent, "sup")) return reference;
  if (memo != nullptr) {
    if (auto known = memo->find(parent); known != memo->end()) {
      return known->second ? parent : reference;
    }
  }
  // The reference is one of the parent's elements, so "nothing else" means exactly one child
  // that is an element or non-blank text.
  std::size_t significant = 0;
  for (const Node* child : parent->children()) {
    if (child->is_element() ||
        (child->kind() == html5::NodeKind::text && !is_layout_space_only(child->data()))) {
      if (++significant == 2) break;
    }
  }
  const bool lone = significant == 1;
  // Stored per `sup`, not per link, so many references sharing one `sup` count its children once.
  // The answer holds while the children stay unchanged.
  if (memo != nullptr) memo->emplace(parent, lone);
  return lone ? parent : reference;
}

// The links below the element in document order, gathered before the caller detaches them, so the
// walk is not disturbed. The element itself and the contents of `pre` and `code` are left out.
std::vector<Node*> footnote_anchors_under(const Node* element) {
  std::vector<Node*> out;
  for (Node* node : footnote_document_elements(element)) {
    if (named(node, "a")) out.push_back(node);
  }
  return out;
}

void footnote_detach_many(const std::vector<Node*>& nodes) {
  // Child lists are linked, so each node leaves its parent in constant time and no parent's
  // list is rewritten.
  for (Node* node : nodes) html5::Document::detach(node);
}

// What may remain in a container without keeping it alive: comments, blank text, rules and line
// breaks.
bool FootnotePruner::packaging(const Node* node) {
  if (node->kind() == html5::NodeKind::comment) return true;
  if (node->kind() == html5::NodeKind::text) return is_layout_space_only(node->data());
  return named(node, "hr") || named(node, "br");
}

// A snapshot of an element's children, taken on first use. The pruner leaves the DOM alone until
// `apply`, so child indexes recorded here remain valid as slots throughout.
FootnotePruner::View& FootnotePruner::view(Node* element) {
  if (auto known = views_.find(element); known != views_.end()) return known->second;
  View made;
  for (Node* child : element->children()) made.children.push_back(child);
  const std::size_t n = made.children.size();
  made.positions.reserve(n);
  made.next_significant.assign(n + 1, n);
  for (std::size_t i = n; i-- > 0;) {
    const Node* child = made.children[i];
    made.positions.emplace(child, i);
    // Rules and line breaks are significant here although they are packaging. For the children
    // blank text, `hr` and `p`, `next_significant` becomes 1, 1, 2, 3, where 3 means none left,
    // while `content_count` is 1.
    bool insignificant =
        child->kind() == html5::NodeKind::comment ||
        (child->kind() == html5::NodeKind::text && is_layout_space_only(child->data()));
    made.next_significant[i] = insignificant ? made.next_significant[i + 1] : i;
    if (!removed_.contains(child) && !packaging(child)) ++made.content_count;
  }
  return views_.emplace(element, std::move(made)).first->second;
}

// Marks `start` and then its ancestors for removal for as long as they hold no content, stopping
// below `body` and `html`. Nothing is detached yet; the decisions live in `removed_` and the
// content counts.
void FootnotePruner::remove_empty_ancestors(Node* start) {
  if (removed_.contains(start)) return;
  Node* current = start;
  std::optional<std::pair<Node*, std::size_t>> slot;
  while (current->is_element() && !removed_.contains(current)) {
    std::string_view name = local_name(current);
    if (name == "body" || name == "html") break;
    if (view(current).content_count != 0) break;
    Node* parent = current->parent();
    if (parent == nullptr) break;
    // The parent's view must exist before `current` enters `removed_`. Built afterwards, it would
    // already leave `current` out of its count, and the decrement below would subtract it twice.
    View& above = view(parent);
    auto listed = above.positions.find(current);
    if (listed == above.positions.end()) break;
    removed_.insert(current);
    if (!packaging(current) && above.content_count > 0) --above.content_count;
    if (touched_set_.insert(parent).second) touched_.push_back(parent);
    // Overwritten at each level, so it ends as the place of the outermost removed element in a
    // parent that stays.
    slot = std::make_pair(parent, listed->second);
    current = parent;
  }
  // At most one placement element is made per pruner, for the first removed container that has
  // something after it. Notes that stood at the end of the document need none.
  if (!slot || placement_) return;
  if (!content_follows(slot->first, slot->second)) return;
  Node* element = dom_.create_element("tovel-footnote-placement");
  // The new element counts as content, so a later call cannot find this parent empty and remove it
  // together with the placement.
  ++view(slot->first).content_count;
  if (touched_set_.insert(slot->first).second) touched_.push_back(slot->first);
  placement_ = Placement{slot->first, slot->second, element};
}

// Tells whether something significant remains after the slot, in this parent or after one of its
// ancestors. The slot itself holds an element already marked as removed, so the search may start
// on it.
bool FootnotePruner::content_follows(Node* parent, std::size_t slot) {
  Node* level = parent;
  std::size_t index = slot;
  std::vector<Node*> climbed;
  while (true) {
    View& current = view(level);
    const std::size_t n = current.children.size();
    // The first significant child at or after the index that was not removed; every index
    // passed points at the answer afterwards.
    std::vector<std::size_t> passed{index};
    std::size_t at = current.next_significant[std::min(index, n)];
    while (at < n && removed_.contains(current.children[at])) {
      passed.push_back(at + 1);
      at = current.next_significant[at + 1];
    }
    // With children 0 and 1 removed and 2 kept, a search from 0 passes 0, 1 and 2 and points them
    // all at 2. The shortcuts stay right because removed children are never restored.
    for (std::size_t p : passed) current.next_significant[std::min(p, n)] = at;
    if (at < n) return true;
    // Nothing after the index here: continue after this level in its parent.
    if (nothing_after_.contains(level)) break;
    climbed.push_back(level);
    Node* above = level->parent();
    if (above == nullptr || removed_.contains(level)) break;
    View& outer = view(above);
    auto listed = outer.positions.find(level);
    if (listed == outer.positions.end()) break;
    // One past the level itself, which is still in place and would otherwise be taken for content
    // that follows.
    index = listed->second + 1;
    level = above;
  }
  for (Node* node : climbed) nothing_after_.insert(node);
  return false;
}

// Carries out the recorded decisions, rewriting each affected parent's child list once however
// many children it loses.
void FootnotePruner::apply() {
  for (Node* element : touched_) {
    View& current = view(element);
    const std::size_t n = current.children.size();
    std::vector<Node*> children;
    children.reserve(n + 1);
    for (std::size_t i = 0; i <= n; ++i) {
      // Slots count in the old list, so the placement goes in before the child of that index is
      // considered: for a, b, c with b removed and slot 1, the result is a, placement, c.
      if (placement_ && placement_->parent == element && placement_->slot == i) {
        children.push_back(placement_->element);
      }
      if (i < n && !removed_.contains(current.children[i])) children.push_back(current.children[i]);
    }
    dom_.replace_children(element, children);
  }
}

}  // namespace tovel::html_import
