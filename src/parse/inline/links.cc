/*
 * Reads what follows a bracketed text, namely a destination with optional title in parentheses, a
 * reference label or an attribute block, and builds link, image and span nodes from it. Targets
 * can be read by a plain left-to-right walk or through `LinkTargetReader`, which measures a target
 * first and makes strings only for one that holds. Its tables are built on demand and shared
 * between a text and the windows cut from it, so offsets are shifted between the two. The
 * `InlineRun` methods make every refusal before they flush pending text or move `i`; after that
 * they position the node, pass links and images to reference resolution, and append it.
 */
#include "parse/inline/links.h"

#include "base/chars.h"
#include "parse/inline/inline_run.h"
#include "parse/scan/attrs.h"
#include "parse/scan/brackets.h"
#include "passes/reference_resolution.h"

namespace tovel::parse {

namespace {

// Decodes whole characters, so multi-byte white space counts too. The destination walks stop only
// at space, tab and line feed; other white space, such as a no-break space, ends up inside the
// destination and is caught here.
bool has_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar c = decode_char_at(text, i);
    if (is_unicode_white_space(c.cp)) return true;
    i += c.width;
  }
  return false;
}

}  // namespace

// Walks from `d` to the first blank, unmatched ")" or end of text and returns the unescaped
// destination with the offset of that stop. For "a(b)c)" from 0 the inner pair raises and lowers
// the depth, so the result is "a(b)c" with stop 5. The stop is not consumed, and the caller must
// check that it is a ")".
std::optional<std::pair<std::string, std::size_t>> scan_balanced_destination(std::string_view text,
                                                                             std::size_t d) {
  std::string out;
  std::size_t depth = 0;
  std::size_t p = d;
  while (p < text.size()) {
    const char c = text[p];
    if (c == ' ' || c == '\t' || c == '\n') break;
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // A ")" at depth 0 closes the link itself, so it stays out of the destination.
      if (depth == 0) break;
      --depth;
    } else if (c == '\\' && p + 1 < text.size() &&
               (text[p + 1] == '(' || text[p + 1] == ')' || text[p + 1] == '\\')) {
      // An escaped parenthesis or backslash loses its backslash and leaves the depth alone:
      // "a\)b)" gives "a)b" with stop 4. A backslash before any other byte is kept as text.
      out.push_back(text[p + 1]);
      p += 2;
      continue;
    }
    out.push_back(c);
    ++p;
  }
  // Refuses a walk that a blank or the end of the text cut off inside an open parenthesis, and an
  // empty destination.
  if (depth > 0 || out.empty() || has_white_space(out)) return std::nullopt;
  return std::pair{std::move(out), p};
}

// Reads a target whose first byte after the "(" is at `d`; `target.end` is one past the closing
// ")". For `(a "t")` with `d` 1 the destination is "a", the title "t" and the end 7. `last_paren`
// gives a constant-time refusal: with no ")" at or after `d` the target cannot close.
std::optional<LinkTarget> read_link_target(std::string_view text, std::size_t d,
                                           std::optional<std::size_t> last_paren) {
  if (!last_paren || *last_paren < d) return std::nullopt;
  LinkTarget target;
  std::size_t p = d;
  while (p < text.size() && text[p] != ' ' && text[p] != '\t' && text[p] != '\n' &&
         text[p] != ')' && text[p] != '(' && text[p] != '\\') {
    ++p;
  }
  // A parenthesis or backslash sends the destination through the balancing scan from `d` again,
  // because depth must be counted and removing escapes can make the result differ from a slice of
  // the text.
  if (p < text.size() && (text[p] == '(' || text[p] == '\\')) {
    auto balanced = scan_balanced_destination(text, d);
    if (!balanced) return std::nullopt;
    target.destination = std::move(balanced->first);
    p = balanced->second;
  } else {
    const std::string_view destination = text.substr(d, p - d);
    if (destination.empty() || has_white_space(destination)) return std::nullopt;
    target.destination = std::string(destination);
  }

  // Kept so that a space not followed by a quote is given back. "(a )" then fails the ")" test
  // below on that space. Only one space is skipped, so two spaces before a title refuse the target
  // as well.
  const std::size_t destination_end = p;
  if (p < text.size() && text[p] == ' ') ++p;
  if (p < text.size() && (text[p] == '"' || text[p] == '\'')) {
    const char quote = text[p];
    // A backslash passes over the byte after it, so an escaped quote does not close the title.
    // With a backslash as last byte the step carries `q` past the end, which is why the test below
    // is not a plain equality.
    std::size_t q = p + 1;
    while (q < text.size() && text[q] != quote) q += text[q] == '\\' ? 2 : 1;
    if (q >= text.size()) return std::nullopt;
    target.title = unescape_title(text.substr(p + 1, q - p - 1));
    p = q + 1;
  } else {
    p = destination_end;
  }
  // The ")" must follow the title or the destination directly; anything in between refuses the
  // whole target.
  if (p >= text.size() || text[p] != ')') return std::nullopt;
  target.end = p + 1;
  return target;
}

