#include "parse/inline/inline.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>
#include <variant>

#include "base/chars.h"
#include "base/panic.h"
#include "base/slot_guard.h"
#include "model/extension.h"
#include "model/inline_services.h"
#include "parse/inline/braced_closers.h"
#include "parse/inline/inline_run.h"
#include "parse/inline/paragraph_pairs.h"
#include "parse/inline/substitutions.h"
#include "parse/inline/table_cell.h"
#include "parse/scan/attrs.h"
#include "parse/scan/slots.h"
#include "parse/scan/verse_recording.h"

namespace tovel::parse {

thread_local OpenKinds OPEN_KINDS;
thread_local OpenKinds PASSED_KINDS;

namespace {

// Where the next run lies in the paragraph of the run that starts it (and where its lender
// lies), while the check of the paragraph's pairs is installed: handed over like the open
// kinds, taken by the next run.
thread_local std::optional<ParagraphSlice> PASSED_SLICE;
thread_local std::optional<ParagraphSlice> PASSED_LENDER;

// Bytes that the bulk run of plain text takes without a per-byte dispatch.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = is_ascii_alnum(static_cast<char>(c)) || c == ' ' || c == '\t';
  }
  return table;
}();

constexpr bool is_plain_byte(char c) noexcept { return kPlainBytes[static_cast<unsigned char>(c)]; }

// The text of a run that is not parsed: one `Text` node.
ast::InlineList whole_text(std::string_view text, std::optional<ast::Pos> pos) {
  ast::InlineList out;
  out.emplace_back(ast::Text{std::string(text), std::move(pos)});
  return out;
}

// The kinds whose node takes an attribute block written right after it.
bool takes_trailing_attrs(const ast::InlineNode& node) {
  return std::holds_alternative<ast::Emphasis>(node) || std::holds_alternative<ast::Code>(node) ||
         std::holds_alternative<ast::Link>(node) || std::holds_alternative<ast::Image>(node) ||
         std::holds_alternative<ast::Span>(node) || std::holds_alternative<ast::Math>(node) ||
         std::holds_alternative<ast::LiteralInline>(node) ||
         std::holds_alternative<ast::AutoLink>(node) ||
         std::holds_alternative<ast::InlineExtension>(node) ||
         std::holds_alternative<ast::Footnote>(node) ||
         std::holds_alternative<ast::CriticInsert>(node) ||
         std::holds_alternative<ast::CriticDelete>(node);
}

// Matchers of the extension contexts reach the parser through the service table.
const bool kServiceInstalled = [] {
  InlineServices services = inline_services();
  services.parse_inline_context_with_pairs = [](std::string_view text, const Options& options,
                                                bool in_caption, bool in_note, std::uint64_t base) {
    return parse_inline_context_with_pairs(text, options,
                                           {.in_caption = in_caption, .in_note = in_note}, base);
  };
  install_inline_services(services);
  return true;
}();

}  // namespace

std::size_t name_run_len(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size() && is_name_byte(bytes[i])) ++i;
  if (i == 0) return 0;
  while (i + 1 < bytes.size() && bytes[i] == '.' && is_name_byte(bytes[i + 1])) {
    ++i;
    while (i < bytes.size() && is_name_byte(bytes[i])) ++i;
  }
  return i;
}

// ---------------------------------------------------------------------------------------------
// Entries.

ast::InlineList parse_inline_context_with_pairs(std::string_view text, const Options& options,
                                                InlineRunKind kind, const InlinePositionMap* map,
                                                std::uint64_t base) {
  return parse_inline_context_with_pairs(text, options, kind, map, base, std::nullopt);
}

ast::InlineList parse_inline_context_with_pairs(std::string_view text, const Options& options,
                                                InlineRunKind kind, const InlinePositionMap* map,
                                                std::uint64_t base,
                                                std::optional<BorrowedView> pairs) {
  return parse_inline_context_with_pairs(text, options, kind, map, base, std::move(pairs),
                                         std::nullopt);
}

