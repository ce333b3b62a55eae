// The Markdown writer's entries: a document written as CommonMark with GFM tables.
//
// `render_markdown` (default options) serves the engine's `to_markdown`;
// `render_markdown_with_options` the option road. Both refuse too deep a tree before writing,
// run one document pass under the default carrier tokens, and run it once more with other
// tokens when a token character also occurred in the document's own text.
//
// Invariants:
// - The only failure is the depth refusal (renderer "markdown", ceiling 432).
// - The carrier tokens, the abbreviation budget, REACHED and every per-thread slot of a pass
//   (the inline carrier marker, the link-text depth, the typography mode, the token counts and
//   occupied sets) are put back when the call ends, exceptions included, so a Markdown
//   rendering nested in another leaves the outer one's state as it was.
// - Round-trip carriers (comment lines and inline carriers keeping what Markdown cannot spell)
//   are written only when the option record's carriers flag is on.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "model/ast.h"
#include "model/options.h"
#include "common/render_depth.h"

namespace tovel::render_markdown {

// The option values one rendering is written with.
struct MarkdownFlags {
  Typography typography = Typography::Glyphs;
  HeadingIdSettings heading_ids;
  bool carriers = false;
};

std::expected<std::string, common::render_depth::RenderDepthError> render_markdown(
    const ast::Document& document);

// `document_json` is the document's AST JSON text; it is read only with carriers on, to choose
// an inline carrier marker that occurs nowhere in the document's own text.
std::expected<std::string, common::render_depth::RenderDepthError> render_markdown_with_options(
    const ast::Document& document, const Options& options, std::string_view document_json = {});

// One pass under the tokens installed at the time, counting into the token counts and occupied
// sets installed at the time (a `TokenCountsScope`).
std::string render_markdown_once(const ast::Document& document, MarkdownFlags flags,
                                 std::string_view document_json);

}  // namespace tovel::render_markdown
