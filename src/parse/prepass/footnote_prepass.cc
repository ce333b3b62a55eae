#include "parse/prepass/footnote_prepass.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "base/panic.h"
#include "base/unicode.h"
#include "model/label_key.h"
#include "parse/block/code_fence.h"
#include "parse/block/comments.h"
#include "parse/block/definition_lines.h"
#include "parse/block/line_cursor.h"
#include "parse/block/list_closers.h"
#include "parse/block/list_continuation.h"
#include "parse/block/list_probes.h"
#include "parse/block/nested_body.h"
#include "parse/prepass/link_ref_prepass.h"
#include "parse/prepass/prepass_walk.h"
#include "parse/scan/lines.h"
#include "parse/scan/slots.h"

namespace tovel::parse {
namespace {

// The kept lines since the last blank one, which is all the lazy-line probe reads, as views:
// of the text's own lines, or of the placeholder lines the prepass writes, held here until
// the next blank line ends the run. The prepass so copies no line it keeps.
class KeptRun {
 public:
  void push(std::string_view line) {
    if (line.find_first_not_of(" \t") == std::string_view::npos) {
      run_.clear();
      owned_.clear();
      run_bytes_ = 0;
    } else {
      run_bytes_ = saturating_add(run_bytes_, line.size() + 1);
      run_.push_back(line);
    }
  }
  void push_owned(std::string line) {
    owned_.push_back(std::move(line));
    push(owned_.back());
  }
  bool run_empty() const { return run_.empty(); }
  std::uint64_t run_bytes() const { return run_bytes_; }
  std::span<const std::string_view> run() const { return run_; }

 private:
  std::vector<std::string_view> run_;
  std::deque<std::string> owned_;  // never moves its elements: `run_` views them
  std::uint64_t run_bytes_ = 0;
};

using passes::reference_resolution::LinkDef;

// One line of a note body.
struct BodyLine {
  std::string text;
  std::optional<std::uint64_t> origin;
  std::optional<std::uint64_t> column;
};

class NoteBodyBuilder {
 public:
  explicit NoteBodyBuilder(bool positions) : positions_(positions) {}

  void push(std::string text, std::optional<std::uint64_t> origin,
            std::optional<std::uint64_t> column) {
    // The joined text and the comment state grow with the body, so that the questions asked
    // about the body so far cost nothing per line beyond their own work.
    if (!lines_.empty()) joined_.push_back('\n');
    joined_.append(text);
    comments_.observe(text);
    lines_.push_back({std::move(text), origin, positions_ ? column : std::nullopt});
  }
  // The line `text` taken from the end of source line `source` (line number `origin`).
  void push_from(std::string text, std::string_view source, std::uint64_t origin) {
    const std::uint64_t column = stripped_col(0, source, text).value_or(0);
    push(std::move(text), origin, column);
  }

  const std::string& joined() const { return joined_; }
  const BodyCommentState& comments() const { return comments_; }

  MappedSource into_source() && {
    MappedSource body;
    body.text = joined_;
    const bool any_origin =
        std::any_of(lines_.begin(), lines_.end(), [](const BodyLine& l) { return l.origin; });
    for (const BodyLine& line : lines_) {
      if (any_origin) body.line_origins.push_back(line.origin);
      if (positions_) body.line_columns.push_back(line.column);
      body.line_flags.push_back(1);
    }
    body.body_value = 0;
    body.body_flags[3] = true;
    return body;
  }

 private:
  bool positions_;
  std::vector<BodyLine> lines_;
  std::string joined_;
  BodyCommentState comments_;
};

// A link reference definition a note body may lift out: not a citation ("@") or footnote
// ("^") label, and a value that is not blank.
std::optional<LinkDefLine> liftable_link_def(std::string_view text) {
  auto parsed = parse_link_def_line_with_value(text);
  if (!parsed || parsed->label.starts_with('@') || parsed->label.starts_with('^')) {
    return std::nullopt;
  }
  if (unicode::trim_white_space(parsed->value).empty()) return std::nullopt;
  return parsed;
}

}  // namespace

bool note_body_cuts_line(std::string_view line) {
  const std::string_view lead = trim_ascii_start(line);
  return parse_footnote_def_line(lead).has_value() || liftable_link_def(lead).has_value();
}

namespace {

struct Run {
  std::span<const std::string_view> lines;
  std::uint64_t first_line = 1;
  bool positions = false;
  bool nested = false;
  const Options* options = nullptr;
  FootnoteExtraction* out = nullptr;
  PrepassWalk* walk = nullptr;
  CursorLines cursor_lines;
  std::optional<CommentCloserLastIndex> comment_memo;
  std::optional<CodeCloserLastIndex> code_memo;

