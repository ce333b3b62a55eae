#include "render/tovel/inlines.h"

#include <algorithm>

#include "base/chars.h"
#include "base/panic.h"
#include "base/unicode.h"
#include "model/walk.h"
#include "parse/driver.h"
#include "parse/inline/inline.h"
#include "parse/label_spelling.h"
#include "parse/scan/brackets.h"
#include "render/tovel/alt_escape.h"
#include "render/tovel/attrs.h"
#include "render/tovel/code_spans.h"
#include "render/tovel/compare.h"
#include "render/tovel/definition_lines.h"
#include "render/tovel/errors.h"
#include "render/tovel/images.h"
#include "render/tovel/inline_pieces.h"
#include "render/tovel/line_blocks.h"
#include "render/tovel/line_guards.h"
#include "render/tovel/links.h"
#include "render/tovel/text_escape.h"
#include "render/tovel/verbatim.h"

namespace tovel::render_tovel {

namespace {

// A title's continuation lines are guarded under the full escapes of the node's unit.
TitleLines title_lines(RenderSession& session, const TovelContext& context) {
  return context.escape_mode_for(session, context.escape_unit) == EscapeMode::All
             ? TitleLines::Guarded
             : TitleLines::AsTheyStand;
}

constexpr std::string_view kLineBlockCloser =
    "a prefixed or suffixed verbatim span cannot hide a line-block closer";
constexpr std::string_view kEmptyMark = "an empty mark has no Tovel source spelling";
constexpr std::string_view kOpenLabelBacktick =
    "a label backtick that a later backtick would take for a code span has no Tovel source "
    "spelling";
constexpr std::string_view kOpenLabelBracket =
    "a label that leaves its bracket open for a later comment to close across a mark has no "
    "Tovel source spelling";

bool in_cell(const TovelContext& context) { return context.table_cell_depth != 0; }

uint32_t guard_bits(const TovelContext& context, const NodePlace& place) {
  uint32_t bits = 0;
  if (context.inline_footnote_depth != 0) bits |= kInsideInlineNote;
  if (place.bracket_follows) bits |= kBracketFollows;
  if (place.next_is_verbatim_span) bits |= kNextIsVerbatimSpan;
  if (place.next_opens_bracket_run) bits |= kNextOpensBracketRun;
  if (place.after_dash_closing_quote) bits |= kAfterDashClosingQuote;
  return bits;
}

std::string write_text(RenderSession& session, const ast::InlineNode& node, std::string_view value,
                       TovelContext& context, const NodePlace& place, bool& continues,
                       bool line_start_allowed) {
  std::string prepared;
  if (context.line_block_depth != 0) {
    prepared = resolve_nbsp_placeholder(session, value);
  } else {
    prepared.reserve(value.size());
    for (char c : value) {
      if (c == '\0') {
        prepared += session.token(Token::Nbsp);
        session.count_written(Token::Nbsp);
      } else {
        prepared += c;
      }
    }
  }
  const bool cell = in_cell(context);
  TextRun run;
  run.text = prepared;
  run.node = node_id(node);
  run.before = place.prev_char;
  run.after = place.next_char;
  run.at_line_start =
      line_start_allowed && (place.prev_char == '\n' || place.prev_char == 0) && !cell;
  run.caret_space = line_start_allowed && place.carry && !cell;
  run.in_table_cell = cell;
  run.guards = guard_bits(context, place);
  const EscapeMode mode = context.escape_mode_for(session, context.escape_unit);
  return escape_text(session, context, run, continues, mode, context.escape_unit);
}

// Bit n for every run of n backticks in `text` (runs of 64 or more are not recorded).
uint64_t backtick_run_lengths(std::string_view text) {
  uint64_t runs = 0;
  for (std::size_t i = text.find('`'); i != std::string_view::npos; i = text.find('`', i)) {
    std::size_t end = i;
    while (end < text.size() && text[end] == '`') ++end;
    if (end - i < 64) runs |= uint64_t{1} << (end - i);
    i = end;
  }
  return runs;
}

// Whether a line between two line feeds of the text is empty or holds only blanks.
bool holds_blank_line(std::string_view text) {
  for (std::size_t nl = text.find('\n'); nl != std::string_view::npos;) {
    const std::size_t next = text.find('\n', nl + 1);
    if (next == std::string_view::npos) return false;
    if (text.substr(nl + 1, next - nl - 1).find_first_not_of(" \t") == std::string_view::npos) {
      return true;
    }
    nl = next;
  }
  return false;
}

// The verbatim kinds: the span written with the cell wraps of the node installed, then
// guarded against continuation lines that read as block markers.
template <class Spell>
std::string guarded_span(RenderSession& session, TovelContext& context, std::string_view node_type,
                         const ast::CellWraps* wraps, Spell&& spell) {
  static const ast::CellWraps kNoWraps;
  std::string span = with_verbatim_wraps(session, node_type, wraps ? *wraps : kNoWraps,
                                         in_cell(context), std::forward<Spell>(spell));
  // A backtick run inside the value cannot keep off a length an earlier braced mark left open.
  if ((backtick_run_lengths(span) & context.open_label_runs) != 0) {
    record_unspellable("footnote_ref", kOpenLabelBacktick);
  }
  // A line block reads a run of spaces or a tab as non-breaking spaces, inside spans too (a
  // value read from one holds those already; padding next to a value's own space makes a run).
  if (context.line_block_depth != 0 &&
      (span.find("  ") != std::string::npos || span.find('\t') != std::string::npos)) {
    record_unspellable(node_type,
                       "a run of blanks in a verbatim span of a line block reads back as "
                       "non-breaking spaces");
  }
  // Elsewhere a line of blanks ends the paragraph, and the span with it: what follows would be
  // read as a paragraph of its own, text that spells a directive included.
  if (context.line_block_depth == 0 && holds_blank_line(span)) {
    record_unspellable(node_type, "a blank line inside a verbatim span ends its paragraph");
  }
  return guard_code_lines(session, span, context, node_type);
}

// The fence lengths a verbatim span written here keeps off.
uint64_t avoided_fence_runs(const TovelContext& context) {
  return context.open_label_runs | context.label_runs_in_marks | context.top_label_runs;
}

CodeSpanPlace closed_place(const TovelContext& context) {
  return CodeSpanPlace{OpenRun::Forbidden, context.in_definition_term, false, context.in_caption,
                       avoided_fence_runs(context)};
}

// Bit n for every backtick run of n backticks of a written piece that no later run of the
// piece closes, passing over backslash escapes and closed spans as a closer search does; with
// `first_open`, also where the first of them starts (npos when none).
uint64_t unclosed_backtick_runs(std::string_view piece, std::size_t* first_open = nullptr) {
  if (first_open != nullptr) *first_open = std::string_view::npos;
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // maximal runs: (start, end)
  std::unordered_map<std::size_t, std::vector<std::size_t>> starts_by_length;
  for (std::size_t i = 0; i < piece.size();) {
    if (piece[i] != '`') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < piece.size() && piece[end] == '`') ++end;
    starts_by_length[end - i].push_back(i);
    runs.emplace_back(i, end);
    i = end;
  }
  uint64_t open = 0;
  std::size_t run = 0;
  for (std::size_t i = 0; i < piece.size();) {
    if (piece[i] == '\\' && i + 1 < piece.size()) {
      i += 2;
      continue;
    }
    if (piece[i] != '`') {
      ++i;
      continue;
    }
    while (runs[run].second <= i) ++run;
    const std::size_t end = runs[run].second;
    const std::size_t length = end - i;
    const auto same = starts_by_length.find(length);
    std::size_t closer = piece.size();
    if (same != starts_by_length.end()) {
      const auto next = std::lower_bound(same->second.begin(), same->second.end(), end);
      if (next != same->second.end()) closer = *next;
    }
    if (closer == piece.size()) {
      if (length < 64) open |= uint64_t{1} << length;
      if (first_open != nullptr && *first_open == std::string_view::npos) *first_open = i;
      i = end;
    } else {
      i = closer + length;
    }
  }
  return open;
}

// A delimited comment as it stands, before its continuation lines are guarded.
std::string spell_delimited_comment(const ast::Comment& comment, const TovelContext& context) {
  // A line block keeps a run of spaces as non-breaking spaces, a comment's too, and so the
  // blank before a closer that starts a line. An empty line inside would end the stanza: it
  // is spelled as a comment line, as in a verbatim span.
  if (context.line_block_depth != 0) {
    if (comment.content.empty()) return "{% %}";
    const std::string content =
        spell_verse_empty_lines(comment.content, true, context.verse_comment_lines);
    if (content.back() == '\n') return "{%" + pad_delimited(content) + "%}";
    if (content != comment.content) return "{%" + pad_delimited(content) + " %}";
  }
  // The closer goes on the content's last line: its blank must not make that line a block
  // marker ("#" and " %}" read as a heading).
  if (const auto line_feed = comment.content.rfind('\n');
      line_feed != std::string::npos && line_feed + 1 < comment.content.size()) {
    const std::string last_line = comment.content.substr(line_feed + 1);
    if (verbatim_line_may_open_block(last_line + " %}", false) &&
        !verbatim_line_may_open_block(last_line + "%}", false)) {
      return "{%" + pad_delimited(comment.content) + "%}";
    }
  }
  return "{%" + pad_delimited(comment.content) + " %}";
}

std::string write_comment(RenderSession& session, const ast::Comment& comment,
                          TovelContext& context) {
  if (comment.delimited) {
    return guard_comment_lines(session, spell_delimited_comment(comment, context), comment,
                               context);
  }
  if (comment.block) {
    const std::string source = render_block_comment(session, comment.content);
    const auto split = source.rfind('\n');
    return " " + source.substr(0, split) + "\n " + source.substr(split + 1);
  }
  return line_comment_text(comment.content);
}

std::string write_name_node(std::string_view node_type, char sigil, std::string_view name,
                            const ast::OptAttrs& attrs, TovelContext& context) {
  if (attrs && (attrs->id || !attrs->classes.empty() || !attrs->key_values.empty())) {
    record_unspellable(node_type, "an attribute block after a mention or tag reads back as text");
  }
  if (name.empty() || parse::name_run_len(name) != name.size()) {
    record_unspellable(node_type, "its name has no Tovel source spelling");
  }
  // A name is written as it stands, with no escape: an open mark's delimiter in it that no word
  // character follows ("#_" inside "_..._") would close that mark, which must then be braced.
  std::string seen;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (context.open_delimiters.find(c) == std::string::npos ||
        seen.find(c) != std::string::npos) {
      continue;
    }
    if (i + 1 == name.size() || !parse::is_ascii_alnum(name[i + 1])) {
      seen += c;
      ++context.attr_hazards[c];
    }
  }
  return std::string(1, sigil) + std::string(name);
}

