/*
 * Spells code so that the reader gives it back unchanged, in two separate paths. A span gets a
 * backtick fence its content cannot close, and any table-cell wraps held in `VERBATIM_WRAPS` are
 * taken out of that slot and written as sentinels. A block body has its fragile blanks swapped for
 * the session's tokens, which are turned back into text line by line once the document is
 * assembled. The guard pass has to run before the blank pass, and both must use the same session
 * tokens that were current when the body was written.
 */
#include "render/tovel/verbatim.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "base/chars.h"
#include "base/unicode.h"
#include "render/tovel/line_blocks.h"
#include "render/tovel/session.h"

namespace tovel::render_tovel {

namespace {

constexpr std::string_view kUnfitWrap =
    "a cellWraps offset does not name a joining space in ascending order";

// The maximal backtick runs of the text, by length.
std::vector<std::size_t> backtick_runs(std::string_view text) {
  std::vector<std::size_t> runs;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '`') {
      ++i;
      continue;
    }
    std::size_t k = i;
    while (k < text.size() && text[k] == '`') ++k;
    // For "a``b`" the result is 2, 1: lengths in text order, with repeats kept.
    runs.push_back(k - i);
    i = k;
  }
  return runs;
}

// A wrap without a row or column counts as row 0 or column 0 in its marker.
std::string sentinel_of(RenderSession& session, const ast::VerbatimCellWrap& wrap) {
  return session.cell_wrap_marker(wrap.row.value_or(0), wrap.line, wrap.col.value_or(0));
}

// A line prefix: only spaces, tabs and ">" (indentation and quote markers).
bool is_line_prefix(std::string_view text) {
  return text.find_first_not_of(" \t>") == std::string_view::npos;
}

// Appends `line` to `out` with every token replaced by its replacement, read left to right and
// trying the tokens in order at each place. Only a byte that begins a token stops the copy.
// The tokens are never empty.
void replace_tokens(std::string_view line,
                    std::initializer_list<std::pair<std::string_view, std::string_view>> tokens,
                    std::string& out) {
  // Distinct first bytes only: tokens that share a lead byte leave a single byte here, which lets
  // the loop below use the plain one-byte search.
  std::string firsts;
  for (const auto& [token, replacement] : tokens) {
    if (firsts.find(token.front()) == std::string::npos) firsts += token.front();
  }
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t at =
        firsts.size() == 1 ? line.find(firsts.front(), i) : line.find_first_of(firsts, i);
    if (at == std::string_view::npos) break;
    out.append(line.substr(i, at - i));
    i = at;
    bool replaced = false;
    for (const auto& [token, replacement] : tokens) {
      if (line.substr(i).starts_with(token)) {
        out.append(replacement);
        i += token.size();
        replaced = true;
        break;
      }
    }
    // The byte begins a token but no token matches, as with another character sharing the lead
    // byte. It is copied alone so that the loop moves on; the rest of that character follows as
    // ordinary bytes.
    if (!replaced) out += line[i++];
  }
  out.append(line.substr(i));
}

// Calls `rewrite` once per line, without its line feed, and puts the line feeds back itself, so
// the number of lines cannot change unless `rewrite` writes one. The piece after a final line feed
// counts as a line: "a\n" gives "a" and then "", and an empty text gives one empty line.
template <class Rewrite>
std::string rewrite_lines(std::string_view text, Rewrite rewrite) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    rewrite(line, out);
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

}  // namespace

std::string code_span_fence(std::string_view text) {
  if (text.empty()) return "`";
  const std::vector<std::size_t> runs = backtick_runs(text);
  // Text with a line break takes the shortest free fence of one or two backticks: "a``\nb" gets
  // "`", as it holds no run of length 1. When both lengths occur, or the text is a single line,
  // the fence is one longer than the longest run, so a one-line "a``b" gets "```".
  if (text.find_first_of("\n\r") != std::string_view::npos) {
    if (std::find(runs.begin(), runs.end(), 1) == runs.end()) return "`";
    if (std::find(runs.begin(), runs.end(), 2) == runs.end()) return "``";
  }
  const std::size_t longest = runs.empty() ? 0 : *std::max_element(runs.begin(), runs.end());
  return std::string(longest + 1, '`');
}

