// Footnote definitions travel with their include: when an include comes back, its
// definitions move into the footnote frame on top of the state's stack (the host's, or that of
// the included file being expanded around this one). A label that clashes with one already
// there, compared by its words, gets "{label}-{k}" with the first free k from 2, a warning,
// and the references to it in the returned fragment and the moved definitions follow (a
// reference matches its definition by label key, as the writers match them).
//
// Invariants:
// - Clash tests read the frame's index of normalised labels, and suffix probes start from the
//   frame's per-label counters: labels never leave a frame, so both answer what a scan of the
//   labels would, in constant time.
// - The rename walk recurses once per nesting level, which the expansion keeps within its
//   ceiling.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "model/ast.h"

namespace tovel::includes {

struct State;

// The label key (`label_key`) of an old label to its new label.
using LabelRenames = std::unordered_map<std::string, std::string>;

// Moves the included definitions into the frame on top of the stack, renaming clashes; the
// file id is what the warnings are attributed to.
void merge_footnotes(std::map<std::string, ast::BlockList> included, ast::BlockList& fragment,
                     State& state, const std::string& file);

// Renames the footnote references below the blocks (the merge's own descent).
void rename_in_blocks(ast::BlockList& blocks, const LabelRenames& renames);
void rename_inlines(ast::InlineList& inlines, const LabelRenames& renames);

}  // namespace tovel::includes
