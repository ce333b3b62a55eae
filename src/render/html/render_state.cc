#include "render/html/render_state.h"

#include <fmt/format.h>

namespace tovel {

std::string RenderState::mint_admonition_id() {
  ++admonition_count;
  return unique_id(fmt::format("adm-{}", admonition_count));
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

}  // namespace tovel::render::html