namespace {

// The shared body of both `parse_image_at` overloads, which differ only in how the target is read.
// In "![a](b)" at 0 the bracket at 1 closes at 3, the target is read from 5, and 7 bytes are
// consumed.
template <class ReadTarget>
std::optional<ImageParts> image_at(std::string_view text, std::size_t i, const InlineBounds& bounds,
                                   ReadTarget read_target) {
  if (i + 1 >= text.size() || text[i] != '!' || text[i + 1] != '[') return std::nullopt;
  const std::optional<std::size_t> c = bounds.closer_of(i + 1);
  if (!c || *c + 1 >= text.size() || text[*c + 1] != '(') return std::nullopt;
  std::optional<LinkTarget> target = read_target(*c + 2);
  if (!target) return std::nullopt;
  ImageParts parts;
  parts.alt = unescape_title(text.substr(i + 2, *c - i - 2));
  parts.destination = std::move(target->destination);
  parts.title = std::move(target->title);
  std::size_t end = target->end;
  if (end < text.size() && text[end] == '{') {
    // A brace that does not start a readable attribute block does not spoil the image: the image
    // ends at the ")" and the brace stays in the text.
    if (auto attrs = read_attrs_at_with(text, end, bounds.last_brace, /*strict=*/true)) {
      parts.attrs = std::move(attrs->first);
      end = attrs->second;
    }
  }
  parts.consumed = end - i;
  return parts;
}

}  // namespace

std::optional<ImageParts> parse_image_at(std::string_view text, std::size_t i,
                                         const InlineBounds& bounds) {
  return image_at(text, i, bounds,
                  [&](std::size_t d) { return read_link_target(text, d, bounds.last_paren); });
}

// Reads the target through `reader`, so one set of tables can serve many images and links of the
// same text.
std::optional<ImageParts> parse_image_at(std::string_view text, std::size_t i,
                                         const InlineBounds& bounds, LinkTargetReader& reader) {
  return image_at(text, i, bounds,
                  [&](std::size_t d) { return reader.read(d, bounds.last_paren); });
}

