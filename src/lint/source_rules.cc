/*
 * Cuts the source into lines, walks the parsed tree once to record what those lines and bytes were
 * read as, then hands that record to the rule steps. A single `SourceScan` carries all shared
 * state: `TreeWalkState` fills its line sets, items, fences and text spans, and the rules read
 * them and append to the caller's warning list. The order in `collect` matters, because text spans
 * must be merged before they are searched and items sorted before the item scan. Tree positions
 * are counted in code points, so they are converted to bytes before a line is sliced.
 */
#include "lint/source_rules.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "base/pattern.h"
#include "base/unicode.h"
#include "lint/source_scan.h"
#include "lint/text_units.h"
#include "model/walk.h"

namespace tovel::lint::source_rules {

namespace {

using pattern::Pattern;

// One container prefix: a quote marker, a list marker with its attribute block and task box,
// a description marker, or a footnote label.
const Pattern& prefix_pattern() {
  // Each list marker needs at least one space after it, so "-x" and "---" are not prefixes. The
  // space after ">" is optional here, whereas `quoted_view` stops at a ">" followed by other text.
  static const Pattern compiled(
      R"(^(?:[ \t]*> ?|[ \t]*(?:[-*]|(?:[0-9]+|[ivxlcdm]+|[IVXLCDM]+|[a-zA-Z])[.)])(?:\{[^{}\r\n]*\})? +(?:\[[ xX_?>-]\] +)?|[ \t]*(?:: |\[\^[^\]\r\n]+\]: +)))",
      true);
  return compiled;
}

// A list marker (group 2) with its indentation (1), attribute block (3) and spaces (4).
const Pattern& item_marker_pattern() {
  // `chain_width` and `item` read these groups by number, so regrouping the expression changes
  // their widths. The task box is matched but not captured: it moves the end of the match without
  // counting towards a column.
  static const Pattern compiled(
      R"(^([ \t]*)([-*]|(?:[0-9]+|[ivxlcdm]+|[IVXLCDM]+|[a-zA-Z])[.)])(\{[^{}\r\n]*\})?( +)(?:\[[ xX_?>-]\] +)?)",
      true);
  return compiled;
}

// Matches three or more colons followed by a blank or the end of the text, so "::: note" and ":::"
// match but ":::note" does not. Group 1 is the colon run alone.
const Pattern& colon_fence_pattern() {
  static const Pattern compiled(R"(^(:{3,})(?:[ \t]|$))", true);
  return compiled;
}

// Matches only at the start of the text it is given; `item` passes what follows the list marker
// and task box, so "- [^a]: x" is recognised.
const Pattern& footnote_definition_pattern() {
  static const Pattern compiled(R"(^\[\^[^\]\r\n]+\]:)", true);
  return compiled;
}

// The byte length of the first `count` code points of `line` (all of it when shorter).
std::size_t prefix_bytes(const Line& line, std::uint64_t count) {
  // Without stored offsets the line is ASCII, where bytes and code points coincide. The minimum is
  // taken in 64 bits, before the narrowing cast.
  if (!line.char_offsets)
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, line.text.size()));
  // The start of code point number `count` equals the byte length of those before it. For "é-" the
  // offsets are 0 and 2, so a count of 1 gives 2 and a count of 2 gives the full size, 3.
  return count < line.char_offsets->size() ? (*line.char_offsets)[count] : line.text.size();
}

// ---------------------------------------------------------------------------------------------
// The tree walk.

struct TreeWalkState {
  SourceScan& scan;
  const LintContext& context;
  // Per line: the widths and next offsets of chained list markers already measured, keyed by
  // the byte offset a marker starts at, so that items nested on one line share one pass.
  std::unordered_map<std::uint64_t, std::unordered_map<std::size_t, std::size_t>> chains;

  // Records the block on each line it covers, so a line inside nested quotes holds one entry per
  // quote. A block without a position, or starting on a line that does not exist, adds nothing.
  void container(const ast::OptPos& pos, std::vector<std::vector<ContainerLine>>& by_line) {
    if (!pos || !scan.has_line(pos->start_line)) return;
    const Line& first = scan.line(pos->start_line);
    // Columns count from 1, so `start_column - 1` code points precede the block. Measuring them
    // visually turns a single leading tab into column 4.
    const std::size_t column = visual_width(first.text.substr(
        0, pos->start_column <= 1 ? 0 : prefix_bytes(first, pos->start_column - 1)));
    // Capping the end keeps `n` inside `by_line`, which has one slot per line plus an unused slot
    // 0.
    const std::uint64_t last = std::min<std::uint64_t>(pos->end_line, scan.lines.size());
    for (std::uint64_t n = pos->start_line; n <= last; ++n) {
      by_line[n].push_back({pos->start_line, column});
    }
  }

