// Scanners of the CommonMark parser: HTML block starts and ends, inline HTML tags,
// autolinks, character references, link destinations, titles and labels, link reference
// definitions, label normalisation and the Unicode classes of the flanking rules.
//
// Every scanner reads forward from a start offset and never further than the construct it
// recognises or the end of its line (for the constructs that may span lines, the end of the
// text it is given), so each call costs at most the length it scans.
#include <utf8proc.h>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "base/unicode.h"
#include "commonmark/internal.h"
#include "html5/tokenizer.h"

namespace tovel::commonmark {

using namespace detail;

namespace {

// Only `a` is lowered, so `lower` must already be in lower case: "PRE" matches "pre", but a
// capital in `lower` could match nothing.
bool ascii_ieq(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lowered(a[i]) != lower[i]) return false;
  }
  return true;
}

// Form feed and vertical tab are left out, so the tag scanners, which also take those as white
// space, test for them separately.
bool is_space_tab_nl(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

namespace {

bool is_ascii(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  return ascii;
}

// An ASCII label lowered and its white space collapsed, in one pass, into `out` (room for the
// label's size); returns the length written. White space is space and U+0009..U+000D here,
// and lowering leaves it alone, so the order of the two does not matter.
std::size_t normalize_ascii_label(std::string_view label, char* out) {
  std::size_t n = 0;
  bool pending_space = false;
  for (const char c : label) {
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      pending_space = true;
      continue;
    }
    // A space is written only when a further character follows and something is already out, which
    // trims both ends: "  Foo \t Bar " gives "foo bar". Each space written stands for at least one
    // skipped character, so `n` cannot overtake the read position and the label's own size is
    // enough room.
    if (pending_space && n > 0) out[n++] = ' ';
    pending_space = false;
    out[n++] = ascii_lowered(c);
  }
  return n;
}

}  // namespace

std::string normalize_label(std::string_view label) {
  if (is_ascii(label)) {
    std::string result;
    // The callback returns the length really written and the string is cut to it, so the buffer
    // needs no filling beforehand.
    result.resize_and_overwrite(label.size(), [&](char* out, std::size_t) {
      return normalize_ascii_label(label, out);
    });
    return result;
  }
  // Case fold first, then collapse white space: folding never makes or removes white space.
  std::string folded;
  folded.reserve(label.size());
  // utf8proc_map allocates this buffer with malloc and the caller owns it, hence the std::free
  // below; after a failure it is null, which free accepts.
  utf8proc_uint8_t* out = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(label.data()),
                   static_cast<utf8proc_ssize_t>(label.size()), &out,
                   static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_STABLE));
  if (n >= 0 && out != nullptr) {
    folded.assign(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
  } else {
    // When utf8proc refuses the label, for example for invalid UTF-8, only ASCII letters are
    // lowered and the other bytes stay as they are, so such a label still gets a key.
    for (char c : label) folded.push_back(ascii_lowered(c));
  }
  std::free(out);
  std::string result;
  result.reserve(folded.size());
  bool pending_space = false;
  for (std::size_t i = 0; i < folded.size();) {
    // White space may take several bytes here, so `i` moves on by its whole length. All else is
    // copied byte by byte, which keeps multi-byte characters intact.
    const std::size_t ws = unicode::white_space_length_at(folded, i);
    if (ws > 0) {
      pending_space = true;
      i += ws;
      continue;
    }
    if (pending_space && !result.empty()) result.push_back(' ');
    pending_space = false;
    result.push_back(folded[i]);
    ++i;
  }
  return result;
}

// Linear probing from the hash's low bits. The loop has no bound of its own: it ends because `add`
// keeps at least half of the slots free, so a run of taken slots always meets a 0.
std::optional<std::uint32_t> LabelIndex::find(std::string_view key, std::uint32_t hash) const {
  // Without slots the mask below would wrap round to all ones and the first read would lie outside
  // the table.
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const std::uint64_t slot = slots_[at];
    if (slot == 0) return std::nullopt;
    const auto position = static_cast<std::uint32_t>(slot) - 1;
    // The 32 stored hash bits are compared first, so a label's text is read only when they agree.
    // The text still decides, since different labels may share a hash.
    if (static_cast<std::uint32_t>(slot >> 32) == hash && (*keys_)[position] == key) {
      return position;
    }
  }
}

