/*
 * Finishes assembled Markdown: it tidies blank lines and edges, then replaces each placeholder
 * token by the character it stands for, with an escape only where that character would act as
 * syntax. `normalize` drives the stages. `decompose` turns the text into parallel arrays of
 * characters and token kinds with the marks set aside, `build_groups` and
 * `mark_pairing_underscores` decide which underscores could pair, and a last loop writes the
 * result. Decisions read the input arrays, not the output, so an escape already written does not
 * influence a later one.
 */
#include "render/markdown/normalize.h"

#include <optional>

#include "base/chars.h"
#include "base/unicode.h"
#include "render/markdown/escape.h"
#include "render/markdown/flanking.h"
#include "render/markdown/marks.h"
#include "render/markdown/tokens.h"

namespace tovel::render_markdown {

using parse::ascii_lowered_equals;
using parse::is_ascii_alnum;
using parse::is_ascii_digit;
using parse::is_ascii_letter;

namespace {

// Lies outside the token indexes, so one `int` can hold either case.
constexpr int kPlain = -1;

// The range test must come before the cast: U+0141 narrowed to a `char` would otherwise look like
// 'A'.
bool ascii_letter(char32_t c) { return c < 0x80 && is_ascii_letter(static_cast<char>(c)); }
bool ascii_alnum(char32_t c) { return c < 0x80 && is_ascii_alnum(static_cast<char>(c)); }
bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Stage 1: runs of blank lines collapse to one outside verbatim regions.
std::string collapse_blank_lines(std::string_view text, const std::string& t9) {
  std::string out;
  out.reserve(text.size());
  // Line feeds at the end of the output so far. The count carries over from piece to piece, so a
  // run that crosses a verbatim boundary is still seen as one run.
  std::size_t nl = 0;
  std::size_t piece_index = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(t9, from);
    const std::string_view piece = text.substr(from, at == std::string_view::npos ? at : at - from);
    if (piece_index > 0) out += t9;
    // Splitting at the token makes the pieces alternate, starting outside, so odd pieces are
    // verbatim and are copied unchanged.
    if (piece_index % 2 == 1) {
      out.append(piece);
      // A verbatim piece made only of line feeds lengthens the current run; another piece starts a
      // new count from its own trailing line feeds.
      if (!piece.empty() && piece.find_first_not_of('\n') == std::string_view::npos) {
        nl += piece.size();
      } else {
        std::size_t trailing = 0;
        while (trailing < piece.size() && piece[piece.size() - 1 - trailing] == '\n') ++trailing;
        nl = trailing;
      }
    } else {
      std::size_t start = 0;
      while (start < piece.size()) {
        const std::size_t newline = piece.find('\n', start);
        if (newline == std::string_view::npos) {
          out.append(piece.substr(start));
          nl = 0;
          break;
        }
        if (newline == start) {
          ++nl;
          // The first line feed ends the text line and the second makes the blank line, so
          // "a\n\n\n\nb" becomes "a\n\nb". A line holding spaces is not empty and goes to the
          // other branch.
          if (nl <= 2) out += '\n';
        } else {
          out.append(piece.substr(start, newline + 1 - start));
          nl = 1;
        }
        start = newline + 1;
      }
    }
    if (at == std::string_view::npos) break;
    from = at + t9.size();
    ++piece_index;
  }
  return out;
}

// Text made up of nothing but spaces and line feeds gives an empty view, which `normalize` turns
// into a single line feed.
std::string_view trim_spaces_and_line_feeds(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \n");
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \n");
  return text.substr(start, end + 1 - start);
}

// The vectors are parallel: one index names the same character in each of them, so an entry must
// be pushed to all or to none.
struct Decomposed {
  std::vector<char32_t> reads;             // the character as it reads
  std::vector<char32_t> written;           // the character as written (a token's own character)
  std::vector<int> kind;                   // token index 0..8, or kPlain
  std::vector<std::size_t> written_start;  // byte range of each entry in the input
  std::vector<std::size_t> written_end;
  // Inline carrier marks, each with the index of the entry it stands before (the entry count
  // for marks at the end); they take no part in any decision.
  std::vector<std::pair<std::size_t, MarkRange>> marks;
};

void decompose_stretch(std::string_view text, std::size_t offset, const TokenSet& tokens,
                       Decomposed& d) {
  CarrierTokens walk(text, tokens);
  for (CarrierStep step = walk.next(); step.kind != CarrierStep::Kind::End; step = walk.next()) {
    // The walk counts from the start of the stretch, while the recorded ranges count from the
    // start of the whole input.
    step.start += offset;
    step.end += offset;
    if (step.kind == CarrierStep::Kind::Token) {
      // Verbatim boundaries get no entry, which removes them from the output and makes the
      // characters on either side neighbours.
      if (step.index == kVerbatimToken) continue;
      d.reads.push_back(step.character);
      d.written.push_back(unicode::decode_utf8(text, step.start - offset).code_point);
      d.kind.push_back(static_cast<int>(step.index));
    } else {
      d.reads.push_back(step.character);
      d.written.push_back(step.character);
      d.kind.push_back(kPlain);
    }
    d.written_start.push_back(step.start);
    d.written_end.push_back(step.end);
  }
}

Decomposed decompose(std::string_view text, const TokenSet& tokens) {
  Decomposed d;
  d.reads.reserve(text.size());
  std::size_t at = 0;
  for (const MarkRange& range : inline_marker_ranges(text)) {
    decompose_stretch(text.substr(at, range.start - at), at, tokens, d);
    // The entry count at this moment is the index of the next character, so a mark between "a" and
    // "b" is stored with index 1. Characters around a mark become neighbours and are judged as if
    // it were absent.
    d.marks.emplace_back(d.reads.size(), range);
    at = range.end;
  }
  decompose_stretch(text.substr(at), at, tokens, d);
  return d;
}

// The content start of the line beginning at `i`: spaces, then container prefixes each
// followed by spaces.
std::size_t content_start(const std::vector<char32_t>& chars, std::size_t i) {
  while (i < chars.size() && chars[i] == ' ') ++i;
  // Prefixes may nest. For "  > - x" the index goes from 2 to 4 past the quote sign and to 6 past
  // the bullet, where "x" stands.
  while (true) {
    const auto [matched, end] = container_prefix_end(chars, i);
    if (!matched) break;
    i = end;
    while (i < chars.size() && chars[i] == ' ') ++i;
  }
  return i;
}

using Range = std::pair<std::size_t, std::size_t>;
using Group = std::vector<Range>;

// Stage 5: the inline contexts in which underscores may pair.
std::vector<Group> build_groups(const std::vector<char32_t>& chars) {
  // Each group is a list of ranges, because a paragraph may span lines whose container prefixes
  // must be left out.
  std::vector<Group> groups;
  Group current;
  auto end_group = [&] {
    if (!current.empty()) groups.push_back(std::move(current));
    // A moved-from vector has an unspecified value, so it is cleared before reuse.
    current.clear();
  };
  std::size_t line = 0;
  // A line that has only a prefix, such as ">", counts as blank and ends the group.
  while (line <= chars.size()) {
    std::size_t line_end = line;
    while (line_end < chars.size() && chars[line_end] != '\n') ++line_end;
    const std::size_t start = content_start(chars, line);
    const std::size_t content = std::min(start, line_end);
    bool blank = true;
    for (std::size_t k = content; k < line_end; ++k) {
      if (chars[k] != ' ') {
        blank = false;
        break;
      }
    }
    if (blank) {
      end_group();
    } else if (chars[content] == '|') {
      // Each cell of a pipe row is a context of its own. "| a | b |" gives the ranges 1 to 4 and 5
      // to 8, so an underscore in one cell cannot pair with one in the next.
      end_group();
      std::size_t cell_start = content + 1;
      for (std::size_t k = content + 1; k < line_end; ++k) {
        // Skips the escaped character, so "\|" does not end the cell.
        if (chars[k] == '\\') {
          ++k;
          continue;
        }
        if (chars[k] == '|') {
          if (k > cell_start) groups.push_back(Group{{cell_start, k}});
          cell_start = k + 1;
        }
      }
      if (cell_start < line_end) groups.push_back(Group{{cell_start, line_end}});
    } else {
      // A list marker or a footnote label in the prefix starts a new group.
      bool starts_new = false;
      std::size_t k = line;
      // Spaces and '>' alone leave the group open, so a quoted paragraph continues over its lines.
      while (k < content) {
        if (chars[k] == ' ' || chars[k] == '>') {
          ++k;
          continue;
        }
        starts_new = true;
        break;
      }
      if (starts_new) end_group();
      if (content < line_end) current.push_back({content, line_end});
    }
    if (line_end >= chars.size()) break;
    line = line_end + 1;
  }
  // Closes the group of a last paragraph that no blank line follows.
  end_group();
  return groups;
}

// A zero character counts as white space in the flanking tests.
bool pair_space(char32_t c) { return c == 0 || unicode::is_white_space(c); }

// Stage 6: marks the token-0 positions of a group that could pair as emphasis.
void mark_pairing_underscores(const Group& group, const Decomposed& d, std::vector<bool>& marked) {
  struct Candidate {
    std::size_t index;
    bool can_open;
    bool can_close;
  };
  std::vector<Candidate> candidates;
  for (const auto& [start, end] : group) {
    for (std::size_t p = start; p < end; ++p) {
      // Only placeholder underscores can be escaped later, so plain ones are not candidates.
      if (d.kind[p] != 0) continue;
      // The edges of each range count as spaces, so a line end or cell border acts like white
      // space.
      const char32_t before = p == start ? U' ' : d.reads[p - 1];
      const char32_t after = p + 1 == end ? U' ' : d.reads[p + 1];
      const bool before_space = pair_space(before);
      const bool after_space = pair_space(after);
      const bool before_punct = flank_punct(before);
      const bool after_punct = flank_punct(after);
      const bool lf = !after_space && (!after_punct || before_space || before_punct);
      const bool rf = !before_space && (!before_punct || after_space || after_punct);
      // Follows CommonMark's rule for underscores: one flanked on both sides needs punctuation
      // next to it to open or close. In "a_b" both tests fail; in "_a b_" the first can open and
      // the last can close.
      candidates.push_back({p, lf && (!rf || before_punct), rf && (!lf || after_punct)});
    }
  }
  bool opener_before = false;
  for (const Candidate& c : candidates) {
    // The test comes before the update, so an underscore that can both open and close does not
    // pair with itself.
    if (c.can_close && opener_before) marked[c.index] = true;
    if (c.can_open) opener_before = true;
  }
  bool closer_after = false;
  // The backward pass does the same for openers, so an opener with no closer after it stays
  // unmarked.
  for (std::size_t k = candidates.size(); k-- > 0;) {
    const Candidate& c = candidates[k];
    if (c.can_open && closer_after) marked[c.index] = true;
    if (c.can_close) closer_after = true;
  }
}

// `word` must be lower case, since only the text is folded. A letter in front rejects the match,
// so "xhttp" fails, while a digit in front does not.
bool scheme_before(const std::vector<char32_t>& chars, std::size_t i, std::u32string_view word) {
  if (i < word.size()) return false;
  const std::size_t start = i - word.size();
  for (std::size_t k = 0; k < word.size(); ++k) {
    char32_t c = chars[start + k];
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c != word[k]) return false;
  }
  return start == 0 || !ascii_letter(chars[start - 1]);
}