ast::InlineList parse_inline_context_with_pairs(
    std::string_view text, const Options& options, InlineRunKind kind, const InlinePositionMap* map,
    std::uint64_t base, std::optional<BorrowedView> pairs, std::optional<SearchLender> lender,
    std::optional<BracketView> brackets, std::optional<LinkTargetReader> targets) {
  INLINE_WORK += text.size();
  const quote_state::Frame frame;
  const OpenKinds passed = std::exchange(PASSED_KINDS, OpenKinds{});
  const SlotGuard<OpenKinds> kinds(OPEN_KINDS, passed);
  std::optional<ParagraphSlice> slice = std::exchange(PASSED_SLICE, std::nullopt);
  std::optional<ParagraphSlice> lender_slice = std::exchange(PASSED_LENDER, std::nullopt);

  // A run this deep is not parsed: it costs no further stack, whatever it holds.
  if (NESTING_DEPTH >= kNestingCap) return whole_text(text, std::nullopt);
  const NestingLevel level;

  if (options.extensions.empty() && !text.empty() && text.size() <= 64 &&
      std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_alnum(c); })) {
    return whole_text(text,
                      map != nullptr ? map->text_pos(base, base + text.size()) : std::nullopt);
  }
  // The run's working state lives on the heap: nested runs recurse through this frame, so it
  // is kept small enough for 200 levels on a small thread stack.
  const auto run =
      std::make_unique<InlineRun>(text, options, kind, map, base, frame, std::move(pairs),
                                  std::move(lender), std::move(brackets), std::move(targets));
  if (PARAGRAPH_PAIRS_CHECK != nullptr) {
    run->adopt_paragraph(std::move(slice), std::move(lender_slice));
  }
  return run->run();
}

ast::InlineList parse_inline_context_with_pairs(std::string_view text, const Options& options,
                                                InlineRunKind kind, std::uint64_t base) {
  return parse_inline_context_with_pairs(text, options, kind, nullptr, base);
}

ast::InlineList parse_inline_with_anchor(std::string_view text, const Options& options,
                                         const InlineAnchor& anchor) {
  if (!options.positions) {
    return parse_inline_context_with_pairs(text, options, {}, nullptr, 0);
  }
  const InlinePositionMap map(text, anchor);
  return parse_inline_context_with_pairs(text, options, {}, &map, 0);
}

// ---------------------------------------------------------------------------------------------
// The run.

InlineRun::InlineRun(std::string_view text, const Options& options, InlineRunKind kind,
                     const InlinePositionMap* map, std::uint64_t base,
                     const quote_state::Frame& frame, std::optional<BorrowedView> pairs,
                     std::optional<SearchLender> lender, std::optional<BracketView> brackets,
                     std::optional<LinkTargetReader> targets)
    : text_(text),
      options_(options),
      in_caption_(kind.in_caption),
      in_note_(kind.in_note),
      map_(map),
      base_(base),
      frame_(frame),
      no_extensions_(options.extensions.empty()),
      pairs_(std::move(pairs)),
      lender_(std::move(lender)),
      brackets_(std::move(brackets)),
      target_reader_(targets ? std::move(*targets) : LinkTargetReader(text)) {
  // No reserve for `nodes_`: most lists hold one or two nodes and stay in the tree until it is
  // destroyed, so a fixed reserve would be the larger part of the tree's memory.
  // Not the whole text: runs nested up to the cap would each reserve nearly all of it.
  pending_.reserve(std::min<std::size_t>(text.size(), 256));
}

void InlineRun::prescan() {
  bounds_ = prescan_inline_bounds(text_, std::exchange(brackets_, std::nullopt));
  bounds_.pairs = std::move(pairs_);
  bounds_.lender = std::move(lender_);
  bounds_.targets = &target_reader_;
  if (PARAGRAPH_PAIRS_CHECK != nullptr) take_paragraph_place();
}