  // The end (exclusive) of the block attached at line `start`, ended by `stop`.
  std::size_t attached(std::size_t start, bool (*stop)(std::string_view, std::size_t)) {
    return attached_block_lines(cursor_lines, start, comment_memo, code_memo, *options, true, 0,
                                stop);
  }

  // Lines [start, end) taken into the body unchanged, between two empty lines that stand
  // for no source line.
  void push_attached(NoteBodyBuilder& body, std::size_t start, std::size_t end, bool lead) {
    if (lead) body.push({}, std::nullopt, std::nullopt);
    for (std::size_t k = start; k < end; ++k) body.push(std::string(lines[k]), line_number(k), 0);
  }

  std::uint64_t line_number(std::size_t k) const { return first_line + k; }

  void lift_link_def(LinkDefLine parsed, std::size_t k) {
    LinkDef definition = std::move(parsed.definition);
    definition.label = std::string(parsed.label);
    definition.line = line_number(k) - 1;
    out->note_link_definitions.insert_or_assign(label_key(parsed.label), std::move(definition));
  }

  // The body of a definition whose line has no container prefix; returns the index after it.
  std::size_t collect_plain(std::size_t i, std::string_view content, NoteBodyBuilder& body) {
    const std::string_view line = lines[i];
    const std::uint64_t t = indentation_width(line) + 2;
    std::size_t k = i + 1;
    // "+" form: the block attached under the definition line is taken as it stands.
    std::size_t attached_end = k;
    if (trim_ascii(content) == "+" && k < lines.size() && !is_blank_line(lines[k])) {
      attached_end = attached(k, &blank_or_plus_line);
    }
    const bool attached_form = attached_end > k;
    if (attached_form) {
      push_attached(body, k, attached_end, true);
      body.push({}, std::nullopt, std::nullopt);
      k = attached_end;
    }
    std::optional<std::uint64_t> comment_run;
    struct Fence {
      char fence;
      std::size_t run;
      std::size_t indent;
    };
    std::optional<Fence> fence;
    if (!attached_form) {
      body.push(std::string(content), line_number(i),
                char_count(line.substr(0, offset_in(line, content))));
      // The body's first line is the first line of its own parse, so a fence opened there
      // holds the lines under it: a definition written in that code is code, not lifted, and
      // a run of the fence character closes it, not opens another. Blank lines inside it
      // are cut at the body's column, like its other lines.
      if (auto opener = detect_fence_open(content)) fence = Fence{opener->fence, opener->run, t};
    }
    bool text_open = false;
    bool margin_text = false;
    std::size_t next_filled = 0;
    for (; k < lines.size(); ++k) {
      const std::string_view l = lines[k];
      const std::string_view lead = trim_ascii_start(l);
      if (comment_run) {
        if (lead.starts_with("%%")) {
          body.push_from(std::string(lead), l, line_number(k));
        } else {
          body.push(std::string(l), line_number(k), 0);
        }
        if (leading_percent_run(trim_ascii(l)) == *comment_run) comment_run.reset();
        continue;
      }
      const bool blank = is_blank_line(l);
      const std::size_t w = indentation_width(l);
      if (!blank && w >= t) {
        std::string cut = strip_leading_columns(l, t);
        const std::string_view cut_lead = trim_ascii_start(cut);
        if (!fence) {
          if (auto opener = detect_fence_open(cut)) {
            fence = Fence{opener->fence, opener->run, w};
          } else if (auto lifted = liftable_link_def(cut_lead)) {
            lift_link_def(std::move(*lifted), k);
            std::string placeholder(cut.size() - cut_lead.size(), ' ');
            placeholder += definition_placeholder();
            body.push_from(std::move(placeholder), l, line_number(k));
            continue;
          }
        } else if (is_fence_close(cut, fence->run, fence->fence)) {
          fence.reset();
        }
        const std::size_t left = indentation_width(cut);
        if (parse_footnote_def_line(cut_lead)) {
          if (left == 0 || margin_text) {
            margin_text = true;
            if (!fence && left < 2) cut = std::string(cut_lead);
          } else {
            margin_text = false;
          }
        } else if (item_block_opener_with_invisible_arms(cut_lead, true)) {
          margin_text = false;
        } else if (left == 0) {
          margin_text = true;
        }
        body.push_from(std::move(cut), l, line_number(k));
        text_open = true;
        continue;
      }
      if (blank) {
        text_open = false;
        if (fence) {
          body.push_from(slice_columns_mapped(l, fence->indent, false).text, l, line_number(k));
          continue;
        }
        // The next line that is not blank, found once for a run of blank lines.
        if (next_filled <= k) {
          next_filled = k + 1;
          while (next_filled < lines.size() && is_blank_line(lines[next_filled])) ++next_filled;
        }
        const std::size_t m = next_filled;
        if (m == lines.size()) break;
        if (indentation_width(lines[m]) < t && !is_plus_line(lines[m])) break;
        body.push_from(strip_leading_columns(l, t), l, line_number(k));
        continue;
      }
      if (!fence && lead.starts_with("%%")) {
        if (!text_open && !body_ends_with_open_paragraph(body.joined(), *options)) break;
        body.push_from(std::string(lead), l, line_number(k));
        if (auto opener = detect_comment_fence_line(lead)) {
          const auto& index = walk->close_index();
          if (auto it = index.find(opener->run); it != index.end() && it->second > k) {
            comment_run = opener->run;
          }
        }
        continue;
      }
      if (text_open && (w > 0 || !item_block_opener_with_invisible_arms(lead, true))) {
        body.push_from(std::string(lead), l, line_number(k));
        continue;
      }
      if (parse_footnote_def_line(lead)) break;
      if (is_plus_line(l) && k + 1 < lines.size()) {
        const std::size_t end = attached(k + 1, &blank_plus_or_definition_line);
        if (end > k + 1) {
          push_attached(body, k + 1, end, true);
          k = end - 1;
          continue;
        }
      }
      if (auto closing = detect_comment_fence_line(lead)) {
        if (body.comments().open_comment_run == closing->run) {
          body.push_from(lead.size() == l.size() ? std::string(l) : " " + std::string(lead), l,
                         line_number(k));
          continue;
        }
      }
      break;
    }
    return k;
  }