// Does not look for an equal label, so the caller must have asked `find` first. Growth comes
// before the mask is taken because it changes the table's size. With 64 slots, the 32nd entry
// still fits (2 * 32 = 64) and the 33rd doubles the table to 128.
void LabelIndex::add(std::uint32_t i, std::uint32_t hash) {
  if (2 * (used_ + 1) > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  while (slots_[at] != 0) at = (at + 1) & mask;
  // The position is stored plus one so that position 0 with hash 0 gives the value 1 and is not
  // mistaken for a free slot.
  slots_[at] = (std::uint64_t{hash} << 32) | (std::uint64_t{i} + 1);
  ++used_;
}

// `entries` counts those already present too. Sizes start at 64 and only double, because every
// mask here needs a power of two. 31 entries keep 64 slots, while 32 already ask for 128.
void LabelIndex::reserve(std::size_t entries) {
  std::size_t slots = slots_.empty() ? 64 : slots_.size();
  while (2 * (entries + 1) > slots) slots *= 2;
  if (slots > slots_.size()) rehash(slots);
}

// `slots` must be a power of two and larger than the number of entries. The entries are placed
// anew from the hash bits they carry, so no label is read or hashed again, and `used_` stays right
// because the same entries return.
void LabelIndex::rehash(std::size_t slots) {
  std::vector<std::uint64_t> old = std::move(slots_);
  slots_.assign(slots, 0);
  const std::size_t mask = slots_.size() - 1;
  for (const std::uint64_t slot : old) {
    if (slot == 0) continue;
    std::size_t at = static_cast<std::uint32_t>(slot >> 32) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

const ReferenceDefinition* ReferenceDefinitions::find(std::string_view label) const {
  // Most labels are short and ASCII: normalized on the stack, with no string to allocate (a
  // page looks up a label for every pair of brackets it holds).
  char buffer[128];
  // `key` may point into `buffer` or into `stored`, so both are declared outside the branches and
  // live until the lookup is done.
  std::string stored;
  std::string_view key;
  if (label.size() <= sizeof buffer && is_ascii(label)) {
    key = std::string_view(buffer, normalize_ascii_label(label, buffer));
  } else {
    stored = normalize_label(label);
    key = stored;
  }
  const std::optional<std::uint32_t> found = index_.find(key);
  // The index gives a position in `keys_`, which serves for `definitions_` only because the two
  // lists grow in step. The pointer refers to an element of that vector and does not survive its
  // growth.
  return found ? &definitions_[*found] : nullptr;
}

namespace detail {

// The view points at the stored element and not at the argument. Callers keep such views while
// further strings are added, so `strings_` must be a container that leaves its elements in place
// when it grows.
std::string_view StringArena::store(std::string_view text) {
  strings_.emplace_back(text);
  return strings_.back();
}

std::string_view StringArena::store(std::string&& text) {
  strings_.push_back(std::move(text));
  return strings_.back();
}

// Trims the label and turns each inner run of white space into one space, without folding case. A
// label that is already in that form comes back as a slice of `raw`; only a changed one is stored
// in the arena. The result therefore lives as long as the text or the arena, whichever holds it.
std::string_view footnote_label(std::string_view raw, StringArena& arena) {
  const auto white = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; };
  std::size_t b = 0;
  std::size_t e = raw.size();
  while (b < e && white(raw[b])) ++b;
  while (e > b && white(raw[e - 1])) --e;
  raw = raw.substr(b, e - b);
  bool clean = true;
  for (std::size_t i = 0; i < raw.size() && clean; ++i) {
    // Reading `raw[i + 1]` stays in range because the trimmed label does not end in white space. A
    // tab, a line end or a second space in a row calls for the rewrite.
    if (white(raw[i]) && (raw[i] != ' ' || white(raw[i + 1]))) clean = false;
  }
  if (clean) return raw;
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (!white(raw[i])) {
      out.push_back(raw[i]);
    } else if (!white(raw[i - 1])) {
      // Only the first character of a run writes the space: "a \t\nb" gives "a b". The look back
      // at `raw[i - 1]` is in range because the trimmed label does not start with white space.
      out.push_back(' ');
    }
  }
  return arena.store(std::move(out));
}

// --- entities --------------------------------------------------------------------------------

std::optional<EntityMatch> scan_entity(std::string_view text, std::size_t pos) {
  // text[pos] == '&'
  std::size_t p = pos + 1;
  // A match yields the offset after ";" and either a code point (numeric form) or a text (named
  // form). Without a match the caller treats the "&" as an ordinary character.
  if (p >= text.size()) return std::nullopt;
  if (text[p] == '#') {
    ++p;
    const bool hex = p < text.size() && (text[p] == 'x' || text[p] == 'X');
    if (hex) ++p;
    const std::size_t digits_start = p;
    std::uint32_t value = 0;
    // At most 6 hexadecimal or 7 decimal digits are read, so `value` stays at or below 0xFFFFFF
    // and cannot overflow. A further digit then stands where ";" is required and the reference is
    // refused. "&#35;" gives 3 * 10 + 5 = 35, which is "#".
    while (p < text.size() && p - digits_start < (hex ? 6u : 7u)) {
      const char c = text[p];
      int d = -1;
      if (is_ascii_digit(c)) {
        d = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (hex && c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      }
      if (d < 0) break;
      value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      ++p;
    }
    if (p == digits_start || p >= text.size() || text[p] != ';') return std::nullopt;
    EntityMatch m;
    m.end = p + 1;
    // Zero, surrogates and values past the last code point are still references: they are consumed
    // whole and give U+FFFD, which also keeps the UTF-8 output valid.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      value = 0xFFFD;
    }
    m.code_point = value;
    return m;
  }
  const std::size_t name_start = p;
  while (p < text.size() && is_ascii_alnum(text[p]) && p - name_start < 32) ++p;
  if (p == name_start || p >= text.size() || text[p] != ';') return std::nullopt;
  // Markdown reads a named reference only with its semicolon: the HTML table's spelling with
  // ";" must match whole.
  const std::string_view with_semicolon = text.substr(name_start, p + 1 - name_start);
  const html5::NamedReference found = html5::match_named_reference(with_semicolon);
  if (found.length != with_semicolon.size()) return std::nullopt;
  EntityMatch m;
  m.end = p + 1;
  m.named = found.value;
  return m;
}

// A numeric match leaves `named` empty, which is how the two forms are told apart. Named
// references carry text because some of them stand for two code points.
void append_entity(std::string& out, const EntityMatch& match) {
  if (!match.named.empty()) {
    out.append(match.named);
  } else {
    unicode::append_utf8(out, match.code_point);
  }
}

// One pass from left to right, and what it writes is not read again: "&amp;lt;" gives "&lt;", and
// "\&amp;" gives "&amp;" because the escaped "&" no longer opens a reference. A backslash before
// anything but ASCII punctuation stays.
void append_unescaped(std::string& out, std::string_view text) {
  if (out.empty()) out.reserve(text.size());  // escapes and most references only shorten it
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && is_ascii_punctuation(text[i + 1])) {
      out.push_back(text[i + 1]);
      i += 2;
    } else if (c == '&') {
      if (auto m = scan_entity(text, i)) {
        append_entity(out, *m);
        i = m->end;
      } else {
        out.push_back(c);
        ++i;
      }
    } else {
      out.push_back(c);
      ++i;
    }
  }
}