// Fills the tables that answer in constant time what the destination and title walks would find
// from a given offset. `depth[p]` is the parenthesis level before byte `p`. In "a(b)c)" the levels
// are 0 0 1 1 0 0 and -1 at the end, so the ")" closing a walk from offset 0 is the next one at
// level 0, at offset 5, while a walk from "b" closes at 3.
void LinkTargetReader::Tables::build() {
  built = true;
  const std::string_view t = text;
  const std::size_t n = t.size();
  // One entry more than there are bytes, so that the offset just past the end can be looked up
  // too.
  step_start.assign(n + 1, false);
  depth.assign(n + 1, 0);
  close_at.assign(n + 1, kNone);
  next_blank.assign(n + 1, static_cast<std::uint32_t>(n));
  white_before.assign(n + 1, 0);

  // The level starts at 0 for the whole text and goes negative when a ")" has no partner. Only
  // differences between two offsets matter; `lowest` later shifts the levels to indexes from 0.
  std::int32_t level = 0;
  std::int32_t lowest = 0;
  std::int32_t highest = 0;
  for (std::size_t p = 0; p < n;) {
    step_start[p] = true;
    depth[p] = level;
    if (t[p] == '\\' && p + 1 < n && (t[p + 1] == '(' || t[p + 1] == ')' || t[p + 1] == '\\')) {
      // The second byte of an escape pair gets a depth but is not marked as a step, since a walk
      // from the start passes over it.
      depth[p + 1] = level;
      p += 2;
      continue;
    }
    if (t[p] == '(') highest = std::max(highest, ++level);
    if (t[p] == ')') lowest = std::min(lowest, --level);
    ++p;
  }
  step_start[n] = true;
  depth[n] = level;

  for (std::size_t p = 0; p < n;) {
    const DecodedChar c = decode_char_at(t, p);
    const std::uint32_t white = is_unicode_white_space(c.cp) ? 1 : 0;
    // Each offset after the first byte of a white character already counts it, so differences of
    // this table are meaningful only between character boundaries.
    for (std::size_t k = 1; k <= c.width && p + k <= n; ++k) {
      white_before[p + k] = white_before[p] + white;
    }
    p += c.width;
  }

  // Right to left: the nearest ")" seen so far at each depth the text reaches (offset by the
  // lowest); the quote a title walk from each offset stops at (a backslash passes over the
  // byte after it), n for none.
  std::vector<std::uint32_t> nearest(static_cast<std::size_t>(highest - lowest) + 1, kNone);
  for (std::vector<std::uint32_t>& quotes : next_quote) {
    quotes.assign(n + 1, static_cast<std::uint32_t>(n));
  }
  // The order must be descending: each entry is copied from the one or two offsets after it, which
  // have to be final by then.
  for (std::size_t p = n; p-- > 0;) {
    const auto here = static_cast<std::uint32_t>(p);
    next_blank[p] = t[p] == ' ' || t[p] == '\t' || t[p] == '\n' ? here : next_blank[p + 1];
    const std::size_t walk = std::min(p + (t[p] == '\\' ? 2 : 1), n);
    next_quote[0][p] = t[p] == '"' ? here : next_quote[0][walk];
    next_quote[1][p] = t[p] == '\'' ? here : next_quote[1][walk];
    // Blank and quote entries are needed at every offset, but an escaped parenthesis must not be
    // recorded as a closer.
    if (!step_start[p]) continue;
    const auto slot = static_cast<std::size_t>(depth[p] - lowest);
    // Recorded before `close_at[p]` is read, so a ")" finds itself. `balanced_end` relies on this
    // to recognise an empty destination.
    if (t[p] == ')') nearest[slot] = here;
    close_at[p] = nearest[slot];
  }
}

// Returns tables that cover this reader's text, or null when it is too long to index. Shared
// tables are preferred; a reader that cannot use them switches to tables of its own. The switch
// changes `offset_`, so callers must add `offset_` only after this call.
const LinkTargetReader::Tables* LinkTargetReader::tables() {
  if (!tables_) tables_ = std::make_shared<Tables>(text_);
  Tables& shared = *tables_;
  if (shared.text.size() < Tables::kMaxIndexed) {
    if (!shared.built) shared.build();
    // The walk over the shared text steps alike from this text's start only when that start
    // is a step of its own there (not the second byte of an escape pair).
    if (shared.step_start[offset_]) return &shared;
  } else if (shared.text.size() == text_.size()) {
    // The shared text is this whole text, so there is no shorter piece left to index.
    return nullptr;
  }
  if (text_.size() >= Tables::kMaxIndexed) return nullptr;
  // From here on this reader, and windows cut from it later, use tables counted from its own
  // start, hence the offset 0. Other readers keep the former tables.
  tables_ = std::make_shared<Tables>(text_);
  offset_ = 0;
  tables_->build();
  return tables_.get();
}

// Creates the tables object, still unbuilt, before the window is cut, so that whichever reader
// needs it first builds it for both.
LinkTargetReader LinkTargetReader::window(std::size_t start, std::size_t length) {
  if (!tables_) tables_ = std::make_shared<Tables>(text_);
  return LinkTargetReader(text_.substr(start, length), tables_, offset_ + start);
}

// Finds the stop of `scan_balanced_destination` without walking: the nearer of the next blank and
// the next ")" at the starting depth. For "a(b c)" from 0 the blank at 3 comes first, at depth 1
// against 0, so there is no destination.
std::optional<std::size_t> LinkTargetReader::balanced_end(std::size_t d) {
  const std::size_t n = text_.size();
  if (d >= n) return std::nullopt;
  const Tables* tables_read = tables();
  // Offsets in the tables' text; a stop at or past this text's end is none here, as the walk
  // over this text alone would run out there.
  const std::size_t at = d + offset_;
  const std::size_t end = n + offset_;
  if (tables_read == nullptr || !tables_read->step_start[at]) {
    // Never the case after "](" (the "(" starts a step) in a text short enough to index;
    // answered the slow way regardless.
    auto slow = scan_balanced_destination(text_, d);
    if (!slow) return std::nullopt;
    return slow->second;
  }
  const Tables& t = *tables_read;
  const std::size_t close = t.close_at[at] == Tables::kNone ? kNoBracket : t.close_at[at];
  const std::size_t stop = std::min<std::size_t>(t.next_blank[at], close);
  if (stop >= end) return std::nullopt;
  // A blank stops the walk with parentheses still open: no destination.
  if (t.depth[stop] != t.depth[at]) return std::nullopt;
  // A stop at the start means an empty destination; unequal counts mean white space other than the
  // stopping blanks lies in between.
  if (stop == at || t.white_before[stop] != t.white_before[at]) return std::nullopt;
  return stop - offset_;
}