std::string spell_verbatim(std::string_view fence, std::string_view content,
                           VerbatimPadding padded) {
  // Emptied before any return, so that even a refused span cannot leave its wraps to the next one.
  std::optional<VerbatimWraps> held = std::exchange(VERBATIM_WRAPS, std::nullopt);
  const bool pad = padded == VerbatimPadding::Yes;
  auto plain = [&](bool with_pad) {
    std::string out(fence);
    if (with_pad) out += ' ';
    out.append(content);
    if (with_pad) out += ' ';
    out.append(fence);
    return out;
  };
  if (!held) return plain(pad);

  // Character boundaries of the content: wrap offsets count characters.
  std::vector<std::size_t> starts;
  starts.reserve(content.size() + 1);
  for (std::size_t i = 0; i < content.size(); i += parse::utf8_width(content[i])) {
    starts.push_back(i);
  }
  const std::size_t count = starts.size();
  // An end entry, so that `starts[index + 1]` is valid for the last character too.
  starts.push_back(content.size());

  std::string leading;
  std::string trailing;
  std::vector<std::pair<std::size_t, std::string>> replaced;  // (character index, sentinel)
  const std::vector<ast::VerbatimCellWrap>& wraps = held->wraps;
  std::optional<uint64_t> previous;
  for (std::size_t w = 0; w < wraps.size(); ++w) {
    const ast::VerbatimCellWrap& wrap = wraps[w];
    // Strictly ascending: a repeated offset is refused like a smaller one, since the joining below
    // copies the content from left to right.
    const bool ascending = !previous || wrap.offset > *previous;
    previous = wrap.offset;
    if (count != 0 && ascending) {
      // In "a b" offset 1 names the space, which the sentinel will replace. This test comes first,
      // so offset 0 on a leading space replaces that space and does not become a `leading` wrap.
      if (wrap.offset < count && content[starts[wrap.offset]] == ' ') {
        replaced.emplace_back(wrap.offset, sentinel_of(*held->session, wrap));
        continue;
      }
      // No space to replace here: a first wrap at 0, or below a last wrap at the character count,
      // stands outside the content, where the padding would go.
      if (w == 0 && wrap.offset == 0) {
        leading = sentinel_of(*held->session, wrap);
        continue;
      }
      if (w + 1 == wraps.size() && wrap.offset == count) {
        trailing = sentinel_of(*held->session, wrap);
        continue;
      }
    }
    // One wrap that fits no case refuses the whole span, as does any wrap on empty content. The
    // text returned then carries none of the wraps.
    record_unspellable(held->node_type, kUnfitWrap);
    return plain(false);
  }

  std::string joined;
  joined.reserve(content.size() + replaced.size() * 8);
  std::size_t done = 0;
  // For "a b" with a wrap at 1: "a" is copied, the sentinel written, `done` moves to byte 2, past
  // the space, and "b" follows after the loop.
  for (const auto& [index, sentinel] : replaced) {
    joined.append(content.substr(done, starts[index] - done));
    joined += sentinel;
    done = starts[index + 1];
  }
  joined.append(content.substr(done));

  std::string out(fence);
  // A sentinel at one end forces a space at the other, even when no padding was asked for, so both
  // ends are always filled together.
  if (leading.empty() && trailing.empty() && !pad) {
    out += joined;
  } else {
    out += leading.empty() ? " " : leading;
    out += joined;
    out += trailing.empty() ? " " : trailing;
  }
  out.append(fence);
  return out;
}

