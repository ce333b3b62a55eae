#include "render/tovel/alt_escape.h"

#include <optional>

#include "base/chars.h"
#include "parse/scan/attrs.h"
#include "parse/scan/brackets.h"
#include "render/tovel/errors.h"
#include "render/tovel/session.h"
#include "render/tovel/text_escape.h"

namespace tovel::render_tovel {

namespace {

std::size_t skip_spaces_and_tabs(std::string_view text, std::size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i;
}

// "[", a label of at least one character without "]" or a line feed, "]" and ":".
bool opens_definition_label(std::string_view text, std::size_t i) {
  if (i >= text.size() || text[i] != '[') return false;
  std::size_t k = i + 1;
  while (k < text.size() && text[k] != ']' && text[k] != '\n') ++k;
  return k > i + 1 && k + 1 < text.size() && text[k] == ']' && text[k + 1] == ':';
}

// The plain check: the text may keep its brackets, backslashes and backticks as they are.
bool alt_reads_back_plain(std::string_view alt) {
  std::string bracketed = "[";
  bracketed.append(alt);
  bracketed += ']';
  if (!parse::raw_bracket_run_closes(bracketed)) return false;
  if (parse::unescape_title(alt) != alt) return false;
  std::size_t nl = alt.find('\n');
  while (nl != std::string_view::npos) {
    const std::size_t i = skip_spaces_and_tabs(alt, nl + 1);
    if (alt.compare(i, 3, "```") == 0 || opens_definition_label(alt, i)) return false;
    nl = alt.find('\n', i);
  }
  return true;
}

// The continuation line that starts at the line feed `nl`, with that line feed: the patterns
// below never look past the line's end, and a match pays for the length of its subject.
std::string_view line_at(std::string_view text, std::size_t nl) {
  const std::size_t end = text.find('\n', nl + 1);
  return text.substr(nl, end == std::string_view::npos ? std::string_view::npos : end - nl);
}

// The match on one line; a match the pattern engine could not decide leaves the line as it
// is and refuses the alt text, which then goes out unchecked.
std::optional<std::size_t> line_match(const pattern::Pattern& pattern, std::string_view line) {
  const pattern::PrefixMatch found = pattern.match_prefix(line);
  if (found) return *found;
  record_unspellable("image", "an alt text line could not be checked for block markers");
  return std::nullopt;
}

// A backslash after the leading blanks of every continuation line that opens a block there.
std::string guard_block_openers(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t done = 0;
  std::size_t nl = text.find('\n');
  while (nl != std::string_view::npos) {
    if (line_match(writer_patterns::lines(), line_at(text, nl))) {
      const std::size_t at = skip_spaces_and_tabs(text, nl + 1);
      out.append(text.substr(done, at - done));
      out += '\\';
      done = at;
    }
    nl = text.find('\n', nl + 1);
  }
  out.append(text.substr(done));
  return out;
}

// A backslash before the delimiter of every continuation line that reads as an ordered
// marker; a bare ")" is no marker and stays.
std::string guard_ordered_markers(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t done = 0;
  std::size_t nl = text.find('\n');
  while (nl != std::string_view::npos) {
    if (std::optional<std::size_t> length =
            line_match(writer_patterns::ordered(), line_at(text, nl))) {
      // The match ends with the delimiter and the blank after it.
      const std::size_t delimiter = nl + *length - 2;
      const bool bare = delimiter == skip_spaces_and_tabs(text, nl + 1);
      if (!(bare && text[delimiter] == ')')) {
        out.append(text.substr(done, delimiter - done));
        out += '\\';
        done = delimiter;
      }
    }
    nl = text.find('\n', nl + 1);
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace

std::string escape_image_alt(std::string_view alt, InTableCell in_cell) {
  // A blank line ends the paragraph and the image with it, whatever is escaped.
  if (holds_blank_line(alt))
    record_unspellable("image", "a blank line inside an alt text ends its paragraph");
  std::string text;
  if (alt_reads_back_plain(alt)) {
    text = alt;
  } else {
    text.reserve(alt.size() + alt.size() / 4);
    for (char c : alt) {
      if (c == '\\' || c == '[' || c == ']' || c == '`') text += '\\';
      text += c;
    }
  }
  if (in_cell == InTableCell::Yes) {
    std::string piped;
    piped.reserve(text.size() + 4);
    for (char c : text) {
      if (c == '|') piped += '\\';
      piped += c;
    }
    text = std::move(piped);
  }
  return guard_ordered_markers(guard_block_openers(text));
}

}  // namespace tovel::render_tovel
