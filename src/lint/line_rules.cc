// The rules that read the source text itself: spellings of other markup languages searched
// over the whole source, the per-line rules, and block markers that the parser read as the
// first text of a paragraph.
#include <array>
#include <string>

#include "base/pattern.h"
#include "base/unicode.h"
#include "lint/source_scan.h"
#include "parse/block/code_fence.h"
#include "parse/block/table_lint.h"

namespace tovel::lint::source_rules {

namespace {

using pattern::Pattern;

// One spelling to search for over the whole source. run_syntax_rule applies the entries one after
// another and reads each field, so a new spelling needs a table entry but no new loop.
struct SyntaxRule {
  // Held by reference, so the pattern must outlive the table; syntax_rules keeps both in
  // function-local statics.
  const Pattern& pattern;
  std::string_view rule;
  std::string_view message;
  // Bytes at either end of the reported range that must lie in text spans. With report_group the
  // range is the single "+", so width 1 tests that same byte twice.
  std::size_t delimiter_width;
  bool report_group;  // the reported range is group 1 rather than the whole match
};

const std::array<SyntaxRule, 4>& syntax_rules() {
  // The content may not start or end with white space, so "** a**" is no match. The inner class
  // does accept line breaks, which is why run_syntax_rule has to reject matches that hold an empty
  // line.
  static const Pattern strong(R"(\*\*([^*\s](?:[^*]*[^*\s])?)\*\*)", true);
  static const Pattern strike(R"(~~([^~\s](?:[^~]*[^~\s])?)~~)", true);
  static const Pattern caret(R"(\^([^^\s](?:[^^]*[^^\s])?)\^)", true);
  // The (?m) flag lets ^ match at line starts inside the source, since the search does not go line
  // by line.
  static const Pattern plus(R"((?m)^[ \t]*(\+)[ \t]+\S)", true);
  static const std::array<SyntaxRule, 4> rules = {{
      {strong, "markdown-strong-double-star", "Use single asterisks for Tovel strong text.", 2,
       false},
      {strike, "markdown-strikethrough-double-tilde", "Use single tildes for Tovel strikethrough.",
       2, false},
      {caret, "djot-superscript-caret", "Use {^text^} for Tovel superscript.", 1, false},
      {plus, "djot-plus-bullet", "Use a dash for a Tovel list item.", 1, true},
  }};
  return rules;
}

// Group 1 is the brace block without the white space around it: "Title {#id}" yields "{#id}",
// while "Title{#id}" does not match because white space or the line start must come first.
const Pattern& heading_attribute_pattern() {
  static const Pattern compiled(R"((?:^|\s)(\{\s*[.#][^{}]*\})\s*$)", true);
  return compiled;
}

// A format word has to follow: "``` raw html" and "```raw html" match, "```raw" alone does not.
const Pattern& raw_fence_pattern() {
  static const Pattern compiled(R"(^([ \t]*)(`{3,}|~{3,})[ \t]*raw[ \t]+\S+)", true);
  return compiled;
}

const Pattern& fence_run_pattern() {
  static const Pattern compiled(R"(^(`{3,}|~{3,}))", true);
  return compiled;
}

// Matches a title that opens with neither a double quote nor a bracket: "::: note My title"
// matches, but "::: note "My title"" and "::: note [label]" do not.
const Pattern& fence_title_pattern() {
  static const Pattern compiled(R"(^:{3,}[ \t]+[A-Za-z_][\w-]*[ \t]+([^"\[ \t].*)$)", true);
  return compiled;
}

const Pattern& include_braces_pattern() {
  static const Pattern compiled(R"(\{\{([^{}]*)\}\})", true);
  return compiled;
}

// Whether [s, e) holds a line feed, blanks, an optional carriage return and a line feed: an
// empty line, which no inline construct spans.
bool holds_blank_line(std::string_view source, std::size_t s, std::size_t e) {
  // Only [s, e) is searched: a line of many matches must not scan the rest of the source for
  // each of them.
  source = source.substr(0, e);
  for (std::size_t i = source.find('\n', s); i != std::string_view::npos;
       i = source.find('\n', i + 1)) {
    // Starting from each line feed, the text up to the next one must be blank: in "a\n \t\nb" the
    // scan from the first line feed skips two blanks and lands on the second.
    std::size_t j = i + 1;
    while (j < e && (source[j] == ' ' || source[j] == '\t')) ++j;
    if (j < e && source[j] == '\r') ++j;
    if (j < e && source[j] == '\n') return true;
  }
  return false;
}

// The code point that ends at byte `at` (exclusive), when there is one.
std::optional<char32_t> code_point_before(std::string_view source, std::size_t at) {
  if (at == 0) return std::nullopt;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so for "é" (C3 A9)
  // decoding starts at C3 rather than in the middle of the character.
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(source[start]) & 0xC0) == 0x80) --start;
  return unicode::decode_utf8(source, start).code_point;
}

