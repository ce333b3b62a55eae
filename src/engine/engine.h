// The engine's entry points: source text in, a target's text out.
//
// Each entry parses, prepares and writes in one call. The plain `to_html` is the road of a
// Python call without options: the direct-to-HTML fast path first, and only when it declines
// a parse in the HTML mode and a render.
//
// Invariants:
// - The parser never fails and its nesting cap sits below every writer's depth ceiling, so a
//   writer's refusal of a freshly parsed tree is a defect (it stops the engine with a panic).
#pragma once

#include <string>
#include <string_view>

namespace tovel::engine {

// The HTML of `source` with the default options.
std::string to_html(std::string_view source);

}  // namespace tovel::engine
