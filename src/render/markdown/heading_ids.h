// GitHub-style heading ids and the plain text of inlines they start from.
//
// The Markdown writer writes headings without ids, while the document refers to headings by
// its own ids. Before writing, the document pass computes for every heading its document id
// (as the HTML renderer gives it) and a GitHub-style id made from the heading's text, and
// keeps the map from the first to the second; references to headings then link to "#" and the
// GitHub-style id.
//
// Invariants:
// - Headings inside table cells take document ids (and move the counters) but get no
//   GitHub-style id: a pipe table cannot hold a heading.
// - The first heading with a document id keeps the map entry.
// - Levels below the writers' ceiling (432) are not entered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "model/ast.h"
#include "model/option_modes.h"
#include "passes/heading_ids.h"

namespace tovel::render_markdown {

// The typography mode of the pass.
extern thread_local Typography SMART_TYPOGRAPHY;

// The text written for a smart punctuation node in the pass's typography mode.
std::string smart_punctuation_text(const ast::SmartPunctuation& node);

// The plain text of inlines; `nul` stands in for U+0000 and `hard_break` for a hard break.
std::string plain_inlines_with(const ast::InlineList& inlines, std::string_view nul,
                               std::string_view hard_break);

// GitHub-style slugs with per-slug counters.
class GfmSlugger {
 public:
  std::string slug(std::string_view text);

 private:
  std::map<std::string, std::uint64_t> counts_;
};

// The state of one pass's heading-id walk.
struct HeadingIdState {
  passes::IdCounters used;
  passes::IdSet explicit_ids;
  GfmSlugger slugger;
  std::map<std::string, std::string> result;
};

enum class MakeGfmIds : bool { No, Yes };

// Adds the explicit ids of the headings of the blocks to `ids`.
void walk_blocks(const ast::BlockList& blocks, std::size_t depth, passes::IdSet& ids);

// Gives every heading of the blocks its document id and, where `gfm` says so, its
// GitHub-style id.
void walk_headings(const ast::BlockList& blocks, std::size_t depth, MakeGfmIds gfm,
                   HeadingIdState& state);

// The text a heading's GitHub-style id is made from.
std::string gfm_heading_text(const ast::InlineList& inlines);

// A heading's written text on one line: each line stripped of blanks, empty ones dropped, the
// rest joined by one space.
std::string flatten_heading_text(std::string_view text);

}  // namespace tovel::render_markdown
