// Small decisions the inline writer delegates: how an emphasis-family mark is delimited, when
// a delimiter is unsafe where it stands, how a link title is quoted, how ruby is written out
// before a list is spelled, which braced spans a mark closes, and whether a link's attributes
// are those of a reference definition.
//
// Invariants:
// - The plain form of a mark ("*x*") is used only where the reader takes it back as that mark
//   around exactly that content; everywhere else the braced form ("{*x*}") is written.
// - None of these pieces writes outside the text it returns.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "render/tovel/text_escape.h"

namespace tovel::render_tovel {

class RenderSession;

// The seven delimiters of the braced marks, in the order their counters are kept.
inline constexpr std::string_view kMarkDelimiters = "/*_~^,=";

// The mark delimiter of an emphasis kind ("/" emphasis, "*" strong, "_" underline, "~"
// strike, "=" highlight, "^" superscript, "," subscript); 0 for bold italic and small caps.
char emphasis_delimiter(ast::EmphasisKind kind);

// The content between `delimiter`s, braced when the plain form would not read back: a word
// character against the mark, a content that starts or ends with the delimiter (or, for "/",
// starts with "*"), ends with a non-breaking space, or does not hug its delimiters.
std::string render_emphasis(const RenderSession& session, char delimiter, std::string_view content,
                            char32_t before, char32_t after);

// What the inline writer knows about the delimiters around the mark being written.
struct DelimiterState {
  // Braced marks written so far, per delimiter of `kMarkDelimiters`, now and when the
  // current mark was entered.
  std::array<uint64_t, 7> counts_now{};
  std::array<uint64_t, 7> counts_at_entry{};
  // Up to two delimiters still waiting, each with its flag.
  std::vector<std::pair<char, bool>> pending;
  std::array<uint64_t, 7> first_counters{};
  std::array<uint64_t, 7> second_counters{};
};

// Whether delimiter `d` is unsafe to write plainly here. `d` must be one of
// `kMarkDelimiters`; any other character is a defect.
bool delimiter_unsafe(const DelimiterState& state, char d);

// Whether some delimiter of `delimiters` is unsafe by its pending flag or its counters.
bool any_delimiter_unsafe(const DelimiterState& state, std::string_view delimiters);

// " " and the title in double quotes, its continuation lines as `lines` says; in a table cell
// backticks and bars also escaped. A title with a blank line is refused for `node_type`.
std::string link_title_spelling(std::string_view node_type, std::string_view title,
                                bool in_table_cell, TitleLines lines);

// The list with every ruby written out: a ruby without attributes as its flattened inlines, one
// with attributes as a span carrying them around the flattened inlines.
ast::InlineList expand_ruby(const ast::InlineList& inlines);

// The positions of the braced-span entries whose character is in `characters`, in order.
std::vector<std::optional<uint64_t>> braced_span_positions(
    std::span<const std::pair<char, std::optional<uint64_t>>> markers, std::string_view characters);

// Every key of `link` is in `definition` with the same value.
bool reference_attrs_match(const std::map<std::string, std::string>& link,
                           const std::map<std::string, std::string>& definition);

}  // namespace tovel::render_tovel