void InlineRun::take_paragraph_place() {
  // A nested run reads its paragraph's tables when their answers can hold for its range: it is
  // a slice of the paragraph's text and nothing at its start or end makes its pass start
  // otherwise. Where its searches jump over other host spans than the paragraph's (its own
  // bracket pairs and link targets, re-paired where its start or end cuts a unit), the
  // paragraph's answers hold up to the first of those, and the questions that reach it are
  // refused one by one. Any other run pairs its own text once, as a paragraph of its own, and
  // the runs nested in it read that.
  ParagraphPairsCheck& check = *PARAGRAPH_PAIRS_CHECK;
  std::optional<ParagraphPairs::Refusal> refusal;
  if (paragraph_) {
    const ParagraphPairs& pairs = *paragraph_->pairs;
    const std::size_t start = paragraph_->start;
    std::size_t unlike_from = kNoPos;
    const std::vector<std::pair<std::size_t, std::size_t>> hosts =
        paragraph_->alike ? bounds_.host_spans(text_)
                          : std::vector<std::pair<std::size_t, std::size_t>>{};
    const std::size_t unlike =
        paragraph_->alike ? pairs.hosts_unlike(start, text_.size(), hosts, &unlike_from) : 0;
    check.unlike_hosts += unlike;
    if (!paragraph_->alike) {
      refusal = ParagraphPairs::Refusal::NotAlike;
    } else {
      refusal = pairs.range_refusal(start, text_.size());
    }
    if (!refusal) {
      ++check.viewing_runs;
      check.viewing_bytes += text_.size();
      if (unlike > 0) {
        ++check.unlike_runs;
        check.unlike_bytes += text_.size();
      }
      paragraph_->unlike_from = unlike_from;
      if (unlike > 0) {
        // From the first span it pairs otherwise on, the run pairs the rest of its text itself,
        // where its pass can start afresh there: it stands there as the paragraph's does, reads
        // nothing before it, and no span of its own runs across it. A span that runs across
        // starts before the first difference, so is the paragraph's too: the rest begins at
        // the outermost such span instead. Where that lies inside what the paragraph's pass
        // jumped over (a comment, a code span: the run's pass jumps alike, or differs before
        // and never gets there), the rest begins where the jump ends, unless a span of the
        // run's runs across that too.
        std::size_t local = unlike_from - start;
        const auto crossed = [&](std::size_t at) {
          std::optional<std::size_t> outermost;
          for (const auto& [from, to] : hosts) {
            if (from < at && to > at && (!outermost || from < *outermost)) outermost = from;
          }
          return outermost;
        };
        if (const auto outer = crossed(local)) local = *outer;
        bool fresh = true;
        const std::size_t after = pairs.jump_end_around(start + local);
        if (after != start + local) {
          local = after - start;
          fresh = local < text_.size() && !crossed(local);
        }
        if (fresh && !pairs.range_refusal(start + local, text_.size() - local)) {
          paragraph_->tail_from = start + local;
          std::vector<std::pair<std::size_t, std::size_t>> rest;
          for (const auto& [from, to] : hosts) {
            if (from >= local) rest.emplace_back(from - local, to - local);
          }
          paragraph_->tail = std::make_shared<const ParagraphPairs>(text_.substr(local), rest);
          ++check.tail_runs;
          check.tail_bytes += text_.size() - local;
        }
      }
      bounds_.paragraph = std::move(paragraph_);
    } else {
      ++check.own_runs[static_cast<std::size_t>(*refusal)];
      check.own_bytes += text_.size();
      if (*refusal == ParagraphPairs::Refusal::StartInside) {
        check.inside_bytes += std::min(pairs.jump_end_around(start), start + text_.size()) - start;
      }
    }
  }
  if (bounds_.pairs) bounds_.paragraph_lender = std::move(paragraph_lender_);
  if (!bounds_.paragraph) {
    bounds_.paragraph = ParagraphSlice{
        std::make_shared<const ParagraphPairs>(text_, bounds_.host_spans(text_)), 0,
        text_.size(), true, refusal.has_value()};
  }
}

