/*
 * Turns a fenced region into a code block, a raw block or a captioned figure in two stages.
 * detect_fence_open checks the opener and records byte offsets in a FenceOpen; parse_fenced_block
 * later slices the opener with them, so it must receive the record made from the line under the
 * cursor. The record's run and character are also what is_fence_close tests each later line
 * against. A malformed info string refuses the whole opener.
 */
#include "parse/block/code_fence.h"

#include <string>
#include <vector>

#include "base/chars.h"
#include "parse/block/captions.h"
#include "parse/scan/brackets.h"
#include "parse/scan/lines.h"
#include "parse/scan/slots.h"

namespace tovel::parse {

namespace {

constexpr bool is_language_char(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '#' || c == '+' || c == '-' || c == '.' ||
         c == '/' || c == '_';
}

bool only_spaces(std::string_view text) { return text.find_first_not_of(' ') == text.npos; }

// A bracketed label from the "[" at `p` to the end of the line.
bool read_label(std::string_view line, std::size_t p, FenceOpen& open) {
  const auto read = read_bracketed(line, p);
  if (!read || !only_spaces(line.substr(read->second))) return false;
  open.label = FenceOpen::Range{p + 1, read->second - 1};
  return true;
}

// A quoted title from the quote at `q`, then the end, spaces, or spaces and a label.
bool read_title(std::string_view line, std::size_t q, FenceOpen& open) {
  if (q + 1 >= line.size()) return false;
  const std::size_t close = line.find('"', q + 1);
  if (close == std::string_view::npos) return false;
  // The range stays in open even when the text after the quote is then refused, so on a false
  // result the caller must drop the whole record.
  open.title = FenceOpen::Range{q + 1, close};
  std::size_t i = close + 1;
  if (i == line.size()) return true;
  if (line[i] != ' ') return false;
  while (i < line.size() && line[i] == ' ') ++i;
  if (i == line.size()) return true;
  return line[i] == '[' && read_label(line, i, open);
}

}  // namespace

std::optional<FenceOpen> detect_fence_open(std::string_view line) {
  // Only the end is trimmed, so offsets found here also hold for the untrimmed line that
  // parse_fenced_block slices.
  line = trim_ascii_end(line);
  if (line.empty() || (line.front() != '`' && line.front() != '~')) return std::nullopt;
  FenceOpen open;
  open.fence = line.front();
  while (open.run < line.size() && line[open.run] == open.fence) ++open.run;
  if (open.run < 3) return std::nullopt;
  if (open.run == line.size()) {
    open.info_start = open.info_end = line.size();
    return open;
  }
  std::size_t i = open.run;
  // Just one space is skipped, so a language token may stand at most one space after the run; with
  // two, the token is empty and the letter after the spaces is refused below.
  if (line[i] == ' ') ++i;
  open.info_start = i;

  if (i < line.size() && line[i] == '=') {
    std::size_t j = i + 1;
    if (j >= line.size() || !is_ascii_letter(line[j])) return std::nullopt;
    while (j < line.size() && (is_ascii_letter(line[j]) || is_ascii_digit(line[j]) ||
                               line[j] == '_' || line[j] == '-')) {
      ++j;
    }
    if (!only_spaces(line.substr(j))) return std::nullopt;
    open.info_end = j;
    return open;
  }

  // In ~~~ cpp "main.c" [ex] the run is 3, the token spans 4 to 7, the title 9 to 15 and the label
  // 18 to 20, ends exclusive.
  std::size_t j = i;
  while (j < line.size() && is_language_char(line[j])) ++j;
  open.info_end = j;
  const bool has_token = j > i;
  if (j == line.size()) return open;
  if (line[j] == '"') {
    if (has_token || !read_title(line, j, open)) return std::nullopt;
    return open;
  }
  if (line[j] == '[') {
    if (has_token || !read_label(line, j, open)) return std::nullopt;
    return open;
  }
  // A backtick is no token character, so a one-line code span such as ```a``` is refused here and
  // opens no block.
  if (line[j] != ' ') return std::nullopt;
  while (j < line.size() && line[j] == ' ') ++j;
  if (j == line.size()) return open;
  if (line[j] == '"') return read_title(line, j, open) ? std::optional(open) : std::nullopt;
  if (line[j] == '[') return read_label(line, j, open) ? std::optional(open) : std::nullopt;
  return std::nullopt;
}

bool is_fence_close(std::string_view line, std::size_t min_run, char fence) noexcept {
  std::size_t run = 0;
  while (run < line.size() && line[run] == fence) ++run;
  return run >= min_run && is_blank_line(line.substr(run));
}

ast::BlockNode parse_fenced_block(LineCursor& cursor, const FenceOpen& open,
                                  const Options& options) {
  const std::size_t start = cursor.pos;
  const std::string_view opener = cursor.lines.at(start);
  ++cursor.pos;

  std::string_view info = opener.substr(std::min(open.info_start, opener.size()));
  info.remove_prefix(unicode_white_space_prefix(info));
  info = trim_ascii_end(info);
  const bool raw = info.starts_with('=');

  std::vector<std::string_view> content;
  std::optional<std::uint64_t> last_source_line;
  while (!cursor.at_end()) {
    const std::string_view line = cursor.lines.at(cursor.pos);
    if (is_fence_close(line, open.run, open.fence)) {
      ++cursor.pos;
      break;
    }
    // The closer test above sees the line with its marker still on; the marker is removed only
    // from the stored text.
    content.push_back(line.starts_with(LAZY_LINE_MARKER) ? strip_lazy_marker(line) : line);
    last_source_line = cursor.source_line(cursor.pos);
    ++cursor.pos;
  }
  // Measured before any caption is consumed, so the code block's span leaves the caption out; the
  // figure's span is measured again below.
  const std::optional<ast::Pos> pos = span_of(cursor, start, cursor.pos, options.positions);

  std::string text;
  std::size_t length = content.size();
  for (std::string_view line : content) length += line.size();
  text.reserve(length);
  for (std::size_t k = 0; k < content.size(); ++k) {
    if (k > 0) text.push_back('\n');
    text.append(content[k]);
  }
  // The document's last line keeps its missing line break.
  const bool unterminated = last_source_line && UNTERMINATED_SOURCE_LINE &&
                            *last_source_line == *UNTERMINATED_SOURCE_LINE;
  // A block with no lines stays empty, while one holding a single empty line becomes one line
  // break.
  if (!content.empty() && !unterminated) text.push_back('\n');

  // Raw blocks return before the caption step, so a caption line below one is left under the
  // cursor.
  if (raw) {
    ast::RawBlock block;
    block.format = std::string(trim_ascii(info.substr(1)));
    block.content = std::move(text);
    block.pos = pos;
    return ast::BlockNode(std::move(block));
  }

  ast::CodeBlock code;
  code.content = std::move(text);
  // An empty token leaves lang untouched, whereas a title written as "" still sets header, to an
  // empty string.
  if (open.info_end > open.info_start) {
    code.lang = std::string(opener.substr(open.info_start, open.info_end - open.info_start));
  }
  if (open.title) {
    code.header =
        std::string(opener.substr(open.title->first, open.title->second - open.title->first));
  }
  if (open.label) {
    code.label =
        std::string(opener.substr(open.label->first, open.label->second - open.label->first));
  }
  code.pos = pos;
  std::optional<ast::InlineList> caption = consume_caption(cursor, options);
  if (!caption) return ast::BlockNode(std::move(code));
  ast::Figure figure;
  figure.target = ast::FigureTarget(std::move(code));
  figure.caption = std::move(*caption);
  figure.pos = span_of(cursor, start, cursor.pos, options.positions);
  return ast::BlockNode(std::move(figure));
}

}  // namespace tovel::parse
