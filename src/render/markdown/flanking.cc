/*
 * Decides how an emphasis run is spelled around content that is already written: with asterisks or
 * tildes where they would read back as meant, with HTML tags where they would not. White space at
 * the edges is first moved outside the run, since a delimiter beside white space on its inner side
 * can neither open nor close. For nested emphasis the runs at the content's edges are checked
 * against the pieces recorded for the node's children, so those must be in the context beforehand.
 * With inline carriers on, decisions rest on the visible text, while the marks themselves are
 * carried along whole.
 */
#include "render/markdown/flanking.h"

#include "base/panic.h"
#include "base/unicode.h"
#include "render/markdown/marks.h"
#include "render/markdown/tokens.h"

namespace tovel::render_markdown {

namespace {

constexpr DelimiterForm kEmphasisForm{"*", "<em>", "</em>"};
constexpr DelimiterForm kStrongForm{"**", "<strong>", "</strong>"};
constexpr DelimiterForm kStrikeForm{"~~", "<del>", "</del>"};
// The closing tags stand in the reverse order of the opening ones, so that the pair nests.
constexpr DelimiterForm kBoldItalicForm{"***", "<strong><em>", "</em></strong>"};

bool is_padding(char32_t c, PaddingClass padding) {
  switch (padding) {
    case PaddingClass::WhiteSpace:
      return unicode::is_white_space(c);
    case PaddingClass::SpaceOrTab:
      return c == ' ' || c == '\t';
    case PaddingClass::SpaceTabOrReturn:
      return c == ' ' || c == '\t' || c == '\r';
  }
  return false;
}

std::size_t leading_count(std::string_view text, char ch) {
  std::size_t n = 0;
  while (n < text.size() && text[n] == ch) ++n;
  return n;
}

// An odd count means that the last backslash is itself unescaped and would escape whatever is
// written next, such as a closing delimiter. Two backslashes are one escaped backslash and do no
// harm.
bool ends_in_odd_backslashes(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[text.size() - 1 - n] == '\\') ++n;
  return n % 2 == 1;
}

// The first character of `text` that is not `ch`.
OptChar first_other_than(std::string_view text, char ch) {
  const std::size_t n = leading_count(text, ch);
  return first_char(text.substr(n));
}

}  // namespace

// Kinds with no delimiter spelling give nullopt, and respell then leaves the piece as it is.
std::optional<DelimiterForm> delimiter_form(ast::EmphasisKind kind) {
  switch (kind) {
    case ast::EmphasisKind::Emphasis:
      return kEmphasisForm;
    case ast::EmphasisKind::Strong:
      return kStrongForm;
    case ast::EmphasisKind::Strike:
      return kStrikeForm;
    case ast::EmphasisKind::BoldItalic:
      return kBoldItalicForm;
    default:
      return std::nullopt;
  }
}

std::optional<DelimiterForm> delimiter_form_of(const ast::InlineNode& node) {
  const auto* emphasis = std::get_if<ast::Emphasis>(&node.as_variant());
  if (!emphasis) return std::nullopt;
  return delimiter_form(emphasis->kind);
}

// Flanking depends on the character the reader will see, so a token that is a single code point is
// traded for the character it stands for. The longer tokens of a retry, such as "§m0:1§", never
// match here because their length differs; their edge character "§" is then judged itself, and it
// counts as punctuation.
char32_t flank_character(char32_t c) {
  if (c < 0x80) return c;
  const TokenSet& tokens = carriers();
  for (std::size_t i = 0; i < kTokenCount; ++i) {
    const std::string& token = *tokens[i];
    const unicode::Decoded decoded = unicode::decode_utf8(token, 0);
    if (decoded.length == token.size() && decoded.code_point == c) return token_character(i);
  }
  return c;
}

bool flank_space(char32_t c) { return c == 0 || unicode::is_white_space(c); }

