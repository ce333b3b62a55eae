#include "render/markdown/protect.h"

#include <cstddef>
#include <optional>
#include <vector>

#include "base/chars.h"
#include "render/markdown/flanking.h"
#include "render/markdown/marks.h"
#include "render/markdown/tokens.h"

namespace tovel::render_markdown {

using parse::ascii_lowered_equals;
using parse::is_ascii_alnum;
using parse::is_ascii_digit;
using parse::is_ascii_letter;

namespace {

// Updates the code-span state with the backtick runs of one line.
void scan_backticks(std::string_view line, std::size_t& open_run) {
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] != '`') {
      ++i;
      continue;
    }
    std::size_t backslashes = 0;
    while (backslashes < i && line[i - 1 - backslashes] == '\\') ++backslashes;
    std::size_t n = 0;
    while (i + n < line.size() && line[i + n] == '`') ++n;
    // Backslashes escape a backtick only outside a code span: inside one they are content,
    // and the run closes the span all the same.
    if (backslashes % 2 == 0 || open_run != 0) {
      if (open_run == 0) {
        open_run = n;
      } else if (open_run == n) {
        open_run = 0;
      }
    }
    i += n;
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The line with tokens 0 and 7 read as "_" and ".", and for each byte of the probe the byte
// offset in the line where that character starts.
struct Probe {
  std::string text;
  std::vector<std::size_t> line_offset;
};

Probe make_probe(std::string_view line) {
  const TokenSet& tokens = carriers();
  const std::string& underscore = *tokens[0];
  const std::string& stop = *tokens[7];
  Probe probe;
  probe.text.reserve(line.size());
  for (std::size_t i = 0; i < line.size();) {
    std::string_view rest = line.substr(i);
    if (rest.starts_with(underscore)) {
      probe.text += '_';
      probe.line_offset.push_back(i);
      i += underscore.size();
    } else if (rest.starts_with(stop)) {
      probe.text += '.';
      probe.line_offset.push_back(i);
      i += stop.size();
    } else {
      probe.text += line[i];
      probe.line_offset.push_back(i);
      ++i;
    }
  }
  return probe;
}

// The probe position to protect, if any.
std::optional<std::size_t> marker_position(std::string_view probe, bool first) {
  if (probe.empty()) return std::nullopt;
  const char c = probe[0];
  if (c == '-' || c == '+') {
    if (probe.size() > 1 && is_blank(probe[1])) return 0;
    if (probe.size() == 1 && first) return 0;
  }
  if (c == '>') return 0;
  if (is_ascii_digit(c)) {
    std::size_t n = 0;
    while (n < probe.size() && is_ascii_digit(probe[n])) ++n;
    if (n <= 9 && n < probe.size() && (probe[n] == '.' || probe[n] == ')')) {
      if (n + 1 < probe.size() && is_blank(probe[n + 1])) return n;
      if (n + 1 == probe.size() && first) return n;
    }
  }
  const bool all_dashes = probe.find_first_not_of('-') == std::string_view::npos;
  if (!first) {
    if (all_dashes || probe.find_first_not_of('=') == std::string_view::npos) return 0;
  }
  if (c == '*' || c == '_' || c == '-') {
    if (c != '-' || first || !all_dashes) {
      std::size_t count = 0;
      bool only = true;
      for (char k : probe) {
        if (k == c) {
          ++count;
        } else if (!is_blank(k)) {
          only = false;
          break;
        }
      }
      if (only && count >= 3) return 0;
    }
  }
  return std::nullopt;
}

std::string protect_at(std::string_view line, std::size_t offset) {
  const TokenSet& tokens = carriers();
  std::string out(line.substr(0, offset));
  const std::string_view rest = line.substr(offset);
  for (std::size_t index : {std::size_t{0}, std::size_t{7}}) {
    const std::string& token = *tokens[index];
    if (rest.starts_with(token)) {
      note_assembled(token);
      out += '\\';
      out += static_cast<char>(token_character(index));
      out.append(rest.substr(token.size()));
      return out;
    }
  }
  out += '\\';
  out.append(rest);
  return out;
}

// `follows_text`: a paragraph line stands before the text, so its first line is tested as a
// later line (a setext underline there would turn the paragraph into a heading).
std::string protect_plain(std::string_view text, bool follows_text) {
  std::string out;
  out.reserve(text.size() + 4);
  std::size_t open_run = 0;
  bool written = follows_text;
  bool any = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t newline = text.find('\n', start);
    const bool last = newline == std::string_view::npos;
    std::string_view line = text.substr(start, last ? std::string_view::npos : newline - start);
    const std::size_t state_before = open_run;
    scan_backticks(line, open_run);
    const bool inside_span = state_before != 0;
    std::string kept;
    if (inside_span && line.empty()) {
      // An empty line inside a code span is dropped.
    } else {
      if (!inside_span) {
        std::size_t lead = 0;
        while (lead < line.size() && is_blank(line[lead])) ++lead;
        line.remove_prefix(lead);
      }
      if (open_run == 0) {
        std::size_t end = line.size();
        std::size_t backslashes = 0;
        while (backslashes < end && line[end - 1 - backslashes] == '\\') ++backslashes;
        if (!last && backslashes % 2 == 1) {
          std::string_view body = line.substr(0, end - 1);
          while (!body.empty() && is_blank(body.back())) body.remove_suffix(1);
          kept = std::string(body) + '\\';
        } else {
          while (end > 0 && is_blank(line[end - 1])) --end;
          kept = std::string(line.substr(0, end));
        }
      } else {
        kept = std::string(line);
      }
      if (!kept.empty() && !inside_span) {
        const Probe probe = make_probe(kept);
        if (auto p = marker_position(probe.text, !written)) {
          kept = protect_at(kept, probe.line_offset[*p]);
        }
      }
      if (!kept.empty()) {
        if (any) out += '\n';
        out += kept;
        written = true;
        any = true;
      }
    }
    if (last) break;
    start = newline + 1;
  }
  return out;
}

// Lines holding inline carrier marks: every line is kept, the tests read the visible text
// only, and the edit is put back around the marks.
std::string protect_marked(std::string_view text, bool follows_text) {
  std::string out;
  out.reserve(text.size() + 4);
  std::size_t open_run = 0;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t newline = text.find('\n', start);
    const bool last = newline == std::string_view::npos;
    const std::string_view line =
        text.substr(start, last ? std::string_view::npos : newline - start);
    const std::size_t state_before = open_run;
    scan_backticks(visible_inline(line), open_run);
    if (!first) out += '\n';
    if (state_before != 0) {
      out.append(line);
    } else {
      const RunPiece parts = marked_padding(line, PaddingClass::SpaceOrTab);
      const std::string visible = visible_inline(parts.core);
      // Every line after the first (and the first too when a paragraph line stands above it)
      // is tested as a later paragraph line, setext underlines included.
      const std::string protected_line = protect_plain(visible, follows_text || !first);
      out += restore_inline_change(parts.core, visible, protected_line);
    }
    first = false;
    if (last) break;
    start = newline + 1;
  }
  return out;
}

}  // namespace

std::string protect_paragraph_list_markers(std::string_view text, ParagraphLines lines) {
  const bool follows_text = lines == ParagraphLines::Continuing;
  if (INLINE_CARRIER_PREFIX && !inline_marker_ranges(text).empty()) {
    return protect_marked(text, follows_text);
  }
  return protect_plain(text, follows_text);
}

}  // namespace tovel::render_markdown
