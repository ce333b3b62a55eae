/*
 * Helpers for writing inline nodes as markup text: wrapping emphasis in delimiters, judging
 * whether a delimiter is unsafe to write, quoting link titles, flattening ruby and comparing
 * attributes. They are free functions, and the session and delimiter state come from the caller.
 * Both delimiter checks read per-delimiter counters by position in kMarkDelimiters, together with
 * a list of pending flags.
 */
#include "render/tovel/inline_pieces.h"

#include "base/chars.h"
#include "base/panic.h"
#include "render/tovel/errors.h"
#include "render/tovel/inlines.h"
#include "render/tovel/session.h"
#include "render/tovel/text_escape.h"

namespace tovel::render_tovel {

namespace {

bool is_word_character(char32_t c) {
  // The range test must run before the cast, which would otherwise cut U+0141 down to 0x41 and
  // take it for 'A'.
  return c == '_' || (c < 0x80 && parse::is_ascii_alnum(static_cast<char>(c)));
}

std::size_t delimiter_index(char d) {
  const std::size_t at = kMarkDelimiters.find(d);
  if (at == std::string_view::npos) panic(std::string("not a mark delimiter: ") + d);
  return at;
}

// The first entry for the delimiter decides; a delimiter with no entry counts as not pending.
bool pending_flag_set(const DelimiterState& state, char d) {
  for (const auto& [c, flag] : state.pending) {
    if (c == d) return flag;
  }
  return false;
}

}  // namespace

// Returns 0 for kinds without a delimiter character, so test the result before passing it to
// render_emphasis, which would write it out as a NUL byte.
char emphasis_delimiter(ast::EmphasisKind kind) {
  switch (kind) {
    case ast::EmphasisKind::Emphasis:
      return '/';
    case ast::EmphasisKind::Strong:
      return '*';
    case ast::EmphasisKind::Underline:
      return '_';
    case ast::EmphasisKind::Strike:
      return '~';
    case ast::EmphasisKind::Highlight:
      return '=';
    case ast::EmphasisKind::Superscript:
      return '^';
    case ast::EmphasisKind::Subscript:
      return ',';
    case ast::EmphasisKind::BoldItalic:
    case ast::EmphasisKind::SmallCaps:
      return 0;
  }
  return 0;
}

std::string render_emphasis(const RenderSession& session, char delimiter, std::string_view content,
                            char32_t before, char32_t after) {
  const std::string& nbsp = session.token(Token::Nbsp);
  // One true condition is enough: content "a" after 'x' with '*' gives "{*a*}". The empty checks
  // matter, since front() and back() need a character and ends_with("") is true for any content.
  const bool braced =
      is_word_character(before) || is_word_character(after) ||
      (delimiter == '/' && content.starts_with('*')) ||
      (delimiter == '=' && content.starts_with('>')) ||
      (!content.empty() && (content.front() == delimiter || content.back() == delimiter)) ||
      (!nbsp.empty() && content.ends_with(nbsp)) || !hugs_its_delimiters(content);
  std::string out;
  out.reserve(content.size() + 4);
  if (braced) out += '{';
  out += delimiter;
  out.append(content);
  out += delimiter;
  if (braced) out += '}';
  return out;
}

bool delimiter_unsafe(const DelimiterState& state, char d) {
  const std::size_t k = delimiter_index(d);
  // Only growth since entry counts: 2 at entry and 3 now is unsafe, 2 and 2 is not.
  return state.counts_now[k] > state.counts_at_entry[k] || pending_flag_set(state, d) ||
         state.first_counters[k] > state.second_counters[k];
}

// Unlike delimiter_unsafe, this ignores the counts since entry. An empty set gives false.
bool any_delimiter_unsafe(const DelimiterState& state, std::string_view delimiters) {
  for (char d : delimiters) {
    const std::size_t k = delimiter_index(d);
    if (pending_flag_set(state, d) || state.first_counters[k] > state.second_counters[k])
      return true;
  }
  return false;
}

std::string link_title_spelling(std::string_view node_type, std::string_view title,
                                bool in_table_cell, TitleLines lines) {
  if (holds_blank_line(title))
    record_unspellable(node_type, "a blank line inside a title ends its paragraph");
  std::string escaped = escape_title(title, lines);
  if (in_table_cell) {
    std::string cell;
    cell.reserve(escaped.size() + 4);
    // Runs after escape_title so that the backslashes added here are not escaped again; a|b
    // becomes a\|b.
    for (char c : escaped) {
      if (c == '`' || c == '|') cell += '\\';
      cell += c;
    }
    escaped = std::move(cell);
  }
  return " \"" + escaped + "\"";
}

ast::InlineList expand_ruby(const ast::InlineList& inlines) {
  ast::InlineList out;
  out.reserve(inlines.size());
  for (const ast::InlineNode& node : inlines) {
    const auto* ruby = std::get_if<ast::Ruby>(&node);
    if (!ruby) {
      out.push_back(node);
      continue;
    }
    ast::InlineList flat = ruby->flattened();
    // Attributes need a node to carry them, so the pieces are wrapped in one span; otherwise they
    // are spliced into the surrounding list. Ruby nested inside other nodes is copied unchanged.
    if (ruby->attrs) {
      out.push_back(ast::Span{.children = std::move(flat), .attrs = ruby->attrs, .pos = ruby->pos});
    } else {
      for (ast::InlineNode& piece : flat) out.push_back(std::move(piece));
    }
  }
  return out;
}

std::vector<std::optional<uint64_t>> braced_span_positions(
    std::span<const std::pair<char, std::optional<uint64_t>>> markers,
    std::string_view characters) {
  std::vector<std::optional<uint64_t>> positions;
  for (const auto& [c, position] : markers) {
    // Marker order, duplicates and empty positions are all kept.
    if (characters.find(c) != std::string_view::npos) positions.push_back(position);
  }
  return positions;
}

// The match is one-way: extra keys in the definition are ignored, and an empty link map matches
// any definition.
bool reference_attrs_match(const std::map<std::string, std::string>& link,
                           const std::map<std::string, std::string>& definition) {
  for (const auto& [key, value] : link) {
    auto found = definition.find(key);
    if (found == definition.end() || found->second != value) return false;
  }
  return true;
}

}  // namespace tovel::render_tovel
