// The state of one HTML render, and the per-thread slots of the endnote placement.
//
// `RenderState` is made by each render pass (and by the nested-render entries extensions
// call) and handed by mutable reference to the writer; carrier hooks reach it through the
// extension contract's `RenderStateCell`. The placement slots tell the block writer which
// text marks where the endnotes section goes, and count how many such markers it wrote, so
// that the pass can tell its own markers from the same text in the document.
//
// Invariants:
// - `footnotes_heading` is set at most once per pass (the first placement wins) and read
//   only by the endnotes writer.
// - `top_level` is set just before a block that stands at the top level (or directly in a
//   heading section) is written; the block writer reads and clears it on entry.
// - `FOOTNOTES_PLACEMENT` holds U+E008 until a pass installs another marker; every guard
//   restores the text and the count it replaced, on every exit path.
// - The footnote ids written (`footnote_note_id`, `footnote_ref_id`) are the ids footnote
//   collection generated ("fn{n}", "fnref{n}", "fnref{n}-{k}") unless the pass's id registry
//   found one of them taken elsewhere in the document; an id the author wrote on a reference
//   is always written as it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/slot_guard.h"
#include "model/ast.h"
#include "passes/crossref.h"
#include "passes/heading_ids.h"
#include "common/footnotes.h"
#include "render/html/document_ids.h"

namespace tovel {

// The heading of the endnotes section, taken from the first footnotes placement directive.
struct FootnotesHeading {
  std::optional<ast::InlineList> title;
  std::optional<std::string> label;  // a container label, written as inline markup
  std::optional<std::string> id;     // present exactly when `title` is
};

// The footnote ids of one pass, drawn from its id registry. The ids collection generates are
// kept wherever they are free (links and stored pages point at them); one that the author
// wrote elsewhere, or that a heading received, gets the registry's next free form instead
// ("fn1-2"), so that no two elements of the page share an id.
struct FootnoteIdPlan {
  std::vector<std::string> note_ids;  // the endnote item of note n at index n - 1
  // A generated reference id to the id written for it; generated ids are unique per note and
  // ordinal, so the generated text names one reference.
  std::unordered_map<std::string, std::string> generated_refs;

  // Draws the ids from the active registry (`unique_id`): the endnote items in note order,
  // then each note's generated reference ids in reference order.
  static FootnoteIdPlan plan(const std::vector<common::FootnoteEntry>& entries);
};

// The mutable state of one HTML render.
struct RenderState {
  std::optional<FootnotesHeading> footnotes_heading;
  // Ids handed out to headings in this render, with their use counts.
  passes::IdCounters heading_ids;
  // The document's cross-reference index; the pass (or the nested entry) owns it.
  const passes::CrossrefIndex* crossref = nullptr;
  std::uint64_t link_depth = 0;        // enclosing links
  std::size_t inline_depth = 0;        // nesting counter of inline lists (ceiling 432)
  std::size_t block_depth_base = 0;    // added to a block's indentation for the ceiling
  std::uint64_t admonition_count = 0;  // behind `mint_admonition_id`
  // How generated heading ids are made: the options' heading id settings.
  HeadingIdSettings slug_settings;
  bool in_endnotes = false;
  bool top_level = false;
  bool has_footnotes = false;
  bool suppress_abbreviation = false;

  // The pass's footnote id plan; null when no registry runs (the generated ids are written).
  const FootnoteIdPlan* footnote_ids = nullptr;

  // "adm-{}" with the next admonition number, unique in the document while an id registry
  // is active.
  std::string mint_admonition_id();

  // The id of note n's endnote item, which references link to ("#" and this id).
  std::string footnote_note_id(std::uint64_t n) const;
  // The id a footnote reference (or inline note) carries: its own id when the author gave it
  // one, else the id collection stored in `ref_id` as the plan maps it. Empty when the node
  // has no stored id. Borrowed from the node or the plan.
  std::string_view footnote_ref_id(const ast::Footnote& node) const;
  // The id a backlink of `entry` points at: its `k`-th backreference id, mapped like
  // `footnote_ref_id` when collection generated it.
  std::string_view footnote_backref_id(const common::FootnoteEntry& entry, std::size_t k) const;
};

}  // namespace tovel

namespace tovel::render::html {

// The current placement marker text (U+E008 on a thread's first use).
const std::string& footnotes_placement();
// The number of placement markers the block writer wrote in the current pass.
extern thread_local std::size_t PLACEMENTS_EMITTED;

// Installs a placement marker for one pass: the slot takes a copy of `marker` and the count
// starts at 0; both are put back when the guard ends.
class [[nodiscard]] FootnotesPlacementGuard {
 public:
  static FootnotesPlacementGuard install(std::string_view marker) {
    return FootnotesPlacementGuard(marker);
  }
  ~FootnotesPlacementGuard();
  FootnotesPlacementGuard(const FootnotesPlacementGuard&) = delete;
  FootnotesPlacementGuard& operator=(const FootnotesPlacementGuard&) = delete;

 private:
  explicit FootnotesPlacementGuard(std::string_view marker);
  std::string previous_marker_;
  std::size_t previous_count_;
};

// Appends the current placement marker text to `out` (the caller counts it).
void push_footnotes_placement_marker(std::string& out);

// The id a heading is written with in this render: its own id when it has one, else the slug
// of its text made unique among the render's heading ids and the document's authored ids.
std::string next_heading_id(const ast::Heading& heading, RenderState& state);

}  // namespace tovel::render::html
