// The index of admonition title paragraphs that the engine's HTML writer gives generated ids.
//
// The writer numbers admonition titles afresh on every render ("adm-" and the title's rank),
// so the importer drops such an id exactly when the writer will give the same title the same
// id again. The index predicts that id for one title: its rank among the counted titles still
// in the document, with a "-{n}" suffix when another element already carries the plain id.
//
// Invariants:
// - Built once per import, in one preorder walk with an explicit stack, skipping the subtrees
//   in the footnote-taken set; rebuilt only after it was discarded.
// - `counted` is a Fenwick tree over the counted titles (1 for present, 0 for removed), so a
//   rank is a prefix sum and a removal a point update, each logarithmic.
// - `id_counts` holds the ids beginning with "adm-" that non-title elements carry, with how
//   many carry each; `next_suffix` only ever helps a search start later, never skips a free id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "html5/dom.h"

namespace tovel::html_import {

struct AdmonitionTitleIndex {
  struct Entry {
    std::optional<std::size_t> ordinal;  // a counted title's 1-based ordinal
    std::optional<std::string> id;       // another element's "adm-" id
  };
  std::vector<std::int64_t> counted;  // Fenwick tree, entry 0 unused
  std::unordered_map<const html5::Node*, Entry> entries;
  std::unordered_map<std::string, std::size_t> id_counts;
  std::unordered_map<std::string, std::uint64_t> next_suffix;

  // The index of the whole tree `node` belongs to; `taken` subtrees are left out.
  static AdmonitionTitleIndex build(const html5::Node* node,
                                    const std::unordered_set<const html5::Node*>& taken);
  // The id the writer will give this title paragraph, or none when it is no counted title.
  std::optional<std::string> title_id(const html5::Node* node);
  void remove_node(const html5::Node* node);
  void remove_subtree(const html5::Node* node);
};

struct Importer;

// The id the writer will give a counted title paragraph (the importer's index is built on the
// first call), or none for any other node. The attribute mapping drops a title's id equal to it.
std::optional<std::string> predicted_title_id(Importer& importer, const html5::Node* node);

}  // namespace tovel::html_import
