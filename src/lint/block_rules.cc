/*
 * Appends warnings to the caller's list for block trees that parse but nest or adjoin in a
 * doubtful way. Three collectors recurse by themselves, because they compare siblings or carry a
 * flag down from the enclosing container. The folded-term and span-marker rules judge one block at
 * a time, so they are visitors driven by `walk_all_blocks`. These two also go back to the source
 * text, since the tree does not tell them where an opener or a marker stands in its line. Warnings
 * come out in the order of the descent, not sorted by offset.
 */
#include "lint/block_rules.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/unicode.h"
#include "lint/text_units.h"
#include "model/table_spans.h"
#include "model/walk.h"
#include "parse/block/definition_lines.h"
#include "parse/block/table_lint.h"

namespace tovel::lint {

namespace {

// Calls `visit` on every nested block list of `block`, in document order.
template <class Visit>
void for_each_nested_list(const ast::BlockNode& block, Visit&& visit) {
  // A block kind without a branch here is a leaf for every descent in this file. A new kind that
  // holds blocks needs its own branch, or nothing inside it is checked.
  if (const auto* list = std::get_if<ast::List>(&block)) {
    for (const ast::ListItem& item : list->items) visit(item.children);
  } else if (const auto* quote = std::get_if<ast::BlockQuote>(&block)) {
    visit(quote->children);
  } else if (const auto* div = std::get_if<ast::Div>(&block)) {
    visit(div->children);
  } else if (const auto* section = std::get_if<ast::Section>(&block)) {
    visit(section->children);
  } else if (const auto* line_block = std::get_if<ast::LineBlock>(&block)) {
    visit(line_block->children);
  } else if (const auto* group = std::get_if<ast::FigureGroup>(&block)) {
    visit(group->children);
  } else if (const auto* admonition = std::get_if<ast::Admonition>(&block)) {
    visit(admonition->children);
  } else if (const auto* directive = std::get_if<ast::Directive>(&block)) {
    visit(directive->children);
  } else if (const auto* container = std::get_if<ast::ExtensionContainer>(&block)) {
    visit(container->children);
  } else if (const auto* table = std::get_if<ast::Table>(&block)) {
    for (const ast::TableRow& row : table->rows) {
      for (const ast::TableCell& cell : row.cells) {
        // A cell without its own block list has nothing to descend into and is passed over.
        if (cell.blocks) visit(*cell.blocks);
      }
    }
  } else if (const auto* definitions = std::get_if<ast::DefinitionList>(&block)) {
    for (const ast::DefinitionItem& item : definitions->items) {
      for (const ast::DefinitionDef& definition : item.definitions) visit(definition.children);
    }
  } else if (const auto* figure = std::get_if<ast::Figure>(&block)) {
    // Only a quote target is opened, and the target itself is never handed over as a block. A rule
    // about tables therefore has to look at a figure's target by itself, as `SpanMarkers` does.
    // The target is dereferenced without a test, so a figure must have one.
    if (const auto* quote = std::get_if<ast::BlockQuote>(&*figure->target)) visit(quote->children);
  }
}

// Calls `visit` on every block of the list and, pre-order, on every block of its nested lists.
template <class Visit>
void walk_all_blocks(const ast::BlockList& blocks, Visit& visit) {
  for (const ast::BlockNode& block : blocks) {
    visit(block);
    // The visitor is passed down by reference, so state it builds, such as the line table of
    // `SpanMarkers`, lasts for the whole walk instead of being rebuilt per level.
    for_each_nested_list(block,
                         [&](const ast::BlockList& nested) { walk_all_blocks(nested, visit); });
  }
}

// The columns a reader sees: a tab moves to the next multiple of 4, U+FEFF takes none.
std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\t') {
      // The division rounds down before the step, so a tab always moves at least one column: width
      // 5 gives (1 + 1) * 4 = 8, and width 4 also gives 8.
      width = (width / 4 + 1) * 4;
      ++i;
      continue;
    }
    // These three bytes are U+FEFF in UTF-8. Without this step the mark would add a column, and a
    // line starting with it would seem indented deeper than it looks.
    if (text.substr(i).starts_with("\xEF\xBB\xBF")) {
      i += 3;
      continue;
    }
    ++width;
    // Any other code point counts as one column however many bytes it has, so a two-byte letter
    // adds 1 to the width and 2 to `i`.
    i += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : unicode::decode_utf8(text, i).length;
  }
  return width;
}