bool is_local_char(char32_t c) {
  return ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '_';
}

// Whether the "@" at `i` joins a local part and a domain into an e-mail autolink.
bool at_sign_links(const std::vector<char32_t>& chars, std::size_t i) {
  bool resource = false;
  std::size_t k = i;
  std::size_t local = 0;
  while (k > 0) {
    const char32_t c = chars[k - 1];
    if (is_local_char(c)) {
      --k;
      ++local;
      continue;
    }
    // A colon is accepted only as the end of one of the two prefixes; any other ends the local
    // part.
    if (c == ':') {
      auto ends_word = [&](std::u32string_view word) {
        if (k < word.size()) return false;
        const std::size_t start = k - word.size();
        for (std::size_t m = 0; m < word.size(); ++m) {
          if (chars[start + m] != word[m]) return false;
        }
        return start == 0 || !ascii_alnum(chars[start - 1]);
      };
      if (ends_word(U"mailto:")) {
        // Steps over the whole prefix, colon included, without adding to `local`, so "mailto:@"
        // still has an empty local part.
        k -= 7;
        continue;
      }
      if (ends_word(U"xmpp:")) {
        resource = true;
        k -= 5;
        continue;
      }
    }
    break;
  }
  if (local == 0 || i + 1 >= chars.size()) return false;
  std::size_t dots = 0;
  std::optional<char32_t> last;
  for (std::size_t m = i + 1; m < chars.size(); ++m) {
    const char32_t c = chars[m];
    if (ascii_alnum(c) || c == '-' || c == '_' || (resource && c == '/')) {
      last = c;
      continue;
    }
    if (c == '.' && m + 1 < chars.size() && ascii_alnum(chars[m + 1])) {
      ++dots;
      last = c;
      continue;
    }
    if (c == '@') return false;
    break;
  }
  return dots > 0 && last && ascii_letter(*last);
}