// Walks the matches from left to right. Where the search resumes depends on the outcome: after an
// escaped or reported match it continues at its end, after a rejected one just past its start.
void run_syntax_rule(SourceScan& scan, const SyntaxRule& rule) {
  const std::string_view source = scan.source;
  std::size_t p = 0;
  while (const auto found = rule.pattern.search(source, p)) {
    const std::size_t s = rule.report_group ? found->groups[1]->start : found->start();
    const std::size_t e = rule.report_group ? found->groups[1]->end : found->end();
    // An odd run of backslashes escapes the opening delimiter.
    std::size_t backslashes = 0;
    while (backslashes < s && source[s - backslashes - 1] == '\\') ++backslashes;
    // One backslash, as in "\**a**", escapes the delimiter; two are an escaped backslash and leave
    // the delimiter active.
    if (backslashes % 2 == 1) {
      p = e;
      continue;
    }
    const std::size_t w = rule.delimiter_width;
    // Just the delimiters must lie in text spans, not the content between them, so emphasis around
    // other inline nodes is still found.
    bool holds = scan.within_text_spans(s, s + w) && scan.within_text_spans(e - w, e) &&
                 !holds_blank_line(source, s, e);
    // A caret next to a bracket or brace belongs to other syntax. "{^a^}" is the correct
    // superscript, "[^" opens a footnote label, and in "x^a[^1]" the match "^a[^" ends on the
    // caret of that label.
    if (holds && rule.rule == "djot-superscript-caret") {
      const auto before = code_point_before(source, s);
      const std::string_view inner = found->text(source, 1);
      holds = (!before || (*before != U'[' && *before != U'{')) && !inner.starts_with('[') &&
              !inner.ends_with('[') && (e >= source.size() || source[e] != '}');
    }
    if (!holds) {
      // Moving on by one byte keeps a later match reachable: in "**a\n\nb**c**" the match at byte
      // 0 holds an empty line, and the retry finds "**c**" at byte 6.
      p = s + 1;
      continue;
    }
    // Line and column come from the start of the match, because e may lie on a later line. The
    // column counts code points from 1, while s and e stay byte offsets into the source.
    const std::uint64_t line = scan.line_of_offset(s);
    const Line& text = scan.line(line);
    scan.warnings.push_back({std::string(rule.message), rule.rule, line,
                             1 + text.code_points_before(s - text.start), s, e});
    p = e;
  }
}