// ---------------------------------------------------------------------------------------------
// Folded definition terms.

constexpr std::string_view kTermFoldMessage =
    "This block opener is indented under a definition term, which has no content column, so it "
    "folds into the term as text. Dedent it to the container's content column to open the "
    "block, or put it in the term's \": \" description.";

// Reads the source lines under a term, because in the tree a folded opener is no longer a block
// but part of the term's text. `lines` and `line_starts` are both indexed by line number minus
// one, so they must split the source at the same places.
struct TermFold {
  std::span<const std::string_view> lines;
  const ast::CodepointLineStarts& line_starts;
  const LintContext& context;
  Warnings& warnings;

  // Line numbers count from 1. Number 0 or one past the end gives an empty view, which `check`
  // then passes over, as it has neither quote markers nor indentation.
  std::string_view line(std::uint64_t number) const {
    return number >= 1 && number <= lines.size() ? lines[number - 1] : std::string_view{};
  }

  void operator()(const ast::BlockNode& block) {
    const auto* list = std::get_if<ast::DefinitionList>(&block);
    if (list == nullptr) return;
    for (const ast::DefinitionItem& item : list->items) {
      for (const ast::DefinitionTerm& term : item.terms) {
        // Text can fold into a term only from a second line on, so a term that ends on its first
        // line is not examined.
        if (term.pos && term.pos->end_line > term.pos->start_line) check(term);
      }
    }
  }

