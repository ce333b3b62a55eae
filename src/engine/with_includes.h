// The include road: a document prepared with its `{{ path }}` directives expanded, and its
// render to one of the four text targets.
//
// Invariants:
// - Preparation is `prepare_doc` with the expansion between the parse and the extensions'
//   `before_render`: the length gate looks at the top-level source only, and a profile refusal
//   drops the expansion's records.
// - The render measures the tree first; a tree too deep for the target's writer is an ordinary
//   refusal here (included content can nest a parsed tree deeper), not a defect.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "includes/state.h"
#include "model/ast.h"
#include "model/options.h"
#include "profile/profile.h"
#include "common/render_depth.h"

namespace tovel::engine {

struct PreparedWithIncludes {
  ast::Document document;
  std::vector<includes::IncludeWarning> warnings;
  std::vector<includes::IncludeDependency> dependencies;
  std::uint64_t suppressed_warnings = 0;
};

std::expected<PreparedWithIncludes, profile::ProfileViolationError> prepare_doc_with_includes(
    std::string_view source, const Options& options,
    const includes::IncludeOptions& include_options, PrepareTarget target);

// The targets a prepared document can be rendered to.
enum class RenderTarget : std::uint8_t { Html, Markdown, Plain, Ansi };

// The document written by the target's option writer.
std::expected<std::string, common::render_depth::RenderDepthError> render_prepared(ast::Document document,
                                                                           const Options& options,
                                                                           RenderTarget target);

}  // namespace tovel::engine