// --- HTML --------------------------------------------------------------------------------------

namespace {

// `html_block_start` searches this with a lowered tag name, so entries must be in lower case;
// their order is free. The array size must follow the list: with too few names the rest would
// silently be empty strings.
constexpr std::array<std::string_view, 62> kBlockTags = {
    "address",  "article",  "aside",    "base",       "basefont", "blockquote", "body",   "caption",
    "center",   "col",      "colgroup", "dd",         "details",  "dialog",     "dir",    "div",
    "dl",       "dt",       "fieldset", "figcaption", "figure",   "footer",     "form",   "frame",
    "frameset", "h1",       "h2",       "h3",         "h4",       "h5",         "h6",     "head",
    "header",   "hr",       "html",     "iframe",     "legend",   "li",         "link",   "main",
    "menu",     "menuitem", "nav",      "noframes",   "ol",       "optgroup",   "option", "p",
    "param",    "search",   "section",  "summary",    "table",    "tbody",      "td",     "tfoot",
    "th",       "thead",    "title",    "tr",         "track",    "ul"};

bool is_tag_name_start(char c) { return is_ascii_letter(c); }
bool is_tag_name_char(char c) { return is_ascii_alnum(c) || c == '-'; }

// Skips white space including at most... any line ends (inline tags may span lines).
std::size_t skip_ws(std::string_view t, std::size_t p) {
  while (p < t.size() && (is_space_tab_nl(t[p]) || t[p] == '\f' || t[p] == '\v')) ++p;
  return p;
}

// An open tag "<name attrs... [/]>" from `pos` (at "<"); the end after ">".
std::optional<std::size_t> scan_open_tag(std::string_view t, std::size_t pos) {
  std::size_t p = pos + 1;
  if (p >= t.size() || !is_tag_name_start(t[p])) return std::nullopt;
  while (p < t.size() && is_tag_name_char(t[p])) ++p;
  // Each round handles one attribute or the tag's end. `ws_start` remembers where the last piece
  // stopped, so that `<a b="c"d>` is refused at "d", while ">" and "/>" are tested earlier and
  // need no space before them.
  for (;;) {
    const std::size_t ws_start = p;
    p = skip_ws(t, p);
    if (p >= t.size()) return std::nullopt;
    if (t[p] == '>') return p + 1;
    if (t[p] == '/') {
      if (p + 1 < t.size() && t[p + 1] == '>') return p + 2;
      return std::nullopt;
    }
    if (p == ws_start) return std::nullopt;  // attributes need white space before them
    // Attribute name.
    const char c = t[p];
    if (!(is_ascii_letter(c) || c == '_' || c == ':')) return std::nullopt;
    ++p;
    while (p < t.size() &&
           (is_ascii_alnum(t[p]) || t[p] == '_' || t[p] == '.' || t[p] == ':' || t[p] == '-')) {
      ++p;
    }
    // Optional value.
    std::size_t q = skip_ws(t, p);
    // `q` looks past white space for "=" while `p` stays at the end of the name. Without a value
    // the next round thus still sees that white space as the separator, as in "<a b c>".
    if (q < t.size() && t[q] == '=') {
      q = skip_ws(t, q + 1);
      if (q >= t.size()) return std::nullopt;
      if (t[q] == '"' || t[q] == '\'') {
        const char quote = t[q];
        // A quoted value runs to the next quote of the same sort. It may hold ">" and line ends,
        // and a backslash does not protect a quote.
        const void* close = std::memchr(t.data() + q + 1, quote, t.size() - q - 1);
        if (close == nullptr) return std::nullopt;
        p = static_cast<std::size_t>(static_cast<const char*>(close) - t.data()) + 1;
      } else {
        const std::size_t v = q;
        while (q < t.size() && !is_space_tab_nl(t[q]) && t[q] != '"' && t[q] != '\'' &&
               t[q] != '=' && t[q] != '<' && t[q] != '>' && t[q] != '`' && t[q] != '\f' &&
               t[q] != '\v') {
          ++q;
        }
        // An "=" with nothing usable after it, as in "<a b=>", spoils the whole tag.
        if (q == v) return std::nullopt;
        p = q;
      }
    }
  }
}

// Expects "</" at `pos`. White space may follow the name but not precede it, and attributes are
// not allowed: "</a >" is a tag, "</a b>" is not.
std::optional<std::size_t> scan_closing_tag(std::string_view t, std::size_t pos) {
  std::size_t p = pos + 2;
  if (p >= t.size() || !is_tag_name_start(t[p])) return std::nullopt;
  while (p < t.size() && is_tag_name_char(t[p])) ++p;
  p = skip_ws(t, p);
  if (p < t.size() && t[p] == '>') return p + 1;
  return std::nullopt;
}

std::optional<std::size_t> find_after(std::string_view t, std::size_t from, std::string_view what) {
  const std::size_t at = t.find(what, from);
  if (at == std::string_view::npos) return std::nullopt;
  return at + what.size();
}

}  // namespace