  // The opener line of a colon-fenced container: from its first line, past attribute lines.
  void fence(const ast::OptPos& pos) {
    if (!pos) return;
    const std::uint64_t last = std::min<std::uint64_t>(scan.lines.size(), pos->end_line);
    for (std::uint64_t n = pos->start_line; n <= last && n >= 1; ++n) {
      std::string_view text = scan.line(n).text;
      if (n == 1) {
        while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
      }
      std::string_view rest = container_view(text);
      rest.remove_prefix(blank_prefix(rest));
      if (const auto found = colon_fence_pattern().match_at(rest)) {
        const std::string_view run = found->text(rest, 1);
        // `rest` is a suffix of the line, so the size difference is its byte offset, with any byte
        // order mark, container prefixes and blanks included. For "> ::: note" that is 2.
        const std::size_t column = scan.line(n).text.size() - rest.size();
        scan.fences.push_back(
            {n, pos->end_line, column, run.size(), unicode::trim_white_space(rest) == run});
        return;
      }
      // An attribute line above the opener moves the search on; anything else ends it.
      const std::string_view trimmed = text.substr(unicode::white_space_prefix(text));
      if (!trimmed.starts_with('{')) return;
    }
  }

  // The visual width that the chain of list markers starting at byte `at` of line `number`
  // adds; each marker's share is computed once per line.
  std::size_t chain_width(std::uint64_t number, const Line& line, std::size_t at) {
    // Keyed by line and then by byte offset, so a later item on the same line finds its share
    // already measured.
    auto& measured = chains[number];
    std::vector<std::pair<std::size_t, std::size_t>> pending;  // offset, own width
    std::size_t tail = 0;
    for (std::size_t offset = at;;) {
      // A stored value already covers the rest of the chain from this offset, so the forward scan
      // can stop here.
      if (const auto known = measured.find(offset); known != measured.end()) {
        tail = known->second;
        break;
      }
      const std::string_view rest = line.text.substr(offset);
      const auto found = item_marker_pattern().match_at(rest);
      if (!found) break;
      // The attribute block and task box are left out of the width, as they are in
      // `content_column`.
      const std::size_t width = visual_width(found->text(rest, 1)) +
                                count_code_points(found->text(rest, 2)) +
                                found->text(rest, 4).size();
      pending.emplace_back(offset, width);
      // A match holds at least a marker character and a space, so the offset always advances and
      // the loop ends.
      offset += found->end();
    }
    // Going backwards turns own widths into running totals. For "- 1. x" the own widths are 2 at
    // offset 0 and 3 at offset 2, so offset 2 stores 3 and offset 0 stores 5.
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
      tail += it->second;
      measured.emplace(it->first, tail);
    }
    return tail;
  }

  // Turns a tree item into an `Item` only when a list marker really stands at its recorded column;
  // otherwise the item is dropped and the item rules never see it.
  void item(const ast::ListItem& list_item) {
    const ast::OptPos& pos = list_item.pos;
    if (!pos || !scan.has_line(pos->start_line)) return;
    const Line& line = scan.line(pos->start_line);
    const std::size_t d = pos->start_column <= 1 ? 0 : prefix_bytes(line, pos->start_column - 1);
    const std::string_view rest = line.text.substr(d);
    const auto found = item_marker_pattern().match_at(rest);
    if (!found) return;
    Item made;
    made.start_line = pos->start_line;
    made.end_line = pos->end_line;
    const std::size_t column = visual_width(line.text.substr(0, d));
    // The position may point at the marker or at the indentation before it, and both give the same
    // result. For "  - a", column 3 gives 2 + 0 and column 1 gives 0 + 2, so the marker is at 2
    // and the content at 4.
    made.marker_column = column + visual_width(found->text(rest, 1));
    made.content_column =
        made.marker_column + count_code_points(found->text(rest, 2)) + found->text(rest, 4).size();
    made.quote_depth =
        static_cast<std::size_t>(std::count(line.text.begin(), line.text.begin() + d, '>'));
    // Items chained on one line end up with the same value. In "- 1. x" the outer item gets 0 + 5
    // and the inner one 2 + 3.
    made.chained_column = column + chain_width(pos->start_line, line, d);
    made.footnote_definition =
        footnote_definition_pattern().match_at(rest.substr(found->end())).has_value();
    scan.items.push_back(made);
  }

  void footnotes_marker(const ast::Directive& directive) {
    LintWarning warning{
        "This contained footnotes marker does not place the endnotes. Move it to document "
        "level.",
        "footnotes-placement-in-container",
        1,
        1,
        context.to_byte_offset(0),
        context.to_byte_offset(0)};
    if (const ast::OptPos& pos = directive.pos) {
      warning.line = std::max<std::uint64_t>(1, pos->start_line);
      warning.column = std::max<std::uint64_t>(1, pos->start_column);
      warning.start = context.to_byte_offset(pos->start_offset);
      // Taking the larger value before and after conversion keeps the range from ending before it
      // starts.
      warning.end = std::max(warning.start,
                             context.to_byte_offset(std::max(pos->end_offset, pos->start_offset)));
    }
    scan.warnings.push_back(std::move(warning));
  }

  // Sorts one block into the scan's records by its type. `nested` matters only to directives,
  // where it decides whether a footnotes marker is reported.
  void block(const ast::BlockNode& node, bool nested) {
    if (const auto* quote = std::get_if<ast::BlockQuote>(&node)) {
      container(quote->pos, scan.quote_lines);
      if (quote->fenced) fence(quote->pos);
    } else if (const auto* table = std::get_if<ast::Table>(&node)) {
      container(table->pos, scan.table_lines);
    } else if (const auto* heading = std::get_if<ast::Heading>(&node)) {
      // Only the heading's last line is marked, so earlier lines of a longer heading range stay
      // out of the set.
      if (heading->pos) scan.heading_lines.insert(heading->pos->end_line);
    } else if (const auto* paragraph = std::get_if<ast::Paragraph>(&node)) {
      if (paragraph->pos) {
        scan.paragraph_lines.insert_range(paragraph->pos->start_line, paragraph->pos->end_line);
      }
      if (!paragraph->children.empty()) {
        const auto* text = std::get_if<ast::Text>(&paragraph->children.front());
        // The opening keeps a pointer into the tree, so the document must outlive the scan.
        if (text != nullptr && text->pos)
          scan.paragraph_openings.push_back({&*text->pos, text->value});
      }
    } else if (std::holds_alternative<ast::CodeBlock>(node) ||
               std::holds_alternative<ast::RawBlock>(node) ||
               std::holds_alternative<ast::Comment>(node)) {
      if (const ast::OptPos& pos = ast::block_pos(node)) {
        scan.skip_lines.insert_range(pos->start_line, pos->end_line);
      }
    } else if (const auto* figure = std::get_if<ast::Figure>(&node)) {
      // The whole figure is skipped when its target is a code block, including lines of the figure
      // outside the code itself.
      if (std::holds_alternative<ast::CodeBlock>(*figure->target) && figure->pos) {
        scan.skip_lines.insert_range(figure->pos->start_line, figure->pos->end_line);
      }
    } else if (const auto* admonition = std::get_if<ast::Admonition>(&node)) {
      fence(admonition->pos);
    } else if (const auto* directive = std::get_if<ast::Directive>(&node)) {
      fence(directive->pos);
      if (nested && directive->kind == "footnotes") footnotes_marker(*directive);
    } else if (const auto* div = std::get_if<ast::Div>(&node)) {
      fence(div->pos);
    } else if (const auto* line_block = std::get_if<ast::LineBlock>(&node)) {
      fence(line_block->pos);
    } else if (const auto* group = std::get_if<ast::FigureGroup>(&node)) {
      fence(group->pos);
    } else if (const auto* list = std::get_if<ast::List>(&node)) {
      for (const ast::ListItem& list_item : list->items) item(list_item);
    }
  }

  void run(const ast::Document& document) {
    if (document.frontmatter && document.frontmatter->pos) {
      scan.skip_lines.insert_range(document.frontmatter->pos->start_line,
                                   document.frontmatter->pos->end_line);
    }
    // Blocks of a footnote body sit one level down: a footnotes marker there is contained.
    bool in_footnote_body = false;
    walk::TreeWalk walk(document, walk::FootnoteBodies::Included);
    while (const walk::WalkEvent* event = walk.next()) {
      // List events that carry no node switch the flag on for a footnote body and off for any
      // other list. Blocks in such a body may have level 0, so the level alone would not show that
      // they are contained.
      if (event->step == walk::Step::EnterList &&
          std::holds_alternative<std::monostate>(event->node)) {
        in_footnote_body = event->tag == walk::ListTag::FootnoteBody;
        continue;
      }
      // Acting on entry and leaf events only keeps a node from being recorded again when the walk
      // leaves it.
      if (event->step != walk::Step::Enter && event->step != walk::Step::Leaf) continue;
      if (const ast::BlockNode* node = event->block()) {
        block(*node, in_footnote_body || event->block_level > 0);
      } else if (const ast::InlineNode* node = event->inline_node()) {
        // Text, mentions and tags are the inlines that count as plain text; other kinds add no
        // span of their own.
        if (!std::holds_alternative<ast::Text>(*node) &&
            !std::holds_alternative<ast::Mention>(*node) &&
            !std::holds_alternative<ast::Tag>(*node)) {
          continue;
        }
        if (const ast::Pos* pos = node->pos()) {
          scan.text_spans.emplace_back(context.to_byte_offset(pos->start_offset),
                                       context.to_byte_offset(pos->end_offset));
        }
      }
    }
  }
};

}  // namespace

