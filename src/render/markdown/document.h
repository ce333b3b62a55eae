// The Markdown writer's entries: a document written as CommonMark with GFM tables.
//
// `render_markdown` (default options) serves the engine's `to_markdown`;
// `render_markdown_with_options` the option road. Both refuse too deep a tree before writing,
// run one document pass under the default carrier tokens, and run it once more with other
// tokens when a token character also occurred in the document's own text.
//
// Invariants:
// - The only failure is the depth refusal (renderer "markdown", ceiling 432).
// - The carrier tokens, the abbreviation budget and REACHED are put back when the call ends,
//   so a Markdown rendering nested in another leaves the outer one's state as it was.
// - Round-trip carriers are not written: the option record's carriers flag is not read.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "model/ast.h"
#include "model/options.h"
#include "render/render_depth.h"

namespace tovel::render_markdown {

// The four values one rendering is written with.
struct MarkdownFlags {
  std::uint8_t typography = 0;
  bool lowercase_heading_ids = false;
  std::uint8_t heading_id_mode = 0;
};

std::expected<std::string, render_depth::RenderDepthError> render_markdown(
    const ast::Document& document);

std::expected<std::string, render_depth::RenderDepthError> render_markdown_with_options(
    const ast::Document& document, const Options& options);

// One pass under the tokens installed at the time.
std::string render_markdown_once(const ast::Document& document, MarkdownFlags flags);

}  // namespace tovel::render_markdown
