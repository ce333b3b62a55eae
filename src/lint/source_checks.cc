/*
 * Scans the raw source for two groups of mistakes: `{% ... %}` comments that read like template
 * tags, and table rows or table attribute lines whose alignment or width data looks wrong. The
 * comment check first takes the start offsets of real comments from the tree and accepts a match
 * in the text only when it begins at one of them. The table check uses the text alone, cutting it
 * into lines and choosing a test by whether a line starts with "|". Warnings carry lines and
 * columns from 1, with columns in code points, and ranges in bytes.
 */
#include "lint/source_checks.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/quoted.h"
#include "base/unicode.h"
#include "lint/text_units.h"
#include "model/walk.h"

namespace tovel::lint {

namespace {

// ---------------------------------------------------------------------------------------------
// Braced comments.

// The code point offsets at which the document's delimited comments start. Read from the tree:
// with positions on it is the set of start offsets the AST JSON text would give.
std::unordered_set<std::uint64_t> delimited_comment_offsets(const ast::Document& document) {
  std::unordered_set<std::uint64_t> offsets;
  walk::TreeWalk walk(document, walk::FootnoteBodies::Included);
  while (const walk::WalkEvent* event = walk.next()) {
    if (event->step != walk::Step::Leaf) continue;
    const ast::Comment* comment = event->block_as<ast::Comment>();
    // A comment can stand as a block or within a line, so both forms are tried; null from both
    // means the leaf is something else.
    if (comment == nullptr) comment = event->inline_as<ast::Comment>();
    // Without a position there is no offset to match against the source, so such a comment is
    // skipped.
    if (comment != nullptr && comment->delimited && comment->pos) {
      offsets.insert(comment->pos->start_offset);
    }
  }
  return offsets;
}

// The space keeps longer words out: "if x" passes and "iffy" does not.
bool starts_with_word_then_space(std::string_view text, std::string_view word) {
  return text.starts_with(word) && unicode::white_space_length_at(text, word.size()) > 0;
}

// A template tag's keyword: one that closes a block, or one that opens one with an argument.
bool is_template_tag(std::string_view content) {
  // Trimmed so that the padding inside the braces does not matter. The closing words and "raw"
  // must be the whole content, so "endif" counts and "endif x" does not.
  const std::string_view k = unicode::trim_white_space(content);
  return k == "raw" || k == "endraw" || k == "endif" || k == "endfor" || k == "endblock" ||
         starts_with_word_then_space(k, "if") || starts_with_word_then_space(k, "for") ||
         starts_with_word_then_space(k, "block");
}

constexpr std::string_view kTemplateTagMessage =
    "This `{% \u2026 %}` comment is a template tag. Liquid and Nunjucks render before the "
    "converter runs, so a page that wraps its tags in `{% raw %}` hands Tovel bare template "
    "text - and PART 9 \u00a721a makes that text a comment. Reported, never rewritten: only the "
    "author knows which of the two the document meant.";

// ---------------------------------------------------------------------------------------------
// Table attribute lines and alignment runs.

bool is_alignment_marker(char c) {
  return c == '<' || c == '>' || c == '?' || c == '^' || c == 'v' || c == '~';
}

// A decimal floating-point number: an optional sign, digits with an optional fraction (or a
// fraction alone), an optional exponent; none for anything else ("50%", "inf", "0x10").
std::optional<double> decimal_number(std::string_view text) {
  // The sign is taken off here and put back at the end, since `std::from_chars` does not accept a
  // leading "+". A second sign, as in "--1", is left in the text and fails for want of digits.
  const bool negative = text.starts_with('-');
  if (text.starts_with('+') || text.starts_with('-')) text.remove_prefix(1);
  std::size_t j = 0;
  std::size_t digits = 0;
  const auto skip_digits = [&] {
    std::size_t count = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j, ++count;
    return count;
  };
  // Digits on both sides of the point are added up, so "5." and ".5" pass while a lone "." has
  // none and is refused.
  digits += skip_digits();
  if (j < text.size() && text[j] == '.') {
    ++j;
    digits += skip_digits();
  }
  if (digits == 0) return std::nullopt;
  // Remembers the direction of the exponent, because `std::from_chars` leaves the value untouched
  // when the number is out of range. "1e999" then becomes infinity and "1e-999" becomes 0.
  bool large_exponent = false;
  if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
    ++j;
    large_exponent = j >= text.size() || text[j] != '-';
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    // An exponent sign or letter without digits, as in "1e", makes the whole text invalid.
    if (skip_digits() == 0) return std::nullopt;
  }
  // Anything left over refuses the text, such as the "%" of "50%".
  if (j != text.size()) return std::nullopt;
  // from_chars reads neither a "+" in the exponent's place of a sign nor a bare leading ".".
  std::string normal = text.starts_with('.') ? "0" + std::string(text) : std::string(text);
  double value = 0;
  const auto result = std::from_chars(normal.data(), normal.data() + normal.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    value = large_exponent ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (result.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

struct TableLine {
  // A view into the source, which must outlive the line.
  std::string_view text;
  // Byte offset of the line in the source; warnings add their place within the line to it.
  std::size_t start = 0;
  std::size_t number = 0;
};

// The source cut at each LF (a CR right before it dropped); no empty line after a final LF.
std::vector<TableLine> table_lines(std::string_view source) {
  std::vector<TableLine> lines;
  std::size_t start = 0;
  while (start < source.size()) {
    const std::size_t feed = source.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? source.size() : feed;
    std::string_view text = source.substr(start, end - start);
    // A CR is dropped only in front of an LF; at the very end of the source it stays part of the
    // text.
    if (feed != std::string_view::npos && text.ends_with('\r')) text.remove_suffix(1);
    lines.push_back({text, start, lines.size() + 1});
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return lines;
}

// The first occurrence of `key` followed by "="; for "aligns", one that does not end
// "valigns=".
std::size_t find_key(std::string_view line, std::string_view key) {
  const std::string needle = std::string(key) + "=";
  std::size_t at = line.find(needle);
  if (key == "aligns") {
    // "valigns=" contains "aligns=" one byte in. In `{valigns="^" aligns="<"}` the first hit, at
    // 2, follows a "v" and is skipped, and the one at 13 is returned.
    while (at != std::string_view::npos && at > 0 && line[at - 1] == 'v') {
      at = line.find(needle, at + 1);
    }
  }
  return at;
}

void check_attribute_line(const TableLine& line, std::string_view next, Warnings& warnings) {
  const std::string_view x = line.text;
  // A cheap test that lets lines without any of the keys leave before the trimming and counting
  // below.
  if (x.find("aligns=") == std::string_view::npos && x.find("valigns=") == std::string_view::npos &&
      x.find("widths=") == std::string_view::npos) {
    return;
  }
  const std::string_view leading = x.substr(unicode::white_space_prefix(x));
  const std::string_view trimmed = unicode::trim_white_space(x);
  // The line must open with "{" and close with "}", and the next must be a table row. The trimmed
  // views serve only this test; searches go on in the full line so that offsets stay true.
  if (!leading.starts_with('{') || !trimmed.ends_with('}') ||
      !next.substr(unicode::white_space_prefix(next)).starts_with('|')) {
    return;
  }
  // Columns are the gaps between bars: "| a | b |" has three bars and so two columns. The next
  // line is known to start with "|", so there is at least one bar and the subtraction cannot wrap.
  const std::size_t bars = static_cast<std::size_t>(std::count(next.begin(), next.end(), '|'));
  const std::size_t columns = bars - 1;
  for (const std::string_view key :
       {std::string_view("aligns"), std::string_view("valigns"), std::string_view("widths")}) {
    const std::size_t at = find_key(x, key);
    if (at == std::string_view::npos) continue;
    std::string_view value = x.substr(at + key.size() + 1);
    if (value.starts_with('"')) {
      value.remove_prefix(1);
      // With no closing quote the search finds nothing and the value runs to the end of the line.
      value = value.substr(0, value.find('"'));
    } else {
      std::size_t end = 0;
      while (end < value.size() && value[end] != '}' &&
             unicode::white_space_length_at(value, end) == 0) {
        // Moves by whole characters, so white space is looked for only where a character begins.
        end += static_cast<unsigned char>(value[end]) < 0x80
                   ? 1
                   : unicode::decode_utf8(value, end).length;
      }
      value = value.substr(0, end);
    }
    // Entries are one more than the commas, so an empty value still counts as one. The loop runs
    // one step past the last byte to close the final piece.
    std::size_t count = 1;
    double total = 0;
    std::size_t piece_start = 0;
    for (std::size_t i = 0; i <= value.size(); ++i) {
      if (i < value.size() && value[i] != ',') continue;
      if (i < value.size()) ++count;
      if (key == "widths") {
        const auto number =
            decimal_number(unicode::trim_white_space(value.substr(piece_start, i - piece_start)));
        // A piece that is not a plain number adds nothing to the total, though it still counts as
        // an entry.
        if (number) total += *number;
      }
      piece_start = i + 1;
    }
    // The range covers the key without its "=", and the column counts the code points before it.
    const auto warn = [&](std::string_view rule, std::string message) {
      const std::size_t start = line.start + at;
      warnings.push_back({std::move(message), rule, line.number,
                          count_code_points(x.substr(0, at)) + 1, start, start + key.size()});
    };
    // Only too few entries are reported: "<,>" over three columns gives 2 against 3.
    if (count < columns) {
      warn("table-column-arity",
           fmt::format("{} supplies {} column entries for a {}-column table; the unset tail is "
                       "valid but may be accidental.",
                       key, count, columns));
    }
    // A total of exactly 100 passes; "50,30,30" makes 110 and is reported.
    if (key == "widths" && total > 100) {
      warn("table-width-total", "The specified table column widths total more than 100%.");
    }
    // The markers in a row that set the same axis as the key. "|=~" is in both sets, so it
    // overlaps with either key. Only the row right below the attribute line is searched.
    const std::array<std::string_view, 3> in_table =
        key == "aligns" ? std::array<std::string_view, 3>{"|=<", "|=>", "|=~"}
                        : std::array<std::string_view, 3>{"|=^", "|=v", "|=~"};
    if (key != "widths" && (next.find(in_table[0]) != std::string_view::npos ||
                            next.find(in_table[1]) != std::string_view::npos ||
                            next.find(in_table[2]) != std::string_view::npos)) {
      warn("table-column-overlap",
           "A column supplies the same alignment axis both in the table and in a table "
           "attribute; the in-table marker wins.");
    }
  }
}

void check_alignment_runs(const TableLine& line, Warnings& warnings) {
  const std::string_view x = line.text;
  for (std::size_t bar = x.find('|'); bar != std::string_view::npos; bar = x.find('|', bar + 1)) {
    std::size_t run = bar + 1;
    // The "=" after the bar is optional and is not part of the run.
    if (run < x.size() && x[run] == '=') ++run;
    if (run >= x.size() || !is_alignment_marker(x[run])) continue;
    std::size_t length = 1;
    // A run is one or two markers long. In "|=<x" it starts at 2 with length 1, and the "x" right
    // after it brings the warning, while "|=< x" passes.
    if (run + 1 < x.size() && is_alignment_marker(x[run + 1])) length = 2;
    const std::size_t after = run + length;
    // A run that ends the line has no content after it and is not reported.
    if (after >= x.size()) continue;
    const char c = x[after];
    // White space ends the run properly, "{" is accepted after it too, and a third marker means
    // the text is not treated as a run at all.
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '{' ||
        is_alignment_marker(c)) {
      continue;
    }
    const std::size_t start = line.start + run;
    warnings.push_back({"The table alignment run " + quoted_form(x.substr(run, length)) +
                            " has no terminating space, so it is literal cell content. Add a "
                            "space after the run to make it alignment.",
                        "table-alignment-run-padding", line.number,
                        count_code_points(x.substr(0, run)) + 1, start, start + length});
  }
}

}  // namespace

void collect_braced_comment_warnings(const ast::Document& document, const LintContext& context,
                                     Warnings& warnings) {
  const std::unordered_set<std::uint64_t> offsets = delimited_comment_offsets(document);
  // Without delimited comments in the tree no match could count, so the source is not scanned.
  if (offsets.empty()) return;
  const std::string_view source = context.source();
  // Line, column and code point counters move forward from one "{%" to the next.
  std::size_t counted = 0;  // bytes counted so far
  std::size_t line = 1;
  std::size_t column = 1;
  std::uint64_t code_point = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t open = source.find("{%", from);
    if (open == std::string_view::npos) return;
    // Stops just before the opening, so the counters describe the "{" itself. They go on from the
    // previous opening, which keeps the counting to one pass over the source.
    for (; counted < open; ++counted) {
      const auto byte = static_cast<unsigned char>(source[counted]);
      // UTF-8 continuation bytes belong to a character already counted, so a two-byte letter moves
      // the column by one.
      if ((byte & 0xC0) == 0x80) continue;
      ++code_point;
      if (byte == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    // The search starts past the opening so that the "%" in "{%}" cannot serve as both opening and
    // closing.
    const std::size_t close = source.find("%}", open + 2);
    if (close == std::string_view::npos) return;
    // Goes on after the closing whether or not a warning follows, so a second "{%" inside the same
    // pair is not looked at.
    from = close + 2;
    // The same characters elsewhere, in code for instance, do not start a comment in the tree and
    // are passed over.
    if (!offsets.contains(code_point)) continue;
    // Only the text between the delimiters is tested: in "{% if x %}" the closing is at 8, the
    // content is " if x ", and the warning's range is 0 to 10.
    if (!is_template_tag(source.substr(open + 2, close - open - 2))) continue;
    warnings.push_back({std::string(kTemplateTagMessage), "braced-comment-in-a-template-source",
                        line, column, open, close + 2});
  }
}

void collect_table_line_warnings(std::string_view source, Warnings& warnings) {
  const std::vector<TableLine> lines = table_lines(source);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view text = lines[i].text;
    // Leading white space is allowed, so an indented row is still a row.
    const bool row = text.substr(unicode::white_space_prefix(text)).starts_with('|');
    if (row) {
      check_alignment_runs(lines[i], warnings);
    } else {
      // The last line has no successor and gets an empty one, which cannot begin a row, so the
      // attribute check ends without a warning.
      check_attribute_line(lines[i], i + 1 < lines.size() ? lines[i + 1].text : "", warnings);
    }
  }
}

}  // namespace tovel::lint