// Expects "<" at `pos` and picks the construct by the character after it. The result is the offset
// just after the construct, which may lie on a later line of `t`.
std::optional<std::size_t> scan_html_tag(std::string_view t, std::size_t pos) {
  if (pos + 1 >= t.size()) return std::nullopt;
  const char c = t[pos + 1];
  if (is_tag_name_start(c)) return scan_open_tag(t, pos);
  if (c == '/') return scan_closing_tag(t, pos);
  if (c == '?') return find_after(t, pos + 2, "?>");
  if (c == '!') {
    if (t.substr(pos, 4) == "<!--") {
      // These two short comments are complete as they stand. They need their own test because
      // their closing hyphens belong to the opener: a search for "-->" from `pos + 4` would miss
      // them and run on to a later one.
      if (t.substr(pos, 5) == "<!-->") return pos + 5;
      if (t.substr(pos, 6) == "<!--->") return pos + 6;
      return find_after(t, pos + 4, "-->");
    }
    if (t.substr(pos, 9) == "<![CDATA[") return find_after(t, pos + 9, "]]>");
    if (pos + 2 < t.size() && is_ascii_letter(t[pos + 2])) return find_after(t, pos + 2, ">");
  }
  return std::nullopt;
}

// Returns the CommonMark kind 1 to 7 that `html_block_ends` later takes, or 0 for no block. `pos`
// must be at the "<", with indentation already skipped, and `line_end` before the line end
// characters, since a tag name that reaches the end of `line` counts as finished. The first kind
// that fits wins.
int html_block_start(std::string_view t, std::size_t pos, std::size_t line_end, bool no_kind_7) {
  const std::string_view line = t.substr(pos, line_end - pos);
  if (line.size() < 2 || line[0] != '<') return 0;
  // Kind 1: raw text elements.
  auto name_end = [&](std::size_t from) {
    std::size_t p = from;
    while (p < line.size() && is_ascii_alnum(line[p])) ++p;
    return p;
  };
  {
    // `name_end` stops at a hyphen, which is not among the characters allowed after the name.
    // "<pre-x>" is thus not kind 1, nor "<div-x>" kind 6, though either can still be kind 7.
    const std::size_t e = name_end(1);
    const std::string_view name = line.substr(1, e - 1);
    if (ascii_ieq(name, "script") || ascii_ieq(name, "pre") || ascii_ieq(name, "style") ||
        ascii_ieq(name, "textarea")) {
      if (e == line.size() || line[e] == ' ' || line[e] == '\t' || line[e] == '>') return 1;
    }
  }
  if (line.starts_with("<!--")) return 2;
  if (line[1] == '?') return 3;
  if (line.size() >= 3 && line[1] == '!' && is_ascii_letter(line[2])) return 4;
  if (line.starts_with("<![CDATA[")) return 5;
  {
    // Kind 6 takes closing tags as well, so the name starts one character later in "</div>". The
    // tag need not be complete: "<div" alone on the line is enough.
    const std::size_t from = line[1] == '/' ? 2 : 1;
    const std::size_t e = name_end(from);
    if (e > from) {
      const std::string_view name = line.substr(from, e - from);
      std::string lower;
      for (char ch : name) lower.push_back(ascii_lowered(ch));
      if (std::find(kBlockTags.begin(), kBlockTags.end(), lower) != kBlockTags.end()) {
        if (e == line.size() || line[e] == ' ' || line[e] == '\t' || line[e] == '>' ||
            line.substr(e, 2) == "/>") {
          return 6;
        }
      }
    }
  }
  // The flag turns off kind 7 only, the one kind that CommonMark does not let interrupt a
  // paragraph.
  if (no_kind_7) return 0;
  // Kind 7: one complete open or closing tag and nothing but white space after it.
  std::optional<std::size_t> end;
  if (line[1] == '/') {
    end = scan_closing_tag(line, 0);
  } else {
    end = scan_open_tag(line, 0);
  }
  if (!end) return 0;
  for (std::size_t p = *end; p < line.size(); ++p) {
    if (line[p] != ' ' && line[p] != '\t') return 0;
  }
  // The tag may not span lines (the line holds it whole).
  return 7;
}