// Covers the embedding, override and isolate controls; the marks U+200E and U+200F are outside
// both ranges and are not reported.
bool is_bidi_control(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void bidi_controls(SourceScan& scan, std::uint64_t number, const Line& line) {
  if (!line.char_offsets) return;
  const std::string_view text = line.text;
  // The controls are U+202A..U+202E (E2 80 AA..AE) and U+2066..U+2069 (E2 81 A6..A9).
  for (std::size_t i = text.find('\xE2'); i != std::string_view::npos;
       i = text.find('\xE2', i + 1)) {
    const unicode::Decoded decoded = unicode::decode_utf8(text, i);
    // Other characters share the lead byte E2, for example the ellipsis U+2026 (E2 80 A6), so the
    // decoded code point decides.
    if (!is_bidi_control(decoded.code_point)) continue;
    // The length is 3 because the code points in both ranges take three bytes in UTF-8.
    scan.emit(number, i, 3, "bidi-control-in-source",
              "This bidi control is preserved by canonical Tovel but removed from presentation "
              "output.");
  }
}

// Spaces and tabs removed at both ends.
std::string_view trim_blanks(std::string_view text) {
  text.remove_prefix(blank_prefix(text));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Plain-text braces that hold nothing, only blanks, or a section or option without a path.
void empty_includes(SourceScan& scan, std::uint64_t number, const Line& line) {
  if (scan.text_spans.empty()) return;
  const std::string_view text = line.text;
  for (std::size_t from = 0; from <= text.size();) {
    const auto found = include_braces_pattern().search(text, from);
    if (!found) break;
    // Advanced before the checks below, since their continue statements would otherwise find the
    // same braces again without end.
    from = found->end();
    const std::string_view inside = found->text(text, 1);
    const std::string_view trimmed = trim_blanks(inside);
    // "{{}}", "{{  }}" and "{{ #part }}" count as empty. "{{#part}}" does not, because a section
    // or option is recognized only after a leading blank.
    const bool empty = trimmed.empty() || ((inside.starts_with(' ') || inside.starts_with('\t')) &&
                                           (trimmed.starts_with('#') || trimmed.starts_with('@')));
    if (!empty) continue;
    if (!scan.within_text_spans(line.start + found->start(), line.start + found->end())) continue;
    scan.emit(number, found->start(), found->end() - found->start(), "empty-include-path",
              "This include-shaped text has no path. Add a path or remove the braces.");
  }
}

// Runs the per-line checks in a fixed order. Bidi controls are looked for even on lines in
// skip_lines; the checks after that return are not run for those lines.
void check_line(SourceScan& scan, std::uint64_t number) {
  const Line& line = scan.line(number);
  const std::string_view text = line.text;
  bidi_controls(scan, number, line);
  if (scan.skip_lines.contains(number)) return;
  if (scan.heading_lines.contains(number)) {
    if (const auto found = heading_attribute_pattern().search(text)) {
      const auto& group = *found->groups[1];
      scan.emit(number, group.start, group.size(), "heading-trailing-attribute",
                "A heading's trailing attribute block is literal text. Move it to its own line "
                "above the heading.");
    }
  }
  // o is the byte offset in the line where the content starts, after container prefixes and
  // blanks. Offsets found in rest need o added before they go to emit, which counts from the line
  // start.
  std::size_t o = scan.view_offset(number);
  o += blank_prefix(text.substr(o));
  const std::string_view rest = text.substr(o);
  if (const auto raw = raw_fence_pattern().match_at(rest)) {
    const std::size_t from = o + raw->groups[1]->size();
    scan.emit(number, from, text.size() - from, "raw-block-syntax",
              "Use a fence followed by =FORMAT for a raw block; raw FORMAT does not open one.");
  } else if (scan.paragraph_lines.contains(number)) {
    if (const auto run = fence_run_pattern().match_at(rest)) {
      const std::string_view fence = run->text(rest, 1);
      // A second run of the same width later on the line, as in "```a```", reads as inline code,
      // so the line is not taken for a failed fence.
      if (rest.find(fence, fence.size()) == std::string_view::npos) {
        // The line is already known to be paragraph text. If it still reads as a valid opener, the
        // info string is not the cause and the branch below tests the indentation instead.
        if (!parse::detect_fence_open(rest)) {
          scan.emit(number, o, text.size() - o, "fence-opener-fallback",
                    "This fence has an invalid info string and parses as paragraph content. Use "
                    "a language, optional quoted title, and optional label.");
        } else if (!text.empty() && (text[0] == ' ' || text[0] == '\t') &&
                   !scan.handled_lines.contains(number)) {
          // Tested on the view, not on the raw line, so indentation that merely reaches the
          // container's content column is not reported.
          const std::string_view view = text.substr(scan.view_offset(number));
          if (!view.empty() && (view[0] == ' ' || view[0] == '\t')) {
            scan.emit(number, o, fence.size(), "fence-delimiter-indentation",
                      "This fence is indented past its container's content column and does not "
                      "open a code block.");
          }
        }
      }
    }
  }
  // Looks at the first byte of the raw line, so an indented marker is not tested. A lone ">"
  // passes through the size test, while ">a" and ">>" are reported.
  if (text.size() >= 2 && text[0] == '>' && text[1] != ' ') {
    scan.emit(number, 0, text.size(), "blockquote-marker-without-space",
              "A blockquote marker must be bare or followed by a space.");
  }
  for (const auto& [offset, length] : parse::lint_reversed_cell_markers(rest)) {
    scan.emit(number, o + offset, length, "table-cell-attribute-before-marker",
              "Write the alignment marker before the cell attribute block, and end the marker "
              "run with a space.");
  }
  empty_includes(scan, number, line);
}

}  // namespace

// Each rule makes its own pass over the source, so the warnings are added grouped by rule and not
// by position.
void run_inline_syntax_rules(SourceScan& scan) {
  for (const SyntaxRule& rule : syntax_rules()) run_syntax_rule(scan, rule);
}

// run_list_item_scan has to come first: the indentation check in check_line reads handled_lines,
// and without those entries a fence already reported there would be reported again.
void run_line_rules(SourceScan& scan) {
  for (std::uint64_t number = 1; number <= scan.lines.size(); ++number) check_line(scan, number);
}

// Reports paragraphs whose first text looks like a block marker. It also relies on handled_lines
// being filled beforehand, and opening.pos must not be null because it is dereferenced untested.
void run_paragraph_opening_rules(SourceScan& scan) {
  for (const ParagraphOpening& opening : scan.paragraph_openings) {
    const ast::Pos& pos = *opening.pos;
    if (scan.handled_lines.contains(pos.start_line) || !scan.has_line(pos.start_line)) continue;
    const std::string_view text = opening.text;
    const std::size_t b = blank_prefix(text);
    const std::string_view marker = text.substr(b);
    const std::size_t r = marker.size();
    if (!marker.starts_with(":::") && !marker.starts_with("{#") && !marker.starts_with("{.")) {
      continue;
    }
    const Line& line = scan.line(pos.start_line);
    const std::size_t start = scan.context.to_byte_offset(pos.start_offset);
    // Clamped to 0 because the subtraction is unsigned and would wrap if start lay before the
    // line.
    const std::size_t offset = start > line.start ? start - line.start : 0;
    const std::string_view content = line.text.substr(unicode::white_space_prefix(line.text));
    if (fence_title_pattern().match_at(content)) {
      scan.emit(pos.start_line, offset, r, "fence-title-syntax",
                "A fence title must use straight double quotes; put attributes on a separate "
                "preceding line.");
    } else {
      // Covers the marker alone: 2 bytes for "{#" or "{.", otherwise the run of colons. "::: note"
      // gives 3, and ":::::" with nothing after it gives its full size, 5.
      const std::size_t length = marker.starts_with('{') ? 2
                                 : marker.find_first_not_of(':') == std::string_view::npos
                                     ? marker.size()
                                     : marker.find_first_not_of(':');
      scan.emit(pos.start_line, offset, length, "block-marker-as-text",
                "This block-shaped marker parsed as text. Check its syntax and container "
                "indentation.");
    }
  }
}

}  // namespace tovel::lint::source_rules