// A reference label is written as it stands, with no escape. When its brackets do not pair
// inside "[^label]" (a "[" in the label takes the reference's own "]"), a delimiter of an open
// mark in the label stands in no closed bracket group, reads as that mark's closer ("*[^*[]"),
// and the mark must then be braced.
void count_note_label_hazards(std::string_view label, TovelContext& context) {
  if (label.find_first_of(context.open_delimiters) == std::string_view::npos) return;
  const std::string spelled = "[^" + std::string(label) + "]";
  const parse::BracketMatches matches = parse::compute_bracket_matches(spelled);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::string seen;
  for (std::size_t i = 2; i + 1 < spelled.size(); ++i) {
    const char c = spelled[i];
    if (context.open_delimiters.find(c) == std::string::npos ||
        seen.find(c) != std::string::npos || matches.inside_unit[i]) {
      continue;
    }
    const std::size_t group = matches.enclosing[i];
    if (group != parse::kNoBracket && matches.closers[group] != parse::kNoBracket) continue;
    if (blank(spelled[i - 1]) || parse::is_ascii_alnum(spelled[i + 1])) continue;
    seen += c;
    ++context.attr_hazards[c];
    // The braces cannot help when the label also holds the braced form's opener or closer.
    if (label.find(std::string{'{', c}) != std::string_view::npos ||
        label.find(std::string{c, '}'}) != std::string_view::npos) {
      record_unspellable("footnote_ref",
                         "a label that would close its mark both bare and braced has no Tovel "
                         "source spelling");
    }
  }
}