bool html_block_ends(std::string_view t, std::size_t pos, std::size_t line_end, int kind) {
  const std::string_view line = t.substr(pos, line_end - pos);
  auto contains_ci = [&](std::string_view lower) {
    if (line.size() < lower.size()) return false;
    for (std::size_t i = 0; i + lower.size() <= line.size(); ++i) {
      // The full comparison runs only at a "<", so a long line costs little more than one pass.
      if (line[i] == '<' && ascii_ieq(line.substr(i, lower.size()), lower)) return true;
    }
    return false;
  };
  switch (kind) {
    case 1:
      return contains_ci("</script>") || contains_ci("</pre>") || contains_ci("</style>") ||
             contains_ci("</textarea>");
    case 2:
      return line.find("-->") != std::string_view::npos;
    case 3:
      return line.find("?>") != std::string_view::npos;
    case 4:
      return line.find('>') != std::string_view::npos;
    case 5:
      return line.find("]]>") != std::string_view::npos;
    // Kinds 6 and 7 have no closing text. In CommonMark a blank line ends them, which the caller
    // has to look for.
    default:
      return false;
  }
}

// --- autolinks -------------------------------------------------------------------------------

std::optional<std::size_t> scan_autolink_uri(std::string_view t, std::size_t pos) {
  std::size_t p = pos + 1;
  const std::size_t scheme_start = p;
  if (p >= t.size() || !is_ascii_letter(t[p])) return std::nullopt;
  while (p < t.size() && (is_ascii_alnum(t[p]) || t[p] == '+' || t[p] == '.' || t[p] == '-')) {
    ++p;
  }
  const std::size_t scheme_length = p - scheme_start;
  // The scheme has 2 to 32 characters, so "<a:b>" is no autolink while "<ab:>" is one, as nothing
  // need follow the colon.
  if (scheme_length < 2 || scheme_length > 32) return std::nullopt;
  if (p >= t.size() || t[p] != ':') return std::nullopt;
  ++p;
  while (p < t.size()) {
    // The byte is read as unsigned so that the bytes of non-ASCII characters, 0x80 and up, do not
    // fall under the control character test.
    const unsigned char c = static_cast<unsigned char>(t[p]);
    if (c == '>') return p + 1;
    if (c <= 0x20 || c == '<' || c == 0x7F) return std::nullopt;
    ++p;
  }
  return std::nullopt;
}