// ASCII lines keep no offset table. Otherwise each byte that is not a UTF-8 continuation byte
// starts a code point, so "aéb" stores 0, 1 and 3.
Line Line::make(std::string_view text, std::size_t start) {
  Line line{text, start, std::nullopt};
  if (!unicode::is_ascii(text)) {
    std::vector<std::size_t>& offsets = line.char_offsets.emplace();
    for (std::size_t i = 0; i < text.size(); ++i) {
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) offsets.push_back(i);
    }
  }
  return line;
}

std::size_t Line::code_points_before(std::size_t offset) const {
  offset = std::min(offset, text.size());
  if (!char_offsets) return offset;
  // Counts the code points that start below `offset`. In "aéb", offset 3 gives 2, and so does
  // offset 2 in the middle of "é".
  return static_cast<std::size_t>(
      std::lower_bound(char_offsets->begin(), char_offsets->end(), offset) - char_offsets->begin());
}

std::vector<Line> cut_lines(std::string_view source) {
  std::vector<Line> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] != '\n' && source[i] != '\r') continue;
    lines.push_back(Line::make(source.substr(start, i - start), start));
    // Stepping over the LF makes CR LF one break: "a\r\nb" gives lines starting at 0 and 3 rather
    // than an extra empty line between them.
    if (source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Runs even when nothing is left, so an empty source still has one line and "a\n" has two.
  lines.push_back(Line::make(source.substr(start), start));
  return lines;
}

