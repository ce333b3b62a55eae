/*
 * Surrounds lone tildes that stand between two word characters with empty HTML comments, so that a
 * later parse finds punctuation beside them instead of letters. `prepare` parses the input once to
 * learn which tildes are text or strikethrough delimiters, records the resolved reference links by
 * their input ranges, and then builds the longer text. `to_input` maps offsets of that text back
 * through the ascending comment positions, and `reference` relies on it to look up the recorded
 * links. Separately, `LiteralUnderscores` judges "_" emphasis that touches tildes by the
 * characters beyond them and returns the delimiter bytes of pairs that fail.
 */
#include "import/markdown_strike.h"

#include <algorithm>

#include "base/chars.h"
#include "base/pattern.h"
#include "base/unicode.h"

namespace tovel::import::markdown_strike {

namespace {

namespace cm = commonmark;

const pattern::Pattern& punctuation_pattern() {
  static const pattern::Pattern p("^\\p{P}$", true);
  return p;
}

// The character before byte `at` (none at the start), decoded backwards.
std::optional<char32_t> character_before(std::string_view text, std::size_t at) {
  if (at == 0) return std::nullopt;
  std::size_t start = at - 1;
  // Steps back over at most three continuation bytes, since a UTF-8 character has at most four
  // bytes.
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const unicode::Decoded decoded = unicode::decode_utf8(text, start);
  // A decoded length that does not end exactly at `at` means malformed bytes, which count as the
  // replacement character. For a two-byte character before `at` = 2, `start` goes from 1 to 0 and
  // 0 + 2 matches.
  if (start + decoded.length != at) return unicode::kReplacementCharacter;
  return decoded.code_point;
}

std::optional<char32_t> character_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  return unicode::decode_utf8(text, at).code_point;
}

// Neither white space nor punctuation.
bool word_character(char32_t c) { return !unicode::is_white_space(c) && !punctuation(c); }

bool is_reference_link_type(cm::LinkType type) {
  return type == cm::LinkType::kReference || type == cm::LinkType::kCollapsed ||
         type == cm::LinkType::kShortcut;
}

bool is_raw_block_tag(cm::Tag tag) {
  return tag == cm::Tag::kCodeBlock || tag == cm::Tag::kHtmlBlock || tag == cm::Tag::kMetadataBlock;
}

// `prepare` treats the start or end of any tag not listed here as a block boundary, so an inline
// tag left out would reset its `opener` in mid-paragraph.
bool is_inline_tag(cm::Tag tag) {
  return tag == cm::Tag::kEmphasis || tag == cm::Tag::kStrong || tag == cm::Tag::kStrikethrough ||
         tag == cm::Tag::kSuperscript || tag == cm::Tag::kSubscript || tag == cm::Tag::kLink ||
         tag == cm::Tag::kImage;
}

// Whether an unescaped "<" at `at` opens a declaration ("<!" and an ASCII letter) or a comment
// ("<!--"). The first parse read it as text, so nothing after it in the same inline content
// closes it; but the ">" of an inserted "<!---->" would, turning the text between into raw HTML.
bool opens_unclosed_markup(std::string_view text, std::size_t at) {
  if (text.substr(at, 2) != "<!" || at + 2 >= text.size()) return false;
  const char next = text[at + 2];
  const bool letter = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z');
  if (!letter && text.substr(at + 2, 2) != "--") return false;
  // Counts backslashes in the whole text, not just in the current text event, because an event may
  // begin right at the "<". An odd count escapes it.
  std::size_t backslashes = 0;
  while (backslashes < at && text[at - 1 - backslashes] == '\\') ++backslashes;
  return backslashes % 2 == 0;
}

}  // namespace

// ASCII symbols such as "$", "+" and "~" count as punctuation although \p{P} leaves them out;
// beyond ASCII only \p{P} counts, so "€" is a word character here. A match that fails counts as no
// punctuation.
bool punctuation(char32_t c) {
  if (c < 0x80) {
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
           (c >= 123 && c <= 126);
  }
  std::string one;
  unicode::append_utf8(one, c);
  const pattern::PrefixMatch match = punctuation_pattern().match_prefix(one);
  return match && match->has_value();
}