std::optional<std::size_t> scan_autolink_email(std::string_view t, std::size_t pos) {
  std::size_t p = pos + 1;
  const std::size_t local_start = p;
  while (p < t.size()) {
    const char c = t[p];
    if (is_ascii_alnum(c) || std::strchr(".!#$%&'*+/=?^_`{|}~-", c) != nullptr) {
      // `strchr` also finds the terminating zero of its list, so a NUL byte in the text would pass
      // as an allowed character without this test.
      if (c == 0) break;
      ++p;
    } else {
      break;
    }
  }
  if (p == local_start || p >= t.size() || t[p] != '@') return std::nullopt;
  ++p;
  // Domain labels: [a-zA-Z0-9] ([a-zA-Z0-9-]{0,61} [a-zA-Z0-9])? separated by ".".
  for (;;) {
    const std::size_t label_start = p;
    while (p < t.size() && (is_ascii_alnum(t[p]) || t[p] == '-')) ++p;
    const std::size_t length = p - label_start;
    // An empty label is refused here, as after the last dot in "<a@b.>", and this must come before
    // the next line, which reads the label's first and last characters. A single label without a
    // dot is enough: "<a@b>" is accepted.
    if (length == 0 || length > 63) return std::nullopt;
    if (t[label_start] == '-' || t[p - 1] == '-') return std::nullopt;
    if (p >= t.size()) return std::nullopt;
    if (t[p] == '>') return p + 1;
    if (t[p] != '.') return std::nullopt;
    ++p;
  }
}

// --- links -----------------------------------------------------------------------------------

std::optional<Destination> scan_link_destination(std::string_view t, std::size_t pos) {
  if (pos >= t.size()) return std::nullopt;
  if (t[pos] == '<') {
    std::size_t p = pos + 1;
    while (p < t.size()) {
      const char c = t[p];
      // `end` lies after the ">" while the text range leaves the brackets out: for "<a b>" at 0
      // the end is 5 and the text is 1 to 4. "<>" gives an empty destination. Once a "<" has
      // opened it, a failure does not fall back to the bare form.
      if (c == '>') return Destination{p + 1, pos + 1, p};
      if (c == '\n' || c == '\r' || c == '<') return std::nullopt;
      if (c == '\\' && p + 1 < t.size() && is_ascii_punctuation(t[p + 1])) {
        p += 2;
        continue;
      }
      ++p;
    }
    return std::nullopt;
  }
  std::size_t p = pos;
  int depth = 0;
  while (p < t.size()) {
    const unsigned char c = static_cast<unsigned char>(t[p]);
    if (c == '\\' && p + 1 < t.size() && is_ascii_punctuation(t[p + 1])) {
      p += 2;
      continue;
    }
    if (c <= 0x20 || c == 0x7F) break;
    if (c == '(') {
      ++depth;
      if (depth > 32) return std::nullopt;
    } else if (c == ')') {
      // A ")" without a partner ends the destination and is left to the caller. In "[a](b(c)d)"
      // the scan from "b" stops at the last ")" and gives "b(c)d".
      if (depth == 0) break;
      --depth;
    }
    ++p;
  }
  // An empty bare destination is refused, and so is one with an open "(" left, as in "(a b" where
  // the space stops the scan at depth 1.
  if (p == pos || depth != 0) return std::nullopt;
  return Destination{p, pos, p};
}