  // Lines of the term inside a verbatim inline (code, math, raw, literal, or a comment, which
  // may begin at the end of the line above) are its content, not openers.
  static std::vector<std::pair<std::uint64_t, std::uint64_t>> verbatim_ranges(
      const ast::DefinitionTerm& term) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    walk::TreeWalk walk(std::span<const ast::InlineNode>(term.children));
    while (const walk::WalkEvent* event = walk.next()) {
      // A node with children also produces an event when the walk leaves it. Taking just these two
      // steps records its range once.
      if (event->step != walk::Step::Leaf && event->step != walk::Step::Enter) continue;
      const ast::InlineNode* node = event->inline_node();
      if (node == nullptr) continue;
      const ast::Pos* pos = node->pos();
      if (pos == nullptr) continue;
      if (std::holds_alternative<ast::Code>(*node) || std::holds_alternative<ast::Math>(*node) ||
          std::holds_alternative<ast::RawInline>(*node) ||
          std::holds_alternative<ast::LiteralInline>(*node)) {
        ranges.emplace_back(pos->start_line, pos->end_line);
      } else if (std::holds_alternative<ast::Comment>(*node)) {
        ranges.emplace_back(pos->start_line == 0 ? 0 : pos->start_line - 1, pos->end_line);
      }
    }
    // The sweep in `check` moves one index forward and never back, so it depends on this order.
    std::sort(ranges.begin(), ranges.end());
    return ranges;
  }

  // Compares each later line of the term with the column where the term begins, and warns at the
  // first line that is deeper and starts with a block opener outside verbatim content.
  void check(const ast::DefinitionTerm& term) {
    const ast::Pos& pos = *term.pos;
    // The prefix is whatever stands before the term on its first line. Positions count code
    // points, so the column is turned into a byte length before cutting; a column of 0 or 1 means
    // no prefix and avoids subtracting below zero. For "> term" with the term at column 3, the
    // prefix is "> ", which gives one quote marker and a width of 2.
    const std::string_view first = line(pos.start_line);
    const std::string_view prefix = first.substr(
        0, pos.start_column <= 1 ? 0 : code_point_prefix_bytes(first, pos.start_column - 1));
    const auto quotes = static_cast<std::size_t>(std::count(prefix.begin(), prefix.end(), '>'));
    const std::size_t width = display_width(prefix);
    const auto ranges = verbatim_ranges(term);
    // A sweep over the ranges sorted by first line: every range that begins above line m is
    // taken in, and m lies inside one of them when the furthest of their ends reaches it.
    std::size_t next_range = 0;
    std::uint64_t furthest_end = 0;
    bool any_range = false;
    for (std::uint64_t m = pos.start_line + 1; m <= pos.end_line; ++m) {
      while (next_range < ranges.size() && ranges[next_range].first < m) {
        furthest_end = any_range ? std::max(furthest_end, ranges[next_range].second)
                                 : ranges[next_range].second;
        any_range = true;
        ++next_range;
      }
      if (any_range && m <= furthest_end) continue;
      const std::string_view text = line(m);
      // A line with fewer quote markers than the term's first line is skipped, since its
      // indentation cannot be measured against the same container.
      std::optional<std::size_t> stepped = strip_quotes(text, quotes);
      if (!stepped) continue;
      std::size_t s = *stepped;
      while (s < text.size() && (text[s] == ' ' || text[s] == '\t')) ++s;
      if (s == 0) continue;
      // Both widths include the quote markers and are measured in columns, so tabs and spaces
      // compare fairly. With a width of 2, "> - x" has s = 2 and is not deeper, while ">   - x"
      // has s = 4 and goes on to the opener test.
      if (display_width(text.substr(0, s)) <= width) continue;
      if (!parse::opens_block_for_term_lint(text.substr(s))) continue;
      // `line_starts` and `before` both count code points, so they can be added before
      // `to_byte_offset` converts the sum. An ASCII line starting at code point 40 with s = 4 is
      // reported at column 5, and its range starts at the byte of code point 44. The range runs to
      // the end of the line.
      const std::uint64_t line_start = m <= line_starts.size() ? line_starts[m - 1] : 0;
      const std::size_t before = count_code_points(text.substr(0, s));
      LintWarning warning{
          std::string(kTermFoldMessage), "definition-term-block-folded", m, before + 1, 0, 0};
      warning.start = context.to_byte_offset(line_start + before);
      warning.end = context.to_byte_offset(line_start + count_code_points(text));
      warnings.push_back(std::move(warning));
      return;  // one warning per term
    }
  }

  // Steps over `count` quote markers (blanks, ">", one optional space); none when a marker is
  // missing.
  static std::optional<std::size_t> strip_quotes(std::string_view text, std::size_t count) {
    // For "> > - x" and a count of 2, `i` goes from 0 to 2 and then to 4, just before the dash. A
    // count of 0 returns 0 and leaves the line whole, so its blanks are counted by `check`.
    std::size_t i = 0;
    for (std::size_t k = 0; k < count; ++k) {
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
      if (i == text.size() || text[i] != '>') return std::nullopt;
      ++i;
      if (i < text.size() && text[i] == ' ') ++i;
    }
    return i;
  }
};

// ---------------------------------------------------------------------------------------------
// Span markers.

struct SpanMarkers {
  const LintContext& context;
  Warnings& warnings;
  // The byte offset of each source line, built when a cell without position needs it.
  std::optional<std::vector<std::size_t>> line_starts;

  void operator()(const ast::BlockNode& block) {
    if (const auto* table = std::get_if<ast::Table>(&block)) {
      check(*table);
    } else if (const auto* figure = std::get_if<ast::Figure>(&block)) {
      // The walk does not visit a figure's target, so without this branch the span markers of a
      // table inside a figure would go unreported.
      if (const auto* target = std::get_if<ast::Table>(&*figure->target)) check(*target);
    }
  }

