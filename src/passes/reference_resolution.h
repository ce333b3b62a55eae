// Reference-style links and images: the per-thread stack on which a parse installs its link
// definitions (keyed by `label_key`, model/label_key.h), the reports by which the inline
// parser tells the parse that a reference needs resolving, and the post-parse pass that fills
// references from the definitions (or, for collapsed references, from the headings).
//
// Invariants:
// - `ACTIVE_LINK_DEFS` is per thread and used as a stack: a parse nested in another parse on
//   the same thread pushes its own entry, and every report and lookup goes to the innermost
//   entry.
// - `reference_seen` only ever goes from false to true.
// - No operation calls out while it touches the stack, so the inline parser may report and the
//   fast path may look up while the work of `with_active_link_defs` runs.
// - A reference that finds nothing stays as it was: empty destination, label kept.
// - What references copy from their definitions (destination, title, attributes) or from the
//   heading they name (its id) is charged to one budget per parse, the larger of 1,000,000
//   bytes and 8 times the source: one long definition or id used many times would otherwise
//   multiply the tree and every output. A reference the budget no longer covers stays
//   unresolved, so every writer prints its source text; the direct road to HTML charges the
//   same costs and declines instead (it takes no reference to a heading).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "model/label_key.h"
#include "common/budgets.h"

namespace tovel::passes {
struct CrossrefIndex;
}

namespace tovel::passes::reference_resolution {

// One link reference definition. Records straight from the line recogniser carry no line and
// no label; the definition prepass fills both in.
struct LinkDef {
  std::optional<std::uint64_t> line;  // 0-based line in the text given to the prepass
  std::string destination;            // never empty; its backslash escapes removed
  std::optional<std::string> label;   // exactly as written between the brackets
  std::optional<std::string> title;   // unquoted and unescaped; empty for ""
  std::optional<ast::Attrs> attrs;
  friend bool operator==(const LinkDef&, const LinkDef&) = default;
};

// Definitions by `label_key` of their label, ordered bytewise.
using LinkDefMap = std::map<std::string, LinkDef>;

// One installed definition set.
struct ActiveLinkDefs {
  // Set when the inline parser builds a link or image that carries a reference label.
  bool reference_seen = false;
  LinkDefMap defs;
};

// The installed sets, innermost last.
extern thread_local std::vector<ActiveLinkDefs> ACTIVE_LINK_DEFS;

// Pops the innermost set unless disarmed first, so that a panic unwinding out of the work
// leaves the stack as it found it.
class [[nodiscard]] ActiveLinkDefsGuard {
 public:
  ActiveLinkDefsGuard() = default;
  ~ActiveLinkDefsGuard();
  ActiveLinkDefsGuard(const ActiveLinkDefsGuard&) = delete;
  ActiveLinkDefsGuard& operator=(const ActiveLinkDefsGuard&) = delete;
  void disarm() noexcept { armed_ = false; }

 private:
  bool armed_ = true;
};

// What `with_active_link_defs` hands back.
template <class R>
struct WithLinkDefs {
  R result;
  LinkDefMap defs;
  bool reference_seen = false;
};

// Pushes a set, or pops the innermost one (a defect when none is installed).
void push_active_link_defs(LinkDefMap defs);
ActiveLinkDefs pop_active_link_defs();

// Runs `work` with `defs` installed as the innermost set, then takes the set back with the
// flag that says whether any reference was reported meanwhile.
template <class Work>
auto with_active_link_defs(LinkDefMap defs, Work&& work) -> WithLinkDefs<decltype(work())> {
  push_active_link_defs(std::move(defs));
  ActiveLinkDefsGuard guard;
  auto result = std::forward<Work>(work)();
  ActiveLinkDefs popped = pop_active_link_defs();
  guard.disarm();
  return {std::move(result), std::move(popped.defs), popped.reference_seen};
}

// Marks the innermost set when the node carries a reference label; no lookup is made, so an
// undefined label counts too. Nothing happens without an installed set.
void resolve_active_link(const ast::Link& link);
void resolve_active_image(const ast::Image& image);

// The destination and title of a plain definition (one without attributes) in the innermost
// set; absent when nothing is installed, the label is not defined, or its definition carries
// attributes.
std::optional<std::pair<std::string, std::optional<std::string>>> active_plain_link_destination(
    std::string_view label);

// The bytes a reference copies from the definition: its destination, its title and the text of
// its attributes.
std::size_t definition_copy_cost(const LinkDef& def);

// Whether a link's reference spelling is collapsed ("[text][]"). Which spellings read so is the
// inline parser's bracket grammar, which sits above the passes: the parse hands its own test
// (`is_collapsed_reference`) to the pass.
using CollapsedReferenceTest = bool (*)(const ast::Link& link);

// Fills the reference links and images of a finished parse: from the definitions, and, for a
// collapsed reference that no definition answers, from the heading the index names; each
// while the budget covers what it copies (`definition_copy_cost`, or the "#" and the id).
class ReferenceResolver {
 public:
  ReferenceResolver(const LinkDefMap& defs, const CrossrefIndex& index,
                    CollapsedReferenceTest is_collapsed_reference, std::size_t budget)
      : defs_(defs),
        index_(index),
        is_collapsed_reference_(is_collapsed_reference),
        budget_(budget) {}

  // The body's blocks, then each footnote body in label order; neither an extension
  // container's title nor a citation definition's text, nor an image that is a figure's target.
  void resolve(ast::Document& document);
  void image(ast::Image& image);

 private:
  void resolve_link(ast::Link& link);

  const LinkDefMap& defs_;
  const CrossrefIndex& index_;
  CollapsedReferenceTest is_collapsed_reference_;
  common::abbr_budget::ExpansionBudget budget_;
};

// Runs `ReferenceResolver` over the body's blocks, then over each footnote body in label
// order, with the budget for the document's size (`abbr_budget::amount_for`).
void resolve_reference_links(ast::Document& document, const LinkDefMap& defs,
                             const CrossrefIndex& index,
                             CollapsedReferenceTest is_collapsed_reference);

}  // namespace tovel::passes::reference_resolution
