// The entry of the Markdown import: Markdown text in, canonical Tovel source out, with the
// import's loss records and front matter notices.
//
// Around the driver it lifts carriers, cleans the imported tree for writing (same-kind spans,
// marks nested past what the Tovel reader nests, leading white space that decoded references
// left), writes it with the canonical writer and
// checks that every inline code text reads back unchanged, falling back to raw HTML code in two
// levels where it does not. It then turns Markdown abbreviation definitions into Tovel ones,
// folds abbreviation wrappers the definitions make redundant, and restores carried constructs,
// importing again without carriers when that fails.
//
// Invariants:
// - The result is a source whose inline code texts read back as the imported document's, or
//   the canonical writer's refusal; a tree past the depth ceiling is refused before anything
//   is written. The reader nests 200 levels and reads deeper content as paragraph text, so a
//   document none of whose code lies that deep need only read back with the code it nests:
//   such deep content is written as it is, with or without code elsewhere.
// - A document that cannot be written, or whose code does not read back, with its deep texts
//   written as they are is imported once more from the start with their backslashes, brackets
//   and backticks escaped (`escape_texts_past_nesting_cap`), and that import is the result
//   when it succeeds; should it fail as well, the first refusal is returned. A document that
//   imports as written never takes that road.
// - The abbreviation rewrites touch only what the writer made of paragraph text and of raw
//   inline wrappers, never code or other content, in one forward pass over the written text;
//   when a rewrite would change what the code texts read back as, the written text is kept.
// - Losses keep their order: driver, lift, same-kind unwraps, marks nested past what the reader
//   nests (each written as its content) and the same-kind unwraps these bring about, leading
//   white space (footnote definitions first), escaped deep texts (on the second import only),
//   code fallbacks (level 0, then 1), the references
//   that reading the written text leaves unresolved, inline carrier restoration; a retry
//   without carriers replaces them all by its own list and one retry record.
// - The writer's one refusal of nesting, a mark two levels short of the reader's cap, is never
//   the import's: such marks are unwrapped before writing (`unwrap_marks_past_nesting_cap`).
// - A kept reference that reads back unresolved only because the reader's reference budget
//   ran out stays a reference (as inline links the uses would repeat their definition past
//   that bound), with one record saying how many do.
// - Links and images written inline copy no more from definitions than that budget (the
//   larger of 1,000,000 bytes and 8 times the text): a text whose inline uses would is refused
//   (`kDefinitionCopiesReason`), and is not copied out past that bound first.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "import/markdown/builder.h"
#include "import/markdown/frontmatter_import.h"
#include "render/tovel/errors.h"

namespace tovel::import::markdown {

// Why a text is refused whose links and images, written inline, would copy more from link
// reference definitions than a reading of the text may copy (the larger of 1,000,000 bytes and
// 8 times its size): the refusal is `SourceUnspellable` "link" with this reason.
inline constexpr std::string_view kDefinitionCopiesReason =
    "inline links and images would copy more from reference definitions than the larger of "
    "1000000 bytes and 8 times the text";

struct MarkdownImport {
  std::string source;  // canonical Tovel source
  std::vector<MarkdownImportLoss> losses;
  std::vector<FrontmatterNotice> notices;
};

std::expected<MarkdownImport, render_tovel::RenderTovelError> markdown_to_tovel_with_carriers(
    std::string_view markdown, bool carriers);

// The abbreviation rewrites of a written source (exposed for tests): Markdown definition lines
// of `markdown` whose escaped form the writer made of paragraph text become Tovel definitions,
// and `<abbr>` wrappers of a defined label are folded. The written text unchanged when nothing
// applies.
std::string rewrite_abbreviations(std::string_view markdown, std::string_view converted);

}  // namespace tovel::import::markdown