  void check(const ast::Table& table) {
    // The plan settles which marker cells merged into a neighbour. It is built once per table,
    // because a merge depends on the other rows and cells.
    const table_spans::TableSpanPlan plan(table);
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
      const ast::TableRow& row = table.rows[i];
      for (std::size_t j = 0; j < row.cells.size(); ++j) {
        const ast::TableCell& cell = row.cells[j];
        if (!cell.span) continue;
        const table_spans::SpanEntry* entry = plan.find(i, j);
        // A covered cell was merged as its marker asked, so there is nothing to report. A marker
        // cell with no entry, or with one that is not covered, goes on to a warning.
        if (entry != nullptr && entry->covered) continue;
        const char marker = *cell.span == ast::CellSpan::Row ? '^' : '<';
        std::string_view reason;
        if (marker == '<') {
          // The plan gives no cause for a failed merge, so the reason is worked out from the
          // cell's place: the first column has no left neighbour, and elsewhere the neighbour must
          // belong to a span from above.
          reason = j == 0 ? "There is no cell to its left to widen."
                          : "The cell to its left starts in an earlier row, so widening it "
                            "would cover cells already placed.";
        } else if (i == 0 || table.rows[i - 1].cells.size() <= j) {
          // The row index is tested first, so the row above is never read for the first row. Rows
          // can differ in length: at column index 2, a row above with two cells has nothing to
          // extend.
          reason = "There is no cell above it to extend.";
        } else {
          reason = "Extending the cell above would cover another cell.";
        }
        std::string message = "The \"";
        message += marker;
        message += "\" span marker cannot extend a cell. ";
        message += reason;
        message += " It renders as a cell of its own; escape it as \"\\";
        message += marker;
        message += "\" to keep the character as text, or remove it.";
        place(cell, row, j, marker, std::move(message));
      }
    }
  }

  // Finds the marker's exact byte, from the cell's own position if it has one, otherwise by
  // splitting the row's source line again. When the marker cannot be found, the warning is dropped
  // rather than put in a wrong place.
  void place(const ast::TableCell& cell, const ast::TableRow& row, std::size_t j, char marker,
             std::string message) {
    const std::string_view source = context.source();
    if (cell.pos) {
      const std::size_t b = context.to_byte_offset(cell.pos->start_offset);
      // The end is clamped to the source, and the test below rejects a start beyond it. Otherwise
      // `h - b` would wrap and `substr` could throw.
      const std::size_t h = std::min(context.to_byte_offset(cell.pos->end_offset), source.size());
      if (b > h) return;
      const std::size_t p = source.substr(b, h - b).find(marker);
      if (p == std::string_view::npos) return;
      // `p` counts from the cell's start. For a cell at column 5 whose text is " ^ ", p = 1, so
      // the warning is at column 6 and covers the single byte b + 1. The column adds code points
      // while the range adds bytes.
      warnings.push_back({std::move(message), "table-span-marker-blocked", cell.pos->start_line,
                          cell.pos->start_column + count_code_points(source.substr(b, p)), b + p,
                          b + p + 1});
      return;
    }
    if (!row.pos) return;
    // The row's line; lines end at LF, CR or CR LF.
    if (!line_starts) {
      // This makes a list of one element with the value 0, the start of the first line.
      line_starts.emplace(1, 0);
      for (std::size_t i = 0; i < source.size(); ++i) {
        // In a CR LF pair only the LF records a line start, so the pair ends one line. "a\r\nb"
        // gives the starts 0 and 3.
        if (source[i] == '\n' ||
            (source[i] == '\r' && (i + 1 == source.size() || source[i + 1] != '\n'))) {
          line_starts->push_back(i + 1);
        }
      }
    }
    if (row.pos->start_line == 0 || row.pos->start_line > line_starts->size()) return;
    const std::size_t line_start = (*line_starts)[row.pos->start_line - 1];
    // On a last line without a line end the search returns `npos`, the largest value, and the
    // minimum turns it into the source size.
    const std::size_t line_end = std::min(source.find_first_of("\r\n", line_start), source.size());
    const std::string_view line = source.substr(line_start, line_end - line_start);
    // Text before the row's start column, such as a quote marker, would be taken for part of the
    // first cell, so it is cut off before the line is split.
    const std::size_t dropped =
        row.pos->start_column <= 1 ? 0 : code_point_prefix_bytes(line, row.pos->start_column - 1);
    const auto cells = parse::lint_table_cell_ranges(line.substr(dropped));
    // The split line may hold fewer cells than the tree's row, so the index has to be checked
    // before it is used.
    if (j >= cells.size()) return;
    const auto [cell_start, cell_end] = cells[j];
    const std::size_t found = line.substr(dropped + cell_start, cell_end - cell_start).find(marker);
    if (found == std::string_view::npos) return;
    // The cell range is relative to the cut line and `found` to the cell, so both offsets are
    // added back. In "> | a | ^ |" two bytes are dropped; with a cell range starting at 5 and the
    // marker one byte into it, p = 2 + 5 + 1 = 8, which is column 9.
    const std::size_t p = dropped + cell_start + found;
    warnings.push_back({std::move(message), "table-span-marker-blocked", row.pos->start_line,
                        count_code_points(line.substr(0, p)) + 1, line_start + p,
                        line_start + p + 1});
  }
};

}  // namespace

