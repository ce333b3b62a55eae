/*
 * Finds bare URLs and e-mail addresses in Markdown text and rewrites a source so that a CommonMark
 * parser leaves its bare URLs alone. A scan walks candidate prefixes from left to right while a
 * second cursor follows the Markdown constructs behind it; a candidate that the cursor has already
 * passed lies inside a construct and is dropped. Preparing a source first parses it into runs of
 * inline content, scans a copy of each run that may hold a URL, and maps the hits back to source
 * offsets. It then overwrites active bytes inside the links one for one and parses again to
 * confirm that each link sits in a single text event. Offsets stay valid throughout because no
 * step changes a length.
 */
#include "import/markdown_gfm_autolinks.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "base/chars.h"
#include "base/panic.h"
#include "base/pattern.h"
#include "base/unicode.h"

namespace tovel::import {

namespace {

namespace cm = commonmark;

constexpr std::string_view kHttpPrefix = "http://";
constexpr std::string_view kMailtoPrefix = "mailto:";
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Each is matched anchored at an offset, where "^" would never match: the patterns leave it out.
const pattern::Pattern& host_pattern() {
  static const pattern::Pattern p(
      "[^\\x09\\x0a\\x0c\\x0d \\x{00a0}\\x{1680}\\x{2000}-\\x{200a}\\x{202f}\\x{205f}\\x{3000}"
      "\\p{P}!\"-/:-@\\[-`{-~]",
      true);
  return p;
}

// Matches a complete closing or opening tag. Quoted attribute values may hold ">", so <a
// title="x>y"> is taken whole instead of ending at the first ">".
const pattern::Pattern& tag_pattern() {
  static const pattern::Pattern p(
      "(?:</[A-Za-z][A-Za-z0-9-]*[ \\t\\r\\n]*>|<[A-Za-z][A-Za-z0-9-]*(?:[ \\t\\r\\n]+[A-Za-z_:]"
      "[A-Za-z0-9_.:-]*(?:[ \\t\\r\\n]*=[ \\t\\r\\n]*(?:\"[^\"]*\"|'[^']*'|[^ "
      "\\t\\r\\n\"'=<>`]+))?)"
      "*[ \\t\\r\\n]*/?>)",
      true);
  return p;
}

// The scheme form needs 2 to 32 characters before the colon and admits no whitespace or angle
// bracket after it; the other form is an address with an "@".
const pattern::Pattern& angle_pattern() {
  static const pattern::Pattern p(
      "<(?:[A-Za-z][A-Za-z0-9+.-]{1,31}:[^<>\\s]*|[A-Za-z0-9.!#$%&'*+/"
      "=?^_`{|}~-]+@[A-Za-z0-9.-]+)>",
      true);
  return p;
}

// The next occurrence of a fixed needle at or after a search start, remembered across the
// searches of one scan: a found position serves every later start up to it, and "none" is
// final, so an unclosed construct costs one search per scan.
class NextOccurrence {
 public:
  explicit NextOccurrence(std::string_view needle) : needle_(needle) {}
  std::size_t find(std::string_view text, std::size_t from) {
    // A search that failed from one offset fails from every later one too, which holds only while
    // the same text is passed on each call.
    if (none_from_ != kNone && from >= none_from_) return kNone;
    // No needle starts between the earlier search start and its hit. After a search from 10 finds
    // 40, a call from 25 answers 40 at once, while a call from 41 searches again.
    if (found_ != kNone && from >= searched_from_ && from <= found_) return found_;
    const std::size_t at = text.find(needle_, from);
    if (at == std::string_view::npos) {
      none_from_ = none_from_ == kNone ? from : std::min(none_from_, from);
      return kNone;
    }
    searched_from_ = from;
    found_ = at;
    return at;
  }