// Returns the closing quote of the title whose opening quote is at `open`. The last answer is
// remembered, a failed search included, so asking again for the same quote costs nothing. Without
// `indexed`, the tables are used only if they are built already; otherwise the text is walked.
std::optional<std::size_t> LinkTargetReader::title_close(std::size_t open, bool indexed) {
  if (title_memo_ && title_memo_->first == open) return title_memo_->second;
  const char quote = text_[open];
  std::optional<std::size_t> close;
  const Tables* t = indexed || (tables_ && tables_->built) ? tables() : nullptr;
  if (t != nullptr) {
    const std::size_t found = t->next_quote[quote == '"' ? 0 : 1][open + 1 + offset_];
    // In a window the shared tables may find a quote beyond the window's end; that counts as no
    // closer.
    if (found < text_.size() + offset_) close = found - offset_;
  } else {
    std::size_t q = open + 1;
    while (q < text_.size() && text_[q] != quote) q += text_[q] == '\\' ? 2 : 1;
    if (q < text_.size()) close = q;
  }
  title_memo_ = std::pair{open, close};
  return close;
}

// Applies the same rules as `read_link_target` but yields only offsets, so a refused target costs
// no string. The two must accept the same targets, and a change to one needs the same change in
// the other. The title range excludes its quotes.
std::optional<LinkTargetReader::Measured> LinkTargetReader::measure(
    std::size_t d, std::optional<std::size_t> last_paren, bool indexed_title) {
  const std::string_view text = text_;
  std::size_t p = d;
  while (p < text.size() && text[p] != ' ' && text[p] != '\t' && text[p] != '\n' &&
         text[p] != ')' && text[p] != '(' && text[p] != '\\') {
    ++p;
  }
  // Plain destinations stop at the next "(" and cost nothing extra; balanced ones are
  // measured through the index, and built only once the whole target is known to hold.
  Measured measured;
  measured.balanced = p < text.size() && (text[p] == '(' || text[p] == '\\');
  if (measured.balanced) {
    const std::optional<std::size_t> end = balanced_end(d);
    if (!end) return std::nullopt;
    p = *end;
  } else {
    const std::string_view destination = text.substr(d, p - d);
    if (destination.empty() || has_white_space(destination)) return std::nullopt;
  }

  measured.destination_end = p;
  if (p < text.size() && text[p] == ' ') ++p;
  if (p < text.size() && (text[p] == '"' || text[p] == '\'')) {
    const std::optional<std::size_t> close = title_close(p, indexed_title);
    if (!close) return std::nullopt;
    measured.title = std::pair{p + 1, *close};
    p = *close + 1;
  } else {
    p = measured.destination_end;
  }
  if (p >= text.size() || text[p] != ')') return std::nullopt;
  measured.end = p + 1;
  return measured;
}

// Measures first and then copies the parts: a balanced destination is scanned again to remove its
// escapes, a plain one is cut out as it stands.
std::optional<LinkTarget> LinkTargetReader::read(std::size_t d,
                                                 std::optional<std::size_t> last_paren) {
  const std::string_view text = text_;
  if (!last_paren || *last_paren < d) return std::nullopt;
  // The tables count characters from the start of the text; a target read from inside a
  // character (never the case after "](") is read the plain way.
  if (!is_char_boundary(text, d)) return read_link_target(text, d, last_paren);
  const std::optional<Measured> measured = measure(d, last_paren, /*indexed_title=*/false);
  if (!measured) return std::nullopt;

  LinkTarget target;
  if (measured->balanced) {
    auto destination = scan_balanced_destination(text, d);
    if (!destination) return std::nullopt;
    target.destination = std::move(destination->first);
  } else {
    target.destination = std::string(text.substr(d, measured->destination_end - d));
  }
  if (measured->title) {
    const auto [start, close] = *measured->title;
    target.title = unescape_title(text.substr(start, close - start));
  }
  target.end = measured->end;
  return target;
}