ast::InlineList InlineRun::run() {
  prescan();
  std::size_t i = 0;
  while (i < text_.size()) dispatch(i);
  flush_text();
  // The list lives as long as the tree: give back the slack of the vector's growth. Before
  // `finish`, which hands a pending quote up by the address of the list's storage.
  if (nodes_.capacity() > nodes_.size()) nodes_.shrink_to_fit();
  frame_.finish(nodes_);
  return std::move(nodes_);
}

void InlineRun::dispatch(std::size_t& i) {
  const std::string_view t = text_;
  const char c = t[i];

  if (c == '\0') {
    // Line blocks write NUL for each space they keep.
    flush_text();
    push_direct(ast::NonBreakingSpace{{}, pos_of(i, i + 1)});
    ++i;
    return;
  }
  if (c == ' ' && !CELL_WRAPS.empty() && cell_wrap(i)) return;
  if (no_extensions_ && is_plain_byte(c)) {
    append_plain_run(i);
    return;
  }
  if (c == '\\' && backslash(i)) return;
  if (c == '{' && braced_comment(i)) return;

  switch (c) {
    case '!':
      if (image(i) || literal_inline(i)) return;
      break;
    case '#':
      if (caption_number_or_tag(i)) return;
      break;
    case '%':
      if (line_comment(i)) return;
      break;
    case ':':
      if (named_directive(i) || symbol(i)) return;
      break;
    case '@':
      if (name_marker(i, /*tag=*/false)) return;
      break;
    case '<':
      if (cross_reference(i) || autolink(i)) return;
      break;
    case '[':
      if (footnote_reference(i) || link_or_span(i)) return;
      break;
    case '$':
      if (math(i)) return;
      break;
    case '`':
      code_span(i);
      return;
    case '{':
      if (braced(i) || attributes_after_node(i)) return;
      break;
    case '-':
      if (option_dashes(i)) return;
      break;
    default:
      break;
  }

  if (typographic(i)) return;
  if ((c == '"' || c == '\'') && quote(i)) return;
  if (c == '^' && inline_note(i)) return;

  // A bare mark whose kind is open around this run stays text.
  if ((c == '=' || c == '_' || c == '~' || c == '*' || c == '/') && !OPEN_KINDS.contains(c)) {
    if (c == '/' && bold_italic(i)) return;
    if (bare_emphasis(i)) return;
  }

  if (c == '\n') {
    line_break(i);
    return;
  }
  if (!no_extensions_ && extension_hook(i)) return;
  append_char(i);
}

bool InlineRun::option_dashes(std::size_t& i) {
  const std::optional<std::size_t> end = literal_option_dashes_end(text_, i);
  if (!end) return false;
  append_pending(text_.substr(i, *end - i), i);
  i = *end;
  return true;
}

bool InlineRun::typographic(std::size_t& i) {
  const char c = text_[i];
  // Every spelling starts with one of these bytes.
  if (c != '-' && c != '<' && c != '=' && c != '(' && c != '.' && c != '>' && c != '!' &&
      c != '+') {
    return false;
  }
  std::optional<TypographicMatch> match = typographic_substitution_at(text_, i);
  if (!match) return false;
  flush_text();
  std::size_t at = i;
  for (const TypographicMark& mark : match->marks) {
    const std::size_t width = mark.value.size();
    push_direct(ast::SmartPunctuation{
        std::string(mark.kind), std::string(mark.value), {}, pos_of(at, at + width)});
    at += width;
  }
  i = match->end;
  return true;
}

bool InlineRun::cell_wrap(std::size_t& i) {
  std::optional<ast::CellWrap> wrap = cell_wrap_at(base_ + i);
  if (!wrap) return false;
  flush_text();
  // The wrap keeps the position the table parser recorded for it.
  push_direct(std::move(*wrap));
  ++i;
  return true;
}

void InlineRun::append_plain_run(std::size_t& i) {
  const std::size_t start = i;
  const bool wraps = !CELL_WRAPS.empty();
  while (i < text_.size() && is_plain_byte(text_[i])) {
    if (wraps && text_[i] == ' ' && i > start && cell_wrap_at(base_ + i)) break;
    ++i;
  }
  append_pending(text_.substr(start, i - start), start);
}