std::string close_critic_mark(std::string_view content, const ast::OptAttrs& attrs,
                              TovelContext& context, char mark, std::string_view node_type) {
  if (!context.open_delimiters.empty()) context.open_delimiters.pop_back();
  if (content.empty()) {
    record_unspellable(node_type, kEmptyMark);
    return {};
  }
  return "{" + std::string(1, mark) + std::string(content) + std::string(1, mark) + "}" +
         render_inline_attrs(attrs, context);
}

void note_high_water(TovelContext& context) {
  context.depth_high_water =
      std::max(context.depth_high_water, context.block_depth + context.inline_depth);
}

// A reference link read from the source is written as it was read ("[text][label]"). A "["
// in its label that takes a later "]" leaves the rest of the label in no closed bracket group,
// where an open mark's delimiter may read as that mark's closer ("=[][=[]" closes at the
// label's "="): such a link is counted, and the mark around it is read back before it is
// written bare.
void note_open_reference_label(std::string_view raw, TovelContext& context) {
  if (raw.find_first_of(context.open_delimiters) == std::string_view::npos) return;
  const parse::BracketMatches matches = parse::compute_bracket_matches(raw);
  for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
    if (context.open_delimiters.find(raw[i]) == std::string::npos || matches.inside_unit[i]) {
      continue;
    }
    const std::size_t group = matches.enclosing[i];
    if (group != parse::kNoBracket && matches.closers[group] != parse::kNoBracket) continue;
    ++context.open_reference_labels;
    return;
  }
}

}  // namespace

std::string render_forced_emphasis(std::string_view delimiter, std::string_view content) {
  std::string out = "{";
  out += delimiter;
  out += content;
  out += delimiter;
  out += '}';
  return out;
}

bool hugs_its_delimiters(std::string_view text) {
  auto layout = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  return !text.empty() && !layout(text.front()) && !layout(text.back());
}

std::string escape_symbol_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (parse::is_ascii_alnum(c) || c == '+' || c == '-' || c == '_') out += c;
  }
  return out;
}

bool link_writes_label(const ast::Link& link) {
  const ast::LinkRare& rare = *link.rare;
  return !(rare.ref && rare.raw_ref) && !(rare.heading_reference && link.href.starts_with('#'));
}