// Takes in the symbol categories as well as punctuation proper, because for flanking CommonMark
// counts characters such as "+" and "$" as punctuation.
bool flank_punct(char32_t c) {
  using unicode::Category;
  switch (unicode::general_category(c)) {
    case Category::Pc:
    case Category::Pd:
    case Category::Ps:
    case Category::Pe:
    case Category::Pi:
    case Category::Pf:
    case Category::Po:
    case Category::Sm:
    case Category::Sc:
    case Category::Sk:
    case Category::So:
      return true;
    default:
      return false;
  }
}

// The punctuation half of the test for a run that can close: after a letter it holds, after
// punctuation it holds only if white space or punctuation follows. So "a" then "b" is true, "."
// then "b" is false, and "." then a space is true. A missing neighbour counts as true. White space
// before the run is not tested here; the caller has to do that.
bool flanks(OptChar before, OptChar after) {
  if (!before || !after) return true;
  if (!flank_punct(flank_character(*before))) return true;
  const char32_t a = flank_character(*after);
  return flank_space(a) || flank_punct(a);
}

OptChar first_char(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return unicode::decode_utf8(text, 0).code_point;
}

OptChar last_char_of(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return unicode::decode_utf8(text, start).code_point;
}

// Counts the characters at the end that still act as delimiters. A backslash before the run takes
// its first character away, so a\** gives 1 and not 2. When the whole text is the run, nothing
// stands before it and the full length is returned.
std::size_t live_run_at_end(std::string_view text, char ch) {
  std::size_t n = 0;
  while (n < text.size() && text[text.size() - 1 - n] == ch) ++n;
  if (n == 0 || n == text.size()) return n;
  return ends_in_odd_backslashes(text.substr(0, text.size() - n)) ? n - 1 : n;
}

// Tells whether the marker would fuse with a run at the content's edge into a different one. For
// asterisks that is a total of exactly 2: "*" around "*x*" would read as strong "**x**", while "*"
// around "**x**" makes 3 and can still be told apart. For tildes any live one at an edge is too
// many.
bool content_grows_the_run(std::string_view content, std::string_view marker) {
  if (marker.empty()) return false;
  const char m = marker[0];
  if (m == '~') return content.starts_with('~') || live_run_at_end(content, '~') != 0;
  const std::size_t s = leading_count(content, m);
  const std::size_t e = live_run_at_end(content, m);
  if (s > 0 && marker.size() + s == 2) return true;
  return e > 0 && marker.size() + e == 2;
}

std::optional<RunPiece> split_run(std::string_view text, std::string_view marker) {
  const std::string_view t = unicode::trim_white_space(text);
  // The size must exceed both markers, so "****" is no empty strong run. With "**", the text "
  // **a** " splits into " ", "a" and " ". The test compares characters only: "**a**" also splits
  // under "*", leaving "*a*" as its core.
  if (t.size() <= 2 * marker.size() || !t.starts_with(marker) || !t.ends_with(marker)) {
    return std::nullopt;
  }
  const std::size_t lead = unicode::white_space_prefix(text);
  const std::size_t trail_start = lead + t.size();
  return RunPiece{std::string(text.substr(0, lead)),
                  std::string(t.substr(marker.size(), t.size() - 2 * marker.size())),
                  std::string(text.substr(trail_start))};
}

// Pieces made only of inline carrier marks are transparent to flanking.
OptChar neighbour_before(const std::vector<std::string>& pieces, std::size_t i) {
  // Begins at the piece just before `i` and passes over those that show nothing, so the neighbour
  // may come from a sibling further away. No result means that nothing visible stands on this
  // side.
  for (std::size_t k = i; k-- > 0;) {
    if (INLINE_CARRIER_PREFIX) {
      const std::string visible = visible_inline(pieces[k]);
      if (!visible.empty()) return last_char_of(visible);
    } else if (!pieces[k].empty()) {
      return last_char_of(pieces[k]);
    }
  }
  return std::nullopt;
}

OptChar neighbour_after(const std::vector<std::string>& pieces, std::size_t i) {
  for (std::size_t k = i + 1; k < pieces.size(); ++k) {
    if (INLINE_CARRIER_PREFIX) {
      const std::string visible = visible_inline(pieces[k]);
      if (!visible.empty()) return first_char(visible);
    } else if (!pieces[k].empty()) {
      return first_char(pieces[k]);
    }
  }
  return std::nullopt;
}