// Without a tilde to wrap, `inserted_text` is left as constructed; `references` may still be
// filled, since the parse runs before that is known.
PreparedStrikes prepare(std::string_view text, cm::Options options) {
  PreparedStrikes out;
  if (text.find('~') == std::string_view::npos) return out;
  // Candidates: lone tildes between two word characters.
  std::vector<std::size_t> candidates;
  for (std::size_t at = text.find('~'); at != std::string_view::npos;) {
    std::size_t end = at;
    while (end < text.size() && text[end] == '~') ++end;
    // Longer runs are passed over whole: in "a~b~~c" the tilde at 1 is a candidate and the pair at
    // 3 is not.
    if (end == at + 1 && at > 0 && end < text.size()) {
      const auto before = character_before(text, at);
      const auto after = character_at(text, end);
      if (before && after && word_character(*before) && word_character(*after)) {
        candidates.push_back(at);
      }
    }
    at = text.find('~', end);
  }
  if (candidates.empty()) return out;

  // The first parse marks the tildes it read as text or as strikethrough delimiters.
  std::vector<bool> marked(text.size(), false);
  {
    cm::Parser parser(text, options);
    std::size_t raw_depth = 0;
    bool in_autolink = false;
    // The first unclosed "<!" opener met in the current block's inline content: a tilde after
    // it stays unwrapped, since the inserted comment would close the opener.
    std::size_t opener = std::string_view::npos;
    const auto wrappable = [&](std::size_t at) {
      return opener == std::string_view::npos || at < opener;
    };
    const auto mark_range = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to && i < text.size(); ++i) {
        if (opener == std::string_view::npos && text[i] == '<' && opens_unclosed_markup(text, i)) {
          opener = i;
        }
        // Only marks at candidate positions are read later, so marking the other bytes has no
        // effect.
        if (text[i] != '~' || wrappable(i)) marked[i] = true;
      }
    };
    while (const cm::Event* next = parser.next()) {
      const cm::Event& e = *next;
      if ((e.kind == cm::EventKind::kStart || e.kind == cm::EventKind::kEnd) &&
          !is_inline_tag(e.tag)) {
        opener = std::string_view::npos;
      }
      if (e.kind == cm::EventKind::kStart) {
        if (is_raw_block_tag(e.tag)) ++raw_depth;
        if (e.tag == cm::Tag::kLink || e.tag == cm::Tag::kImage) {
          in_autolink =
              e.link_type == cm::LinkType::kAutolink || e.link_type == cm::LinkType::kEmail;
          if (is_reference_link_type(e.link_type)) {
            const cm::ReferenceDefinition* definition = parser.reference_definitions().find(e.id);
            // Copies the strings, as the entry outlives the parser. The flag tells a definition
            // with an empty title from one with no title.
            ResolvedReference entry{std::string(e.destination), std::string(e.title),
                                    definition != nullptr && definition->title.has_value()};
            // An image is also stored under the range without its "!", so that a lookup by either
            // range finds it.
            if (e.tag == cm::Tag::kImage && e.start < e.end) {
              out.references.insert_or_assign({e.start + 1, e.end}, entry);
            }
            out.references.insert_or_assign({e.start, e.end}, std::move(entry));
          }
        }
      } else if (e.kind == cm::EventKind::kEnd) {
        if (is_raw_block_tag(e.tag) && raw_depth > 0) --raw_depth;
        if (e.tag == cm::Tag::kLink) in_autolink = false;
      }
      if (raw_depth > 0 || in_autolink) continue;
      if (e.kind == cm::EventKind::kText) {
        mark_range(e.start, e.end);
      } else if (e.kind == cm::EventKind::kEnd && e.tag == cm::Tag::kStrikethrough &&
                 e.start < e.end) {
        // Judged at the end, once the text inside has been seen: both delimiters are wrapped
        // or neither, so that an opener between them leaves the pair as it was.
        const bool wrap = wrappable(e.end - 1);
        // Assigns instead of only setting, so a mark made earlier on a delimiter is withdrawn when
        // the pair must stay unwrapped.
        for (std::size_t i = e.start; i < e.end && text[i] == '~'; ++i) marked[i] = wrap;
        for (std::size_t i = e.end; i > e.start && text[i - 1] == '~'; --i) marked[i - 1] = wrap;
      }
    }
  }

  std::size_t wrapped = 0;
  for (const std::size_t at : candidates) wrapped += marked[at] ? 1 : 0;
  if (wrapped == 0) return out;
  std::string built;
  built.reserve(text.size() + wrapped * 2 * kComment.size());
  out.comment_starts.reserve(wrapped * 2);
  std::size_t copied = 0;
  for (const std::size_t at : candidates) {
    if (!marked[at]) continue;
    // "a~b" becomes "a<!---->~<!---->b" with comment starts 1 and 9. The starts are offsets in the
    // built text and ascend, as the search in `to_input` requires.
    built.append(text.substr(copied, at - copied));
    out.comment_starts.push_back(built.size());
    built.append(kComment);
    built.push_back('~');
    out.comment_starts.push_back(built.size());
    built.append(kComment);
    copied = at + 1;
  }
  built.append(text.substr(copied));
  out.inserted_text = std::move(built);
  return out;
}