// A footnote label or a link target holding backticks, written as it stands: a bare mark's
// closer search around it may take those backticks for code runs (as a braced mark's does a
// label's), and its runs cannot keep off the lengths an earlier braced mark left open.
// Keeps the fences written later off `runs`, backtick run lengths a written piece leaves for
// closer searches and the bracket pairing to take: inside the marks open here, or to the end of
// the inline text outside them.
void keep_fences_off(uint64_t runs, TovelContext& context) {
  if (!context.open_mark_serials.empty() || context.open_critic_marks != 0) {
    context.label_runs_in_marks |= runs;
  } else {
    context.top_label_runs |= runs;
  }
}

void note_written_backtick_runs(std::string_view written, TovelContext& context,
                                std::string_view node_type) {
  ++(node_type == "link" ? context.backtick_targets : context.backtick_labels);
  const uint64_t runs = backtick_run_lengths(written);
  if ((runs & context.open_label_runs) != 0) record_unspellable(node_type, kOpenLabelBacktick);
  keep_fences_off(runs, context);
}

// Whether `piece` alone reads back as one node of the kind of `node` (and of its emphasis kind).
bool piece_reads_back_as(const std::string& piece, const ast::InlineNode& node) {
  const auto parsed = parse::parse_with_steps(piece, Options{});
  if (parsed.document.children.size() != 1) return false;
  const auto* paragraph = std::get_if<ast::Paragraph>(&parsed.document.children.front());
  if (!paragraph || paragraph->children.size() != 1) return false;
  const ast::InlineNode& read = paragraph->children.front();
  if (read.index() != node.index()) return false;
  const auto* mark = std::get_if<ast::Emphasis>(&node);
  return !mark || std::get<ast::Emphasis>(read).kind == mark->kind;
}

// The same, asked once per piece and kind in one write. Reading the piece back is the proof;
// nested marks would read their text again at every level, so past a budget of bytes read for
// the whole write a piece not yet read counts as not reading back.
bool piece_reads_back_alone(RenderSession& session, const std::string& piece,
                            const ast::InlineNode& node) {
  std::string key = piece;
  key += '\0';
  key += static_cast<char>(node.index());
  if (const auto* mark = std::get_if<ast::Emphasis>(&node)) {
    key += static_cast<char>(mark->kind);
  }
  if (const auto known = session.piece_read_backs.find(key);
      known != session.piece_read_backs.end()) {
    return known->second;
  }
  constexpr uint64_t kPieceProbeBudget = uint64_t{4} << 20;
  const bool reads = (session.piece_probe_bytes += piece.size()) <= kPieceProbeBudget &&
                     piece_reads_back_as(piece, node);
  session.piece_read_backs.emplace(std::move(key), reads);
  return reads;
}

// An editorial mark is always braced: what its content's labels leave is kept as for a mark.
void enter_critic_label_scope(EmphasisOpening& opening, TovelContext& context) {
  ++context.open_critic_marks;
  opening.backtick_labels_before = context.backtick_labels;
  opening.backtick_comments_before = context.backtick_comments;
  opening.backtick_comment_offsets_before = context.backtick_comment_offsets.size();
  opening.backtick_targets_before = context.backtick_targets;
  opening.label_runs_before = context.label_runs_in_marks;
}

// Where a mark or an editorial mark ends: the label runs of its content stop counting, and a
// braced piece's closer search takes a label's backtick run for a code opener, so one that
// nothing inside closes must find no partner after the mark either.
void leave_label_scope(RenderSession& session, const EmphasisOpening& opening,
                       const std::string& piece, const ast::InlineNode& node,
                       TovelContext& context) {
  context.label_runs_in_marks = opening.label_runs_before;
  // Only labels and link targets leave backtick runs open in a written piece.
  const bool labels = context.backtick_labels > opening.backtick_labels_before;
  if (!labels && context.backtick_targets == opening.backtick_targets_before) return;
  if (piece.size() < 4 || piece.front() != '{') return;
  std::size_t first_open = std::string_view::npos;
  const uint64_t open = unclosed_backtick_runs(piece, &first_open);
  if (labels) context.open_label_runs |= open;
  // From an unclosed run on, the closer search takes the first closer it finds textually.
  if (first_open != std::string_view::npos) {
    const std::string closer{piece[1], '}'};
    // A write already refused stays refused: a proof could only refuse it again.
    if (!UNSPELLABLE && piece.find(closer, first_open) != piece.rfind(closer) &&
        !piece_reads_back_alone(session, piece, node)) {
      // Named after what left the run open: a label, else a comment.
      const uint64_t comments = context.backtick_comments - opening.backtick_comments_before;
      if (comments != 0 && context.backtick_labels - opening.backtick_labels_before == comments) {
        record_unspellable("comment",
                           "a comment backtick left open in a braced mark lets a closer inside "
                           "the mark end it early");
        for (std::size_t i = opening.backtick_comment_offsets_before;
             i < context.backtick_comment_offsets.size(); ++i) {
          REFUSED_COMMENTS.push_back(
              {context.backtick_comment_offsets[i], CommentRefusal::OpenBacktick});
        }
      } else {
        record_unspellable("footnote_ref",
                           "a label backtick left open in a braced mark lets a closer inside the "
                           "mark end it early");
      }
    }
  }
}