std::optional<Title> scan_link_title(std::string_view t, std::size_t pos) {
  if (pos >= t.size()) return std::nullopt;
  const char open = t[pos];
  char close = 0;
  if (open == '"' || open == '\'') {
    close = open;
  } else if (open == '(') {
    close = ')';
  } else {
    return std::nullopt;
  }
  std::size_t p = pos + 1;
  bool line_blank = false;  // only white space since the last line end
  while (p < t.size()) {
    const char c = t[p];
    if (c == '\\' && p + 1 < t.size() && is_ascii_punctuation(t[p + 1])) {
      p += 2;
      line_blank = false;
      continue;
    }
    if (c == close) return Title{p + 1, pos + 1, p};
    if (open == '(' && c == '(') return std::nullopt;
    if (c == '\n') {
      // A second line end with only white space between means a blank line, which a title may not
      // hold. A line end right after the opening quote is allowed, since `line_blank` starts
      // false. A carriage return leaves the flag alone, so CR LF pairs count by their line feed.
      if (line_blank) return std::nullopt;
      line_blank = true;
    } else if (c != ' ' && c != '\t' && c != '\r') {
      line_blank = false;
    }
    ++p;
  }
  return std::nullopt;
}

// Expects "[" at `pos` and returns the offset after the matching "]". Content is limited to 999
// bytes and needs something besides white space, so "[ ]" is no label. An escaped bracket passes
// and counts as content; a bare "[" ends the attempt.
std::optional<std::size_t> scan_link_label(std::string_view t, std::size_t pos) {
  std::size_t p = pos + 1;
  bool nonblank = false;
  while (p < t.size() && p - pos - 1 <= 999) {
    const char c = t[p];
    if (c == '\\' && p + 1 < t.size() && is_ascii_punctuation(t[p + 1])) {
      nonblank = true;
      p += 2;
      continue;
    }
    if (c == '[') return std::nullopt;
    if (c == ']') {
      if (!nonblank || p - pos - 1 > 999) return std::nullopt;
      return p + 1;
    }
    if (!is_space_tab_nl(c)) nonblank = true;
    ++p;
  }
  return std::nullopt;
}

