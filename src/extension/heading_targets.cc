/*
 * Predicts heading ids for links made before the writer runs, and prepares heading content as link
 * text. Carried ids and generated slugs both pass through the same `used_` counters, so the
 * results depend on the order in which headings are handed in.
 */
#include "extension/heading_targets.h"

#include <string_view>
#include <utility>

#include "passes/coalesce.h"
#include "passes/crossref.h"
#include "passes/inline_nesting.h"
#include "passes/slug.h"
#include "common/plain_flatten.h"

namespace tovel::extension {

std::string HeadingIdAllocator::next_id(const ast::Heading& heading) {
  if (heading.attrs && heading.attrs->id) {
    // Nothing is treated as reserved for a carried id, so this path does not need the authored ids
    // and a document whose headings all have ids skips the seeding walk.
    return passes::allocate_heading_id(*heading.attrs->id, passes::HeadingIdOrigin::Explicit,
                                       used_, [](std::string_view) { return false; });
  }
  if (!authored_) {
    // Only the reservations matter here; the heading slugs of the seeding walk are not used.
    static const passes::HeadingSlug kUnusedSlug = [](std::string_view, HeadingIdSettings) {
      return std::string("s");
    };
    authored_ = passes::seed_document(document_, passes::HeadingIdPolicy::kEveryId,
                                      HeadingIdSettings{}, kUnusedSlug)
                    .authored_ids();
  }
  const std::string title =
      common::plain_inlines_typography_at(heading.children, Typography::Glyphs, 0);
  return passes::allocate_heading_id(
      passes::slugify_parse(title, settings_), passes::HeadingIdOrigin::Generated, used_,
      [this](std::string_view id) { return authored_->contains(id); });
}

ast::InlineList title_for_link(const ast::InlineList& content) {
  // Only this copy is stripped; the heading keeps its number and anchor.
  ast::InlineList title = content;
  passes::strip_non_authored(title);
  passes::flatten_nested_crossrefs(title);
  return passes::enforce_no_nesting_inline(std::move(title), true);
}

}  // namespace tovel::extension