namespace {

constexpr std::string_view kNbsp = "\xC2\xA0";

// A reference's source as written in a line block. The line block keeps each run of blanks as
// non-breaking spaces, in the stored source too, where they look like authored ones: a run of
// them goes back to spaces (which read back as those non-breaking spaces, or as the same
// characters inside code), a single one stays (no run of blanks gives one). Where the label's
// text holds authored ones as well, the two cannot be told apart and the write is refused.
std::string line_block_reference_source(const ast::Link& link, const std::string& raw) {
  if (raw.find(kNbsp) == std::string::npos) return raw;
  bool authored = false;
  bool kept_blanks = false;
  walk::TreeWalk walk(link.children);
  while (const walk::WalkEvent* event = walk.next()) {
    if (event->step != walk::Step::Leaf) continue;
    if (const ast::Text* text = event->inline_as<ast::Text>()) {
      authored = authored || text->value.find(kNbsp) != std::string::npos;
    } else if (event->inline_as<ast::NonBreakingSpace>() != nullptr) {
      kept_blanks = true;
    }
  }
  if (authored) {
    if (kept_blanks) {
      record_unspellable("link",
                         "a reference label in a line block holding both authored non-breaking "
                         "spaces and kept blanks has no Tovel source spelling");
    }
    return raw;
  }
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t run = 0;
    while (raw.compare(i + run * kNbsp.size(), kNbsp.size(), kNbsp) == 0) ++run;
    if (run >= 2) {
      out.append(run, ' ');
      i += run * kNbsp.size();
    } else if (run == 1) {
      out += kNbsp;
      i += kNbsp.size();
    } else {
      out += raw[i++];
    }
  }
  return out;
}

}  // namespace

std::string close_link(RenderSession& session, const ast::Link& link, TovelContext& context,
                       std::string_view label_content) {
  const ast::LinkRare& rare = *link.rare;
  if (rare.ref && rare.raw_ref) {
    note_open_reference_label(*rare.raw_ref, context);
    if (context.line_block_depth != 0) return line_block_reference_source(link, *rare.raw_ref);
    return *rare.raw_ref;
  }
  if (rare.heading_reference && link.href.starts_with('#')) {
    return "</#" + std::string(spell_crossref_target(std::string_view(link.href).substr(1))) + ">";
  }
  const std::string label =
      escape_note_reference_label(label_content, context.inline_footnote_depth);
  const std::optional<std::string> title =
      rare.title ? std::optional<std::string>(*rare.title) : std::nullopt;
  if (rare.ref) {
    const std::string& reference = *rare.ref;
    const LinkDefinitionTarget* definition = find_link_definition(context, reference);
    if (!(in_cell(context) && reference.find('|') != std::string::npos) &&
        parse::reference_label_has_source_spelling(reference) &&
        reference_target_matches(definition, link.href, title, link.attrs)) {
      const auto own = reference_source_attrs(link.attrs, definition);
      const std::string attrs = render_attrs_with_markers(
          own ? &*own : nullptr, context.open_delimiters,
          context.bracketed_depth != 0 ? BracketQuoting::On : BracketQuoting::Off);
      return "[" + label + "][" + (label == reference ? std::string() : reference) + "]" + attrs;
    }
    record_unspellable("link", "reference fields have no faithful source spelling");
  }
  std::string target = escape_destination(link.href);
  if (title)
    target += link_title_spelling("link", *title, in_cell(context), title_lines(session, context));
  if (target.find('`') != std::string::npos) note_written_backtick_runs(target, context, "link");
  return "[" + label + "](" + target + ")" + render_inline_attrs(link.attrs, context);
}