void InlineRun::append_char(std::size_t& i) {
  std::size_t width = utf8_width(text_[i]);
  if (i + width > text_.size()) width = text_.size() - i;
  append_pending(text_.substr(i, width), i);
  i += width;
}

bool InlineRun::backslash(std::size_t& i) {
  if (i + 1 == text_.size()) {
    flush_text();
    push_direct(ast::HardBreak{pos_of(i, i + 1)});
    ++i;
    return true;
  }
  const char next = text_[i + 1];
  if (next == ' ') {
    flush_text();
    push_direct(ast::NonBreakingSpace{{}, pos_of(i, i + 2)});
    i += 2;
    return true;
  }
  if (is_ascii_punctuation(next)) {
    flush_text();
    push_direct(ast::EscapedText{std::string(1, next), pos_of(i, i + 2)});
    i += 2;
    return true;
  }
  // Any other backslash is text; one left at the end of a line makes a hard break there.
  return false;
}

void InlineRun::line_break(std::size_t& i) {
  if (!pending_.empty() && pending_.back() == '\\') {
    pending_.pop_back();
    flush_text();
    const std::size_t start = i > 0 && text_[i - 1] == '\\' ? i - 1 : i;
    push_direct(ast::HardBreak{pos_of(start, i + 1)});
  } else {
    flush_text();
    push_direct(ast::SoftBreak{pos_of(i, i + 1)});
  }
  ++i;
}

std::optional<std::pair<ast::Attrs, std::size_t>> InlineRun::attrs_at(std::size_t at) const {
  return read_attrs_at_with(text_, at, bounds_.last_brace, /*strict=*/true);
}

bool InlineRun::attributes_after_node(std::size_t& i) {
  if (!pending_.empty() || nodes_.empty() || !takes_trailing_attrs(nodes_.back())) return false;
  auto first = attrs_at(i);
  if (!first) return false;
  ast::OptAttrs attrs(std::move(first->first));
  std::size_t end = first->second;
  SlotIndex merge_slots;
  static constexpr std::size_t kUnderline = 6;
  while (end < text_.size() && text_[end] == '{') {
    // "{_" opens braced underline when an "_}" closer follows; it is no attribute block.
    const auto& underline_closer = bounds_.braced_closers[kUnderline];
    if (end + 1 < text_.size() && text_[end + 1] == '_' && underline_closer &&
        *underline_closer >= end) {
      break;
    }
    auto more = attrs_at(end);
    if (!more) break;
    merge_attrs_indexed(attrs, std::move(more->first), merge_slots);
    end = more->second;
  }

  if (attached_count_ != nodes_.size()) attached_slots_.reset();
  ast::InlineNode& node = nodes_.back();
  if (auto* link = std::get_if<ast::Link>(&node); link != nullptr && link->rare->raw_ref) {
    link->rare.mut().raw_ref->append(text_.substr(i, end - i));
  }
  merge_attrs_into_inline(node, std::move(*attrs), attached_slots_);
  if (ast::Pos* span = std::visit([](auto& kind) -> ast::Pos* { return kind.pos.get(); },
                                  node.as_variant())) {
    if (std::optional<ast::Pos> block = pos_of(i, end)) {
      span->end_line = block->end_line;
      span->end_column = block->end_column;
      span->end_offset = block->end_offset;
    }
  }
  attached_count_ = nodes_.size();
  i = end;
  return true;
}

