/*
 * Decides whether a single line opens or closes a colon fence, and reads the name, title and label
 * of a container opener. detect_container_open tries a strict reading and then a lenient one that
 * keeps just the name; the line-block, hard-break and quote openers share one_line_open and differ
 * in the marker character. The remaining predicates combine these answers. No state is kept, so
 * each answer depends on the line alone.
 */
#include "parse/block/colon_fence.h"

#include "base/chars.h"
#include "parse/scan/brackets.h"
#include "parse/scan/lines.h"

namespace tovel::parse {

namespace {

// Length of the name at the start of `s`: an ASCII letter, digit or "_", then letters,
// digits, "_" and "-"; 0 when there is none.
std::size_t name_len(std::string_view s) noexcept {
  if (s.empty() || !(is_ascii_alnum(s[0]) || s[0] == '_')) return 0;
  std::size_t n = 1;
  while (n < s.size() && (is_ascii_alnum(s[n]) || s[n] == '_' || s[n] == '-')) ++n;
  return n;
}

std::size_t colon_run(std::string_view s) noexcept {
  std::size_t n = 0;
  while (n < s.size() && s[n] == ':') ++n;
  return n;
}

std::string_view skip_spaces(std::string_view s) noexcept {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

bool all_white_space(std::string_view s) noexcept {
  return unicode_white_space_prefix(s) == s.size();
}

// Takes the parts in a fixed order, run, name, title, label, and returns as soon as the line is
// used up. A nullopt is not final: detect_container_open then tries the lenient reading.
std::optional<ContainerOpen> strict_container_open(std::string_view line) {
  const std::string_view t = trim_ascii(line);
  const std::size_t run = colon_run(t);
  if (run < 3) return std::nullopt;
  ContainerOpen open;
  open.run = run;
  const std::string_view after_run = t.substr(run);
  std::string_view rest = skip_spaces(after_run);
  if (rest.empty()) return open;

  if (rest.front() == '[') {
    // This form needs no space after the colons. A bracket that does not close, or has text after
    // it, falls through and is refused below, because a name cannot start with "[".
    if (auto label = read_bracketed(rest, 0);
        label && all_white_space(rest.substr(label->second))) {
      open.label = std::move(label->first);
      return open;
    }
  }
  if (rest.size() == after_run.size()) return std::nullopt;  // a name needs a space first
  const std::size_t name = name_len(rest);
  if (name == 0) return std::nullopt;
  // The name must end at a space or at the end of the line. A title glued to it, as in :::
  // note"Hi", is refused here and then accepted by the lenient reading without the title.
  if (name < rest.size() && rest[name] != ' ') return std::nullopt;
  open.name = std::string(rest.substr(0, name));
  rest = skip_spaces(rest.substr(name));
  if (rest.empty()) return open;

  if (rest.front() == '"') {
    const auto quoted = parse_quoted_metadata(rest);
    if (!quoted) return std::nullopt;
    // The views all point into the same buffer, so the pointer difference is the quote's byte
    // offset in the untrimmed line, leading blanks included.
    const std::size_t quote_byte = static_cast<std::size_t>(rest.data() - line.data());
    open.title = std::string(quoted->first);
    // Counts through the opening quote, which gives the 0-based column of the title's first
    // character: 10 for ::: note "Hi".
    open.title_column = char_count(line.substr(0, quote_byte + 1));
    // No space is required between the title and a label, so "Hi"[x] passes.
    rest = skip_spaces(quoted->second);
    if (rest.empty()) return open;
  }
  if (rest.front() == '[') {
    auto label = read_bracketed(rest, 0);
    if (!label || !trim_ascii(rest.substr(label->second)).empty()) return std::nullopt;
    open.label = std::move(label->first);
    return open;
  }
  return std::nullopt;
}

// A line the strict reading refused that still names a container: the name is kept and the
// metadata after it dropped.
std::optional<ContainerOpen> lenient_container_open(std::string_view line) {
  const std::string_view t = trim_ascii(line);
  const std::size_t run = colon_run(t);
  // The size test protects t[run]. A name glued to the colons, as in :::note, is no opener under
  // either reading.
  if (run < 3 || run >= t.size() || t[run] != ' ') return std::nullopt;
  // After the colon run, which refuses nearly every line at its first byte: the search for a
  // line break reads the whole line.
  if (line.find_first_of("\n\r") != std::string_view::npos) return std::nullopt;
  const std::string_view rest = skip_spaces(t.substr(run));
  const std::size_t name = name_len(rest);
  if (name == 0) return std::nullopt;
  const std::string_view after = rest.substr(name);
  // These are the characters that may end a name here: ::: note{x} keeps "note", while ::: note.x
  // is refused because a dot does not end one.
  const bool stops = after.empty() || unicode_white_space_prefix(after) > 0 ||
                     after.starts_with("\xEF\xBB\xBF") || after.front() == '"' ||
                     after.front() == '[' || after.front() == '{' ||
                     after.starts_with("\xE2\x80\x9C") || after.starts_with("\xE2\x80\x9D");
  if (!stops) return std::nullopt;
  ContainerOpen open;
  open.run = run;
  open.name = std::string(rest.substr(0, name));
  // Tells callers that something was dropped; it also keeps a "figure" read this way from becoming
  // a figure group.
  open.invalid_metadata = true;
  return open;
}

// Colons, one or more spaces, then `marker` as the last character (trailing blanks aside).
std::pair<bool, std::size_t> one_line_open(std::string_view line, char marker) {
  const std::string_view t = trim_ascii(line);
  const std::size_t run = colon_run(t);
  if (run < 3) return {false, 0};
  const std::string_view rest = t.substr(run);
  // Two characters at least, so that a space stands before the marker: "::: |" gives true and 3,
  // ":::|" is refused.
  if (rest.size() < 2 || rest.back() != marker) return {false, 0};
  for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
    if (rest[i] != ' ') return {false, 0};
  }
  return {true, run};
}

bool is_one_line_open(std::string_view line) {
  return detect_line_block_open(line).first || detect_hardbreaks_block_open(line).first ||
         detect_quote_block_open(line).first;
}

}  // namespace

std::optional<ContainerOpen> detect_container_open(std::string_view line) {
  if (is_blank_line(line)) return std::nullopt;
  if (std::optional<ContainerOpen> open = strict_container_open(line)) return open;
  return lenient_container_open(line);
}

// There is no escaping: the next quote closes the text. An empty pair of quotes gives an empty
// title, not nullopt. Both results are views into the argument and must not outlive it.
std::optional<std::pair<std::string_view, std::string_view>> parse_quoted_metadata(
    std::string_view text) {
  if (!text.starts_with('"')) return std::nullopt;
  const std::size_t close = text.find('"', 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(1, close - 1), text.substr(close + 1)};
}

std::pair<bool, std::size_t> detect_line_block_open(std::string_view line) {
  return one_line_open(line, '|');
}

std::pair<bool, std::size_t> detect_hardbreaks_block_open(std::string_view line) {
  return one_line_open(line, '\\');
}

std::pair<bool, std::size_t> detect_quote_block_open(std::string_view line) {
  return one_line_open(line, '>');
}

bool is_colon_fence_opener_shape(std::string_view line) {
  // detect_container_open trims leading blanks, so an indented line has to be refused here.
  if (line.empty() || starts_with_blank(line)) return false;
  // Cheap refusal: every opener starts with a colon run here.
  if (!line.starts_with(":::")) return false;
  return detect_container_open(line).has_value() || is_one_line_open(line);
}

// True for a line such as :::note, which has enough colons and further text but fits no opener.
// Bare colons are not reported.
bool is_invalid_colon_fence_opener_text(std::string_view line) {
  const std::string_view t = trim_ascii(line);
  const std::size_t run = colon_run(t);
  if (run < 3 || run == t.size()) return false;
  return !detect_container_open(line) && !is_one_line_open(line);
}

// Bare colons pass the opener test as a nameless container, so this picks out unindented lines of
// three or more colons and nothing else but trailing blanks.
bool is_suppressed_colon_fence_line(std::string_view line) {
  if (!is_colon_fence_opener_shape(line)) return false;
  const std::string_view t = trim_ascii_end(line);
  return colon_run(t) == t.size();
}

// Sets no minimum length, so callers that need three colons must compare the result themselves.
// Trailing blanks are ignored, but a leading one gives nullopt.
std::optional<std::size_t> exact_colon_fence_len(std::string_view line) {
  const std::string_view t = trim_ascii_end(line);
  if (t.empty() || colon_run(t) != t.size()) return std::nullopt;
  return t.size();
}

bool lint_invalid_container_metadata(std::string_view line) {
  const std::optional<ContainerOpen> open = detect_container_open(line);
  return open && open->invalid_metadata;
}

}  // namespace tovel::parse