void collect_quote_fence_warnings(const ast::BlockList& blocks, const LintContext& context,
                                  Warnings& warnings) {
  // Writing the bound as `i + 1 < size` keeps an empty list from wrapping, as `size - 1` would.
  for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
    const auto* above = std::get_if<ast::BlockQuote>(&blocks[i]);
    const auto* below = std::get_if<ast::BlockQuote>(&blocks[i + 1]);
    if (above == nullptr || below == nullptr || above->fenced || !below->fenced) continue;
    if (!above->pos || !below->pos || below->pos->start_line != above->pos->end_line + 1) continue;
    warnings.push_back(node_warning(
        below->pos, "quote-fence-ends-the-quote-above",
        "A \"::: >\" opener at the column of the quote above it ENDS that quote and opens a "
        "sibling one; the two render as adjacent blockquotes, not one nested in the other. "
        "Write \"> ::: >\" to nest it, or leave a blank line to make two quotes deliberate.",
        context));
  }
  // Pairs lie within one list, so nested lists are searched separately. This happens after the
  // whole list is done, which puts outer pairs before inner ones.
  for (const ast::BlockNode& block : blocks) {
    for_each_nested_list(block, [&](const ast::BlockList& nested) {
      collect_quote_fence_warnings(nested, context, warnings);
    });
  }
}