std::string render_leaf_inline(RenderSession& session, const ast::InlineNode& node,
                               TovelContext& context, const NodePlace& place) {
  const bool cell = in_cell(context);
  return std::visit(
      [&](const auto& record) -> std::string {
        using T = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<T, ast::Text>) {
          // Every backtick of a text is written escaped, a run of one for a closer search.
          if ((context.open_label_runs & 2u) != 0 && record.value.find('`') != std::string::npos) {
            record_unspellable("footnote_ref", kOpenLabelBacktick);
          }
          return write_text(session, node, record.value, context, place, context.text_continues,
                            true);
        } else if constexpr (std::is_same_v<T, ast::EscapedText>) {
          if ((context.open_label_runs & 2u) != 0 && record.value == "`") {
            record_unspellable("footnote_ref", kOpenLabelBacktick);
          }
          return "\\" + record.value;
        } else if constexpr (std::is_same_v<T, ast::SmartPunctuation>) {
          // A glyph is written as its source pair with no escape: the "=" of "<=" or "=>" would
          // close an open highlight unless a word character follows it.
          for (std::size_t i = 0; i < record.value.size(); ++i) {
            const char c = record.value[i];
            if (context.open_delimiters.find(c) == std::string::npos) continue;
            const char32_t before = i > 0 ? static_cast<unsigned char>(record.value[i - 1])
                                          : place.prev_char;
            const char32_t after = i + 1 < record.value.size()
                                       ? static_cast<unsigned char>(record.value[i + 1])
                                       : place.next_char;
            const bool blank = before == ' ' || before == '\t' || before == '\n' || before == '\r';
            if (!blank && !(after < 0x80 && parse::is_ascii_alnum(static_cast<char>(after)))) {
              ++context.attr_hazards[c];
              break;
            }
          }
          return record.value;
        } else if constexpr (std::is_same_v<T, ast::Code>) {
          const std::string attrs = render_inline_attrs(record.attrs, context);
          const std::string value =
              spell_verse_empty_lines(record.value, context.line_block_depth != 0,
                                      context.verse_comment_lines);
          if (value.empty()) return std::string(1, '\0') + attrs;
          const bool closer = line_block_closer_in(value, context);
          if (closer && !attrs.empty()) record_unspellable("code", kLineBlockCloser);
          CodeSpanPlace span_place = closed_place(context);
          span_place.open =
              place.not_alone && !cell && attrs.empty() ? OpenRun::Allowed : OpenRun::Forbidden;
          span_place.holds_closer = closer;
          return guarded_span(session, context, "code", &record.cell_wraps,
                              [&] { return render_code_with_unclosed(value, span_place); }) +
                 attrs;
        } else if constexpr (std::is_same_v<T, ast::Image>) {
          return render_image_with_attrs(
              record, render_inline_attrs(record.attrs, context),
              cell ? InTableCell::Yes : InTableCell::No, title_lines(session, context), context);
        } else if constexpr (std::is_same_v<T, ast::Math>) {
          const std::string value =
              spell_verse_empty_lines(record.content, context.line_block_depth != 0,
                                      context.verse_comment_lines);
          if (line_block_closer_in(value, context)) record_unspellable("math", kLineBlockCloser);
          const std::string span =
              guarded_span(session, context, "math", &record.rare->cell_wraps,
                           [&] { return render_code_with_unclosed(value, closed_place(context)); });
          return (record.display ? "$$" : "$") + span + render_inline_attrs(record.attrs, context);
        } else if constexpr (std::is_same_v<T, ast::RawInline>) {
          if (record.content.empty()) {
            record_unspellable("raw_inline", "an empty raw inline has no Tovel source spelling");
            return {};
          }
          const std::string value =
              spell_verse_empty_lines(record.content, context.line_block_depth != 0,
                                      context.verse_comment_lines);
          if (line_block_closer_in(value, context))
            record_unspellable("raw_inline", kLineBlockCloser);
          std::string lower = record.format;
          std::transform(lower.begin(), lower.end(), lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
          const std::string span =
              guarded_span(session, context, "raw_inline", &record.rare->cell_wraps, [&] {
                if (lower == "html") {
                  // Written as it stands, so the layout the block layer strips is refused here
                  // as for any other verbatim span.
                  refuse_stripped_line_layout(value, closed_place(context), "raw_inline");
                  return spell_verbatim(
                      fence_avoiding(code_span_fence(value), value, avoided_fence_runs(context)),
                      value,
                      verbatim_needs_padding(value) ? VerbatimPadding::Yes : VerbatimPadding::No);
                }
                return render_code_with_unclosed(value, closed_place(context));
              });
          const std::string format = escape_format(record.format);
          if (format != record.format) record_unspellable("raw_inline", kFormatReason);
          return span + "{=" + format + "}";
        } else if constexpr (std::is_same_v<T, ast::LiteralInline>) {
          const std::string value =
              spell_verse_empty_lines(record.content, context.line_block_depth != 0,
                                      context.verse_comment_lines);
          if (line_block_closer_in(value, context)) {
            record_unspellable("literal_inline", kLineBlockCloser);
          }
          // An empty literal is a run that nothing closes, as an empty code span is: its length
          // is settled with theirs, off every later run. Where a label's run is open, the fence
          // keeps off it here instead.
          if (value.empty() && avoided_fence_runs(context) == 0) {
            return "!" + std::string(1, '\0') + render_inline_attrs(record.attrs, context);
          }
          const std::string span = guarded_span(session, context, "literal_inline", nullptr, [&] {
            return render_code_with_unclosed(value, closed_place(context));
          });
          return "!" + span + render_inline_attrs(record.attrs, context);
        } else if constexpr (std::is_same_v<T, ast::Symbol>) {
          return ":" + escape_symbol_name(record.name) + ":" +
                 render_inline_attrs(record.attrs, context);
        } else if constexpr (std::is_same_v<T, ast::AutoLink>) {
          std::string out = "<";
          for (char c : record.text) {
            if (c == '\\' || c == '<' || c == '>') out += '\\';
            out += c;
          }
          return out + ">" + render_inline_attrs(record.attrs, context);
        } else if constexpr (std::is_same_v<T, ast::CrossRef>) {
          return "</#" + std::string(spell_crossref_target(record.target)) + ">";
        } else if constexpr (std::is_same_v<T, ast::CaptionNumber>) {
          return "#";
        } else if constexpr (std::is_same_v<T, ast::Mention>) {
          return write_name_node("mention", '@', record.user, record.attrs, context);
        } else if constexpr (std::is_same_v<T, ast::Tag>) {
          return write_name_node("tag", '#', record.name, record.attrs, context);
        } else if constexpr (std::is_same_v<T, ast::Abbreviation>) {
          bool continues = false;
          return write_text(session, node, record.abbr, context, place, continues, false);
        } else if constexpr (std::is_same_v<T, ast::NonBreakingSpace>) {
          const std::string attrs = render_inline_attrs(record.attrs, context);
          session.count_written(Token::Nbsp);
          if (attrs.empty()) return session.token(Token::Nbsp);
          return "[" + session.token(Token::Nbsp) + "]" + attrs;
        } else if constexpr (std::is_same_v<T, ast::SoftBreak>) {
          return cell ? " " : "\n";
        } else if constexpr (std::is_same_v<T, ast::CellWrap>) {
          if (!cell) return " ";
          return session.cell_wrap_marker(record.row.value_or(0), record.line,
                                          record.col.value_or(0));
        } else if constexpr (std::is_same_v<T, ast::HardBreak>) {
          if (cell) return " ";
          return context.line_block_depth != 0 ? "\n" : "\\\n";
        } else if constexpr (std::is_same_v<T, ast::CriticComment>) {
          if (record.value.find("#}") != std::string::npos) {
            record_unspellable("critic_comment",
                               "an editorial comment holding its closing sequence has no Tovel "
                               "source spelling");
          }
          return "{#" + record.value + "#}";
        } else if constexpr (std::is_same_v<T, ast::Comment>) {
          // A comment's "]" cannot be escaped: it closes the "[" such a label left open.
          if (context.open_reference_marks && record.content.find(']') != std::string::npos &&
              *context.open_reference_marks != context.open_mark_serials) {
            record_unspellable("footnote_ref", kOpenLabelBracket);
          }
          if (record.content.find(']') != std::string::npos) context.open_reference_marks.reset();
          std::string written = write_comment(session, record, context);
          // The reader passes over a comment whole, but closer searches may read its backticks
          // as code runs. Any of them closes a run an earlier braced mark left open. One the
          // comment leaves open itself counts as a label's does where the search reads it: an
          // editorial mark's search always, an emphasis mark's in a line comment it does not
          // take for one (it passes over a delimited comment).
          if (written.find('`') != std::string::npos) {
            if ((backtick_run_lengths(written) & context.open_label_runs) != 0) {
              record_unspellable("comment", kOpenLabelBacktick);
              if (record.pos) {
                REFUSED_COMMENTS.push_back(
                    {record.pos->start_offset, CommentRefusal::OpenBacktick});
              }
            }
            const uint64_t left_open = unclosed_backtick_runs(written);
            if (left_open != 0 && (!record.delimited || context.open_critic_marks != 0)) {
              ++context.backtick_labels;
              ++context.backtick_comments;
              if (record.pos) context.backtick_comment_offsets.push_back(record.pos->start_offset);
              keep_fences_off(left_open, context);
            }
          }
          return written;
        } else {
          static_assert(!walk::kLeafInlineKind<T>, "every leaf inline kind has a spelling");
          panic("a container inline kind is never a leaf");
        }
      },
      static_cast<const ast::InlineVariant&>(node));
}