Padding inline_padding(std::string_view text, PaddingClass padding) {
  std::size_t lead = 0;
  while (lead < text.size()) {
    const unicode::Decoded d = unicode::decode_utf8(text, lead);
    if (!is_padding(d.code_point, padding)) break;
    lead += d.length;
  }
  // The scan from the end stops at `lead`, so text made only of padding lands wholly in the lead,
  // with core and trail empty. The three parts are views into `text` and must not outlive it.
  std::size_t end = text.size();
  while (end > lead) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!is_padding(unicode::decode_utf8(text, start).code_point, padding)) break;
    end = start;
  }
  return Padding{text.substr(0, lead), text.substr(lead, end - lead), text.substr(end)};
}

// Splits the padding off text that holds carrier marks. Lead and trail are measured on the visible
// text and hold no marks; a mark lying within the padding moves into the core. For a space, a
// mark, "a" and a space, the core is the mark and "a", with one space on either side.
RunPiece marked_padding(std::string_view text, PaddingClass padding) {
  const std::vector<MarkRange> ranges = inline_marker_ranges(text);
  const std::string v = visible_inline(text);
  const Padding edges = inline_padding(v, padding);
  const std::size_t lead_end = edges.lead.size();
  const std::size_t trail_start = v.size() - edges.trail.size();
  RunPiece out{std::string(edges.lead), std::string(), std::string(edges.trail)};
  // Walk the visible stretches between marks, keeping what lies between the padding, and
  // every mark whole wherever it lies.
  std::size_t at = 0;       // in text
  std::size_t visible = 0;  // in v
  auto keep_stretch = [&](std::size_t end) {
    const std::size_t length = end - at;
    // Offsets in `v` and in `text` drift apart by the marks passed so far. The stretch is clipped
    // to the core in `v` and then shifted back by `at - visible`. This relies on the ranges being
    // in order and on `v` being `text` without them.
    const std::size_t from = std::max(visible, lead_end);
    const std::size_t to = std::min(visible + length, trail_start);
    if (from < to) out.core.append(text.substr(at + (from - visible), to - from));
    visible += length;
  };
  for (const MarkRange& range : ranges) {
    keep_stretch(range.start);
    out.core.append(text.substr(range.start, range.end - range.start));
    at = range.end;
  }
  keep_stretch(text.size());
  return out;
}

std::string pad_outside(std::string content, std::string_view marker, std::string_view open,
                        std::string_view close) {
  if (INLINE_CARRIER_PREFIX && !inline_marker_ranges(content).empty()) {
    RunPiece parts = marked_padding(content, PaddingClass::WhiteSpace);
    const std::string v = visible_inline(parts.core);
    if (v.empty()) return std::move(parts.core);
    // Either a final backslash would escape the closing marker or the marker would merge with the
    // content's own run. Tags have neither problem and do not depend on flanking, so the content
    // goes between them unsplit.
    if (ends_in_odd_backslashes(v) || content_grows_the_run(v, marker)) {
      std::string out(open);
      out.append(content).append(close);
      return out;
    }
    std::string out = std::move(parts.lead);
    out.append(marker).append(parts.core).append(marker).append(parts.trail);
    return out;
  }
  const Padding parts = inline_padding(content, PaddingClass::WhiteSpace);
  const std::string_view t = parts.core;
  // The usual road: " a " under "**" becomes " **a** ", with the padding outside.
  if (!t.empty() && !ends_in_odd_backslashes(t) && !content_grows_the_run(t, marker)) {
    std::string out;
    out.reserve(content.size() + 2 * marker.size());
    out.append(parts.lead).append(marker).append(t).append(marker).append(parts.trail);
    return out;
  }
  // Empty content writes nothing, because a bare pair of markers would show as literal characters
  // or join a neighbouring run.
  if (content.empty()) return std::string();
  // A line break in the leading padding stays in front of the opening tag, so the tag stands on
  // the same line as the text it opens.
  if (ends_in_odd_backslashes(t) && parts.lead.find('\n') != std::string_view::npos) {
    std::string out(parts.lead);
    out.append(open).append(content.substr(parts.lead.size())).append(close);
    return out;
  }
  // Content made only of white space also ends up here, since no delimiter run can hold it.
  std::string out(open);
  out.append(content).append(close);
  return out;
}

