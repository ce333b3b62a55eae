#include "render/tovel/text_escape.h"

#include <optional>

#include "base/chars.h"
#include "base/unicode.h"
#include "parse/inline/dash_quotes.h"
#include "parse/inline/links.h"
#include "render/tovel/context.h"
#include "render/tovel/inlines.h"
#include "render/tovel/session.h"

namespace tovel::render_tovel {

namespace {

// One UTF-8 character of `specials` starts at `pos` of `text`.
bool quoted_special_at(std::string_view text, std::size_t pos, std::string_view specials,
                       std::size_t& length) {
  std::size_t k = 0;
  while (k < specials.size()) {
    const std::size_t width = parse::utf8_width(specials[k]);
    const std::string_view special = specials.substr(k, width);
    if (text.compare(pos, special.size(), special) == 0) {
      length = special.size();
      return true;
    }
    k += width;
  }
  return false;
}

// The ASCII punctuation that mode 1 escapes wherever it stands.
constexpr bool is_mode_escapable(char32_t c) noexcept {
  switch (c) {
    case '!':
    case '#':
    case '%':
    case '(':
    case ')':
    case '*':
    case '+':
    case '-':
    case '.':
    case '/':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '@':
    case '[':
    case ']':
    case '^':
    case '_':
    case '{':
    case '|':
    case '}':
    case '~':
      return true;
    default:
      return false;
  }
}

constexpr bool is_word_ascii(char32_t c) noexcept {
  return c < 0x80 && (parse::is_ascii_alnum(static_cast<char>(c)) || c == '_');
}

// A ":" that is not at a line start could open a symbol («:name:»): it follows no letter,
// digit or "_", and a name of letters, digits, "+", "-" and "_" runs from it to a ":".
bool colon_could_open_symbol(std::string_view text, std::size_t i, char32_t prev, char32_t next) {
  if (is_word_ascii(prev)) return false;
  if (!(next < 0x80 &&
        (parse::is_ascii_alnum(static_cast<char>(next)) || next == '-' || next == '+'))) {
    return false;
  }
  for (std::size_t k = i + 2; k < text.size(); ++k) {
    const char c = text[k];
    if (c == ':') return true;
    if (!parse::is_ascii_alnum(c) && c != '+' && c != '-' && c != '_') return false;
  }
  return false;
}

// Where the run's trailing ":name" begins (the colon's offset), if it ends with one.
std::optional<std::size_t> trailing_name_colon(std::string_view text) {
  std::size_t k = text.size();
  while (k > 0 && parse::is_name_byte(text[k - 1])) --k;
  if (k == text.size() || k == 0 || text[k - 1] != ':') return std::nullopt;
  const char first = text[k];
  if (!parse::is_ascii_letter(first) && first != '_') return std::nullopt;
  return k - 1;
}

// The run key a bracket is known by in the analysis: a flattened copy's node stands for the
// node it was copied from.
NodeId resolve_run_key(const TovelContext& context, NodeId node) {
  for (std::size_t hops = 0; hops < context.flattened_aliases.size(); ++hops) {
    if (context.bracket_scope.walked(node)) break;
    auto alias = context.flattened_aliases.find(node);
    if (alias == context.flattened_aliases.end()) break;
    node = alias->second;
  }
  return node;
}

// Three or more colons at a line start, then a blank or the end of the line: a container fence
// wherever it stands, which ends the paragraph around it or closes the container the paragraph
// sits in. Text can hold such a line where the reader stopped nesting (past its depth cap),
// and only its escape keeps it text when the text is read again.
bool is_colon_fence(std::string_view text, std::size_t i, char32_t after) {
  std::size_t end = i;
  while (end < text.size() && text[end] == ':') ++end;
  if (end - i < 3) return false;
  const char32_t follow = end < text.size() ? static_cast<unsigned char>(text[end]) : after;
  return follow == 0 || follow == ' ' || follow == '\t' || follow == '\n';
}

// Where a text line of three or more "-" that starts at `i` ends (the end of its last "-"), or 0
// when the line holds anything else: a rule wherever a note body's line stands.
std::size_t hyphen_line_end(std::string_view text, std::size_t i, char32_t after) {
  std::size_t end = i;
  while (end < text.size() && text[end] == '-') ++end;
  if (end - i < 3) return 0;
  const char32_t follow = end < text.size() ? static_cast<unsigned char>(text[end]) : after;
  return follow == 0 || follow == '\n' ? end : 0;
}

std::pair<uint64_t, uint64_t> decision_key(const BracketKey& key) {
  return {static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(key.first)), key.second};
}

}  // namespace

