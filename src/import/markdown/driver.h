// The Markdown import driver: Markdown source in, a `Document` with the import's loss records
// and front matter notices out.
//
// It replaces NUL characters, decides the front matter road, runs the source repairs and
// pre-passes that make the pull parser's event stream say what the author wrote, parses once
// (tables, footnotes, strikethrough, task lists, and metadata blocks at the start of the text
// only when the front matter decision allows them), repairs events on their way to the tree
// builder, and finishes the tree: used reference definitions, front matter, footnote labels,
// code lines, e-mail text, and the depth check.
//
// Invariants:
// - Every Markdown text is accepted: the one error is a tree nested past the writers' depth
//   ceiling, `RenderDepthError` "tovel" 432.
// - Offsets handed to the builder and every line number refer to the base text (the source
//   after the front matter cut and the repairs); line numbers are 1-based lines of the text
//   the caller passed: CR LF counts once, a lone CR ends a line, and a typed front matter
//   block's lines are added back.
// - The walks of the finishing step recurse, so the tree is measured before them.
// - No state outlives a call.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/markdown/builder.h"
#include "import/markdown/frontmatter_import.h"
#include "model/ast.h"
#include "common/render_depth.h"

namespace tovel::import::markdown {

// One optional 1-based source line per inline code span, in walk order.
using CodeLines = std::vector<std::optional<std::uint64_t>>;

struct ImportedMarkdown {
  ast::Document document;
  std::vector<MarkdownImportLoss> losses;
  std::vector<FrontmatterNotice> notices;
  // What the links and images that are written inline copy from definitions so far.
  DefinitionCopies inline_copies;
  // The definitions no link or image used, as the carrier restorer appends them, when the
  // parse read the source just as the restorer's own reading of it would (the source
  // unchanged by repairs and pre-passes, and no "$" or metadata block that the two parsers'
  // options read apart); absent otherwise, and the restorer reads the source itself.
  std::optional<std::string> unused_definitions;
};

// The imported document of `source`. `code_lines`, when given, receives one entry per inline
// code span (body first, then the footnote definitions in label order), except when the
// builder refuses the tree, which leaves it as it was. `carrier_token`, when not empty, is the
// placeholder token of carrier lifting that the builder recognises.
std::expected<ImportedMarkdown, common::render_depth::RenderDepthError> markdown_to_ast_with_code_lines(
    std::string_view source, CodeLines* code_lines, std::string_view carrier_token);

}  // namespace tovel::import::markdown