// Tells whether asterisks around `trimmed` would pair up wrongly with runs at its edges. At the
// front, a run is accepted only if it makes 3 with the marker: "*" before "**a" passes, "**"
// before "**a" does not. The end is examined only with recorded pieces at hand and a live asterisk
// there. Other markers are never invalid here.
bool nested_edge_is_invalid(std::string_view trimmed, std::string_view marker,
                            const ast::InlineList& children,
                            const std::vector<std::string>* pieces) {
  if (marker.empty() || marker[0] != '*') return false;
  const std::size_t length = marker.size();
  const std::size_t s = leading_count(trimmed, '*');
  bool invalid = s > 0 && s + length != 3;
  if (!pieces || live_run_at_end(trimmed, '*') == 0) return invalid;
  std::optional<std::size_t> last;
  // The last piece that is not empty belongs to the child whose closing run meets this marker.
  for (std::size_t k = pieces->size(); k-- > 0;) {
    if (!(*pieces)[k].empty()) {
      last = k;
      break;
    }
  }
  if (!last) return invalid;
  const std::size_t i = *last;
  if (i >= children.size()) panic("recorded pieces run parallel to the children");
  const std::optional<DelimiterForm> child = delimiter_form_of(children[i]);
  if (!child || child->marker[0] != '*') return invalid;
  // Equal markers side by side, as in "**a **b****", leave open which run closes which.
  if (child->marker == marker) invalid = true;
  const std::optional<RunPiece> run = split_run((*pieces)[i], child->marker);
  if (!run) return invalid;
  const OptChar u = run->lead.empty() ? neighbour_before(*pieces, i) : last_char_of(run->lead);
  const OptChar v = first_other_than(run->core, '*');
  // True when the child's opening run could also close: no white space before it, and the
  // punctuation test holds. Only then does CommonMark's rule of three, applied below, restrict
  // this pair.
  const bool w = u && !flank_space(flank_character(*u)) && flanks(u, v);
  const std::size_t opener = leading_count(run->core, '*') + child->marker.size();
  const std::size_t closer = live_run_at_end(trimmed, '*') + length;
  // Runs whose lengths add up to a multiple of 3 do not pair unless both are multiples of 3. Take
  // "**" around "a*b**c***": the child's opener is 1, the closer is 3 + 2 = 5, and the sum 6 makes
  // the edge invalid.
  if (w && (opener + closer) % 3 == 0) {
    if (opener % 3 != 0) {
      invalid = true;
    } else {
      invalid = invalid || closer % 3 != 0;
    }
  }
  return invalid;
}

std::string pad_nested_outside(std::string content, std::string_view marker, std::string_view open,
                               std::string_view close, const ast::InlineNode& node,
                               MarkdownContext& context) {
  static const ast::InlineList kNoChildren;
  if (INLINE_CARRIER_PREFIX && !inline_marker_ranges(content).empty()) {
    RunPiece parts = marked_padding(content, PaddingClass::WhiteSpace);
    const std::string v = visible_inline(parts.core);
    const auto* emphasis = std::get_if<ast::Emphasis>(&node.as_variant());
    const std::vector<std::string>* pieces = nullptr;
    // Pieces are found by the node's address, so `node` must be the very object they were recorded
    // for. Without them only the front edge is judged.
    if (auto found = context.recorded_pieces.find(&node); found != context.recorded_pieces.end()) {
      pieces = &found->second;
    }
    // The verdict rests on the visible text, but the parts handed over still hold the marks, so
    // none is lost in the HTML spelling.
    if (!v.empty() &&
        nested_edge_is_invalid(v, marker, emphasis ? emphasis->children : kNoChildren, pieces)) {
      return spell_nested_html(node, std::move(parts), open, close, context);
    }
    return pad_outside(std::move(content), marker, open, close);
  }
  const Padding parts = inline_padding(content, PaddingClass::WhiteSpace);
  const auto* emphasis = std::get_if<ast::Emphasis>(&node.as_variant());
  const ast::InlineList& children = emphasis ? emphasis->children : kNoChildren;
  const std::vector<std::string>* pieces = nullptr;
  if (!context.recorded_pieces.empty()) {
    if (auto found = context.recorded_pieces.find(&node); found != context.recorded_pieces.end()) {
      pieces = &found->second;
    }
  }
  if (!parts.core.empty() && nested_edge_is_invalid(parts.core, marker, children, pieces)) {
    return spell_nested_html(
        node, RunPiece{std::string(parts.lead), std::string(parts.core), std::string(parts.trail)},
        open, close, context);
  }
  // `parts` holds views into `content`, so the content may be moved only here, after their last
  // use.
  return pad_outside(std::move(content), marker, open, close);
}

