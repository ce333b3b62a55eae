/*
 * Hands out the ids one HTML render writes and holds the thread's placement marker. Container and
 * footnote ids are drawn through `unique_id`, so a plan has to be built while the pass's registry
 * is active; later lookups only read that plan and fall back to the collected id where it has no
 * entry. Heading ids go through the render's own counters instead. The marker and its count are
 * thread-local slots swapped by a guard, so nested guards must end in reverse order.
 */
#include "render/html/render_state.h"

#include <fmt/format.h>

#include "passes/slug.h"
#include "common/plain_flatten.h"

namespace tovel {

std::string RenderState::mint_admonition_id() {
  // Raised before use, so the first id requested is "adm-1".
  ++admonition_count;
  return unique_id(fmt::format("adm-{}", admonition_count));
}

FootnoteIdPlan FootnoteIdPlan::plan(const std::vector<common::FootnoteEntry>& entries) {
  FootnoteIdPlan plan;
  plan.note_ids.reserve(entries.size());
  for (std::size_t n = 1; n <= entries.size(); ++n) {
    plan.note_ids.push_back(unique_id(fmt::format("fn{}", n)));
  }
  // A separate loop, so that each note id is drawn before the first reference id; the order of
  // draws can decide which element keeps a contested id.
  for (const common::FootnoteEntry& entry : entries) {
    for (std::size_t k = 0; k < entry.backrefs.size(); ++k) {
      // A missing flag counts as not generated: the id stays out of the map and is written
      // unchanged.
      if (k < entry.backref_generated.size() && entry.backref_generated[k]) {
        plan.generated_refs.emplace(entry.backrefs[k], unique_id(entry.backrefs[k]));
      }
    }
  }
  return plan;
}

std::string RenderState::footnote_note_id(std::uint64_t n) const {
  // Notes count from 1: with three planned, n = 3 reads index 2, while 0 and 4 fall through to
  // "fn0" and "fn4".
  if (footnote_ids != nullptr && n >= 1 && n <= footnote_ids->note_ids.size()) {
    return footnote_ids->note_ids[n - 1];
  }
  return fmt::format("fn{}", n);
}

namespace {

std::string_view planned_ref_id(const FootnoteIdPlan* plan, std::string_view generated) {
  if (plan == nullptr) return generated;
  const auto found = plan->generated_refs.find(std::string(generated));
  // The view borrows from the plan or from the argument, so both must outlive it.
  return found != plan->generated_refs.end() ? std::string_view(found->second) : generated;
}

}  // namespace

std::string_view RenderState::footnote_ref_id(const ast::Footnote& node) const {
  if (!node.ref_id) return {};
  // Collection stores the node's own id when it has one: that id is the author's.
  if (node.attrs && node.attrs->id) return *node.ref_id;
  return planned_ref_id(footnote_ids, *node.ref_id);
}

std::string_view RenderState::footnote_backref_id(const common::FootnoteEntry& entry,
                                                  std::size_t k) const {
  // The same test as in `plan`; `k` itself must be a valid index into `backrefs`.
  const bool generated = k < entry.backref_generated.size() && entry.backref_generated[k];
  if (!generated) return entry.backrefs[k];
  return planned_ref_id(footnote_ids, entry.backrefs[k]);
}

}  // namespace tovel

namespace tovel::render::html {
namespace {

// Built on a thread's first use; a pass overwrites it before it writes anything.
thread_local std::string FOOTNOTES_PLACEMENT = "\xEE\x80\x88";  // U+E008

}  // namespace

thread_local std::size_t PLACEMENTS_EMITTED = 0;

const std::string& footnotes_placement() { return FOOTNOTES_PLACEMENT; }

FootnotesPlacementGuard::FootnotesPlacementGuard(std::string_view marker)
    : previous_marker_(std::exchange(FOOTNOTES_PLACEMENT, std::string(marker))),
      previous_count_(std::exchange(PLACEMENTS_EMITTED, 0)) {}

FootnotesPlacementGuard::~FootnotesPlacementGuard() {
  FOOTNOTES_PLACEMENT = std::move(previous_marker_);
  PLACEMENTS_EMITTED = previous_count_;
}

void push_footnotes_placement_marker(std::string& out) { out += FOOTNOTES_PLACEMENT; }

std::string next_heading_id(const ast::Heading& heading, RenderState& state) {
  if (heading.attrs && heading.attrs->id) {
    return passes::allocate_heading_id(*heading.attrs->id, passes::HeadingIdOrigin::Explicit,
                                       state.heading_ids, is_explicit_id);
  }
  const std::string title =
      common::plain_inlines_typography_at(heading.children, Typography::Glyphs, 0);
  return passes::allocate_heading_id(passes::slugify_parse(title, state.slug_settings),
                                     passes::HeadingIdOrigin::Generated, state.heading_ids,
                                     is_explicit_id);
}

}  // namespace tovel::render::html
