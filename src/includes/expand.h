// Finding include directives in a document and putting what they name in their place.
//
// A paragraph that is exactly one directive is a block include and is replaced by the blocks
// of the included file; a directive inside running text is an inline include and is replaced
// by the inline content of the included file (which must be one paragraph, or nothing). The
// walk changes the tree in place; `expand_child` does the work of one directive and calls the
// walk again on what it brings, so the walk nests once per level of inclusion.
//
// Invariants:
// - Directives are read from the joined text of each run of text-like inline nodes with one
//   `DirectiveReader`, so a run is read in linear time however many "{{" it holds. A match
//   that would begin or end inside a node kept whole (an escaped brace) is no directive.
// - Every reservation frame opened before `expand_child` is committed or rolled back on every
//   path; `heading_level` is saved on entry to `expand_blocks` and restored on exit.
// - The walk nests once per block, inline and include level, as `Step`s whose frames live on
//   the heap, so the native stack does not grow with it. `state.nesting` counts those levels
//   above the place being expanded, and an include whose content would take the tree past
//   `kExpansionCeiling` is refused ("include-depth"), so every later walk of the expanded tree
//   stays within the writers' ceiling.
// - A failed include leaves its directive in the document as written.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "includes/directive.h"
#include "includes/step.h"
#include "model/ast.h"

namespace tovel::includes {

struct State;

// What one successful include brings back.
struct ExpandedChild {
  ast::BlockList blocks;
  std::string id;  // the included file's id
  std::map<std::string, ast::BlockList> footnotes;
};

// Expands the directives reachable from the list; `run` the step to do the work.
Step<> expand_blocks(ast::BlockList& blocks, State& state);

// Expands one directive; `inline_` is true inside running text. The caller has opened a
// reservation frame and commits or rolls it back afterwards. Nothing when the include is
// refused (the reason is warned).
Step<std::optional<ExpandedChild>> expand_child(const Directive& directive, State& state,
                                                bool inline_);

// Two or more `Text` nodes side by side become one; the flag says which came from the host.
// The merged node's position spans the host nodes that have one (none when none does).
ast::InlineList coalesce_text(std::vector<std::pair<ast::InlineNode, bool>> working);

}  // namespace tovel::includes
