#include "parse/prepass/term_folding.h"

#include <algorithm>
#include <map>

#include "base/slot_guard.h"
#include "base/unicode.h"
#include "parse/block/block_entry.h"
#include "parse/block/captions.h"
#include "parse/block/code_fence.h"
#include "parse/block/colon_fence.h"
#include "parse/block/comments.h"
#include "parse/block/definition_lines.h"
#include "parse/block/definition_regions.h"
#include "parse/block/list_continuation.h"
#include "parse/block/list_marker.h"
#include "parse/block/standalone_attrs.h"
#include "parse/block/term_scanners.h"
#include "parse/prepass/link_ref_prepass.h"
#include "parse/prepass/prepass_fences.h"
#include "parse/scan/attrs.h"
#include "parse/scan/lines.h"
#include "parse/scan/slots.h"

namespace tovel::parse {
namespace {

constexpr std::uint64_t kAllLevels = UINT64_MAX;

// ":", at least one space, then a byte that is not blank: unlike `is_description_shape`, a
// tab right after the spaces does not count, even with text after it.
bool is_description_shape_with_text_after_spaces(std::string_view text) {
  if (text.size() < 2 || text[0] != ':' || text[1] != ' ') return false;
  std::size_t e = 1;
  while (e < text.size() && text[e] == ' ') ++e;
  return e < text.size() && !is_blank_char(text[e]);
}

std::optional<std::string_view> description_shape_content(std::string_view text) {
  const std::string_view s = trim_ascii_start(text);
  if (!is_description_shape_with_text_after_spaces(s)) return std::nullopt;
  std::size_t e = 1;
  while (e < s.size() && s[e] == ' ') ++e;
  return s.substr(e);
}

// A scan for a wrapped attribute block that ran from line `from` to `to` without meeting a
// piece that ends with "}": a scan starting on a line in between meets the same pieces and
// fails the same way, so it is not repeated.
struct WrappedScanMemo {
  std::size_t from = 0;
  std::size_t to = 0;
};

// A wrapped attribute block starting with `t` on line `i` and continuing on the lines below.
bool wrapped_attr_block(std::span<const std::string_view> lines, std::size_t i, std::string_view t,
                        WrappedScanMemo& memo) {
  if (!t.starts_with('{') || parse_standalone_attrs(t) || trim_ascii_end(t).ends_with('}')) {
    return false;
  }
  if (memo.from < i && i < memo.to) return false;
  memo = {i, i};
  std::string joined(trim_ascii(t));
  bool open_quote = open_quote_at_end(joined).has_value();
  for (std::size_t k = i + 1; k < lines.size(); ++k) {
    memo.to = k;
    std::string_view piece = trim_ascii(view_upto(lines[k], kAllLevels).text);
    piece = strip_lazy_marker(piece);
    if (piece.empty()) return false;
    if (open_quote) return false;
    if (!valid_wrapped_attr_continuation(piece)) return false;
    joined.push_back(' ');
    joined.append(piece);
    open_quote = open_quote_at_end(piece).has_value();
    if (piece.ends_with('}')) {
      memo = {};
      const std::string_view whole = trim_ascii(joined);
      if (!whole.starts_with('{') || !whole.ends_with('}') || whole.size() < 2) return false;
      return parse_attrs_with(whole.substr(1, whole.size() - 2), false).has_value();
    }
  }
  memo.to = lines.size();
  return false;
}

// Whether a line under a term opens a block, which ends the folding.
bool opens_block_under_term(std::span<const std::string_view> lines, std::size_t i,
                            std::string_view t, WrappedScanMemo& memo) {
  if (item_block_opener_with_invisible_arms(t, true) && !detect_block_image(t)) return true;
  if (is_colon_fence_opener_shape(t)) return true;
  if (t.starts_with('{') && (parse_standalone_attrs(t) || wrapped_attr_block(lines, i, t, memo))) {
    return true;
  }
  if (is_list_marker(t)) return true;
  if (t.size() >= 2 && t.starts_with("%%")) return true;
  if (is_description_shape_with_text_after_spaces(t)) return true;
  if (auto def = parse_link_def_line_with_value(t)) {
    return !def->label.starts_with('@') && !unicode::trim_white_space(def->value).empty();
  }
  return false;
}

// The fence closing test of the walk: `depth` quote markers (each after optional blanks; the
// whole line when one is missing), exactly `column` leading blank bytes when the line has
// them, then a run of the fence character at least as long as the opener's.
bool walk_closes(std::string_view line, std::uint64_t depth, std::uint64_t column,
                 const FenceOpen& fence) {
  std::string_view text = line;
  for (std::uint64_t d = 0; d < depth; ++d) {
    const std::string_view s = trim_ascii_start(text);
    if (!starts_with_quote_marker(s)) {
      text = line;
      break;
    }
    text = s.substr(s.size() == 1 ? 1 : 2);
  }
  std::size_t blanks = 0;
  while (blanks < text.size() && is_blank_char(text[blanks])) ++blanks;
  if (blanks >= column) text.remove_prefix(static_cast<std::size_t>(column));
  return is_fence_close(text, fence.run, fence.fence);
}

struct ItemContext {
  bool active = false;
  std::uint64_t depth = 0;
  std::uint64_t marker = 0;
  std::uint64_t content = 0;
  std::vector<std::uint64_t> quote_columns;
};

}  // namespace

namespace {

std::string join_lines(std::span<const std::string_view> lines, std::uint64_t from,
                       std::uint64_t to) {
  std::string out;
  for (std::uint64_t k = from; k < to; ++k) {
    if (k > from) out.push_back('\n');
    out.append(lines[k]);
  }
  return out;
}

bool any_line_holds(std::span<const std::string_view> lines, std::uint64_t from, std::uint64_t to,
                    std::string_view needle) {
  for (std::uint64_t k = from; k < to; ++k) {
    if (lines[k].find(needle) != std::string_view::npos) return true;
  }
  return false;
}

// Where a probe for line `i` may start instead of `s`: the start of the last top-level block
// of lines [s, i) when a blank line stands right above it and it begins at the margin (or is
// empty), so that parsing from there reads that block as the parse from `s` does. `s` when
// there is no such block.
std::uint64_t restart_search(const TermProbeInput& input, std::uint64_t s, std::uint64_t i) {
  const SlotGuard<bool> paused(definition_regions::PAUSED, true);
  const SlotGuard<bool> probing(PROBING, true);
  const SlotGuard<std::optional<std::uint64_t>> unterminated(UNTERMINATED_SOURCE_LINE,
                                                             std::nullopt);
  const std::string text = join_lines(input.lines, s, i);
  std::vector<PendingBody> pending;  // discarded with the blocks
  const ReachedBlocks reached = parse_blocks_with_options_at_level_into_reached_with_start(
      text, {}, std::nullopt, *input.options, {.document_level = true}, pending);
  if (!reached.last_block_start || *reached.last_block_start == 0) return s;
  const std::uint64_t p = s + *reached.last_block_start;
  if (p >= i || !is_blank_line(input.lines[p - 1])) return s;
  const std::string_view first = input.lines[p];
  if (!first.empty() && is_blank_char(first.front())) return s;
  return p;
}

}  // namespace

bool term_probe(TermProbeState& state, const TermProbeInput& input, std::uint64_t i) {
  if (i == 0 || PROBING) return true;
  if (i >= input.lines.size()) return true;
  if (is_blank_line(view_upto(input.lines[i - 1], kAllLevels).text)) return true;
  const Options& options = *input.options;
  const bool plain = options.extensions.empty();
  const std::uint64_t s =
      state.restart_valid && plain && state.restart_line < i ? state.restart_line : 0;
  const auto start_of = [&](std::uint64_t k) { return input.line_starts[k]; };
  const auto span_bytes = [&](std::uint64_t from, std::uint64_t to) {
    return start_of(to) > start_of(from) ? start_of(to) - start_of(from) : 0;
  };

  // Nothing is charged when even the probe from `s` cannot be paid.
  if (state.budget < saturating_add(saturating_mul(2, span_bytes(s, i)), input.lines[i].size())) {
    return false;
  }

  // A later start needs the lines to read the same without their line breaks' neighbours;
  // carriage returns would change that.
  std::uint64_t p = s;
  if (plain && !any_line_holds(input.lines, s, i, "\r")) p = restart_search(input, s, i);
  const bool restarted = p != s;

  bool answer = true;
  std::optional<ReachedBlocks> first_parse;
  bool first_unreduced = false;
  if (p != i) {
    const std::uint64_t cost =
        saturating_add(input.lines[i].size(), saturating_mul(2, span_bytes(p, i)));
    if (state.budget < cost) {
      answer = false;
    } else {
      state.budget -= cost;
      std::string above = join_lines(input.lines, p, i);
      std::string with_line = above;
      with_line.push_back('\n');
      with_line.append(input.lines[i]);

      const SlotGuard<bool> probing(PROBING, true);
      const std::string reduced_above = paragraph_continuation_probe(true, options, above);
      first_unreduced = reduced_above == above || reduced_above == above + '\n';
      first_parse = probe_blocks_at_document_level_with_start(reduced_above, options);
      const OpenFrame first = open_frame(first_parse->blocks);
      if (first.last_is_paragraph) {
        const OpenFrame second = open_frame(
            probe_blocks_at_document_level_with_start(
                paragraph_continuation_probe(true, options, std::move(with_line)), options)
                .blocks);
        answer = !(second.last_is_paragraph && second.same_path(first));
      }
    }
  }

  if (restarted) {
    const std::uint64_t skipped = saturating_mul(2, span_bytes(s, p));
    state.budget = state.budget > skipped ? state.budget - skipped : 0;
    if (any_line_holds(input.lines, s, p, "]:") || any_line_holds(input.lines, s, p, "\r")) {
      return answer;
    }
  }

  // The memory moves only on a parse of the lines as written: a cut definition would shift
  // what the block starts mean.
  if (first_parse && first_unreduced && plain) {
    if (first_parse->last_block_start) {
      const std::uint64_t line = p + *first_parse->last_block_start;
      if (line < i && line >= state.restart_line) state.restart_line = line;
      // A top-level block that starts after the last opener means that opener's fence or
      // container has closed.
      if (!state.fence_seen && s == 0 && state.opener_seen && line > state.opener_line) {
        state.restart_valid = true;
      }
    }
  }
  return answer;
}

// What the walk of an opened fence's lines reads: the fence, where it opened, and the columns
// and quotes its lines must keep.
struct FenceLinesWalk {
  std::span<const std::string_view> lines;
  const std::vector<QuoteView>& views;
  const PrepassFence& record;
  const FenceOpening& opening;
  const FenceOpen& fence;
  bool hosted;  // a term hosts the fence
  const std::vector<std::uint64_t>& quotes;
  std::uint64_t required;  // the indentation a line needs to stay in the fence
  std::uint64_t depth;     // the quote depth of the opening line
  std::uint64_t fence_column;
};

// Walks the lines of the fence opened at line `i` up to the line that closes it or the first
// line that ends it otherwise, keeping the item context, the paragraph around an inline fence
// and the last line with text; the line after the walk, and whether the fence closed.
std::pair<std::size_t, bool> walk_fence_lines(const FenceLinesWalk& walk, std::size_t i,
                                              std::optional<PrepassParagraph>& paragraph,
                                              TermLineOwnership& own, ContentColumns& model,
                                              ItemContext& item, std::string_view& previous_nonblank,
                                              TermProbeState& probe, bool saved_valid) {
  std::size_t k = i + 1;
  for (; k < walk.lines.size(); ++k) {
    const std::string_view lk = walk.lines[k];
    const QuoteView vk = walk.views[k];
    bool stop = inline_fence_paragraph_ends(lk, walk.record, paragraph) ||
                inline_fence_lazy_line(lk, paragraph) ||
                (walk.opening.lazy_in_paragraph && !walk.hosted && is_blank_line(vk.text));
    if (!stop && (walk.hosted || !walk.quotes.empty())) {
      const auto s = strip_term_quote_prefixes(lk, walk.quotes);
      stop = !s || (!is_blank_line(*s) && indentation_width(*s) < walk.required);
    }
    if (!stop && walk.depth == 0 && !walk.opening.closes_later && walk.fence_column != 0 &&
        !is_blank_line(lk) && indentation_width(lk) < walk.fence_column) {
      stop = true;
    }
    if (stop) {
      if (walk.hosted) {
        const std::string_view lead = trim_ascii_start(vk.text);
        if (detect_fence_open(lead)) {
          own.fence_hosts.insert_or_assign(
              k, TermFenceHost{term_quote_columns_for(lk, model.frames()),
                               indentation_width(vk.text), vk.depth, offset_in(lk, lead)});
        }
      }
      break;
    }
    end_prepass_paragraph_at(own, k);
    if (!walk.hosted && walk.opening.quote_columns.empty()) {
      auto& frames = model.frames();
      for (std::size_t d = vk.depth + 1; d < frames.size(); ++d) frames[d].item.reset();
      if (vk.depth < frames.size() && frames[vk.depth].item && !is_blank_line(vk.text)) {
        const ColumnItem& rec = *frames[vk.depth].item;
        const std::uint64_t wk = indentation_width(vk.text);
        if (wk < rec.marker_column ||
            (wk < rec.content_column && !is_list_marker(trim_ascii_start(vk.text)))) {
          frames[vk.depth].item.reset();
        }
      }
      if (item.active) {
        const auto s = strip_term_quote_prefixes(lk, item.quote_columns);
        item.active = vk.depth == item.depth && s &&
                      (is_blank_line(*s) || indentation_width(*s) >= item.content);
      }
    }
    if (paragraph) {
      if (auto s = strip_term_quote_prefixes(lk, paragraph->quotes())) {
        const ParaOpen::Answer answer = ParaOpen(*s, paragraph->colon_paragraph).resolve();
        paragraph->colon_paragraph =
            answer.open && (paragraph->colon_paragraph || answer.invalid_colon_opener);
      }
    }
    if (!is_blank_line(lk)) previous_nonblank = lk;
    if (walk_closes(lk, walk.depth, walk.fence_column, walk.fence)) {
      if (walk.opening.lazy_in_paragraph && !walk.hosted && own.has_quote_lines) {
        own.paragraphs[k] = paragraph;
      }
      probe.restart_valid = saved_valid;
      return {k + 1, true};
    }
  }
  return {k, false};
}

// A term that hosts a fence and opens a list item sets the item context the lines after the
// fence are read in, unless the item it opens is the one already in force.
void item_under_hosted_term(std::string_view term_text, std::uint64_t depth,
                            std::uint64_t fence_column, const std::vector<std::uint64_t>& walk_quotes,
                            std::span<const std::string_view> lines, ContentColumns& model,
                            TermProbeState& probe, const TermProbeInput& input, ItemContext& item) {
  if (list_marker_test(term_text)) {
    const std::uint64_t wt = indentation_width(term_text);
    const bool unchanged =
        item.active && item.depth == depth && (wt == item.content || wt == item.marker);
    if (!unchanged) {
      std::uint64_t marker = wt;
      std::uint64_t content = fence_column;
      const auto& frames = model.frames();
      if (depth < frames.size() && frames[depth].item && frames[depth].item->term_mode) {
        const ColumnItem rec = *frames[depth].item;
        if (rec.marker_column == wt) {
          content = rec.content_column;
        } else if (rec.line_index < lines.size() &&
                   term_quote_columns_for(lines[rec.line_index], frames) == walk_quotes &&
                   term_probe(probe, input, rec.line_index)) {
          marker = rec.marker_column;
          content = rec.content_column;
        }
      }
      item = ItemContext{true, depth, marker, content, walk_quotes};
    }
  }
}

// The term open above a line: where it stands and the quote columns of its line.
struct OpenTerm {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::uint64_t depth = 0;
  const std::vector<std::uint64_t>& quotes;
};

// Whether the open term hosts the fence that line `i` (`line`, its text after quotes and
// blanks `t`) opens at the term's column: a term at the margin, one that is the content or the
// marker line of the item in force, or one the probe finds hosting; a hosted fence is noted.
bool term_hosts_fence(const OpenTerm& term, std::string_view term_text, std::string_view line,
                      std::string_view t, std::size_t i, const ItemContext& item,
                      ContentColumns& model, TermProbeState& probe, const TermProbeInput& input,
                      TermLineOwnership& own) {
  const std::uint64_t term_width = indentation_width(term_text);
  bool hosted = term.column == 0;
  if (!hosted && item.active && item.depth == term.depth) {
    hosted = term_width == item.content ||
             (term_width == item.marker && is_list_marker(trim_ascii_start(term_text)));
  }
  if (!hosted) hosted = term_probe(probe, input, term.line);
  if (hosted) {
    TermFenceHost host;
    host.quote_columns = strip_term_quote_prefixes(line, term.quotes)
                             ? term.quotes
                             : term_quote_columns_for(line, model.frames());
    host.column = term.column;
    host.depth = term.depth;
    host.offset = offset_in(line, t);
    own.fence_hosts.insert_or_assign(i, std::move(host));
  }
  return hosted;
}

// The text after the item markers and (where a description may open, `e`) the description
// markers at the start of `text`; `peeled` counts them.
std::string_view peel_item_markers(std::string_view text, bool e, std::size_t& peeled) {
  std::string_view inner = text;
  for (;;) {
    if (auto content = list_marker_test(inner)) {
      inner = *content;
    } else if (auto desc = e ? description_shape_content(inner) : std::nullopt) {
      inner = *desc;
    } else {
      break;
    }
    ++peeled;
  }
  return inner;
}

// The column of a term that starts on this line: at the margin, after an item marker, or at a
// content column of the containers it stands in.
std::optional<std::uint64_t> term_starts_at(const QuoteView& v, const ContentColumns& model) {
  const std::optional<std::uint64_t> c = term_start_column(v.text);
  if (!c) return std::nullopt;
  bool starts = *c == 0 || list_marker_test(v.text).has_value();
  if (!starts && v.depth < model.frames().size()) {
    const auto& cols = model.frames()[v.depth].columns;
    starts = std::find(cols.begin(), cols.end(), *c) != cols.end();
  }
  return starts ? c : std::nullopt;
}

// Whether the description that opens a fence on line `i` stands right under a term at the
// margin of its quote depth, after a blank line: the term then hosts the fence.
bool description_under_term(const std::vector<QuoteView>& views, std::size_t i, bool e,
                            std::uint64_t term_line) {
  if (i < 2 || !e || term_line != i - 1) return false;
  const QuoteView& v = views[i];
  const QuoteView& term_view = views[i - 1];
  return term_view.depth == v.depth && term_start_column(term_view.text) == 0 &&
         is_description_shape_with_text_after_spaces(trim_ascii_start(v.text)) &&
         is_blank_line(views[i - 2].text);
}

// The line that closes a comment block line `i` opens (its text after blanks `t`): the next
// line after it holding a closer of the same run; nothing for a line that opens none or whose
// comment never closes.
std::optional<std::uint64_t> comment_closer_of(
    const std::map<std::uint64_t, std::vector<std::uint64_t>>& comment_closers, std::string_view t,
    std::size_t i) {
  const auto opener = detect_comment_fence_line(t);
  if (!opener) return std::nullopt;
  const auto it = comment_closers.find(opener->run);
  if (it == comment_closers.end()) return std::nullopt;
  const auto later = std::upper_bound(it->second.begin(), it->second.end(), i);
  if (later == it->second.end()) return std::nullopt;
  return *later;
}

TermLineOwnership term_folded_lines(std::span<const std::string_view> lines,
                                    const PrepassFenceClosers& closers, const Options& options) {
  TermLineOwnership own;
  own.has_quote_lines = std::any_of(lines.begin(), lines.end(), [](std::string_view l) {
    return l.find('>') != std::string_view::npos;
  });
  // Most documents start no term: they leave here without the table below.
  if (lines.empty() || std::none_of(lines.begin(), lines.end(), [](std::string_view l) {
        return term_start_column(view_upto(l, kAllLevels).text).has_value();
      })) {
    return own;
  }
  // Every line seen through all its quote markers, scanned once: the walk below asks for
  // this view of a line several times (the line itself, the term above it, a fence's lines).
  std::vector<QuoteView> views;
  views.reserve(lines.size());
  for (const std::string_view l : lines) views.push_back(view_upto(l, kAllLevels));

  // Comment closers by run, the line start table and the probe budget.
  std::map<std::uint64_t, std::vector<std::uint64_t>> comment_closers;
  std::vector<std::uint64_t> line_starts(lines.size() + 1, 0);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::uint64_t run =
        leading_percent_run(trim_ascii_start(views[k].text));
    if (run >= 3) comment_closers[run].push_back(k);
    line_starts[k + 1] = saturating_add(line_starts[k], lines[k].size() + 1);
  }
  TermProbeState probe;
  probe.budget = prepass_work_budget(line_starts.back());
  const TermProbeInput input{lines, line_starts, &options};

