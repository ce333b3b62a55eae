/*
 * Carries line-block text through block assembly by swapping U+0000 runs for session placeholder
 * tokens and later turning space and tab placeholders back, one output line at a time. Staging
 * counts each token it writes in the session, while restoring works only on the token strings its
 * caller passes, so these must be the strings staging wrote. Apart from that path, inner empty
 * lines of verbatim text are spelt as comments, and a counting twin has to agree with that speller
 * on which lines qualify. A last check finds lines equal to the block's closing fence.
 */
#include "render/tovel/line_blocks.h"

#include <algorithm>

namespace tovel::render_tovel {

std::string normalize_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // A CR LF pair is consumed together, so "\r\r\n" gives two line feeds, not three.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string stage_line_block_layout(RenderSession& session, std::string_view line) {
  std::string out;
  out.reserve(line.size());
  // Set by the first ordinary character, even a plain space, and not reset: only a run at the very
  // start counts as leading.
  bool copied = false;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] != '\0') {
      out += line[i++];
      copied = true;
      continue;
    }
    std::size_t run = 0;
    while (i < line.size() && line[i] == '\0') ++run, ++i;
    // "\0a" gives one Space token, "a\0\0b" two, and "a\0b" a single Nbsp.
    if (!copied || run >= 2) {
      for (std::size_t k = 0; k < run; ++k) out += session.token(Token::Space);
      session.count_written(Token::Space, run);
    } else {
      out += session.token(Token::Nbsp);
      session.count_written(Token::Nbsp);
    }
  }
  return out;
}

std::string resolve_nbsp_placeholder(RenderSession& session, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    // On the last line `end` is npos, and substr clamps the oversized length to the rest of the
    // text.
    out += stage_line_block_layout(session, text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::string line_comment_text(std::string_view content) {
  if (content.empty()) return "%%";
  // Content "%a" becomes "%%%a" with no blank, while "a" becomes "%% a".
  if (content.front() == '%') return "%%" + std::string(content);
  return "%% " + std::string(content);
}

std::size_t verse_empty_lines(std::string_view text) {
  // Counted as `spell_verse_empty_lines` cuts the text: a CR LF or a lone CR is one line feed.
  std::size_t count = 0;
  bool line_empty = false;  // the line begun after the last line feed holds nothing yet
  bool any_break = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      // A line is counted only at the break that ends it, and not at the first break, so the first
      // and last lines stay out: "\n\n\n" gives 2.
      if (any_break && line_empty) ++count;
      any_break = true;
      line_empty = true;
    } else {
      line_empty = false;
    }
  }
  return count;
}

std::string spell_verse_empty_lines(std::string_view text, bool in_line_block,
                                    const std::vector<std::string_view>& comments) {
  if (text.empty()) return {};
  std::string normalised =
      text.find('\r') != std::string_view::npos ? normalize_line_breaks(text) : std::string(text);
  if (!in_line_block || normalised.find('\n') == std::string::npos) return normalised;
  std::string out;
  out.reserve(normalised.size() + 8);
  std::size_t start = 0;
  std::size_t comment = 0;
  for (bool first = true;; first = false) {
    const auto end = normalised.find('\n', start);
    const bool last = end == std::string::npos;
    const std::string_view line(normalised.data() + start,
                                (last ? normalised.size() : end) - start);
    // The first and last lines stay empty; "a\n\nb" without comments becomes "a\n%%\nb".
    if (line.empty() && !first && !last) {
      out += comment < comments.size() ? line_comment_text(comments[comment++]) : "%%";
    } else {
      out += line;
    }
    if (last) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::string restore_staged_runs(std::string_view line, std::string_view space_token,
                                std::string_view tab_token) {
  // A line of nothing but blanks and ">" has its prefix end at the line's size.
  const std::size_t prefix_end = std::min(line.find_first_not_of(" \t>"), line.size());
  std::string out;
  out.reserve(line.size());
  std::size_t pos = 0;
  // The first place of each token at or after `pos`, looked for again only once passed: a
  // token that never occurs is then looked for once, not once per run of the other.
  std::size_t space_at = space_token.empty() ? line.npos : line.find(space_token);
  std::size_t tab_at = tab_token.empty() ? line.npos : line.find(tab_token);
  while (pos < line.size()) {
    if (space_at != line.npos && space_at < pos) space_at = line.find(space_token, pos);
    if (tab_at != line.npos && tab_at < pos) tab_at = line.find(tab_token, pos);
    const std::size_t at = std::min(space_at, tab_at);
    if (at == line.npos) break;
    out.append(line, pos, at - pos);
    std::string run;
    std::size_t count = 0;
    std::size_t end = at;
    while (true) {
      // Space and tab tokens mix in one run, so one of each counts as two. The empty checks matter
      // because every string starts with an empty token, and the loop would not end.
      if (!space_token.empty() && line.substr(end).starts_with(space_token)) {
        run += ' ';
        end += space_token.size();
      } else if (!tab_token.empty() && line.substr(end).starts_with(tab_token)) {
        run += '\t';
        end += tab_token.size();
      } else {
        break;
      }
      ++count;
    }
    if (at == prefix_end || end == line.size() || count > 1) {
      out += run;
    } else {
      out.append(line, at, end - at);
    }
    pos = end;
  }
  out.append(line, pos);
  return out;
}

bool line_block_closer_in(std::string_view text, const TovelContext& context) {
  if (context.line_block_depth == 0) return false;
  // At container depth 1 the fence is ":::".
  const std::string closer(context.container_depth + 2, ':');
  std::size_t start = 0;
  // Text after the last line feed is not tested: at depth 1 "a\n:::\n" matches and "a\n:::" does
  // not.
  for (auto end = text.find('\n'); end != std::string_view::npos;
       start = end + 1, end = text.find('\n', start)) {
    std::string_view line = text.substr(start, end - start);
    const auto first = line.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) continue;
    // Trimming lets an indented fence or one before a CR match, but a longer colon run is not
    // equal and does not.
    line = line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1);
    if (line == closer) return true;
  }
  return false;
}

}  // namespace tovel::render_tovel