// Gives the same end as `read` without building the destination or title, except on the plain path
// from inside a character.
std::optional<std::size_t> LinkTargetReader::target_end(std::size_t d,
                                                        std::optional<std::size_t> last_paren) {
  if (!last_paren || *last_paren < d) return std::nullopt;
  if (!is_char_boundary(text_, d)) {
    const std::optional<LinkTarget> target = read_link_target(text_, d, last_paren);
    return target ? std::optional<std::size_t>(target->end) : std::nullopt;
  }
  const std::optional<Measured> measured = measure(d, last_paren, /*indexed_title=*/false);
  return measured ? std::optional<std::size_t>(measured->end) : std::nullopt;
}

// Differs from `target_end` in that a title asks for the tables even when they are not built yet,
// so later titles are looked up instead of walked.
std::optional<std::size_t> LinkTargetReader::indexed_target_end(
    std::size_t d, std::optional<std::size_t> last_paren) {
  if (!last_paren || *last_paren < d) return std::nullopt;
  if (!is_char_boundary(text_, d)) {
    const std::optional<LinkTarget> target = read_link_target(text_, d, last_paren);
    return target ? std::optional<std::size_t>(target->end) : std::nullopt;
  }
  const std::optional<Measured> measured = measure(d, last_paren, /*indexed_title=*/true);
  return measured ? std::optional<std::size_t>(measured->end) : std::nullopt;
}

// Looks at no more than the first 4096 bytes, cut back to a character boundary; a target that
// closes later answers false. "(a) b" answers true, since text after the target does not matter,
// and "(a b)" answers false.
bool opens_inline_link_target(std::string_view s) {
  std::size_t cut = std::min<std::size_t>(s.size(), 4096);
  while (cut > 0 && !is_char_boundary(s, cut)) --cut;
  const std::string_view head = s.substr(0, cut);
  if (head.empty() || head[0] != '(') return false;
  const std::size_t last = head.rfind(')');
  if (last == std::string_view::npos) return false;
  return read_link_target(head, 1, last).has_value();
}

// Reads the link's raw source again, because `ref` alone cannot tell "[a][]" from "[a][a]": an
// empty label was already replaced by the inner text.
bool is_collapsed_reference(const ast::Link& link) {
  if (!link.rare->raw_ref) return false;
  const std::string_view raw = *link.rare->raw_ref;
  const auto first = read_bracketed(raw, 0);
  if (!first) return false;
  const auto second = read_bracketed(raw, first->second);
  return second && second->first.empty();
}

// ---------------------------------------------------------------------------------------------
// The constructs at "!" and "[".

bool InlineRun::image(std::size_t& i) {
  // Tries the form with a target first, then the reference form. Both leave `i` and the pending
  // text untouched when they refuse.
  if (i + 1 >= text_.size() || text_[i + 1] != '[') return false;
  if (std::optional<ImageParts> parts = parse_image_at(text_, i, bounds_, target_reader_)) {
    flush_text();
    ast::Image node;
    node.src = std::move(parts->destination);
    node.rare.mut().alt = std::move(parts->alt);
    node.rare.mut().title = std::move(parts->title);
    node.attrs = std::move(parts->attrs);
    const std::size_t end = i + parts->consumed;
    node.pos = pos_of(i, end);
    passes::reference_resolution::resolve_active_image(node);
    push_framed(std::move(node));
    i = end;
    return true;
  }

  const std::optional<std::size_t> c = bounds_.closer_of(i + 1);
  if (!c || *c + 1 >= text_.size() || text_[*c + 1] != '[') return false;
  const std::optional<std::size_t> e = reference_label_close(text_, text_.size(), *c + 1);
  if (!e) return false;
  const std::string_view alt_source = text_.substr(i + 2, *c - i - 2);
  std::string_view label = text_.substr(*c + 2, *e - *c - 2);
  // An empty label takes the text between the first brackets, so "![a][]" refers to "a". With both
  // empty there is nothing to refer to and the image is refused. The label keeps its source bytes,
  // while `alt` is unescaped.
  if (label.empty()) label = alt_source;
  if (label.empty()) return false;
  ast::Image node;
  node.rare.mut().alt = unescape_title(alt_source);
  node.rare.mut().ref = std::string(label);
  std::size_t end = *e + 1;
  if (auto attrs = attrs_at(end)) {
    node.attrs = std::move(attrs->first);
    end = attrs->second;
  }
  // Covers everything consumed, the attribute block included, so it must be cut after `end` is
  // final and before `i` moves.
  node.rare.mut().raw_ref = std::string(text_.substr(i, end - i));
  flush_text();
  node.pos = pos_of(i, end);
  passes::reference_resolution::resolve_active_image(node);
  push_framed(std::move(node));
  i = end;
  return true;
}