// In "a<!---->~<!---->b", offset 8 (the tilde) has one comment before it and gives 1; offset 16
// (the "b") has two and gives 2. An offset inside a comment has no counterpart in the input, so
// callers should pass offsets outside or at the start of one.
std::size_t PreparedStrikes::to_input(std::size_t offset) const {
  // Every comment that ends at or before the offset moved it on by the comment's length.
  std::size_t lo = 0, hi = comment_starts.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (comment_starts[mid] + kComment.size() <= offset) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return offset - kComment.size() * lo;
}

// A label with comments inserted no longer matches its definition, so the answer comes from the
// first parse. Both ends must map exactly onto a recorded range.
std::optional<cm::LinkAnswer> PreparedStrikes::reference(const cm::BrokenLink& link) const {
  const auto found = references.find({to_input(link.start), to_input(link.end)});
  if (found == references.end()) return std::nullopt;
  return cm::LinkAnswer{found->second.destination, found->second.title};
}

// Finds the whole run of underscores around `at`, because the flanking rules apply to a run and
// not to a single delimiter. `at` must be on a "_".
LiteralUnderscores::Run LiteralUnderscores::run_at(std::size_t at) {
  for (const Run& run : cached_) {
    if (run.start <= at && at < run.end) return run;
  }
  Run run{at, at};
  while (run.start > 0 && text_[run.start - 1] == '_') --run.start;
  while (run.end < text_.size() && text_[run.end] == '_') ++run.end;
  judge(run);
  // The two slots are replaced in turn, so the runs at both ends of an emphasis can stay cached
  // together.
  cached_[next_slot_] = run;
  next_slot_ ^= 1;
  return run;
}

void LiteralUnderscores::judge(Run& run) const {
  const bool tilde_before = run.start > 0 && text_[run.start - 1] == '~';
  const bool tilde_after = run.end < text_.size() && text_[run.end] == '~';
  // A run with no tilde beside it keeps the flags that `Run` starts with.
  if (!tilde_before && !tilde_after) return;
  std::size_t before = run.start;
  while (before > 0 && text_[before - 1] == '~') --before;
  std::size_t after = run.end;
  while (after < text_.size() && text_[after] == '~') ++after;
  // Looks past the tildes on each side. In "a~_b_~c" the first "_" is judged between "a" and "b":
  // it is both left- and right-flanking with no punctuation before it, so it cannot open. Judged
  // against the tilde itself, it could.
  const std::optional<char32_t> previous = character_before(text_, before);
  const std::optional<char32_t> next = character_at(text_, after);
  // No character counts as white space and not as punctuation.
  const bool previous_space = !previous || unicode::is_white_space(*previous);
  const bool previous_punct = previous && punctuation(*previous);
  const bool next_space = !next || unicode::is_white_space(*next);
  const bool next_punct = next && punctuation(*next);
  // These are CommonMark's flanking rules for "_": a run inside a word neither opens nor closes,
  // unless punctuation is on its outer side.
  const bool left = !next_space && (!next_punct || previous_space || previous_punct);
  const bool right = !previous_space && (!previous_punct || next_space || next_punct);
  run.can_open = left && (!right || previous_punct);
  run.can_close = right && (!left || next_punct);
}

std::optional<std::pair<std::size_t, std::size_t>> LiteralUnderscores::operator()(
    const cm::Event& event, std::size_t start, std::size_t end) {
  if (event.kind != cm::EventKind::kStart && event.kind != cm::EventKind::kEnd) return std::nullopt;
  std::size_t length = 0;
  if (event.tag == cm::Tag::kEmphasis) {
    length = 1;
  } else if (event.tag == cm::Tag::kStrong) {
    length = 2;
  } else {
    return std::nullopt;
  }
  // Keeps the byte reads below in range and `end - length` from wrapping around.
  if (end > text_.size() || end < start || end - start < length) return std::nullopt;
  for (std::size_t i = 0; i < length; ++i) {
    // Emphasis written with "*" is left alone.
    if (text_[start + i] != '_' || text_[end - length + i] != '_') return std::nullopt;
  }
  const bool opens = run_at(start).can_open;
  const bool closes = run_at(end - length).can_close;
  // Both ends are judged for either event, so the start and the end of one emphasis get the same
  // verdict and its delimiters are returned as a pair or not at all.
  if (opens && closes) return std::nullopt;
  if (event.kind == cm::EventKind::kStart) return std::pair{start, start + length};
  return std::pair{end - length, end};
}

}  // namespace tovel::import::markdown_strike