  // The body of a definition behind container prefixes; returns the index after it.
  std::size_t collect_in_container(std::size_t i, std::string_view def_text,
                                   std::string_view content, NoteBodyBuilder& body) {
    const std::string_view line = lines[i];
    body.push(std::string(content), line_number(i),
              char_count(line.substr(0, offset_in(line, content))));
    if (nested) return i + 1;
    std::uint64_t depth = 0;
    std::size_t after = 0;
    while (after < line.size() && line[after] == '>') {
      if (after + 1 == line.size()) {
        ++after;
        ++depth;
        break;
      }
      if (line[after + 1] != ' ') break;
      after += 2;
      ++depth;
    }
    const std::uint64_t column =
        char_count(line.substr(
            after, offset_in(line, def_text) - std::min(after, offset_in(line, def_text)))) +
        2;
    auto carried = [&](std::string_view l) -> std::optional<std::string_view> {
      std::string_view text = l;
      for (std::uint64_t d = 0; d < depth; ++d) {
        if (text.starts_with("> ")) {
          text.remove_prefix(2);
        } else if (text == ">") {
          text = text.substr(1);
        } else {
          return std::nullopt;
        }
      }
      return text;
    };
    struct Fence {
      char fence;
      std::size_t run;
      std::size_t indent;
    };
    std::optional<Fence> fence;
    // A fence opened on the definition line itself is the first block of the body: followed
    // to its closer like any other, and when it has none it holds the whole body, so nothing
    // under it is lifted as a link definition.
    bool in_unclosed_fence = false;
    if (auto opener = detect_fence_open(content)) {
      const PrepassFence record{opener->fence, opener->run, column, depth > 0};
      if (walk->fence_closers().closes_after_at(i, record, column)) {
        fence = Fence{opener->fence, opener->run, static_cast<std::size_t>(column)};
      } else {
        in_unclosed_fence = true;
      }
    }
    std::optional<std::uint64_t> comment_run;
    std::size_t next_filled = 0;
    std::size_t k = i + 1;
    for (; k < lines.size(); ++k) {
      const std::string_view l = lines[k];
      const auto text = carried(l);
      if (!text) break;
      const std::size_t prefix_chars = char_count(l.substr(0, offset_in(l, *text)));
      auto push_cut = [&](std::string cut) {
        const std::uint64_t col = stripped_col(0, *text, cut).value_or(0);
        body.push(std::move(cut), line_number(k), prefix_chars + col);
      };
      const std::size_t w = indentation_width(*text);
      const std::string_view lead = trim_ascii_start(*text);
      if (comment_run) {
        push_cut(strip_leading_columns(*text, column));
        if (leading_percent_run(trim_ascii(*text)) == *comment_run) comment_run.reset();
        continue;
      }
      if (is_blank_line(*text)) {
        if (next_filled <= k) {
          next_filled = k + 1;
          while (next_filled < lines.size() && carried(lines[next_filled]) &&
                 is_blank_line(*carried(lines[next_filled]))) {
            ++next_filled;
          }
        }
        const std::size_t m = next_filled;
        if (m == lines.size()) break;
        const auto next = carried(lines[m]);
        if (!next || (!fence && indentation_width(*next) < column)) break;
        push_cut(strip_leading_columns(*text, column));
        continue;
      }
      if (!fence) {
        if (w < column || parse_footnote_def_line(lead)) break;
        if (auto opener = detect_fence_open(lead)) {
          const PrepassFence record{opener->fence, opener->run, column, depth > 0};
          const auto& closers = walk->fence_closers();
          if (closers.closes_after_at(k, record, column) || closers.closes_after_at(k, record, w)) {
            fence = Fence{opener->fence, opener->run, w};
          }
        } else if (w == column && !in_unclosed_fence) {
          if (auto lifted = liftable_link_def(lead)) {
            lift_link_def(std::move(*lifted), k);
            std::string placeholder(static_cast<std::size_t>(column), ' ');
            placeholder += definition_placeholder();
            body.push(std::move(placeholder), line_number(k), prefix_chars);
            continue;
          }
        }
        if (auto opener = detect_comment_fence_line(lead)) {
          if (walk->container_closers().closes_in_note(lines, k, depth, column, opener->run)) {
            comment_run = opener->run;
          }
        }
      } else if ((w == fence->indent || w == column) &&
                 is_fence_close(lead, fence->run, fence->fence)) {
        fence.reset();
      }
      push_cut(strip_leading_columns(*text, column));
    }
    return k;
  }
};

}  // namespace

FootnoteExtraction extract_footnote_defs(std::string_view text, std::uint64_t first_line,
                                         FootnoteRun how, const Options& options) {
  const bool positions = how.positions;
  const bool nested = how.nested;
  FootnoteExtraction result;
  const std::vector<std::string_view> lines = split_lines(text);
  PrepassWalk walk(lines, text, options);
  Run run{lines,     first_line,
          positions, nested,
          &options,  &result,
          &walk,     CursorLines(std::vector<std::string_view>(lines.begin(), lines.end()))};
  std::uint64_t budget = prepass_work_budget(text.size());
  std::map<std::string, std::string> labels;  // key to the label as first written
  KeptRun kept;

  // What is kept is about the text's own size: reserved once, it is never copied to grow.
  result.remaining.text.reserve(text.size() + 1);
  result.remaining.line_origins.reserve(lines.size());
  if (positions) result.remaining.line_columns.reserve(lines.size());
  auto append_kept = [&](std::string_view line, std::size_t i) {
    result.remaining.text.append(line);
    result.remaining.text.push_back('\n');
    result.remaining.line_origins.push_back(first_line + i);
    if (positions) result.remaining.line_columns.push_back(0);
  };
  auto keep = [&](std::string_view line, std::size_t i) {
    append_kept(line, i);
    kept.push(line);
  };

  for (std::size_t i = 0; i < lines.size();) {
    const std::string_view line = lines[i];
    const PrepassWalk::Line seen = walk.step(i);
    if (seen.kept) {
      keep(line, i);
      ++i;
      continue;
    }
    const StrippedContainerLine& stripped = seen.stripped;
    std::string_view def_text;
    std::optional<FootnoteDefLine> def;
    if (nested) {
      def_text = trim_ascii_start(stripped.content);
      def = parse_footnote_def_line(def_text);
    }
    if (!def) {
      def_text =
          at_content_column(stripped.content, stripped.prefix, walk.candidate_column(stripped));
      def = parse_footnote_def_line(def_text);
    }
    if (!def) {
      keep(line, i);
      ++i;
      continue;
    }
    // Inside a probe the definition is taken without probing again: nested probes would
    // each start a fresh budget and multiply the work.
    if (!PROBING && marker_line_may_be_lazy(line)) {
      if (!kept.run_empty()) {
        const std::uint64_t cost = saturating_add(saturating_mul(2, kept.run_bytes()), line.size());
        if (budget < cost) {
          keep(line, i);
          ++i;
          continue;
        }
        budget -= cost;
        if (lazy_definition_absorbed(kept.run(), line, true, options)) {
          keep(line, i);
          ++i;
          continue;
        }
      }
    }
    if (walk.ownership().folded.contains(i)) {
      keep(line, i);
      ++i;
      continue;
    }
    const std::string key = label_key(def->label);
    const bool duplicate = labels.contains(key);
    if (positions && !duplicate && offset_in(line, def_text) + def_text.size() == line.size() &&
        !result.definition_positions.contains(std::string(def->label))) {
      ast::Pos pos;
      pos.start_line = pos.end_line = first_line + i;
      pos.start_column = 1 + char_count(line.substr(0, offset_in(line, def_text)));
      pos.end_column = 1 + char_count(line);
      result.definition_positions.emplace(std::string(def->label), pos);
    }
    NoteBodyBuilder body(positions);
    const std::size_t next = stripped.prefix.empty()
                                 ? run.collect_plain(i, def->content, body)
                                 : run.collect_in_container(i, def_text, def->content, body);
    if (!duplicate) {
      if (positions && stripped.prefix.empty() && next < lines.size() &&
          is_blank_line(lines[next])) {
        if (auto it = result.definition_positions.find(std::string(def->label));
            it != result.definition_positions.end()) {
          it->second.end_line = first_line + next;
          it->second.end_column = 1;
        }
      }
      labels.emplace(key, std::string(def->label));
      MappedSource source = std::move(body).into_source();
      // A note's body opens with the note's own text, so a marker line right under it
      // continues that paragraph (a footnote body is parsed with markers that do not interrupt
      // paragraphs); the "+" form opens with an empty line and leads with no paragraph.
      const std::string_view text_of_source = source.text;
      const bool paragraph_lead =
          !is_blank_line(text_of_source.substr(0, text_of_source.find('\n')));
      rebase_body_blocks(source, {.definition_body = true, .paragraph_lead = paragraph_lead},
                         options);
      result.note_bodies.insert_or_assign(std::string(def->label), std::move(source));
    }
    std::string placeholder =
        definition_placeholder_line(line, stripped.replacement(), stripped.content);
    append_kept(placeholder, i);
    kept.push_owned(std::move(placeholder));
    i = next;
  }
  return result;
}

namespace {

using OptLine = std::optional<std::uint64_t>;

template <typename T>
OptLine entry_at(const std::vector<T>& list, std::uint64_t index) {
  if (index >= list.size()) return std::nullopt;
  return list[index];
}

// Maps the line maps of a text cut from body `outer` (its origins count lines of `outer`'s
// text from 1) to the source lines and columns of `outer`.
void map_through(MappedSource& inner, const MappedSource& outer) {
  for (std::size_t k = 0; k < inner.line_origins.size(); ++k) {
    const OptLine v = inner.line_origins[k];
    if (!v) continue;
    const std::uint64_t index = *v == 0 ? 0 : *v - 1;
    inner.line_origins[k] =
        index < outer.line_origins.size() ? outer.line_origins[index] : std::nullopt;
    if (k < inner.line_columns.size()) {
      const OptLine own = inner.line_columns[k];
      const bool in_outer = index < outer.line_columns.size();
      inner.line_columns[k] = in_outer && own && outer.line_columns[index]
                                  ? OptLine(*outer.line_columns[index] + *own)
                                  : std::nullopt;
    }
  }
}

void map_point_through(std::uint64_t& line, std::uint64_t& column, const MappedSource& outer) {
  const std::uint64_t index = line == 0 ? 0 : line - 1;
  const OptLine origin = entry_at(outer.line_origins, index);
  const OptLine offset = entry_at(outer.line_columns, index);
  if (!origin || !offset) return;
  line = *origin;
  column = std::max<std::uint64_t>(1, column + *offset);
}

OptLine smallest_origin(const MappedSource& body) {
  OptLine best;
  for (const OptLine& o : body.line_origins) {
    if (o && (!best || *o < *best)) best = o;
  }
  return best;
}

}  // namespace

FootnoteExtraction extract_document_footnote_defs(std::string_view body, std::uint64_t first_line,
                                                  bool positions, const Options& options) {
  if (body.find("[^") == std::string_view::npos) {
    FootnoteExtraction result;
    result.remaining.text = std::string(body);
    const std::size_t n = split_lines(body).size();
    for (std::size_t k = 0; k < n; ++k) {
      result.remaining.line_origins.push_back(first_line + k);
      if (positions) result.remaining.line_columns.push_back(0);
    }
    return result;
  }
  FootnoteExtraction result =
      extract_footnote_defs(body, first_line, {.positions = positions}, options);
  auto& notes = result.note_bodies;
  // Each body is searched again for the definitions it holds, and a definition can open the
  // body of the one before it, so a chain of definitions on one line would search the rest of
  // the line once per link, and hold every level's copy of it: time and memory grow with the
  // square of the input. Definitions are followed as deep as blocks nest; a body that deep
  // keeps the definitions it holds as text.
  std::map<std::string, std::size_t> depth;  // 1 for a definition of the document body
  std::vector<std::string> worklist;
  for (const auto& [label, _] : notes) {
    worklist.push_back(label);
    depth.emplace(label, 1);
  }
  std::set<std::string> seen;
  while (!worklist.empty()) {
    const std::string label = std::move(worklist.back());
    worklist.pop_back();
    if (!seen.insert(label).second) continue;
    auto it = notes.find(label);
    if (it == notes.end()) continue;
    if (it->second.text.find("[^") == std::string::npos) continue;
    const std::size_t level = depth[label];
    if (level >= kNestingCap) continue;
    const MappedSource outer = std::move(it->second);
    FootnoteExtraction inner =
        extract_footnote_defs(outer.text, 1, {.positions = positions, .nested = true}, options);
    map_through(inner.remaining, outer);
    notes.insert_or_assign(label, std::move(inner.remaining));
    for (auto& [label2, body2] : inner.note_bodies) {
      map_through(body2, outer);
      if (auto held = notes.find(label2); held != notes.end()) {
        const OptLine mine = smallest_origin(body2);
        const OptLine theirs = smallest_origin(held->second);
        if (mine && theirs && *theirs <= *mine) continue;
      }
      notes.insert_or_assign(label2, std::move(body2));
      depth.insert_or_assign(label2, level + 1);
      seen.erase(label2);
      worklist.push_back(label2);
      // The definition's place goes with the body that is kept: a label defined again in
      // another note's body, earlier in the source, takes over both (the place of the one it
      // replaces would otherwise pair with this body's end).
      if (!positions) continue;
      if (auto pos = inner.definition_positions.find(label2);
          pos != inner.definition_positions.end()) {
        map_point_through(pos->second.start_line, pos->second.start_column, outer);
        map_point_through(pos->second.end_line, pos->second.end_column, outer);
        result.definition_positions.insert_or_assign(label2, pos->second);
      } else {
        result.definition_positions.erase(label2);
      }
    }
    for (auto& [key, def] : inner.note_link_definitions) {
      if (def.line) {
        if (*def.line < outer.line_origins.size()) {
          const OptLine origin = outer.line_origins[*def.line];
          def.line = origin ? OptLine(*origin - 1) : std::nullopt;
        } else {
          def.line = std::nullopt;
        }
      }
      result.note_link_definitions.emplace(key, std::move(def));
    }
  }
  return result;
}

}  // namespace tovel::parse
