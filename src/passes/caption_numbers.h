// Caption numbering: every caption number placeholder gets its number, counted per caption
// label (the caption's plain text before the placeholder, such as "Figure" or "Table"), and
// every numbered block with an id gets the title under which references name it
// ("Figure 3"). Panels of a numbered figure group are titled through the group
// ("Figure 2b"); their own caption numbers stay without a number.
//
// Invariants:
// - One set of counters serves the whole document: the body, then each footnote body in
//   label order. Only the first placeholder of a caption is numbered.
// - A title already recorded for an id is never replaced.
// - The blocks are walked with the tree walk, so any depth is numbered in constant native stack.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "model/ast.h"
#include "passes/crossref.h"

namespace tovel::passes {

// Caption label to the last number given for it.
using CaptionCounters = std::map<std::string, std::uint64_t>;

// Numbers the captions of the body and then of each footnote body; returns the titles of the
// numbered blocks that have ids.
TitleMap number_crossref_captions(ast::Document& document);

// Numbers the captions in the blocks and in the containers they hold.
void number_captioned_blocks(ast::BlockList& blocks, CaptionCounters& counters, TitleMap& titles);

// Numbers the caption's first placeholder; gives the caption label and the number, or
// nothing when the caption holds no placeholder.
std::optional<std::pair<std::string, std::uint64_t>> number_caption(ast::InlineList& caption,
                                                                    const ast::OptAttrs& attrs,
                                                                    CaptionCounters& counters,
                                                                    TitleMap& titles);

}  // namespace tovel::passes