// `inside_group` tells whether a composite figure encloses this list at any depth. It starts false
// for a body and, once true, stays true for everything below.
void collect_figure_group_warnings(const ast::BlockList& blocks, bool inside_group,
                                   const LintContext& context, Warnings& warnings) {
  for (const ast::BlockNode& block : blocks) {
    if (const auto* admonition = std::get_if<ast::Admonition>(&block);
        admonition != nullptr && admonition->kind == "figure") {
      // The metadata test comes first, so an opener that has a title and is also nested gets one
      // warning, not two.
      if (admonition->title || admonition->label) {
        warnings.push_back(node_warning(
            admonition->pos, "figure-group-opener-metadata",
            "A `::: figure` opener carrying a quoted title or a [label] stays a generic "
            "container, not a composite figure: the group has no title or label slot (PART 9 "
            "\u00a74c). Its one authored metadata channel is the `^ ` caption after the closing "
            "fence.",
            context));
      } else if (inside_group) {
        warnings.push_back(node_warning(
            admonition->pos, "figure-group-nested",
            "Composite figures do not nest (PART 9 \u00a74c): a bare `::: figure` opener inside "
            "an open group's body stays a generic container. Close the outer group first, or "
            "drop the inner fence.",
            context));
      }
      // A generic container does not open a group, so the flag is passed on unchanged. The
      // `continue` keeps the general descent below from walking the same children a second time.
      collect_figure_group_warnings(admonition->children, inside_group, context, warnings);
      continue;
    }
    if (const auto* group = std::get_if<ast::FigureGroup>(&block)) {
      std::size_t panels = 0;
      for (const ast::BlockNode& child : group->children) {
        // The condition is a bool that adds 0 or 1. Only direct children count, so a table inside
        // a division of the group is not a panel.
        panels +=
            std::holds_alternative<ast::Table>(child) || std::holds_alternative<ast::Figure>(child);
      }
      if (panels == 0) {
        warnings.push_back(node_warning(group->pos, "figure-group-empty",
                                        "This figure group has no captionable panel.", context));
      } else if (panels == 1) {
        warnings.push_back(node_warning(
            group->pos, "figure-group-single-panel",
            "This figure group has one panel; a plain figure does not need the group wrapper.",
            context));
      }
      for (const ast::BlockNode& child : group->children) {
        // A table's caption is optional but a figure's is not, so the pointer stays null for an
        // uncaptioned table and for children that are no panel.
        const ast::InlineList* caption = nullptr;
        if (const auto* table = std::get_if<ast::Table>(&child)) {
          if (table->caption) caption = &*table->caption;
        } else if (const auto* figure = std::get_if<ast::Figure>(&child)) {
          caption = &figure->caption;
        }
        if (caption == nullptr) continue;
        for (const ast::InlineNode& node : *caption) {
          const auto* number = std::get_if<ast::CaptionNumber>(&node);
          if (number == nullptr) continue;
          warnings.push_back(node_warning(
              number->pos, "figure-group-panel-number",
              "A `#` placeholder in a panel caption stays literal: panels are not sequence "
              "units, so it has nothing to resolve against (PART 9 \u00a74c). Number the GROUP "
              "caption instead, or drop the `#`.",
              context));
        }
      }
      // From here on the flag is true, so a figure opener further down, even one inside a quote or
      // list, is reported as nested.
      collect_figure_group_warnings(group->children, true, context, warnings);
      continue;
    }
    for_each_nested_list(block, [&](const ast::BlockList& nested) {
      collect_figure_group_warnings(nested, inside_group, context, warnings);
    });
  }
}

// `contained` is false just for the top level of the document body. The recursion passes true for
// all nested lists, so a marker one level down is already reported.
void collect_contained_reference_placements(const ast::BlockList& blocks, bool contained,
                                            const LintContext& context, Warnings& warnings) {
  for (const ast::BlockNode& block : blocks) {
    if (const auto* directive = std::get_if<ast::Directive>(&block);
        directive != nullptr && contained && directive->kind == "references") {
      warnings.push_back(node_warning(
          directive->pos, "references-placement-in-container",
          "This \"::: references\" marker is inside a container and does not place the "
          "reference list. Move it to document level, or remove it if no placement is needed.",
          context));
    }
    for_each_nested_list(block, [&](const ast::BlockList& nested) {
      collect_contained_reference_placements(nested, true, context, warnings);
    });
  }
}

void collect_term_fold_warnings(const ast::BlockList& blocks,
                                std::span<const std::string_view> lines,
                                const ast::CodepointLineStarts& line_starts,
                                const LintContext& context, Warnings& warnings) {
  TermFold visitor{lines, line_starts, context, warnings};
  walk_all_blocks(blocks, visitor);
}

void collect_table_span_marker_warnings(const ast::BlockList& blocks, const LintContext& context,
                                        Warnings& warnings) {
  // The line table starts unbuilt and belongs to this call: it is made at most once per body, and
  // not at all if no cell needs it.
  SpanMarkers visitor{context, warnings, std::nullopt};
  walk_all_blocks(blocks, visitor);
}

}  // namespace tovel::lint