 private:
  std::string_view needle_;
  std::size_t searched_from_ = kNone;
  std::size_t found_ = kNone;
  std::size_t none_from_ = kNone;
};

struct OpenBracket {
  // The value of link_counter_ when the bracket opened. If it differs at the closing bracket, a
  // link was completed in between, and links do not nest.
  std::size_t counter = 0;
  bool image = false;
};

// Holds the state of one scan. run() moves the results out and resets nothing, so an instance
// serves for a single call.
class Scanner {
 public:
  Scanner(std::string_view text, LinkScanKind kind, bool aware, const std::vector<SkipRange>& skip)
      : text_(text), kind_(kind), aware_(aware), skip_(skip) {}

  std::vector<BareLink> run();

 private:
  void build_code_span_map();
  void advance_cursor(std::size_t p);
  std::size_t raw_html_end(std::size_t at);
  std::size_t inline_link_end(std::size_t open_paren) const;
  std::size_t url_end(std::size_t from);
  // Both answer the position the candidate loop goes on from.
  std::size_t url_candidate(std::size_t p, std::size_t prefix_length, bool www);
  std::size_t email_candidate(std::size_t p);

  std::string_view text_;
  LinkScanKind kind_;
  bool aware_;
  // Held by reference, so the caller's vector must outlive the scanner. Ranges are offsets into
  // text_ in ascending order of start, since skip_index_ moves forward only.
  const std::vector<SkipRange>& skip_;
  std::size_t skip_index_ = 0;

  std::size_t c_ = 0;  // the Markdown cursor
  std::vector<OpenBracket> brackets_;
  std::size_t link_counter_ = 0;
  std::size_t last_escaped_bang_ = kNone;
  // From the offset where a backtick run is met to the byte after the run that closes it. A run
  // without a closer has no entry under its start.
  std::unordered_map<std::size_t, std::size_t> code_span_end_;

  NextOccurrence comment_end_{"-->"};
  NextOccurrence instruction_end_{"?>"};
  NextOccurrence cdata_end_{"]]>"};
  NextOccurrence declaration_end_{">"};

  // The last URL end search: from where, and what it found.
  std::size_t url_end_from_ = kNone;
  std::size_t url_end_ = kNone;

  // E-mail state.
  std::size_t rejected_end_ = 0;  // end of the last rejected forward scan
  // Offset of an "@" that ended the previous forward scan, with that scan's dot count and scheme
  // flags below; email_candidate uses them only when called for exactly this offset.
  std::size_t carried_at_ = kNone;
  std::size_t carried_dots_ = 0;
  bool carried_xmpp_ = false;
  bool carried_mailto_ = true;

