/*
 * Records on the current thread's innermost definition set that a link or image carried a
 * reference; both entry points share one helper, which tests for an empty stack before back().
 */
#include "parse/reference_resolution.h"

namespace tovel::parse::reference_resolution {

thread_local std::vector<ActiveLinkDefs> ACTIVE_LINK_DEFS;

namespace {

void note_reference(bool has_ref) {
  if (has_ref && !ACTIVE_LINK_DEFS.empty()) ACTIVE_LINK_DEFS.back().reference_seen = true;
}

}  // namespace

void resolve_active_link(const ast::Link& link) { note_reference(link.ref.has_value()); }

void resolve_active_image(const ast::Image& image) { note_reference(image.ref.has_value()); }

}  // namespace tovel::parse::reference_resolution