bool InlineRun::link_or_span(std::size_t& i) {
  if (!bounds_.digraphs) return false;
  const std::optional<std::size_t> c = bounds_.closer_of(i);
  if (!c || *c + 1 >= text_.size()) return false;
  // The byte right after the closing bracket alone picks the construct. If that reader refuses, no
  // other is tried.
  switch (text_[*c + 1]) {
    case '(':
      return inline_link(i, *c);
    case '[':
      return reference_link(i, *c);
    case '{':
      return span(i, *c);
    default:
      return false;
  }
}

// `c` is the offset of the "]", so the target starts at `c + 2`. The children are parsed only once
// the target holds; `i + 1` tells the nested run where its piece lies in this text.
bool InlineRun::inline_link(std::size_t& i, std::size_t c) {
  std::optional<LinkTarget> target = target_reader_.read(c + 2, bounds_.last_paren);
  if (!target) return false;
  ast::Link node;
  node.href = std::move(target->destination);
  if (target->title) node.rare.mut().title = std::move(target->title);
  std::size_t end = target->end;
  if (auto attrs = attrs_at(end)) {
    node.attrs = std::move(attrs->first);
    end = attrs->second;
  }
  flush_text();
  node.children = nested(text_.substr(i + 1, c - i - 1), i + 1, in_note_);
  node.pos = pos_of(i, end);
  passes::reference_resolution::resolve_active_link(node);
  push_framed(std::move(node));
  i = end;
  return true;
}

// In "[a][]" at 0, `c` is 2 and `e` is 4, which leaves an empty label, so `ref` becomes "a" while
// `raw_ref` keeps "[a][]".
bool InlineRun::reference_link(std::size_t& i, std::size_t c) {
  const std::optional<std::size_t> e = reference_label_close(text_, text_.size(), c + 1);
  if (!e) return false;
  const std::string_view inner = text_.substr(i + 1, c - i - 1);
  std::string_view label = text_.substr(c + 2, *e - c - 2);
  if (label.empty()) label = inner;
  ast::Link node;
  node.rare.mut().ref = std::string(label);
  std::size_t end = *e + 1;
  if (auto attrs = attrs_at(end)) {
    node.attrs = std::move(attrs->first);
    end = attrs->second;
  }
  node.rare.mut().raw_ref = std::string(text_.substr(i, end - i));
  flush_text();
  node.children = nested(inner, i + 1, in_note_);
  node.pos = pos_of(i, end);
  passes::reference_resolution::resolve_active_link(node);
  push_framed(std::move(node));
  i = end;
  return true;
}

// Needs a brace group directly after the "]" at `c`; in "[a]{}" the brace is at 3, the attribute
// set is empty and the span ends at 5.
bool InlineRun::span(std::size_t& i, std::size_t c) {
  const std::size_t brace = c + 1;
  ast::OptAttrs attrs;
  std::size_t end = 0;
  if (auto first = attrs_at(brace)) {
    attrs = std::move(first->first);
    end = first->second;
  } else if (brace + 1 < text_.size()) {
    // "{}" and "{ }" are an empty attribute set here.
    std::size_t q = brace + 1;
    while (q < text_.size() && text_[q] == ' ') ++q;
    // Only spaces may stand between the braces; any other content that is not an attribute block
    // means there is no span.
    if (q >= text_.size() || text_[q] != '}') return false;
    attrs = ast::Attrs{};
    end = q + 1;
  } else {
    return false;
  }
  SlotIndex slots;
  // Further blocks that follow without a gap are merged into the same set, with `slots` carried
  // from one merge to the next. The first unreadable block ends the span and stays in the text.
  while (end < text_.size() && text_[end] == '{') {
    auto more = attrs_at(end);
    if (!more) break;
    merge_attrs_indexed(attrs, std::move(more->first), slots);
    end = more->second;
  }
  flush_text();
  ast::Span node;
  node.children = nested(text_.substr(i + 1, c - i - 1), i + 1, in_note_);
  node.attrs = std::move(attrs);
  node.pos = pos_of(i, end);
  push_framed(std::move(node));
  i = end;
  return true;
}

}  // namespace tovel::parse
