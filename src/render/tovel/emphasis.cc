// The nine emphasis kinds: plain "d content d" where that reads back as the same mark, else
// the braced "{d content d}", decided from what happened while the content was written.
#include <algorithm>

#include "model/options.h"
#include "parse/driver.h"
#include "render/tovel/attrs.h"
#include "render/tovel/brackets.h"
#include "render/tovel/code_spans.h"
#include "render/tovel/errors.h"
#include "render/tovel/inline_pieces.h"
#include "render/tovel/inlines.h"
#include "render/tovel/line_blocks.h"
#include "render/tovel/links.h"

namespace tovel::render_tovel {

namespace {

// Whether the list ends with a line comment that a line block carries on an empty line of the
// verbatim span or delimited comment before it (the comments right after one, up to its
// empty lines), where it is written instead of at the list's end.
bool ends_with_carried_comment(const ast::InlineList& list) {
  std::size_t first = list.size();
  while (first > 0) {
    const auto* comment = std::get_if<ast::Comment>(&list[first - 1]);
    if (comment == nullptr || comment->delimited) break;
    --first;
  }
  if (first == list.size() || first == 0) return false;
  const ast::InlineNode& before = list[first - 1];
  const std::string* text = ast::verbatim_text(before);
  const auto* delimited = std::get_if<ast::Comment>(&before);
  if (delimited && delimited->delimited) text = &delimited->content;
  return text != nullptr && verse_empty_lines(*text) >= list.size() - first;
}

bool is_simple_kind(ast::EmphasisKind kind) {
  return kind == ast::EmphasisKind::Emphasis || kind == ast::EmphasisKind::Strong ||
         kind == ast::EmphasisKind::Underline || kind == ast::EmphasisKind::Strike ||
         kind == ast::EmphasisKind::Highlight;
}

std::string_view kind_delimiters(ast::EmphasisKind kind) {
  switch (kind) {
    case ast::EmphasisKind::Emphasis:
      return "/";
    case ast::EmphasisKind::Strong:
      return "*";
    case ast::EmphasisKind::Underline:
      return "_";
    case ast::EmphasisKind::Strike:
      return "~";
    case ast::EmphasisKind::Superscript:
      return "^";
    case ast::EmphasisKind::Subscript:
      return ",";
    case ast::EmphasisKind::Highlight:
      return "=";
    case ast::EmphasisKind::BoldItalic:
      return "/*";
    case ast::EmphasisKind::SmallCaps:
      return "";
  }
  return "";
}

uint64_t hazard_count(const std::unordered_map<char, uint64_t>& hazards, char c) {
  auto found = hazards.find(c);
  return found == hazards.end() ? 0 : found->second;
}

// Whether a plain mark, read on its own, is one mark of that kind over the whole piece. Asked
// only when a footnote label inside holds a backtick: the closer search takes it for a code
// run, which may pair with a run of the content or with none, and so end the mark elsewhere.
bool plain_mark_reads_back_alone(std::string_view piece, ast::EmphasisKind kind) {
  const auto parsed = parse::parse_with_steps(piece, Options{});
  if (parsed.document.children.size() != 1) return false;
  const auto* paragraph = std::get_if<ast::Paragraph>(&parsed.document.children.front());
  if (!paragraph || paragraph->children.size() != 1) return false;
  const auto* mark = std::get_if<ast::Emphasis>(&paragraph->children.front());
  return mark && mark->kind == kind;
}

}  // namespace

bool open_emphasis(const ast::Emphasis& emphasis, TovelContext& context,
                   EmphasisOpening& opening) {
  const ast::EmphasisKind kind = emphasis.kind;
  const bool small_caps = kind == ast::EmphasisKind::SmallCaps;
  const std::string_view delimiters = kind_delimiters(kind);
  opening.hazards_before = context.attr_hazards;
  opening.braces_before = context.brace_counts;
  opening.slash_open =
      !small_caps &&
      context.open_delimiters.find(delimiters.empty() ? '\0' : delimiters[0]) != std::string::npos;
  opening.star_open = kind == ast::EmphasisKind::BoldItalic &&
                      context.open_delimiters.find('*') != std::string::npos;

  opening.saved_high_water = context.depth_high_water;
  opening.backtick_labels_before = context.backtick_labels;
  opening.backtick_comments_before = context.backtick_comments;
  opening.backtick_comment_offsets_before = context.backtick_comment_offsets.size();
  opening.backtick_targets_before = context.backtick_targets;
  opening.label_runs_before = context.label_runs_in_marks;
  opening.open_reference_labels_before = context.open_reference_labels;
  context.depth_high_water = context.block_depth + context.inline_depth;
  context.open_delimiters += delimiters;
  return small_caps && !render_block_attrs(emphasis.attrs).empty();
}

std::string close_emphasis(RenderSession& session, const ast::Emphasis& emphasis,
                           TovelContext& context, const NodePlace& place,
                           const EmphasisOpening& opening, std::string_view content) {
  const ast::EmphasisKind kind = emphasis.kind;
  const bool small_caps = kind == ast::EmphasisKind::SmallCaps;
  const std::string_view delimiters = kind_delimiters(kind);
  const auto& hazards_before = opening.hazards_before;
  const auto& braces_before = opening.braces_before;
  const bool slash_open = opening.slash_open;
  const bool star_open = opening.star_open;
  context.open_delimiters.resize(context.open_delimiters.size() - delimiters.size());
  const uint64_t reached = context.depth_high_water;
  context.depth_high_water = std::max(opening.saved_high_water, reached);

  bool hazard = false;
  for (char c : delimiters) {
    hazard = hazard || hazard_count(context.attr_hazards, c) > hazard_count(hazards_before, c);
  }

  auto attrs = [&] { return render_inline_attrs(emphasis.attrs, context); };
  auto brace_rose = [&](char c) {
    const std::size_t at = kBraceDelimiters.find(c);
    return at != std::string_view::npos && context.brace_counts[at] > braces_before[at];
  };
  auto must_brace = [&](char c, bool was_open) {
    return hazard_count(context.attr_hazards, c) > hazard_count(hazards_before, c) || was_open ||
           brace_rose(c);
  };

  const char delimiter = delimiters.empty() ? '\0' : delimiters[0];
  if (hazard && is_simple_kind(kind)) {
    return render_forced_emphasis(std::string_view(&delimiter, 1), content) + attrs();
  }
  if (kind == ast::EmphasisKind::BoldItalic) {
    const bool check = !hazard;
    if (!hugs_its_delimiters(content)) {
      const uint64_t d = reached + 1;
      context.depth_high_water = std::max(context.depth_high_water, d);
      if (d >= 199) {
        record_unspellable("inline", "inline content exceeds the native parser nesting limit");
        return {};
      }
      const bool brace_slash = must_brace('/', slash_open);
      const bool brace_star = must_brace('*', star_open);
      if (!check || brace_slash || brace_star) {
        const std::string inner = brace_slash ? render_forced_emphasis("/", content)
                                              : render_emphasis(session, '/', content, '*', '*');
        const std::string outer =
            brace_star ? render_forced_emphasis("*", inner)
                       : render_emphasis(session, '*', inner, place.prev_char, place.next_char);
        return outer + attrs();
      }
    }
  }

  // The plain path.
  if (!small_caps && content.empty()) {
    record_unspellable(ast::emphasis_type_name(kind), "an empty mark has no Tovel source spelling");
    return {};
  }
  if (is_simple_kind(kind)) {
    // In a line block a line comment ends at its line, which the mark may outlast; but a
    // backtick it holds would still pair, for the search of the bare closer, with one on a later
    // line and hide the bytes between, and a comment the mark ends with would take the bare
    // closer on its line.
    const bool in_line_block = context.line_block_depth != 0;
    const bool ends_with_own_line_comment =
        in_line_block && !ends_with_carried_comment(emphasis.children);
    const bool line_comment =
        std::any_of(emphasis.children.begin(), emphasis.children.end(), [&](const auto& child) {
          const auto* comment = std::get_if<ast::Comment>(&child);
          return comment && !comment->delimited &&
                 (!in_line_block || comment->content.find('`') != std::string::npos ||
                  (&child == &emphasis.children.back() && ends_with_own_line_comment));
        });
    bool open_code = false;
    if (!emphasis.children.empty()) {
      const auto* code = std::get_if<ast::Code>(&emphasis.children.back());
      open_code =
          code && render_block_attrs(code->attrs).empty() && code_needs_open_run(code->value);
      // A literal is written as "!" and a code span: an empty one takes the closer after it.
      const auto* literal = std::get_if<ast::LiteralInline>(&emphasis.children.back());
      open_code = open_code || (literal && render_block_attrs(literal->attrs).empty() &&
                                code_needs_open_run(literal->content));
    }
    if (line_comment || open_code) {
      // A line comment written last ends where the mark does; a "{" ending it would make an
      // opener of the closer's marker, so a blank, which the comment drops, stands between.
      const auto* last = emphasis.children.empty()
                             ? nullptr
                             : std::get_if<ast::Comment>(&emphasis.children.back());
      const bool blank_before_closer = line_comment && last && !last->delimited && !last->block &&
                                       last->content.ends_with('{') && content.ends_with('{');
      const std::string braced = render_forced_emphasis(
          std::string_view(&delimiter, 1),
          blank_before_closer ? std::string(content) + " " : std::string(content));
      // A line comment holding the braced closer may end the braced mark inside it; the bare
      // mark's search passes over a comment that ends its line, so the bare mark is taken where
      // it reads back as the mark.
      const std::string braced_closer{delimiter, '}'};
      const bool comment_holds_closer =
          std::any_of(emphasis.children.begin(), emphasis.children.end(), [&](const auto& child) {
            const auto* comment = std::get_if<ast::Comment>(&child);
            return comment && !comment->delimited &&
                   comment->content.find(braced_closer) != std::string::npos;
          });
      if (comment_holds_closer) {
        const std::string bare =
            render_emphasis(session, delimiter, content, place.prev_char, place.next_char);
        // Read within the write's probe budget: nested marks would each read their text again.
        ast::Emphasis probe;
        probe.kind = kind;
        if (!open_code && bare.front() == delimiter && !slash_open && !brace_rose(delimiter) &&
            piece_reads_back_alone(session, bare, ast::InlineNode(std::move(probe)))) {
          return bare + attrs();
        }
      }
      return braced + attrs();
    }
    std::string piece =
        render_emphasis(session, delimiter, content, place.prev_char, place.next_char);
    // A mark whose delimiter is open around it or was braced inside it is braced by the run
    // writer anyway; so only marks whose kind is open nowhere above them are read, and every
    // byte is read by at most one mark of each kind.
    const bool may_close_early =
        context.backtick_labels > opening.backtick_labels_before ||
        context.backtick_targets > opening.backtick_targets_before ||
        context.open_reference_labels > opening.open_reference_labels_before;
    if (may_close_early && piece.front() == delimiter &&
        !slash_open && !brace_rose(delimiter) && !plain_mark_reads_back_alone(piece, kind)) {
      piece = render_forced_emphasis(std::string_view(&delimiter, 1), content);
    }
    return piece + attrs();
  }
  switch (kind) {
    case ast::EmphasisKind::Superscript:
      return "{^" + std::string(content) + "^}" + attrs();
    case ast::EmphasisKind::Subscript:
      return "{," + std::string(content) + ",}" + attrs();
    case ast::EmphasisKind::BoldItalic:
      if (hugs_its_delimiters(content)) return "/*" + std::string(content) + "*/" + attrs();
      return render_emphasis(session, '*', render_emphasis(session, '/', content, '*', '*'),
                             place.prev_char, place.next_char) +
             attrs();
    default: {
      const std::string label = escape_note_reference_label(content, context.inline_footnote_depth);
      const std::string block = attrs();
      return block.empty() ? label : "[" + label + "]" + block;
    }
  }
}

}  // namespace tovel::render_tovel