bool InlineRun::extension_hook(std::size_t& i) {
  if (IN_CONTAINER_LABEL) return false;
  if (definition_regions::verse_recording_active()) return false;
  const extension::MatcherContext context{options_, text_, pair_cell_, matcher_run_};
  for (const extension::TovelExtension* ext : options_.extensions) {
    std::optional<extension::InlineMatch> found = ext->match_inline(text_, i, context);
    if (!found) continue;
    // An answer that claims nothing, reaches past the text or ends inside a character is
    // refused, and no later extension is asked here.
    if (found->end <= i || found->end > text_.size() || !is_char_boundary(text_, found->end)) {
      return false;
    }
    flush_text();
    const std::size_t end = found->end;
    set_inline_node_pos(found->node, pos_of(i, end));
    if (auto* group = std::get_if<ast::CitationGroup>(&found->node)) {
      position_citation_items_from_map(*group, map_, base_ + i);
    }
    push_framed(std::move(found->node));
    i = end;
    return true;
  }
  return false;
}

void InlineRun::append_pending(std::string_view bytes, std::size_t at) {
  if (pending_.empty()) pending_start_ = at;
  pending_.append(bytes);
}

void InlineRun::flush_text() {
  if (pending_.empty()) return;
  std::optional<ast::Pos> pos;
  if (map_ != nullptr) {
    pos = map_->text_pos(base_ + pending_start_, base_ + pending_start_ + pending_.size());
  }
  // A copy of exactly the text: the buffer keeps its capacity for the rest of the run.
  nodes_.emplace_back(ast::Text{std::string(pending_), std::move(pos)});
  pending_.clear();
  pending_start_ = 0;
}

void InlineRun::push_direct(ast::InlineNode node) { nodes_.push_back(std::move(node)); }

void InlineRun::push_framed(ast::InlineNode node) { frame_.push(nodes_, std::move(node)); }

std::optional<char32_t> InlineRun::previous_char() const {
  if (!pending_.empty()) return last_char(pending_);
  for (auto node = nodes_.rbegin(); node != nodes_.rend(); ++node) {
    if (std::holds_alternative<ast::Comment>(*node)) continue;
    if (const auto* text = std::get_if<ast::Text>(&*node)) return last_char(text->value);
    if (const auto* escaped = std::get_if<ast::EscapedText>(&*node)) {
      return escaped->value.empty() ? U'x' : *last_char(escaped->value);
    }
    if (const auto* smart = std::get_if<ast::SmartPunctuation>(&*node)) {
      const std::string_view glyph = ast::smart_punctuation_glyph(*smart);
      return glyph.empty() ? U'x' : *last_char(glyph);
    }
    if (std::holds_alternative<ast::NonBreakingSpace>(*node)) return char32_t{0xA0};
    if (std::holds_alternative<ast::SoftBreak>(*node) ||
        std::holds_alternative<ast::CellWrap>(*node) ||
        std::holds_alternative<ast::HardBreak>(*node)) {
      return U'\n';
    }
    return U'x';
  }
  return std::nullopt;
}

bool InlineRun::quote(std::size_t& i) {
  const std::size_t index = nodes_.size() + (pending_.empty() ? 0 : 1);
  ast::SmartPunctuation node =
      quote_state::decide_quote(text_[i], previous_char(), text_, i, index);
  flush_text();
  node.pos = pos_of(i, i + 1);
  push_direct(std::move(node));
  ++i;
  return true;
}

std::optional<ast::Pos> InlineRun::pos_of(std::size_t start, std::size_t end) const {
  if (map_ == nullptr) return std::nullopt;
  return map_->pos(base_ + start, base_ + end);
}