// Wraps the piece in tags, with its padding outside. If the innermost open run is "**" or "***",
// direct strong children get tags too, since their "**" could otherwise pair with that outer run.
std::string spell_nested_html(const ast::InlineNode& node, RunPiece piece, std::string_view open,
                              std::string_view close, MarkdownContext& context) {
  const auto* emphasis = std::get_if<ast::Emphasis>(&node.as_variant());
  if (emphasis && !context.open_delimiters.empty() &&
      (context.open_delimiters.back() == "**" || context.open_delimiters.back() == "***")) {
    if (auto found = context.recorded_pieces.find(&node); found != context.recorded_pieces.end()) {
      const std::vector<std::string>& pieces = found->second;
      std::string joined;
      for (const std::string& p : pieces) joined += p;
      const Padding joined_parts = inline_padding(joined, PaddingClass::WhiteSpace);
      // The pieces are trusted only while they still add up to the core and match the children one
      // to one; otherwise the core is kept as it was written.
      if (joined_parts.core == piece.core && pieces.size() == emphasis->children.size()) {
        std::string rebuilt;
        for (std::size_t k = 0; k < pieces.size(); ++k) {
          const auto* child = std::get_if<ast::Emphasis>(&emphasis->children[k].as_variant());
          std::optional<RunPiece> run;
          if (child && child->kind == ast::EmphasisKind::Strong) run = split_run(pieces[k], "**");
          if (run) {
            rebuilt += run->lead + "<strong>" + run->core + "</strong>" + run->trail;
          } else {
            rebuilt += pieces[k];
          }
        }
        const std::size_t drop_front = joined_parts.lead.size();
        const std::size_t drop_back = joined_parts.trail.size();
        if (rebuilt.size() >= drop_front + drop_back) {
          // The rebuilt text has the same padding at its ends as the joined pieces, because each
          // run's lead and trail are put back, so cutting by those lengths leaves just the new
          // core.
          piece.core = rebuilt.substr(drop_front, rebuilt.size() - drop_front - drop_back);
        }
      }
    }
  }
  std::string out = std::move(piece.lead);
  out.append(open).append(piece.core).append(close).append(piece.trail);
  return out;
}

// Turns a piece already written with delimiters into its HTML spelling. It returns false and
// changes nothing if the child has no delimiter form or the piece is not wrapped in that marker,
// for instance because it already uses tags. `i` must be in range for both lists, which run
// parallel.
bool respell(const ast::InlineList& children, std::vector<std::string>& pieces, std::size_t i,
             MarkdownContext& context) {
  const std::optional<DelimiterForm> form = delimiter_form_of(children[i]);
  if (!form) return false;
  std::optional<RunPiece> run = split_run(pieces[i], form->marker);
  if (!run) return false;
  // `run` owns copies of its parts, so overwriting the piece they came from does not disturb them.
  pieces[i] = spell_nested_html(children[i], std::move(*run), form->open, form->close, context);
  return true;
}

}  // namespace tovel::render_markdown