std::string protect_verbatim(RenderSession& session, std::string_view text) {
  const std::string& blank = session.token(Token::EmptyLine);
  const std::string& space = session.token(Token::Space);
  const std::string& tab = session.token(Token::Tab);
  return rewrite_lines(text, [&](std::string_view line, std::string& out) {
    if (line.empty()) {
      out += blank;
      // Each token written must be counted: `render_tovel` takes more sightings than writes as a
      // collision with the document's own text, picks another token and writes everything again.
      session.count_written(Token::EmptyLine);
      ++session.protected_blank_lines;
      return;
    }
    // `keep` ends after the last character that is neither space nor tab, so "x \t" becomes "x", a
    // space token and a tab token. A line of blanks alone has `keep` 0 and turns into space and
    // tab tokens, not the blank-line token.
    std::size_t keep = line.size();
    while (keep > 0 && (line[keep - 1] == ' ' || line[keep - 1] == '\t')) --keep;
    out.append(line.substr(0, keep));
    for (char c : line.substr(keep)) {
      if (c == ' ') {
        out += space;
        session.count_written(Token::Space);
        ++session.protected_spaces;
      } else {
        out += tab;
        session.count_written(Token::Tab);
        ++session.protected_tabs;
      }
    }
  });
}

std::string restore_verbatim_guards(const RenderSession& session, std::string_view text) {
  const std::string& bracket_guard = session.token(Token::BracketCodeGuard);
  const std::string& marker_guard = session.token(Token::CodeGuard);
  return rewrite_lines(text, [&](std::string_view line, std::string& out) {
    // The guard counts only between a line prefix and "[": "> ", guard, "[a]" becomes ">  [a]",
    // the prefix kept and one space added. Otherwise the line goes on to the marker guard test.
    if (const std::size_t at = line.find(bracket_guard); at != std::string_view::npos) {
      const std::string_view before = line.substr(0, at);
      const std::string_view after = line.substr(at + bracket_guard.size());
      if (is_line_prefix(before) && !after.empty() && after.front() == '[') {
        out.append(before);
        out += ' ';
        out.append(after);
        return;
      }
    }
    if (const std::size_t at = line.find(marker_guard); at != std::string_view::npos) {
      const std::string_view before = line.substr(0, at);
      const std::string_view after = line.substr(at + marker_guard.size());
      if (is_line_prefix(before)) {
        // Unlike above, the blanks next to the guard are replaced, not extended: "> ", guard, "#
        // x" becomes ">  # x", with exactly two spaces after the last ">". Without a quote marker
        // the whole prefix shrinks to one space.
        const std::size_t quote = before.rfind('>');
        if (quote != std::string_view::npos) {
          out.append(before.substr(0, quote + 1));
          out += "  ";
        } else {
          out += ' ';
        }
        out.append(after);
        return;
      }
    }
    // Guards that stand anywhere else are dropped.
    replace_tokens(line, {{bracket_guard, {}}, {marker_guard, {}}}, out);
  });
}

std::string restore_verbatim_blanks(const RenderSession& session, std::string_view text) {
  const std::string& blank = session.token(Token::EmptyLine);
  const std::string& rule_guard = session.token(Token::RuleGuard);
  const std::string& space = session.token(Token::Space);
  const std::string& tab = session.token(Token::Tab);
  return rewrite_lines(text, [&](std::string_view line, std::string& out) {
    std::string_view rest = line;
    bool removed = false;
    // Several tokens may stand at the end of one line. The token must not be empty, or this loop
    // would never end.
    while (rest.size() >= blank.size() && rest.ends_with(blank)) {
      rest.remove_suffix(blank.size());
      removed = true;
    }
    if (removed && rest.empty()) return;  // a line of blank-line tokens only
    // Prefixing has put indentation or quote markers before the blank line. The prefix stays but
    // loses its trailing blanks, so "> " and a token become ">".
    if (removed && is_line_prefix(rest)) {
      std::size_t keep = rest.size();
      while (keep > 0 && (rest[keep - 1] == ' ' || rest[keep - 1] == '\t')) --keep;
      out.append(rest.substr(0, keep));
      return;
    }
    // The rule guard stands for one space before a line of hyphens, after the line's prefix or
    // after a list marker on the item's first line alike; left in place it would reach the
    // output as a private-use character.
    std::string current(line);
    if (const std::size_t at = current.find(rule_guard); at != std::string::npos) {
      current.replace(at, rule_guard.size(), " ");
    }
    // Placeholders the staged-run rule leaves inside the line are spaces and tabs all the same.
    replace_tokens(restore_staged_runs(current, space, tab), {{space, " "}, {tab, "\t"}}, out);
  });
}

}  // namespace tovel::render_tovel