// Reads one definition at `pos`. `end` is where parsing goes on, after the line end, while
// `span_end` stops after the last written part. For "[a]: /u 'T'" and a line feed, the label is 1
// to 2, the destination 5 to 7, the title 9 to 10, `span_end` 11 and `end` 12.
std::optional<ParsedDefinition> parse_definition(std::string_view t, std::size_t pos) {
  auto label_end = scan_link_label(t, pos);
  if (!label_end || *label_end >= t.size() || t[*label_end] != ':') return std::nullopt;
  ParsedDefinition def;
  def.label_start = pos + 1;
  def.label_end = *label_end - 1;
  std::size_t p = *label_end + 1;
  // White space with at most one line end.
  auto skip_one_line = [&](std::size_t q, bool& saw_newline) {
    saw_newline = false;
    while (q < t.size() && (t[q] == ' ' || t[q] == '\t')) ++q;
    // Only one line end is taken. After a second one the destination scan starts on a line feed
    // and fails, so a blank line after the colon means no definition.
    if (q < t.size() && t[q] == '\n') {
      saw_newline = true;
      ++q;
      while (q < t.size() && (t[q] == ' ' || t[q] == '\t')) ++q;
    }
    return q;
  };
  bool newline = false;
  p = skip_one_line(p, newline);
  auto dest = scan_link_destination(t, p);
  if (!dest) return std::nullopt;
  if (t[p] != '<' && dest->text_end == dest->text_start) return std::nullopt;
  const std::string_view written_destination =
      t.substr(dest->text_start, dest->text_end - dest->text_start);
  append_unescaped(def.destination, written_destination);
  // The source range is recorded only if unescaping changed nothing, for then the slice of the
  // text equals the destination. The title below follows the same rule.
  if (def.destination == written_destination) {
    def.destination_start = dest->text_start;
    def.destination_end = dest->text_end;
  }
  const std::size_t after_dest = dest->end;
  // The rest of the destination's line, if it is blank, ends a definition without a title.
  auto line_rest_blank = [&](std::size_t q) -> std::optional<std::size_t> {
    while (q < t.size() && (t[q] == ' ' || t[q] == '\t')) ++q;
    if (q >= t.size()) return q;
    if (t[q] == '\n') return q + 1;
    return std::nullopt;
  };
  // Try a title.
  bool title_newline = false;
  std::size_t q = skip_one_line(after_dest, title_newline);
  // A title needs white space before it. In `[a]: <b>"c"` none is found, the title is not tried,
  // and the rest of the line is then not blank, so the whole definition fails.
  if (q > after_dest || title_newline) {
    if (auto title = scan_link_title(t, q)) {
      if (auto end = line_rest_blank(title->end)) {
        std::string text;
        const std::string_view written_title =
            t.substr(title->text_start, title->text_end - title->text_start);
        append_unescaped(text, written_title);
        if (text == written_title) {
          def.title_start = title->text_start;
          def.title_end = title->text_end;
        }
        def.title = std::move(text);
        def.end = *end;
        def.span_end = title->end;
        return def;
      }
    }
  }
  // Reached when there is no usable title. If the failed title stood on the next line, as in "[a]:
  // /u" over "'T' x", the definition ends with its first line and the second is left for the
  // caller. On the same line, the leftover text refuses the definition.
  auto end = line_rest_blank(after_dest);
  if (!end) return std::nullopt;
  def.end = *end;
  def.span_end = after_dest;
  return def;
}

// --- Unicode classes -------------------------------------------------------------------------

namespace {

// `pos` must be above 0. Steps back over at most three continuation bytes to the character's first
// byte, the longest UTF-8 form being four bytes; the limit also bounds the walk in malformed text.
char32_t decode_before(std::string_view text, std::size_t pos) {
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  return unicode::decode_utf8(text, start).code_point;
}

bool is_white(char32_t c) {
  // Vertical tab is not white space for the flanking rules, unlike inside HTML tags. Beyond ASCII
  // the class Zs decides, which takes in the no-break space.
  if (c < 0x80) return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  return unicode::general_category(c) == unicode::Category::Zs;
}

// Symbols count as well as punctuation proper, as CommonMark 0.31 has it, so a currency sign next
// to a delimiter run affects its flanking as a comma would.
bool is_punct(char32_t c) {
  if (c < 0x80) return is_ascii_punctuation(static_cast<char>(c));
  switch (unicode::general_category(c)) {
    case unicode::Category::Pc:
    case unicode::Category::Pd:
    case unicode::Category::Ps:
    case unicode::Category::Pe:
    case unicode::Category::Pi:
    case unicode::Category::Pf:
    case unicode::Category::Po:
    case unicode::Category::Sm:
    case unicode::Category::Sc:
    case unicode::Category::Sk:
    case unicode::Category::So:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ASCII neighbours, by far the most common, skip the decoding.
bool is_unicode_whitespace_before(std::string_view text, std::size_t pos) {
  // The flanking rules treat both ends of the text as white space. `is_unicode_whitespace_at` does
  // the same at the end, and the two punctuation tests answer false there to agree with it.
  if (pos == 0) return true;
  const auto c = static_cast<unsigned char>(text[pos - 1]);
  if (c < 0x80) return is_white(c);
  return is_white(decode_before(text, pos));
}
bool is_unicode_whitespace_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return true;
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return is_white(c);
  return is_white(unicode::decode_utf8(text, pos).code_point);
}
bool is_punctuation_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return false;
  const auto c = static_cast<unsigned char>(text[pos - 1]);
  if (c < 0x80) return is_ascii_punctuation(static_cast<char>(c));
  return is_punct(decode_before(text, pos));
}
bool is_punctuation_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return false;
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return is_ascii_punctuation(static_cast<char>(c));
  return is_punct(unicode::decode_utf8(text, pos).code_point);
}

}  // namespace detail
}  // namespace tovel::commonmark