void emit(Warnings& warnings, std::span<const Line> lines, std::size_t line_number,
          std::size_t offset, std::size_t length, std::string_view rule, std::string_view message) {
  if (line_number == 0 || line_number > lines.size()) return;
  const Line& line = lines[line_number - 1];
  const std::size_t size = line.text.size();
  const std::size_t at = std::min(offset, size);
  // Comparing against the remaining size avoids adding a huge `length` to `at`, which could
  // overflow.
  const std::size_t end = length > size - at ? size : at + length;
  warnings.push_back({std::string(message), rule, line_number, 1 + line.code_points_before(at),
                      line.start + at, line.start + end});
}

// Stops early when a marker is missing or not followed by a space, so fewer than `depth` markers
// may be removed. With depth 2, "> > a" gives "a" and 4, while ">> a" comes back whole with 0.
std::pair<std::string_view, std::size_t> quoted_view(std::string_view line, std::size_t depth) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < depth; ++k) {
    i += blank_prefix(line.substr(i));
    if (i == line.size() || line[i] != '>') break;
    if (i + 1 == line.size()) {
      ++i;
    } else if (line[i + 1] == ' ') {
      i += 2;
    } else {
      break;
    }
  }
  i += blank_prefix(line.substr(i));
  return {line.substr(i), i};
}