void append_char(std::string& out, char32_t c) { unicode::append_utf8(out, c); }

}  // namespace

// Returns whether a prefix starts at `i` and the index behind it; on failure the index is `i`
// itself, so a caller can loop until nothing matches.
std::pair<bool, std::size_t> container_prefix_end(const std::vector<char32_t>& chars,
                                                  std::size_t i) {
  const std::size_t n = chars.size();
  if (i >= n) return {false, i};
  const char32_t c = chars[i];
  if ((c == '*' || c == '+' || c == '-') && i + 1 < n && chars[i + 1] == ' ') return {true, i + 2};
  if (ascii_digit(c)) {
    std::size_t k = i;
    while (k < n && ascii_digit(chars[k])) ++k;
    // At most nine digits, CommonMark's limit for ordered lists. "12. x" gives 4, the index of
    // "x".
    if (k - i <= 9 && k + 1 < n && (chars[k] == '.' || chars[k] == ')') && chars[k + 1] == ' ') {
      return {true, k + 2};
    }
    return {false, i};
  }
  // The space after '>' is optional, unlike the one after a list marker.
  if (c == '>') return {true, i + 1 < n && chars[i + 1] == ' ' ? i + 2 : i + 1};
  if (c == '[' && i + 1 < n && chars[i + 1] == '^') {
    // The label must close on its own line, so the scan stops at a line feed. "[^n]: x" gives 6.
    std::size_t k = i + 2;
    while (k < n && chars[k] != ']' && chars[k] != '\n') ++k;
    if (k < n && chars[k] == ']' && k + 2 < n && chars[k + 1] == ':' && chars[k + 2] == ' ') {
      return {true, k + 3};
    }
  }
  return {false, i};
}

