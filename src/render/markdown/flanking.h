// Emphasis flanking and padding: when delimiter runs ("*", "**", "~~", "***") read back as
// the emphasis they spell, and the HTML spelling when they would not.
//
// Invariants:
// - Carrier tokens are classified as the characters they stand for.
// - White space at the edges of an emphasis's content goes outside the delimiters, since an
//   opening run followed by white space opens nothing.
// - A content ending in an odd number of backslashes, a run that would merge with the
//   content's own edge run, and nested runs that would pair wrongly (the multiple-of-3 rule)
//   are written with HTML tags instead.
// - Inline carrier marks (carriers on only) are invisible: they take no part in flanking or
//   padding and always stay inside the delimiters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ast.h"
#include "render/markdown/context.h"

namespace tovel::render_markdown {

// The Markdown marker and the HTML tags of an emphasis kind that has delimiters.
struct DelimiterForm {
  std::string_view marker;
  std::string_view open;
  std::string_view close;
};

// Emphasis, strong, strike and bold italic; none for the kinds always written as HTML.
std::optional<DelimiterForm> delimiter_form(ast::EmphasisKind kind);

// The delimiter form of an inline node that is an emphasis of a delimiter kind.
std::optional<DelimiterForm> delimiter_form_of(const ast::InlineNode& node);

using OptChar = std::optional<char32_t>;

char32_t flank_character(char32_t c);
bool flank_space(char32_t c);
bool flank_punct(char32_t c);
// Clause 2 of the flanking definitions, with `before` and `after` around a run.
bool flanks(OptChar before, OptChar after);

// The number of `ch` ending the text, less one when an odd run of backslashes escapes its
// first character.
std::size_t live_run_at_end(std::string_view text, char ch);

// Whether marker + content + marker would merge the marker with a run of the content.
bool content_grows_the_run(std::string_view content, std::string_view marker);

// One emphasis run: white space before the opening run, the text between the runs, white
// space after the closing run.
struct RunPiece {
  std::string lead;
  std::string core;
  std::string trail;
};

// Splits a piece written as `marker` + core + `marker` with white space around.
std::optional<RunPiece> split_run(std::string_view text, std::string_view marker);

OptChar first_char(std::string_view text);
OptChar last_char_of(std::string_view text);

// The last character of the nearest non-empty piece before `i`, or the first of the nearest
// non-empty piece after `i`.
OptChar neighbour_before(const std::vector<std::string>& pieces, std::size_t i);
OptChar neighbour_after(const std::vector<std::string>& pieces, std::size_t i);

// One run around already written content.
std::string pad_outside(std::string content, std::string_view marker, std::string_view open,
                        std::string_view close);

// Whether nested emphasis at the edges of `trimmed` would pair with the outer run wrongly.
bool nested_edge_is_invalid(std::string_view trimmed, std::string_view marker,
                            const ast::InlineList& children,
                            const std::vector<std::string>* pieces);

// The spelling of an emphasis node from its written content.
std::string pad_nested_outside(std::string content, std::string_view marker, std::string_view open,
                               std::string_view close, const ast::InlineNode& node,
                               MarkdownContext& context);

// lead + open + core + close + trail, with inner strong runs made tags when the enclosing run
// is itself a strong run.
std::string spell_nested_html(const ast::InlineNode& node, RunPiece piece, std::string_view open,
                              std::string_view close, MarkdownContext& context);

// Re-spells piece `i` as HTML when its node is a delimiter emphasis written as a run.
bool respell(const ast::InlineList& children, std::vector<std::string>& pieces, std::size_t i,
             MarkdownContext& context);

// The three parts of a text split at the edges by a padding class.
struct Padding {
  std::string_view lead;
  std::string_view core;
  std::string_view trail;
};
enum class PaddingClass : unsigned char { WhiteSpace, SpaceOrTab, SpaceTabOrReturn };
Padding inline_padding(std::string_view text, PaddingClass padding);
// The same for a text holding inline carrier marks: lead and trail are visible padding, and
// every mark stays in the core, in order.
RunPiece marked_padding(std::string_view text, PaddingClass padding);

}  // namespace tovel::render_markdown