  std::vector<BareLink> links_;
};

// Pairs backtick runs in one pass from right to left, where `nearest` holds the closest run of
// each length to the right. This spares a forward search for every unclosed run.
void Scanner::build_code_span_map() {
  struct Run {
    std::size_t start;
    std::size_t length;
  };
  std::vector<Run> runs;
  for (std::size_t i = 0; i < text_.size();) {
    if (text_[i] != '`') {
      const std::size_t next = text_.find('`', i);
      if (next == std::string_view::npos) break;
      i = next;
      continue;
    }
    std::size_t j = i;
    while (j < text_.size() && text_[j] == '`') ++j;
    runs.push_back({i, j - i});
    i = j;
  }
  std::unordered_map<std::size_t, std::size_t> nearest;  // length -> start of the nearest run
  for (std::size_t k = runs.size(); k-- > 0;) {
    const auto [s, n] = runs[k];
    if (n >= 2) {
      // Covers a run whose first backtick is escaped: advance_cursor steps over the backslash and
      // that backtick and lands on s + 1 with n - 1 left. In \``a` the runs are (1, 2) and (4, 1),
      // so offset 2 gets the end 5.
      if (const auto found = nearest.find(n - 1); found != nearest.end()) {
        code_span_end_[s + 1] = found->second + (n - 1);
      }
    }
    if (const auto found = nearest.find(n); found != nearest.end()) {
      code_span_end_[s] = found->second + n;
    }
    // Stored after both lookups, or a run would be found as its own closer.
    nearest[n] = s;
  }
}

// The end of the raw HTML construct or angle-bracket autolink starting with the "<" at `at`,
// or kNone when it is not complete.
std::size_t Scanner::raw_html_end(std::size_t at) {
  const std::string_view rest = text_.substr(at);
  const auto after = [&](NextOccurrence& memo, std::size_t from, std::size_t length) {
    const std::size_t found = memo.find(text_, from);
    return found == kNone ? kNone : found + length;
  };
  if (rest.starts_with("<!--")) return after(comment_end_, at + 4, 3);
  if (rest.starts_with("<?")) return after(instruction_end_, at + 2, 2);
  if (rest.starts_with("<![CDATA[")) return after(cdata_end_, at + 9, 3);
  if (rest.size() > 2 && rest[1] == '!' && parse::is_ascii_letter(rest[2])) {
    return after(declaration_end_, at + 2, 1);
  }
  // A tag is tried before an autolink. <ab:c> fails the tag pattern because ":" cannot follow a
  // tag name, and then matches as an autolink.
  if (const auto match = tag_pattern().match_at(text_, at)) return match->end();
  if (const auto match = angle_pattern().match_at(text_, at)) return match->end();
  return kNone;
}

// Where an inline link's destination and optional title end, read from its "(" at
// `open_paren`: the byte after the closing ")", or kNone when they do not form one.
std::size_t Scanner::inline_link_end(std::size_t open_paren) const {
  const std::string_view t = text_;
  const std::size_t n = t.size();
  const auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t i = open_paren + 1;
  while (i < n && is_blank(t[i])) ++i;
  if (i >= n) return kNone;
  if (t[i] == '<') {
    ++i;
    while (true) {
      if (i >= n) return kNone;
      const char c = t[i];
      if (c == '\n' || c == '\r' || c == '<') return kNone;
      if (c == '>') {
        ++i;
        break;
      }
      // A backslash takes the next byte with it, so an escaped ">" does not close the destination.
      // The step may pass the end of the text, which is why the bounds tests use >= and not
      // equality.
      i += c == '\\' ? 2 : 1;
    }
  } else {
    // A bare destination ends at a space, a control byte or a ")" with no open partner. Nested
    // parentheses must balance and go at most 32 deep, so (a(b)c) is read to its last byte.
    std::size_t level = 0;
    while (i < n) {
      const auto c = static_cast<unsigned char>(t[i]);
      if (c < '!' || c == 0x7F) break;
      if (c == ')') {
        if (level == 0) break;
        --level;
      } else if (c == '(') {
        if (++level > 32) return kNone;
      } else if (c == '\\') {
        ++i;
      }
      ++i;
    }
    if (level > 0) return kNone;
  }
  const std::size_t before_blanks = i;
  while (i < n && is_blank(t[i])) ++i;
  if (i >= n) return kNone;
  if (t[i] == ')') return i + 1;
  const char open = t[i];
  // A title must be set off from the destination by at least one blank. For (a "t") the
  // destination stops at 2, the quote is at 3 and its partner at 5, and the result is 7.
  if (i == before_blanks || (open != '"' && open != '\'' && open != '(')) return kNone;
  const char close = open == '(' ? ')' : open;
  ++i;
  while (true) {
    if (i >= n) return kNone;
    const char c = t[i];
    if (c == close) break;
    if (open == '(' && c == '(') return kNone;
    i += c == '\\' ? 2 : 1;
  }
  ++i;
  while (i < n && is_blank(t[i])) ++i;
  return i < n && t[i] == ')' ? i + 1 : kNone;
}

// Moves c_ to p or beyond, consuming whole constructs. It stops past p when a construct covers p,
// and run() reads that as "candidate not free". Escapes and brackets are followed in both modes;
// raw HTML, code spans and inline links only when aware_ is set.
void Scanner::advance_cursor(std::size_t p) {
  const std::string_view t = text_;
  while (c_ < p) {
    // Drops ranges that the cursor has passed or entered midway; only a range starting exactly at
    // the cursor is jumped.
    while (skip_index_ < skip_.size() &&
           (skip_[skip_index_].second <= c_ || skip_[skip_index_].first < c_)) {
      ++skip_index_;
    }
    if (skip_index_ < skip_.size() && skip_[skip_index_].first == c_) {
      // The maximum guarantees progress even for an empty range. The range counts as a link, so a
      // bracket opened before it can no longer become one.
      c_ = std::max(c_ + 1, skip_[skip_index_].second);
      ++skip_index_;
      ++link_counter_;
      continue;
    }
    const char ch = t[c_];
    if (ch == '\\' && c_ + 1 < t.size() && parse::is_ascii_punctuation(t[c_ + 1])) {
      if (t[c_ + 1] == '!') last_escaped_bang_ = c_ + 1;
      c_ += 2;
      continue;
    }
    if (aware_ && ch == '<') {
      const std::size_t end = raw_html_end(c_);
      c_ = end == kNone ? c_ + 1 : end;
      continue;
    }
    if (aware_ && ch == '`') {
      if (const auto found = code_span_end_.find(c_); found != code_span_end_.end()) {
        c_ = found->second;
      } else {
        while (c_ < t.size() && t[c_] == '`') ++c_;
      }
      continue;
    }
    if (ch == '[') {
      // In \![ the "!" is escaped and therefore literal, so the bracket opens a link and not an
      // image.
      const bool image = c_ > 0 && t[c_ - 1] == '!' && last_escaped_bang_ != c_ - 1;
      brackets_.push_back({link_counter_, image});
      ++c_;
      continue;
    }
    if (ch == ']' && !brackets_.empty()) {
      const OpenBracket open = brackets_.back();
      brackets_.pop_back();
      // In [a [b](c) d](e) both brackets open at count 0; the inner link raises it to 1, so the
      // outer pair is no link. Images are exempt from the test and do not raise the count, so a
      // link may contain an image. The bracket is popped whatever the outcome.
      if (aware_ && (open.image || link_counter_ == open.counter) && c_ + 1 < t.size() &&
          t[c_ + 1] == '(') {
        if (const std::size_t end = inline_link_end(c_ + 1); end != kNone) {
          c_ = end;
          if (!open.image) ++link_counter_;
          continue;
        }
      }
      ++c_;
      continue;
    }
    ++c_;
  }
}

// The first byte at or after `from` that ends a URL (NUL, tab, LF, CR, space, "<"), or the end.
std::size_t Scanner::url_end(std::size_t from) {
  const auto ends_url = [](char c) {
    return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '<';
  };
  // No terminator lies between the earlier start and its end, so a start within that stretch has
  // the same end. This keeps many prefixes in one long word from rescanning it.
  if (url_end_from_ != kNone && from >= url_end_from_ && from <= url_end_) return url_end_;
  std::size_t e = from;
  while (e < text_.size() && !ends_url(text_[e])) ++e;
  url_end_from_ = from;
  url_end_ = e;
  return e;
}

// Decides whether the prefix at p begins a URL, and if so records the link and moves c_ past it so
// that its bytes are not read as Markdown. Any bracket still open rejects the candidate, even one
// that is never closed.
std::size_t Scanner::url_candidate(std::size_t p, std::size_t prefix_length, bool www) {
  const std::string_view t = text_;
  const std::size_t n = t.size();
  const std::size_t rejected = p + prefix_length;
  if (kind_ != LinkScanKind::Urls || !brackets_.empty()) return rejected;
  if (www) {
    if (t.substr(p, 4) != "www.") return rejected;
    if (p > 0) {
      const char b = t[p - 1];
      if (b != '\t' && b != '\n' && b != '\r' && b != ' ' && b != '(' && b != '*' && b != '~' &&
          b != '_') {
        return rejected;
      }
    }
  } else if (p > 0 && parse::is_ascii_letter(t[p - 1])) {
    return rejected;
  }
  std::size_t e = url_end(p + prefix_length);
  const std::size_t d = www ? p : p + prefix_length;
  if (d >= n || (static_cast<unsigned char>(t[d]) & 0xC0) == 0x80 || !host_character(t, d)) {
    return rejected;
  }
  // Domain check.
  const bool skip_check = (!www && static_cast<unsigned char>(t[d]) >= 0x80) || n - d < 3;
  if (skip_check) {
    if (www) return rejected;
  } else {
    std::size_t dots = 0, underscores = 0, previous_underscores = 0;
    for (std::size_t i = d + 1; i + 1 < n; ++i) {
      if (t[i] == '\\' && i + 2 < n) ++i;
      const auto c = static_cast<unsigned char>(t[i]);
      if (c >= 0x80) break;
      if (c == '-') continue;
      if (c == '.') {
        ++dots;
        previous_underscores = underscores;
        underscores = 0;
        // Past ten dots underscores no longer matter and a "www." link has its dot.
        if (dots > 10) break;
        continue;
      }
      if (c == '_') {
        ++underscores;
        continue;
      }
      if (!host_character(t, i)) break;
    }
    if (www && dots == 0) return rejected;
    if (dots <= 10 && (underscores > 0 || previous_underscores > 0)) return rejected;
  }
  // Trailing trim.
  std::size_t opens = 0, closes = 0;
  for (std::size_t i = p; i < e; ++i) {
    if (t[i] == '(') ++opens;
    if (t[i] == ')') ++closes;
  }
  while (e > p) {
    const char last = t[e - 1];
    if (last == ')') {
      if (closes <= opens) break;
      --e;
      --closes;
    } else if (last == ';') {
      std::size_t k = e >= p + 2 ? e - 2 : p;
      while (k > p && parse::is_ascii_letter(t[k])) --k;
      if (k + 2 < e && t[k] == '&') {
        e = k;
      } else {
        --e;
      }
    } else if (last == '!' || last == '"' || last == '\'' || last == '*' || last == ',' ||
               last == '.' || last == ':' || last == '?' || last == '_' || last == '~') {
      --e;
    } else {
      break;
    }
  }
  links_.push_back({www ? kHttpPrefix : std::string_view(), p, e, false});
  c_ = std::max(c_, e);
  return std::max(e, p + 1);
}

// Works outward from the "@" at p: back over the local part, then forward over the domain. The
// result is greater than p on every path, so run() makes progress.
std::size_t Scanner::email_candidate(std::size_t p) {
  const std::string_view t = text_;
  const std::size_t n = t.size();
  if (kind_ != LinkScanKind::EmailAddresses) return p + 1;
  std::size_t dots = 0;
  bool xmpp = false;
  bool mailto = true;
  if (carried_at_ == p) {
    dots = carried_dots_;
    xmpp = carried_xmpp_;
    mailto = carried_mailto_;
  }
  carried_at_ = kNone;
  // The local part may not reach into an earlier link or a rejected domain, which also stops
  // repeated rewinds over the same bytes. An "@" at offset 0 fails the next test, having nothing
  // before it.
  const std::size_t bound = std::max(rejected_end_, links_.empty() ? 0 : links_.back().end);
  if (p <= bound) return p + 1;
  // Rewind over the local part, and over a "mailto:" or "xmpp:" before it.
  std::size_t s = p;
  while (s > bound) {
    const char b = t[s - 1];
    if (parse::is_ascii_alnum(b) || b == '.' || b == '+' || b == '-' || b == '_') {
      --s;
      continue;
    }
    if (b == ':') {
      // With s just after a colon, tests that the scheme ends there, starts no earlier than the
      // bound and does not continue a longer word.
      const auto scheme_before = [&](std::string_view scheme) {
        if (s < scheme.size() || s - scheme.size() < bound) return false;
        const std::size_t from = s - scheme.size();
        if (t.substr(from, scheme.size()) != scheme) return false;
        return from == 0 || !parse::is_ascii_alnum(t[from - 1]);
      };
      if (scheme_before("mailto:")) {
        mailto = false;
        --s;
        continue;
      }
      if (scheme_before("xmpp:")) {
        xmpp = true;
        mailto = false;
        --s;
        continue;
      }
    }
    break;
  }
  if (s == p) return p + 1;
  // Forward over the domain.
  std::size_t e = p + 1;
  while (e < n) {
    const char c = t[e];
    if (parse::is_ascii_alnum(c) || c == '-' || c == '_' || (xmpp && c == '/')) {
      ++e;
    } else if (c == '.' && e + 1 < n && parse::is_ascii_alnum(t[e + 1])) {
      ++dots;
      ++e;
    } else {
      break;
    }
  }
  if (e < n && t[e] == '@') {
    // A second "@": the scan goes on from it with this scan's state.
    carried_at_ = e;
    carried_dots_ = dots;
    carried_xmpp_ = xmpp;
    carried_mailto_ = mailto;
    return e;
  }
  if (dots == 0 || !parse::is_ascii_letter(t[e - 1])) {
    rejected_end_ = e;
    return e;
  }
  links_.push_back({mailto ? kMailtoPrefix : std::string_view(), s, e, false});
  c_ = std::max(c_, e);
  return e;
}

// Drives the scan: p looks for prefixes, advance_cursor brings the Markdown state up to p, and the
// candidate methods say where to go on. Both kinds share the prefix table, and each candidate
// method turns away the kind that is not its own.
std::vector<BareLink> Scanner::run() {
  const std::string_view t = text_;
  const std::size_t n = t.size();
  if (kind_ == LinkScanKind::Urls) {
    if (t.find("://") == std::string_view::npos && t.find("www.") == std::string_view::npos) {
      return {};
    }
  } else if (t.find('@') == std::string_view::npos) {
    return {};
  }
  if (aware_) build_code_span_map();
  static constexpr std::string_view kPrefixes[] = {"https://", "http://", "ftp://", "www.", "@"};
  std::size_t p = 0;
  while (p < n) {
    std::size_t matched = kNone;
    for (std::size_t k = 0; k < std::size(kPrefixes); ++k) {
      const std::string_view prefix = kPrefixes[k];
      if (n - p < prefix.size()) continue;
      bool same = true;
      for (std::size_t j = 0; j < prefix.size() && same; ++j) {
        same = parse::ascii_lowered(t[p + j]) == prefix[j];
      }
      if (same) {
        matched = k;
        break;
      }
    }
    if (matched == kNone) {
      ++p;
      continue;
    }
    const std::size_t length = kPrefixes[matched].size();
    advance_cursor(p);
    if (c_ > p) {
      p += length;
      continue;
    }
    p = matched == 4 ? email_candidate(p) : url_candidate(p, length, matched == 3);
  }
  return std::move(links_);
}

}  // namespace

bool host_character(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  const auto c = static_cast<unsigned char>(text[at]);
  // ASCII is decided without the pattern, which leaves only multi-byte characters to the slower
  // match.
  if (c < 0x80) {
    return !(c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' ||
             parse::is_ascii_punctuation(static_cast<char>(c)));
  }
  return host_pattern().match_at(text, at).has_value();
}

std::vector<BareLink> scan_links(std::string_view text, LinkScanKind kind, MarkdownAware aware,
                                 const std::vector<SkipRange>& skip) {
  return Scanner(text, kind, aware == MarkdownAware::Yes, skip).run();
}

namespace {

// A stretch of the source covered by consecutive inline events, scanned as one text so that a URL
// split over several events is still seen whole.
struct ScanRun {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t quote_depth = 0;
  bool in_cell = false;
};

// Such links depend on definitions elsewhere in the source, which a scan of one run cannot
// resolve; prepare_urls passes them as skip ranges instead.
bool is_reference_link_type(cm::LinkType type) {
  return type == cm::LinkType::kReference || type == cm::LinkType::kCollapsed ||
         type == cm::LinkType::kShortcut;
}

bool is_raw_block_tag(cm::Tag tag) {
  return tag == cm::Tag::kCodeBlock || tag == cm::Tag::kHtmlBlock || tag == cm::Tag::kMetadataBlock;
}

bool is_inline_container_tag(cm::Tag tag) {
  return tag == cm::Tag::kEmphasis || tag == cm::Tag::kStrong || tag == cm::Tag::kStrikethrough ||
         tag == cm::Tag::kLink || tag == cm::Tag::kImage;
}

bool is_inline_event(const cm::Event& e) {
  switch (e.kind) {
    case cm::EventKind::kText:
    case cm::EventKind::kCode:
    case cm::EventKind::kInlineMath:
    case cm::EventKind::kDisplayMath:
    case cm::EventKind::kInlineHtml:
    case cm::EventKind::kFootnoteReference:
    case cm::EventKind::kSoftBreak:
    case cm::EventKind::kHardBreak:
      return true;
    case cm::EventKind::kStart:
    case cm::EventKind::kEnd:
      return is_inline_container_tag(e.tag);
    default:
      return false;
  }
}

// Whether the event's start counts as content on its line for the quote-marker cleaning.
bool marks_line_content(const cm::Event& e) {
  switch (e.kind) {
    case cm::EventKind::kText:
    case cm::EventKind::kCode:
    case cm::EventKind::kInlineMath:
    case cm::EventKind::kDisplayMath:
    case cm::EventKind::kInlineHtml:
      return true;
    case cm::EventKind::kStart:
      return is_inline_container_tag(e.tag);
    default:
      return false;
  }
}

}  // namespace

// Gives no value when there is no bare URL, and the unchanged source with a false flag when
// verification fails. Otherwise it gives the rewritten source, whose link offsets are equally
// valid in the original.
std::optional<PreparedUrls> prepare_urls(std::string_view source, cm::Options options) {
  if (source.find("://") == std::string_view::npos &&
      source.find("www.") == std::string_view::npos) {
    return std::nullopt;
  }
  std::vector<std::size_t> line_starts = {0};
  for (std::size_t i = source.find('\n'); i != std::string_view::npos;
       i = source.find('\n', i + 1)) {
    line_starts.push_back(i + 1);
  }
  // Finds the last line start at or before the offset. With starts 0, 5 and 9, offset 5 gives
  // index 1; the leading 0 keeps the subtraction from going below zero.
  const auto line_of = [&](std::size_t offset) {
    return static_cast<std::size_t>(
        std::upper_bound(line_starts.begin(), line_starts.end(), offset) - line_starts.begin() - 1);
  };
  std::vector<std::size_t> content_start(line_starts.size(), kNone);  // by line index
  std::vector<SkipRange> references;
  std::vector<ScanRun> runs;
  {
    cm::Parser parser(source, options);
    std::size_t quote_depth = 0, raw_depth = 0;
    bool in_cell = false;
    std::optional<ScanRun> open;
    std::size_t block_start = kNone;
    const auto close_run = [&] {
      if (open) runs.push_back(*open);
      open.reset();
    };
    while (const cm::Event* next = parser.next()) {
      const cm::Event& e = *next;
      if (e.kind == cm::EventKind::kStart) {
        if (e.tag == cm::Tag::kBlockQuote) ++quote_depth;
        if (is_raw_block_tag(e.tag)) ++raw_depth;
        if (e.tag == cm::Tag::kTableCell) in_cell = true;
        if (e.tag == cm::Tag::kLink && is_reference_link_type(e.link_type)) {
          references.emplace_back(e.start, e.end);
        }
      } else if (e.kind == cm::EventKind::kEnd) {
        if (e.tag == cm::Tag::kBlockQuote && quote_depth > 0) --quote_depth;
        if (is_raw_block_tag(e.tag) && raw_depth > 0) {
          --raw_depth;
          close_run();
          block_start = kNone;
          continue;
        }
        if (e.tag == cm::Tag::kTableCell) in_cell = false;
      }
      if (marks_line_content(e)) {
        std::size_t& first = content_start[line_of(e.start)];
        first = std::min(first, e.start);
      }
      if (raw_depth > 0) {
        close_run();
        block_start = kNone;
        continue;
      }
      if (is_inline_event(e)) {
        if (open) {
          // The start event of a link or emphasis carries the range of the whole construct, and
          // its children end earlier. Minimum and maximum keep them from shrinking the run.
          open->start = std::min(open->start, e.start);
          open->end = std::max(open->end, e.end);
        } else {
          // The first run of a block starts at the block's own offset, so bytes before its first
          // inline event are scanned too.
          open = ScanRun{block_start != kNone ? block_start : e.start, e.end, quote_depth, in_cell};
        }
        continue;
      }
      close_run();
      block_start = kNone;
      if (e.kind == cm::EventKind::kStart &&
          (e.tag == cm::Tag::kParagraph || e.tag == cm::Tag::kHeading || e.tag == cm::Tag::kItem ||
           e.tag == cm::Tag::kTableCell)) {
        block_start = e.start;
      }
    }
    close_run();
  }

  std::vector<BareLink> links;
  std::string copy;
  std::vector<SkipRange> skip;
  std::size_t reference_index = 0;
  for (const ScanRun& run : runs) {
    if (run.end <= run.start) continue;
    const std::string_view bytes = source.substr(run.start, run.end - run.start);
    if (bytes.find("://") == std::string_view::npos &&
        bytes.find("www.") == std::string_view::npos) {
      continue;
    }
    copy.assign(bytes);
    // Blanks quote markers at line starts so that they do not break up a construct spanning lines.
    // Spaces replace them one for one, which keeps offsets. For "> a" and "> b" the second line
    // starts at 4 and its content at 6, so just the byte at 4 changes.
    if (run.quote_depth > 0) {
      for (std::size_t line = line_of(run.start); line < line_starts.size(); ++line) {
        const std::size_t ls = line_starts[line];
        if (ls >= run.end) break;
        if (ls < run.start || content_start[line] == kNone) continue;
        // Stops at the line's first content, so a ">" that belongs to the text is kept. A line
        // with fewer markers than the quote depth ends the inner loop early.
        const std::size_t limit = std::min(content_start[line], run.end);
        std::size_t at = ls;
        for (std::size_t k = 0; k < run.quote_depth && at < limit; ++k) {
          while (at < limit && (source[at] == ' ' || source[at] == '\t')) ++at;
          if (at >= limit || source[at] != '>') break;
          copy[at - run.start] = ' ';
          ++at;
          if (at < limit && (source[at] == ' ' || source[at] == '\t')) ++at;
        }
      }
    }
    skip.clear();
    // Runs and references both come in source order, so the index never goes back. Only references
    // lying wholly inside the run are passed on, rebased to its start.
    while (reference_index < references.size() && references[reference_index].first < run.start) {
      ++reference_index;
    }
    for (std::size_t k = reference_index; k < references.size() && references[k].first < run.end;
         ++k) {
      if (references[k].second <= run.end) {
        skip.emplace_back(references[k].first - run.start, references[k].second - run.start);
      }
    }
    for (BareLink link : scan_links(copy, LinkScanKind::Urls, MarkdownAware::Yes, skip)) {
      link.start += run.start;
      link.end += run.start;
      link.in_table_cell = run.in_cell;
      links.push_back(link);
    }
  }
  if (links.empty()) return std::nullopt;

  // Swap the Markdown-active bytes of every link for apostrophes.
  std::string prepared(source);
  for (const BareLink& link : links) {
    // These bytes could start or end a construct inside the URL and split its text: x_y_z becomes
    // x'y'z. A pipe matters only in a table cell, where it would end the cell.
    for (std::size_t i = link.start; i < link.end; ++i) {
      switch (prepared[i]) {
        case '$':
        case '&':
        case '*':
        case '[':
        case '\\':
        case ']':
        case '_':
        case '`':
        case '~':
          prepared[i] = '\'';
          break;
        case '|':
          if (link.in_table_cell) prepared[i] = '\'';
          break;
        default:
          break;
      }
    }
  }

  // Verification: every link inside one text event of the prepared text.
  std::size_t cursor = 0;
  {
    cm::Parser parser(prepared, options);
    while (const cm::Event* next = parser.next()) {
      if (next->kind != cm::EventKind::kText) continue;
      // Links and text events are both in ascending order, so one cursor suffices. A link that no
      // event contains stops the cursor for good, and the test below then falls back to the
      // unchanged source.
      while (cursor < links.size() && links[cursor].start >= next->start &&
             links[cursor].end <= next->end) {
        ++cursor;
      }
    }
  }
  if (cursor < links.size()) return PreparedUrls{std::string(source), {}, false};
  return PreparedUrls{std::move(prepared), std::move(links), true};
}

}  // namespace tovel::import