std::string escape_text(RenderSession& session, const TovelContext& context, const TextRun& run,
                        bool& link_opening, EscapeMode mode, uint64_t unit) {
  const std::string_view text = run.text;
  const bool full = mode == EscapeMode::All;

  // Trailing guards: a "$" run before a verbatim span would open math ("!" a literal), a
  // ":name" before a bracket run an inline extension.
  std::size_t dollar_from = text.size() + 1;
  if ((run.guards & kNextIsVerbatimSpan) != 0 && !text.empty()) {
    std::size_t z = text.size();
    while (z > 0 && text[z - 1] == '$') --z;
    if (z < text.size()) {
      dollar_from = z;
    } else if (text.back() == '!') {
      dollar_from = text.size() - 1;
    }
  }
  std::optional<std::size_t> name_colon;
  if ((run.guards & kNextOpensBracketRun) != 0 && !text.empty()) {
    name_colon = trailing_name_colon(text);
  }

  uint64_t& ordinal_slot = session.call_ordinals[unit];
  const uint64_t ordinal = ordinal_slot++;
  const NodeId key_node = resolve_run_key(context, run.node);

  std::string out;
  out.reserve(text.size() + (full ? text.size() / 4 : 0) + 2);
  uint64_t bracket_ordinal = 0;
  char32_t prev = run.before;
  bool unescaped_link_closer = link_opening;
  std::size_t hyphens_end = 0;  // the hyphens before it make a text line of a note body
  std::size_t i = 0;
  while (i < text.size()) {
    const unicode::Decoded decoded = unicode::decode_utf8(text, i);
    const char32_t c = decoded.code_point;
    const std::size_t width = decoded.length;
    const char32_t next =
        i + width < text.size() ? unicode::decode_utf8(text, i + width).code_point : run.after;
    const bool at_line_start = (i == 0 && run.at_line_start) || (i > 0 && prev == '\n');
    bool escaped = false;
    bool decided = false;  // a rule settled the character; the mode rule does not apply
    std::optional<BracketRole> role;
    // The first character after a right quote that a dash before it keeps closing: a backslash
    // here would make the reader open the quote, so escapes the reading does not need are left
    // out. A "]" that no written "[" pairs with reads as text where no bracketed construct is
    // open around it; inside one it could close that construct, so there only the light text,
    // which the writer keeps only when it reads back, leaves it bare.
    const std::optional<char32_t> after_quote = c == 0 ? std::nullopt : std::optional(c);
    const bool holds_quote_closed = i == 0 && (run.guards & kAfterDashClosingQuote) != 0 &&
                                    parse::quote_state::closes_after_dash('-', after_quote);
    const bool bare_closer =
        holds_quote_closed &&
        (!full || (context.bracketed_depth == 0 && context.inline_footnote_depth == 0));

    if (c == '"' || c == '\'' || c == '\\' || c == '`') {
      escaped = true;
    } else if (c == '|' && run.in_table_cell) {
      escaped = true;
    } else if (c == '[' || c == ']') {
      role = context.bracket_role(key_node, bracket_ordinal++);
      const bool classed = role->unmatched_closer || role->unpairable_opener ||
                           role->crossing_closer || (c == '[' && role->reference_run_opener);
      if (c == ']' && role->comment_closer && !role->partner) {
        // The line comment before it ended at this "]", so the text read closed a pair around the
        // comment with it, whose opener the analysis does not see (a reference label's backtick
        // and the comment's hid the label's own "]" from the pairing): escaped, the comment would
        // run on over it.
        decided = true;
      } else if (c == ']' && role->partner && !role->crossing_closer) {
        // A paired closer is escaped exactly when its opener was.
        auto found = session.bracket_decisions.find(decision_key(*role->partner));
        escaped = found != session.bracket_decisions.end() && found->second && !bare_closer;
        session.previous_relaxed = !escaped;
        decided = true;
      } else if (classed) {
        escaped = !(bare_closer && role->unmatched_closer && !role->crossing_closer);
        decided = !escaped;
      } else if (c == ']' && bare_closer && !context.bracket_scope.prepared) {
        // The list's brackets could not be analysed (a reference label holding "{%"): the
        // full text escapes every text "[", so outside a bracketed construct this "]" has no
        // opener to close and stays bare, as an unmatched closer would.
        decided = true;
      } else if (c == '[' && role->comment_opener) {
        // The pair ends a line comment inside it: escaped, the comment would run on to the
        // end of the line.
        decided = true;
      }
    } else if (c == '(' && unescaped_link_closer &&
               parse::opens_inline_link_target(text.substr(i))) {
      escaped = true;
    } else if (c == '^' &&
               (next == '[' || (i + width == text.size() && (run.guards & kBracketFollows) != 0))) {
      escaped = caret_needs_its_escape(text, i + width, run.guards, full);
    }
    if (!escaped && c == '^' && at_line_start && next == ' ' && run.caret_space) escaped = true;
    if (!escaped && c == ':' && at_line_start && is_colon_fence(text, i, run.after)) {
      escaped = true;
    }
    if (!escaped && c == ':' && prev == ']' && session.colon_after_bracket_guard) escaped = true;
    if (!escaped && (i >= dollar_from || (name_colon && i == *name_colon))) escaped = true;
    // A note body keeps no guard at a line's start, so a text line of hyphens there has each
    // escaped, as the full text escapes them.
    if (!full && c == '-' && at_line_start && context.in_footnote_body &&
        context.line_block_depth == 0) {
      hyphens_end = hyphen_line_end(text, i, run.after);
    }
    if (!escaped && i < hyphens_end) escaped = true;

    if (!escaped && !decided && full && is_mode_escapable(c)) {
      bool candidate = true;
      if (c == '%' && i != 0 && prev == '%') candidate = false;
      if (c == ':' && !at_line_start && !colon_could_open_symbol(text, i, prev, next)) {
        candidate = false;
      }
      // A colon that could open a symbol keeps its escape; a bracket is decided above.
      if (candidate && holds_quote_closed && c != ':' && c != ']') {
        candidate = false;
        session.previous_relaxed = true;
      }
      if (candidate) {
        if (c == prev && i != 0) {
          // A run of one character takes one decision.
          escaped = !session.previous_relaxed;
        } else {
          const EscapeOccurrence occurrence{unit, ordinal, i};
          if (session.occurrence_log) session.occurrence_log->push_back(occurrence);
          if (session.relaxed_occurrences && session.relaxed_occurrences->contains(occurrence)) {
            session.previous_relaxed = true;
          } else {
            escaped = true;
            session.previous_relaxed = false;
          }
        }
      }
    }
    if (c == '[')
      session.bracket_decisions[decision_key({key_node, bracket_ordinal - 1})] = escaped;

    if (escaped) out += '\\';
    out.append(text.substr(i, width));
    unescaped_link_closer = c == ']' && !escaped && role && role->local_closer;
    prev = c;
    i += width;
  }
  link_opening = unescaped_link_closer;
  return out;
}