std::string normalize(std::string_view text) {
  const TokenSet tokens = carriers();
  const std::string& t9 = *tokens[kVerbatimToken];
  const std::string collapsed = collapse_blank_lines(text, t9);
  std::string trimmed(trim_spaces_and_line_feeds(collapsed));
  trimmed += '\n';
  // Receives the text while its tokens and marks are still in place, ahead of each return below.
  note_assembled(trimmed);
  // This shortcut relies on every token containing a non-ASCII character; an ASCII token would be
  // left in the output.
  if (unicode::is_ascii(trimmed)) return trimmed;
  bool any = false;
  for (std::size_t i = 0; i < kVerbatimToken; ++i) {
    if (trimmed.find(*tokens[i]) != std::string::npos) {
      any = true;
      break;
    }
  }
  // With no character token to resolve, removing the verbatim boundaries is enough and the
  // per-character work is skipped.
  if (!any) {
    std::string out;
    out.reserve(trimmed.size());
    std::size_t from = 0;
    for (std::size_t at = trimmed.find(t9); at != std::string::npos; at = trimmed.find(t9, from)) {
      out.append(trimmed, from, at - from);
      from = at + t9.size();
    }
    out.append(trimmed, from);
    return out;
  }

  const Decomposed d = decompose(trimmed, tokens);
  const std::vector<char32_t>& chars = d.reads;
  const std::size_t n = chars.size();
  std::vector<bool> marked(n, false);
  for (const Group& group : build_groups(chars)) mark_pairing_underscores(group, d, marked);

  std::string out;
  out.reserve(trimmed.size() + 16);
  std::size_t line_start = 0;
  std::size_t content = content_start(chars, 0);
  // An even count means the character at `i` is not itself escaped, since backslashes pair off
  // from the left.
  auto preceded_by_even_backslashes = [&](std::size_t i) {
    std::size_t count = 0;
    while (count < i && chars[i - 1 - count] == '\\') ++count;
    return count % 2 == 0;
  };
  std::size_t next_mark = 0;
  // `next_mark` only moves forward, so each mark is copied once and in order.
  auto append_marks_before = [&](std::size_t i) {
    while (next_mark < d.marks.size() && d.marks[next_mark].first <= i) {
      const MarkRange& range = d.marks[next_mark].second;
      out.append(trimmed, range.start, range.end - range.start);
      ++next_mark;
    }
  };
  for (std::size_t i = 0; i < n; ++i) {
    // Must run before the escape is written, or a mark could come between a backslash and its
    // character.
    append_marks_before(i);
    const char32_t c = chars[i];
    if (d.kind[i] == kPlain) {
      append_char(out, c);
      if (c == '\n') {
        line_start = i + 1;
        // The heading test needs the content start of the current line, so it is recomputed at
        // each line feed.
        content = content_start(chars, line_start);
      }
      continue;
    }
    bool escaped = false;
    std::string_view escape = "\\";
    switch (d.kind[i]) {
      case 0:
      case 1:
        // Either neighbour being the same character forms a run, so both halves of a pair get a
        // backslash. In "\**" the earlier star is already escaped, so the second is not joined to
        // it.
        escaped = (i + 1 < n && chars[i + 1] == c) ||
                  (i > 0 && chars[i - 1] == c && preceded_by_even_backslashes(i - 1)) ||
                  (d.kind[i] == 0 && marked[i]);
        break;
      case 2: {
        // Only the first '#' of an opening run is escaped, which is enough: "## a" becomes "\##
        // a". Seven or more do not form a heading and stay bare.
        if (i == content) {
          std::size_t run = 0;
          while (i + run < n && chars[i + run] == '#') ++run;
          const bool ends = i + run == n || chars[i + run] == ' ' || chars[i + run] == '\t' ||
                            chars[i + run] == '\n';
          escaped = run >= 1 && run <= 6 && ends;
        }
        if (!escaped && i > 0 && (chars[i - 1] == ' ' || chars[i - 1] == '\t')) {
          // A closing sequence of an ATX heading whose opener is written with real hashes.
          std::size_t run = 0;
          std::size_t k = content;
          // Only hashes written as plain text count as the opener, as a token would itself be
          // escaped. In "# Title #" with a token at the end, the last '#' is escaped.
          while (k < n && d.written[k] == '#' && d.kind[k] == kPlain) {
            ++run;
            ++k;
          }
          bool heading = run >= 1 && run <= 6 && k < n && chars[k] == ' ';
          if (heading) {
            std::size_t m = i;
            while (m < n && chars[m] != '\n') {
              // Other text after the run means it does not close the heading, so "# a # b" needs
              // no escape.
              if (chars[m] != '#') {
                heading = false;
                break;
              }
              ++m;
            }
          }
          escaped = heading;
        }
        break;
      }
      case 3: {
        if (i + 1 < n) {
          const char32_t next = chars[i + 1];
          // Before a space or digit the character stays bare, so no needless backslash is written.
          escaped = ascii_letter(next) || next == '!' || next == '/' || next == '?';
        }
        break;
      }
      case 4: {
        std::string rest;
        // Looks at no more than 40 following characters, which bounds the work per token on long
        // text.
        for (std::size_t k = i + 1; k < n && k <= i + 40; ++k) append_char(rest, chars[k]);
        escaped = opens_char_ref(rest);
        break;
      }
      case 5:
        // A '[' that came from a token does not count; the next character must be plain text as
        // written.
        escaped = i + 1 < n && d.written[i + 1] == '[' && d.kind[i + 1] == kPlain;
        break;
      case 6:
        if (i + 2 < n && chars[i + 1] == '/' && chars[i + 2] == '/') {
          escaped = scheme_before(chars, i, U"https") || scheme_before(chars, i, U"http") ||
                    scheme_before(chars, i, U"ftp");
        }
        break;
      case 7:
        if (i >= 3 && chars[i - 3] == 'w' && chars[i - 2] == 'w' && chars[i - 1] == 'w') {
          // A letter or digit before "www" rules the link out, so "awww." is left alone.
          escaped = i == 3 || !ascii_alnum(chars[i - 4]);
        }
        break;
      case 8:
        if (at_sign_links(chars, i)) {
          escaped = true;
          // An empty comment goes in front of the "@" in place of a backslash, separating the
          // local part from the domain without showing in rendered text.
          escape = "<!---->";
        }
        break;
      default:
        break;
    }
    if (escaped) out += escape;
    append_char(out, c);
  }
  // Marks at the end of the text carry index `n`, which the loop does not reach.
  append_marks_before(n);
  return out;
}

}  // namespace tovel::render_markdown