std::string_view container_view(std::string_view text) {
  while (const auto found = prefix_pattern().match_at(text)) {
    // An empty match would leave the text unchanged and repeat forever.
    if (found->end() == 0) break;
    text.remove_prefix(found->end());
  }
  return text;
}

std::size_t visual_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\t') {
      // Moves to the next stop even from a stop: widths 0 and 3 become 4, and 4 becomes 8. Stops
      // are relative to the start of `text`.
      width = (width / 4 + 1) * 4;
    } else if ((byte & 0xC0) != 0x80) {
      ++width;
    }
  }
  return width;
}

// The sets are sized from `lines`, so `lines` must stay declared before them in the struct. Tables
// indexed by line number get one extra slot because numbering starts at 1.
SourceScan::SourceScan(std::string_view source, const LintContext& context, Warnings& warnings)
    : source(source),
      context(context),
      warnings(warnings),
      lines(cut_lines(source)),
      skip_lines(lines.size()),
      heading_lines(lines.size()),
      paragraph_lines(lines.size()),
      folded_term_lines(lines.size()),
      handled_lines(lines.size()),
      quote_lines(lines.size() + 1),
      table_lines(lines.size() + 1),
      view_offsets_(lines.size() + 1, kNotComputed) {}

// `number` must be an existing line, since neither the cache nor `line` checks it. The returned
// view is a suffix, so the size difference is where it begins.
std::size_t SourceScan::view_offset(std::uint64_t number) {
  std::size_t& cached = view_offsets_[number];
  if (cached == kNotComputed) {
    const std::string_view text = line(number).text;
    cached = text.size() - container_view(text).size();
  }
  return cached;
}

std::uint64_t SourceScan::line_of_offset(std::size_t offset) const {
  const auto after =
      std::upper_bound(lines.begin(), lines.end(), offset,
                       [](std::size_t value, const Line& line) { return value < line.start; });
  return static_cast<std::uint64_t>(after - lines.begin());
}

void SourceScan::merge_text_spans() {
  std::sort(text_spans.begin(), text_spans.end());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text_spans.size(); ++i) {
    // Only spans that touch exactly are joined: [0,5), [5,8) and [9,12) become [0,8) and [9,12).
    // Writing in place works because `kept` never passes `i`.
    if (kept > 0 && text_spans[i].first == text_spans[kept - 1].second) {
      text_spans[kept - 1].second = text_spans[i].second;
    } else {
      text_spans[kept++] = text_spans[i];
    }
  }
  text_spans.resize(kept);
}

// Looks only at the last span starting at or before `a`, which is why the spans must be sorted and
// merged first. With [0,8) and [9,12), the range [2,7) is inside but [7,10) is not.
bool SourceScan::within_text_spans(std::size_t a, std::size_t b) const {
  auto after =
      std::upper_bound(text_spans.begin(), text_spans.end(), a,
                       [](std::size_t value, const std::pair<std::size_t, std::size_t>& span) {
                         return value < span.first;
                       });
  if (after == text_spans.begin()) return false;
  return std::prev(after)->second >= b;
}

void collect(std::string_view source, const ast::Document& document, const LintContext& context,
             Warnings& warnings) {
  SourceScan scan(source, context, warnings);
  TreeWalkState walk{scan, context, {}};
  walk.run(document);
  scan.merge_text_spans();
  run_inline_syntax_rules(scan);
  // Runs after the inline rules, so it sees their warnings as well as the driver's, and before the
  // later steps that share these sets.
  for (const LintWarning& warning : warnings) {
    if (warning.rule == "definition-term-block-folded") {
      scan.folded_term_lines.insert(warning.line);
      scan.handled_lines.insert(warning.line);
    }
  }
  // Items sharing a line are ordered by content column, which puts outer markers of a chain first;
  // full ties keep the order of the walk.
  std::stable_sort(scan.items.begin(), scan.items.end(), [](const Item& a, const Item& b) {
    return a.start_line != b.start_line ? a.start_line < b.start_line
                                        : a.content_column < b.content_column;
  });
  run_list_item_scan(scan);
  run_line_rules(scan);
  run_paragraph_opening_rules(scan);
  run_colon_fence_rules(scan);
  run_version_rule(scan, document);
}

}  // namespace tovel::lint::source_rules