  ContentColumns model;
  ItemContext item;
  bool term_seen = false;
  bool folding = false;
  bool hosted_flag = false;
  std::uint64_t term_line = 0;
  std::uint64_t term_column = 0;
  std::uint64_t term_depth = 0;
  std::vector<std::uint64_t> term_quotes;
  std::string_view previous_nonblank;
  WrappedScanMemo wrapped_memo;

  for (std::size_t i = 0; i < lines.size();) {
    const std::string_view line = lines[i];
    const bool folded_quote = prepass_quote_line_is_folded(own, i, line);
    model.observe_indexed(line, {.skip = folded_quote, .term_mode = true}, i);
    bool item_kept = false;
    if (item.active) {
      item_kept = strip_term_quote_prefixes(line, item.quote_columns).has_value();
      item.active = item_kept;
    }
    const bool e = opens_definition_entry(previous_nonblank);
    if (!is_blank_line(line)) previous_nonblank = line;
    const auto& frames = model.frames();
    remember_prepass_paragraph_line(own, i, line, strip_container_prefixes_at(line, frames, e),
                                    frames);

    // Quote and description lines indented under the open term fold into it.
    if (folding) {
      const QuoteView under = view_upto(line, term_depth);
      const std::string_view t = trim_ascii_start(under.text);
      if (!is_blank_line(under.text) && under.depth == term_depth && !under.behind_container &&
          indentation_width(under.text) > term_column &&
          (starts_with_quote_marker(t) || is_description_shape_with_text_after_spaces(t))) {
        own.folded.insert(i);
        ++i;
        continue;
      }
    }

    const QuoteView v = views[i];
    const bool item_holds = item.active && item.depth == v.depth && item_kept;
    if (is_blank_line(v.text)) {
      item.active = item_holds;
      folding = false;
      ++i;
      continue;
    }
    const std::uint64_t w = indentation_width(v.text);
    const std::string_view t = trim_ascii_start(v.text);
    if (item_holds && w == item.marker) {
      if (auto marker = detect_prepass_list_marker(v.text)) item.content = marker->content;
    }
    const std::optional<std::uint64_t> comment_closer = comment_closer_of(comment_closers, t, i);
    item.active = item_holds && w >= item.marker && (w >= item.content || is_list_marker(t));

    // Folding under the open term.
    if (!folding || v.behind_container) {
      hosted_flag = false;
      folding = false;
    } else {
      bool block_test = true;
      if (v.depth != term_depth) {
        hosted_flag = false;
        if (v.depth > term_depth) {
          folding = false;
          block_test = false;
        }
      } else if (w > term_column && !is_list_marker(t)) {
        own.folded.insert(i);
        if (comment_closer) {
          for (std::uint64_t k = i; k <= *comment_closer; ++k) own.folded.insert(k);
          previous_nonblank = lines[*comment_closer];
          i = *comment_closer + 1;
        } else {
          ++i;
        }
        continue;
      } else if (w == term_column && detect_fence_open(t)) {
        const OpenTerm term{term_line, term_column, term_depth, term_quotes};
        hosted_flag = term_hosts_fence(term, views[term_line].text, line, t, i, item, model,
                                       probe, input, own);
      } else {
        hosted_flag = false;
      }
      if (block_test && opens_block_under_term(lines, i, t, wrapped_memo)) folding = false;
    }

    // A comment block is passed over in one step.
    if (comment_closer) {
      if (own.has_quote_lines) {
        for (std::uint64_t k = i; k <= *comment_closer; ++k) own.paragraphs[k] = std::nullopt;
      }
      previous_nonblank = lines[*comment_closer];
      i = *comment_closer + 1;
      continue;
    }

    // Containers, term starts and fences.
    std::size_t peeled = 0;
    const std::string_view inner = peel_item_markers(v.text, e, peeled);
    const std::string_view u = trim_ascii_start(inner);
    const std::optional<FenceOpen> u_fence = detect_fence_open(u);
    const bool saved_valid = probe.restart_valid;
    if ((u_fence && !hosted_flag) || is_colon_fence_opener_shape(t)) {
      probe.restart_line = 0;
      probe.restart_valid = false;
      probe.opener_seen = true;
      probe.opener_line = i;
    }
    if (!u_fence) {
      if (const std::optional<std::uint64_t> c = term_starts_at(v, model)) {
        term_line = i;
        term_column = *c;
        term_depth = v.depth;
        term_quotes = term_quote_columns_for(line, model.frames());
        term_seen = true;
        folding = true;
      }
      ++i;
      continue;
    }

    const std::uint64_t fence_column =
        char_count(v.text.substr(0, offset_in(v.text, inner))) + indentation_width(inner);
    const PrepassFence record{u_fence->fence, u_fence->run, fence_column, v.depth != 0};
    const FenceOpening opening =
        prepass_fence_opens(lines, i, record, closers, own, model.frames(), e);
    if (!opening.opens) {
      probe.fence_seen = true;
      ++i;
      continue;
    }
    if (peeled == 1 && (hosted_flag || description_under_term(views, i, e, term_line) ||
                        term_probe(probe, input, i))) {
      own.fence_hosts.insert_or_assign(
          i, TermFenceHost{term_quote_columns_for(line, model.frames()), fence_column, v.depth,
                           offset_in(line, u)});
    }

    // Walk the fence's lines.
    const auto host_it = own.fence_hosts.find(i);
    const bool hosted = host_it != own.fence_hosts.end();
    const std::vector<std::uint64_t> walk_quotes =
        hosted ? host_it->second.quote_columns : opening.quote_columns;
    const std::uint64_t required = hosted ? host_it->second.column : opening.content_column;
    std::optional<PrepassParagraph> paragraph;
    if (!hosted && opening.lazy_in_paragraph) paragraph = previous_prepass_paragraph(own, i);
    end_prepass_paragraph_at(own, i);
    const FenceLinesWalk walk{lines,   views,       record,   opening, *u_fence,
                              hosted,  walk_quotes, required, v.depth, fence_column};
    const auto [k, closed] =
        walk_fence_lines(walk, i, paragraph, own, model, item, previous_nonblank, probe,
                         saved_valid);
    if (!closed && !hosted_flag) probe.fence_seen = true;
    if (term_seen && hosted_flag) {
      item_under_hosted_term(views[term_line].text, v.depth, fence_column, walk_quotes, lines,
                             model, probe, input, item);
    }
    i = k;
  }
  own.paragraphs.clear();
  return own;
}

}  // namespace tovel::parse
