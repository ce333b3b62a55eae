/*
 * Turns one source text into a sorted list of warnings. `lint_with_recovery` is the entry: it
 * hands either the source or a repaired copy of equal length to `lint_well_formed`, which parses
 * it and runs the rules one after another. The rules share one parsed document, one context for
 * turning code point offsets into bytes, and one list they append to. Their order matters even
 * though the list is sorted at the end, because it decides between warnings with equal keys.
 */
#include "lint/driver.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "lint/attribute_walk.h"
#include "lint/block_rules.h"
#include "lint/source_checks.h"
#include "lint/source_rules.h"
#include "model/extension.h"
#include "model/source_positions.h"
#include "parse/driver.h"
#include "parse/scan/slots.h"
#include "render/html/inline_spans.h"

namespace tovel::lint {

namespace {

// The source's lines for the folded-term rule: LF, CR LF and a lone CR each end one.
std::vector<std::string_view> term_fold_lines(std::string_view source) {
  // Splits at LF first and then at the CRs left inside each piece. "a\rb\r\nc" gives the pieces
  // "a\rb\r" and "c", and from them the lines "a", "b" and "c". The lines are views into the
  // source, which must outlive them.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = source.find('\n', start);
    std::string_view piece =
        source.substr(start, feed == std::string_view::npos ? feed : feed - start);
    // The CR of a CR LF pair has to go before the inner loop, which would otherwise take it for a
    // lone CR and add an empty line.
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    for (std::size_t cr = piece.find('\r'); cr != std::string_view::npos; cr = piece.find('\r')) {
      lines.push_back(piece.substr(0, cr));
      piece.remove_prefix(cr + 1);
    }
    // What follows the last CR is pushed even when empty, so an empty source still gives one line.
    lines.push_back(piece);
    if (feed == std::string_view::npos) return lines;
    start = feed + 1;
  }
}

// "unattached-block-attribute": a block attribute line that the document or its container
// ended before any block could take it.
void report_unattached(std::string_view source, const std::vector<ast::Pos>& positions,
                       const LintContext& context, Warnings& warnings) {
  // With nothing to report, the source is not scanned for line starts.
  if (positions.empty()) return;
  const ast::CodepointLineStarts starts = ast::CodepointLineStarts::original(source);
  const auto point = [&](std::uint64_t line, std::uint64_t column) -> std::uint64_t {
    const std::uint64_t i = line == 0 ? 0 : line - 1;
    if (starts.size() == 0) return 0;
    if (i < starts.size())
      return starts[static_cast<std::size_t>(i)] + (column == 0 ? 0 : column - 1);
    return starts.starts.back();
  };
  for (const ast::Pos& pos : positions) {
    LintWarning warning{
        "This block attribute reaches no block: the document or the container holding it "
        "ended first, so nothing is emitted for it. Move it in front of the block it belongs "
        "to, or delete it.",
        "unattached-block-attribute",
        pos.start_line == 0 ? 1 : pos.start_line,
        pos.start_column == 0 ? 1 : pos.start_column,
        0,
        0};
    warning.start = context.to_byte_offset(point(pos.start_line, pos.start_column));
    // The maximum keeps the range from ending before it starts.
    warning.end =
        std::max(warning.start, context.to_byte_offset(point(pos.end_line, pos.end_column)));
    warnings.push_back(std::move(warning));
  }
}

// Runs a tree rule over the body and then each footnote body in label order.
template <class Rule>
void over_bodies(const ast::Document& document, Rule&& rule) {
  rule(document.children);
  for (const auto& [label, blocks] : document.footnotes) rule(blocks);
}

// The source with each byte that starts no well-formed UTF-8 sequence replaced by U+001A.
std::string well_formed_copy(std::string_view source) {
  std::string copy(source);
  for (std::size_t i = 0; i < copy.size();) {
    if (static_cast<unsigned char>(copy[i]) < 0x80) {
      ++i;
      continue;
    }
    const unicode::Decoded decoded = unicode::decode_utf8(copy, i);
    // A well-formed sequence that begins with a byte of 0x80 or more has at least two bytes, so a
    // length of 1 here marks a stray byte. One byte replaces one byte: "a", 0xFF, "b" keeps its
    // length of 3.
    if (decoded.length == 1) copy[i] = '\x1A';
    i += decoded.length;
  }
  return copy;
}

Warnings lint_well_formed(std::string_view source, const Options& options,
                          const reference_rules::HtmlRender& render) {
  // Step 1: the lint option record takes only the extensions and the heading id settings.
  Options lint_options;
  lint_options.extensions = options.extensions;
  lint_options.lowercase_heading_ids = options.lowercase_heading_ids;
  lint_options.heading_id_mode = options.heading_id_mode;
  // Without positions the folded-term and quote-fence rules would find nothing, since they skip
  // nodes that have none.
  lint_options.positions = true;

  // Step 2.
  auto [parsed, unattached] = parse::collecting_unattached_block_attrs([&] {
    // The parse has to run inside this callback, so that the attribute lines left over are
    // collected while it works.
    return parse::parse_with_steps(source, lint_options);
  });
  const ast::Document& document = parsed.document;

  // Steps 3 and 4.
  std::vector<std::string_view> semantic_names;
  // The names come from the caller's options, not from `lint_options`, which lacks the caller's
  // other settings.
  for (const std::string_view name : render::html::semantic_span_order(options)) {
    semantic_names.push_back(name);
  }
  const LintContext context(source);
  Warnings warnings;

  // Step 5.
  SemanticAttributeCheck semantic(std::move(semantic_names), context, warnings);
  over_bodies(document, [&](const ast::BlockList& blocks) { walk_blocks(blocks, semantic); });
  // Step 6.
  over_bodies(document, [&](const ast::BlockList& blocks) {
    collect_figure_group_warnings(blocks, false, context, warnings);
  });
  // Step 7.
  collect_quote_fence_warnings(document.children, context, warnings);
  // Step 8.
  {
    // Both tables depend on the source alone, so they are built once and shared by the body and
    // the footnotes.
    const std::vector<std::string_view> lines = term_fold_lines(source);
    const ast::CodepointLineStarts starts = ast::CodepointLineStarts::original(source);
    over_bodies(document, [&](const ast::BlockList& blocks) {
      collect_term_fold_warnings(blocks, lines, starts, context, warnings);
    });
  }
  // Step 9.
  for (const auto& [label, blocks] : document.footnotes) {
    collect_quote_fence_warnings(blocks, context, warnings);
  }
  // Step 10.
  if (std::any_of(options.extensions.begin(), options.extensions.end(),
                  [](const extension::TovelExtension* extension) {
                    // The extension pointers are dereferenced without a test, so the list must
                    // hold no null.
                    return extension->name() == "citations";
                  })) {
    collect_contained_reference_placements(document.children, false, context, warnings);
    for (const auto& [label, blocks] : document.footnotes) {
      // Footnote bodies start as contained, so a marker at the top level of a footnote is reported
      // too.
      collect_contained_reference_placements(blocks, true, context, warnings);
    }
  }
  // Steps 11 to 16.
  reference_rules::collect(source, document, options, context, render, warnings);
  source_rules::collect(source, document, context, warnings);
  collect_braced_comment_warnings(document, context, warnings);
  report_unattached(source, unattached, context, warnings);
  collect_table_line_warnings(source, warnings);
  over_bodies(document, [&](const ast::BlockList& blocks) {
    collect_table_span_marker_warnings(blocks, context, warnings);
  });

  // Step 17. The families mostly report in source order already; a sorted list is left as
  // it is rather than copied through the merge buffer.
  const auto before = [](const LintWarning& a, const LintWarning& b) {
    // For two warnings that start at byte 10, the one ending at 12 comes before the one ending at
    // 15; the rule id decides only when both ends agree.
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end < b.end;
    return a.rule < b.rule;
  };
  if (!std::is_sorted(warnings.begin(), warnings.end(), before)) {
    std::stable_sort(warnings.begin(), warnings.end(), before);
  }
  return warnings;
}

}  // namespace

Warnings lint_with_recovery(std::string_view source, const Options& options,
                            const reference_rules::HtmlRender& render) {
  if (unicode::is_well_formed_utf8(source)) return lint_well_formed(source, options, render);
  // The copy is a named local because the views taken during linting point into it until the call
  // returns.
  const std::string copy = well_formed_copy(source);
  return lint_well_formed(copy, options, render);
}

}  // namespace tovel::lint