ContainerChildren open_inline_container(RenderSession&, const ast::InlineNode& node,
                                        TovelContext& context, ContainerSpelling& spelling) {
  return std::visit(
      [&](const auto& record) -> ContainerChildren {
        using T = std::decay_t<decltype(record)>;
        if constexpr (walk::kKindIsOneOf<T, ast::Emphasis, ast::Link, ast::Span,
                                         ast::InlineExtension, ast::CriticInsert,
                                         ast::CriticDelete, ast::CriticSubstitute>) {
          note_high_water(context);
        }
        if constexpr (walk::kLeafInlineKind<T>) {
          panic("a leaf inline kind is never entered");
        } else if constexpr (std::is_same_v<T, ast::Emphasis>) {
          spelling.bracketed = open_emphasis(record, context, spelling.emphasis);
          context.open_mark_serials.push_back(context.next_mark_serial++);
          return ContainerChildren::Walked;
        } else if constexpr (std::is_same_v<T, ast::Link>) {
          if (!link_writes_label(record)) return ContainerChildren::Skipped;
          spelling.bracketed = true;
          return ContainerChildren::Walked;
        } else if constexpr (std::is_same_v<T, ast::Span>) {
          spelling.bracketed = true;
          return ContainerChildren::Walked;
        } else if constexpr (std::is_same_v<T, ast::Ruby>) {
          ast::InlineList one{node};
          spelling.own_list = std::make_unique<ast::InlineList>(expand_ruby(one));
          return ContainerChildren::OwnList;
        } else if constexpr (std::is_same_v<T, ast::CitationGroup>) {
          return ContainerChildren::Skipped;
        } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
          return ContainerChildren::Walked;
        } else if constexpr (std::is_same_v<T, ast::Footnote>) {
          if (!record.inline_) return ContainerChildren::Skipped;
          note_high_water(context);
          ++context.inline_footnote_depth;
          spelling.bracketed = true;
          return ContainerChildren::Walked;
        } else if constexpr (std::is_same_v<T, ast::CriticInsert>) {
          context.open_delimiters.push_back('+');
          enter_critic_label_scope(spelling.emphasis, context);
          return ContainerChildren::Walked;
        } else if constexpr (std::is_same_v<T, ast::CriticDelete>) {
          context.open_delimiters.push_back('-');
          enter_critic_label_scope(spelling.emphasis, context);
          return ContainerChildren::Walked;
        } else if constexpr (std::is_same_v<T, ast::CriticSubstitute>) {
          context.open_delimiters.push_back('~');
          enter_critic_label_scope(spelling.emphasis, context);
          return ContainerChildren::Walked;
        } else {
          static_assert(sizeof(T) == 0, "every container inline kind has a spelling");
        }
      },
      static_cast<const ast::InlineVariant&>(node));
}