namespace {

// Below this many bytes a run keeps its tables while a nested run works: the tables of all such
// runs together stay small.
constexpr std::size_t kKeptTables = 1024;

// While a nested run holding more than half of its enclosing run's text works, the enclosing
// run's tables of its braced-closer index that are built on demand (a few words per byte of its
// text each) are given back and built again when next needed, and so are the bracket tables the
// run reads when the nested run cannot read a window on them and holds more than half of the
// text they were built over. Brackets or braced constructs nested up to the cap would otherwise
// keep tables the size of nearly the whole text at every level at once. The tables kept each
// cover at most half of the text of the last ones kept, so all kept tables together stay within
// a few words per byte; tables are built again at most once (only one nested run can hold more
// than half their text), which costs no more than building them the first time.
class TablesAside {
 public:
  TablesAside(InlineBounds& bounds, std::string_view text, std::size_t nested_size,
              std::size_t nested_end, bool brackets_lent, const std::optional<SearchLender>& lender)
      : bounds_(bounds), text_(text) {
    const std::size_t bracket_text = bounds.brackets.tables_text_size();
    if (!brackets_lent && bracket_text >= kKeptTables && 2 * nested_size > bracket_text) {
      bounds.brackets.set_aside();
      brackets_aside_ = true;
    }
    if (text.size() < kKeptTables || 2 * nested_size <= text.size()) return;
    if (bounds.closers_index) {
      const bool lent = lender && lender->index == bounds.closers_index;
      bounds.closers_index->set_aside_tables(lent, nested_end);
    }
  }
  ~TablesAside() {
    if (brackets_aside_) bounds_.brackets.restore();
    if (bounds_.closers_index && bounds_.closers_index->hosts_set_aside()) {
      bounds_.closers_index->restore_hosts(bounds_.host_spans(text_));
    }
  }
  TablesAside(const TablesAside&) = delete;
  TablesAside& operator=(const TablesAside&) = delete;

 private:
  InlineBounds& bounds_;
  std::string_view text_;
  bool brackets_aside_ = false;
};

}  // namespace

ast::InlineList InlineRun::nested(std::string_view content, std::size_t offset, bool in_note) {
  return nested_with_pairs(content, offset, in_note, std::nullopt);
}

ast::InlineList InlineRun::nested_with_pairs(std::string_view content, std::size_t offset,
                                             bool in_note, std::optional<BorrowedView> pairs) {
  std::optional<SearchLender> lender = lender_at(offset);
  std::optional<BracketView> brackets;
  std::optional<LinkTargetReader> targets;
  if (content.data() == text_.data() + offset) {
    brackets = bounds_.brackets.window(offset, content.size());
    targets = target_reader_.window(offset, content.size());
  }
  // The run goes on past the nested text: its later questions lie from the nested text's end on.
  const std::size_t nested_end =
      content.data() == text_.data() + offset ? offset + content.size() : 0;
  if (PARAGRAPH_PAIRS_CHECK != nullptr && bounds_.paragraph) {
    // A nested text that is no slice of this one has no place in the paragraph; whether a
    // slice sees the paragraph's host spans is settled when its run starts.
    const ParagraphSlice& own = *bounds_.paragraph;
    const bool slice = content.data() == text_.data() + offset;
    PASSED_SLICE = ParagraphSlice{own.pairs, own.start + offset, content.size(), slice};
    // Borrowed answers come from the run that first lent them, down a chain of borrowers.
    if (pairs) PASSED_LENDER = bounds_.pairs ? bounds_.paragraph_lender : bounds_.paragraph;
  }
  const TablesAside aside(bounds_, text_, content.size(), nested_end, brackets.has_value(),
                          lender);
  return parse_inline_context_with_pairs(content, options_, {.in_note = in_note}, map_,
                                         base_ + offset, std::move(pairs), std::move(lender),
                                         std::move(brackets), std::move(targets));
}

std::optional<SearchLender> InlineRun::lender_at(std::size_t offset) const {
  return search_lender_for(bounds_, text_, offset);
}

}  // namespace tovel::parse

// A matcher's nested parse, defined here rather than with the rest of the extension contract:
// pausing the verse recording is the parser's business. The parse itself goes through the
// service table like every other call from the contexts.
namespace tovel::extension {

ast::InlineList MatcherContext::parse_inlines(std::string_view text) const {
  const auto parse = inline_services().parse_inline_context_with_pairs;
  if (parse == nullptr) {
    panic("no inline parser installed: parse_inline_context_with_pairs is missing");
  }
  SlotGuard<bool> pause(definition_regions::PAUSED, true);
  return parse(text, options, /*in_caption=*/false, /*in_note=*/false, /*base=*/0);
}

}  // namespace tovel::extension