bool holds_blank_line(std::string_view text) {
  std::size_t nl = text.find('\n');
  while (nl != std::string_view::npos) {
    std::size_t i = nl + 1;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && text[i] == '\n') return true;
    nl = text.find('\n', i);
  }
  return false;
}

std::string escape_title(std::string_view title, TitleLines lines) {
  std::string escaped = escape_quoted_run(title, "\"");
  if (lines == TitleLines::AsTheyStand || escaped.find('\n') == std::string::npos) return escaped;
  std::string out;
  out.reserve(escaped.size() + 8);
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    out += escaped[i];
    if (escaped[i] != '\n') continue;
    // The reader drops a continuation line's leading blanks; the first character after them
    // is the one a block or definition would start with.
    std::size_t first = i + 1;
    while (first < escaped.size() && (escaped[first] == ' ' || escaped[first] == '\t')) ++first;
    if (first < escaped.size() && escaped[first] != '\\' &&
        parse::is_ascii_punctuation(escaped[first])) {
      out.append(escaped, i + 1, first - i - 1);
      out += '\\';
      i = first - 1;
    }
  }
  return out;
}

std::string escape_quoted_run(std::string_view text, std::string_view specials) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 2);
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\') {
      // A backslash the reader would take as an escape is doubled; any other stays single.
      const bool escapes = i + 1 == text.size() || parse::is_ascii_punctuation(text[i + 1]);
      out += escapes ? "\\\\" : "\\";
      ++i;
      continue;
    }
    std::size_t length = 0;
    if (quoted_special_at(text, i, specials, length)) {
      out += '\\';
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

std::string escape_format(std::string_view format) {
  std::string out;
  for (char c : format) {
    if (parse::is_name_byte(c)) out += c;
  }
  if (out.empty()) return "text";
  return out;
}

std::string escape_attr_key(std::string_view key) {
  std::string out;
  bool started = false;
  for (char c : key) {
    if (!started) {
      if (!parse::is_ascii_letter(c) && c != '_') continue;
      started = true;
    }
    if (parse::is_name_byte(c)) out += c;
  }
  if (out.empty()) return "x";
  return out;
}

std::string pad_delimited(std::string_view text) {
  if (!text.empty() && text.front() == '\n') return std::string(text);
  std::string out = " ";
  out.append(text);
  return out;
}

}  // namespace tovel::render_tovel