std::string close_inline_container(RenderSession& session, const ast::InlineNode& node,
                                   TovelContext& context, ContainerSpelling& spelling) {
  return std::visit(
      [&](const auto& record) -> std::string {
        using T = std::decay_t<decltype(record)>;
        if constexpr (walk::kLeafInlineKind<T>) {
          panic("a leaf inline kind is never left");
        } else if constexpr (std::is_same_v<T, ast::Emphasis>) {
          if (!context.open_mark_serials.empty()) context.open_mark_serials.pop_back();
          std::string piece = close_emphasis(session, record, context, spelling.place,
                                             spelling.emphasis, spelling.first);
          leave_label_scope(session, spelling.emphasis, piece, node, context);
          return piece;
        } else if constexpr (std::is_same_v<T, ast::Link>) {
          return close_link(session, record, context, spelling.first);
        } else if constexpr (std::is_same_v<T, ast::Span>) {
          const std::string label =
              escape_note_reference_label(spelling.first, context.inline_footnote_depth);
          const std::string attrs = render_inline_attrs(record.attrs, context);
          return "[" + label + "]" + (attrs.empty() ? std::string("{}") : attrs);
        } else if constexpr (std::is_same_v<T, ast::Ruby>) {
          return std::move(spelling.first);
        } else if constexpr (std::is_same_v<T, ast::CitationGroup>) {
          return record.raw;
        } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
          std::string name;
          for (char c : record.name) {
            if (parse::is_ascii_alnum(c) || c == '-' || c == '_') name += c;
          }
          return ":" + name + "[" + spelling.first + "]" +
                 render_inline_attrs(record.attrs, context);
        } else if constexpr (std::is_same_v<T, ast::Footnote>) {
          if (!record.inline_) {
            if (record.label && record.label->find('`') != std::string::npos) {
              note_written_backtick_runs(*record.label, context, "footnote_ref");
            }
            if (record.label) count_note_label_hazards(*record.label, context);
            if (record.label && record.label->find_first_of("[\\") != std::string::npos &&
                parse::compute_bracket_matches("[^" + *record.label + "]").closers[0] ==
                    parse::kNoBracket) {
              context.open_reference_marks = context.open_mark_serials;
            }
            return "[^" + (record.label ? *record.label : std::string()) + "]" +
                   render_inline_attrs(record.attrs, context);
          }
          --context.inline_footnote_depth;
          return "^[" + spelling.first + "]" + render_inline_attrs(record.attrs, context);
        } else if constexpr (std::is_same_v<T, ast::CriticInsert>) {
          --context.open_critic_marks;
          std::string piece =
              close_critic_mark(spelling.first, record.attrs, context, '+', "insert");
          leave_label_scope(session, spelling.emphasis, piece, node, context);
          return piece;
        } else if constexpr (std::is_same_v<T, ast::CriticDelete>) {
          --context.open_critic_marks;
          std::string piece =
              close_critic_mark(spelling.first, record.attrs, context, '-', "delete");
          leave_label_scope(session, spelling.emphasis, piece, node, context);
          return piece;
        } else if constexpr (std::is_same_v<T, ast::CriticSubstitute>) {
          --context.open_critic_marks;
          if (!context.open_delimiters.empty()) context.open_delimiters.pop_back();
          std::string piece = "{~" + spelling.first + "~>" + spelling.second + "~}";
          leave_label_scope(session, spelling.emphasis, piece, node, context);
          return piece;
        } else {
          static_assert(sizeof(T) == 0, "every container inline kind has a spelling");
        }
      },
      static_cast<const ast::InlineVariant&>(node));
}

}  // namespace tovel::render_tovel
