#include "parse/block/definition_terms.h"

#include <utility>
#include <variant>
#include <vector>

#include "base/slot_guard.h"
#include "parse/block/code_fence.h"
#include "parse/block/comments.h"
#include "parse/block/list_marker.h"
#include "parse/block/paragraph.h"
#include "parse/inline/inline.h"
#include "parse/inline/inline_positions.h"
#include "parse/scan/lines.h"

namespace tovel::parse {

namespace {

// One piece of a term: a run of folded text lines, or a comment taken from an indented
// comment line between them.
struct TermText {
  std::string text;
  // Present when the run's first line had an anchor; later lines add theirs when they have
  // one.
  std::optional<InlineAnchor> anchor;
};
using TermPart = std::variant<TermText, ast::Comment>;

// Whether the line at the cursor ends the term (it starts something of its own).
bool ends_term(LineCursor& cursor, std::string_view line) {
  if (is_blank_line(line)) return true;
  const std::string_view unmarked = strip_lazy_marker(line);
  if (unmarked.starts_with(":: ") || is_description_shape(unmarked)) return true;
  if (is_list_marker(line)) return true;
  if (is_caption_line(line)) return true;
  if (detect_fence_open(line)) return true;
  // An abbreviation definition continues a term even at document level.
  SlotGuard<bool> level(cursor.document_level, false);
  return interrupts_paragraph(cursor, line);
}

// The text a folded line adds: trailing blanks removed, and a lazy-line marker removed with
// the blanks after it.
std::string_view folded_text(std::string_view line) {
  if (line.starts_with(LAZY_LINE_MARKER)) {
    line = trim_ascii_start(line.substr(LAZY_LINE_MARKER.size()));
  }
  return trim_ascii_end(line);
}

ast::InlineList parse_part(const TermText& part, const Options& options) {
  if (part.anchor) return parse_inline_with_anchor(part.text, options, *part.anchor);
  return parse_inline_context_with_pairs(part.text, options, {}, nullptr, 0);
}

// Gives each separator the span between its neighbours when both have one.
void position_separators(ast::InlineList& out, const std::vector<std::size_t>& separators) {
  for (const std::size_t at : separators) {
    if (at == 0 || at + 1 >= out.size()) continue;
    const ast::Pos* before = out[at - 1].pos();
    const ast::Pos* after = out[at + 1].pos();
    if (before == nullptr || after == nullptr) continue;
    ast::Pos pos;
    pos.start_line = before->end_line;
    pos.start_column = before->end_column;
    pos.start_offset = before->end_offset;
    pos.end_line = after->start_line;
    pos.end_column = after->start_column;
    pos.end_offset = after->start_offset;
    pos.file = before->file;
    std::get<ast::SoftBreak>(out[at]).pos = std::move(pos);
  }
}

}  // namespace

void fold_term(ast::InlineList& out, LineCursor& cursor, const Options& options,
               std::string term_text, std::optional<LineAnchor> anchor) {
  std::vector<TermPart> parts;
  {
    TermText first{std::move(term_text), std::nullopt};
    if (anchor) first.anchor.emplace().lines.push_back(*anchor);
    parts.emplace_back(std::move(first));
  }

  while (!cursor.at_end()) {
    const std::string_view line = cursor.lines.at(cursor.pos);
    // An indented comment line stays apart from the term's text.
    if (starts_with_blank(line)) {
      if (is_blank_line(line)) break;
      if (trim_ascii_start(line).starts_with("%%")) {
        TakenComment taken = take_comment_block(cursor, options.positions);
        if (taken.taken) {
          if (taken.block) {
            if (ast::Comment* comment = std::get_if<ast::Comment>(&*taken.block)) {
              parts.emplace_back(std::move(*comment));
            }
          }
          continue;
        }
      }
    }
    if (ends_term(cursor, line)) break;

    const std::string_view text = folded_text(line);
    std::optional<LineAnchor> line_anchor;
    // Anchored at the folded text itself, so that a line whose lazy-line marker and the blanks
    // after it were dropped still maps its characters to their own columns.
    if (options.positions) line_anchor = inline_anchor_for_line(cursor, cursor.pos, text);
    if (TermText* run = std::get_if<TermText>(&parts.back())) {
      run->text.push_back('\n');
      run->text.append(text);
      if (line_anchor && run->anchor) run->anchor->lines.push_back(*line_anchor);
    } else {
      TermText next{std::string(text), std::nullopt};
      if (line_anchor) next.anchor.emplace().lines.push_back(*line_anchor);
      parts.emplace_back(std::move(next));
    }
    ++cursor.pos;
  }

  std::vector<std::size_t> separators;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) {
      separators.push_back(out.size());
      out.emplace_back(ast::SoftBreak{});
    }
    if (const TermText* run = std::get_if<TermText>(&parts[k])) {
      ast::InlineList nodes = parse_part(*run, options);
      for (ast::InlineNode& node : nodes) out.push_back(std::move(node));
    } else {
      out.emplace_back(std::move(std::get<ast::Comment>(parts[k])));
    }
  }
  position_separators(out, separators);
}

}  // namespace tovel::parse
