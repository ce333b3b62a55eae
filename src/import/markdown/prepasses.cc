/*
 * Three passes over Markdown text that locate what to change by parser events and byte offsets,
 * then edit a copy. The first two parse once and patch or splice at the recorded offsets. The
 * third parses to find code, raw HTML and link definitions, runs its own bracket scan between
 * them, overwrites the refused destinations with filler, and parses the result again to confirm
 * each rewrite. A rewrite the second parse does not confirm is undone, so text and map agree. A
 * pass that changes nothing returns an empty result, and the caller goes on with its own text.
 */
#include "import/markdown/prepasses.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/chars.h"
#include "base/panic.h"
#include "base/pattern.h"
#include "base/unicode.h"
#include "import/markdown_links.h"

namespace tovel::import::markdown {

namespace {

namespace cm = commonmark;

bool native_space_or_tab(char c) { return c == ' ' || c == '\t'; }

// Larger than any offset, so it stands for "not found"; native_destination also uses it as "no
// limit" when counting blanks to drop.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Group 1 is the local part, where a backslash is accepted just as half of an escaped pipe; group
// 2 is the domain, whose labels run from 1 to 63 characters.
const pattern::Pattern& email_pattern() {
  static const pattern::Pattern p(
      "<((?:[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]|\\\\\\|)+)@([a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}"
      "[a-zA-Z0-9])?(?:\\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*)>",
      false);
  return p;
}

}  // namespace

// For "# A", tab, "#", tab: trimming the end gives e2 = 5, the "#" run starts at 4, and the tabs
// at 3 and 5 become spaces.
std::optional<std::string> repair_heading_tabs(std::string_view text, cm::Options options) {
  if (text.find('\t') == std::string_view::npos) return std::nullopt;
  std::vector<std::size_t> tabs;
  cm::Parser parser(text, options);
  while (const cm::Event* e = parser.next()) {
    if (e->kind != cm::EventKind::kStart || e->tag != cm::Tag::kHeading) continue;
    const std::size_t s = e->start;
    const std::size_t end = std::min(e->end, text.size());
    std::size_t e2 = end;
    while (e2 > s && (text[e2 - 1] == ' ' || text[e2 - 1] == '\t' || text[e2 - 1] == '\n' ||
                      text[e2 - 1] == '\r')) {
      --e2;
    }
    std::size_t run = e2;
    while (run > s && text[run - 1] == '#') --run;
    // No "#" at the end means no closing run. A run reaching back to the heading's start is the
    // opening marker itself, and reading the byte before it would leave the heading, or the text
    // when s is 0.
    if (run == e2 || run == s) continue;
    const char c = text[run - 1];
    if (c == '\t') tabs.push_back(run - 1);
    // Without a blank before it the run belongs to the heading's text, as in "# A#", so the tabs
    // after it stay.
    if (c == ' ' || c == '\t') {
      for (std::size_t i = e2; i < end; ++i) {
        if (text[i] == '\t') tabs.push_back(i);
      }
    }
  }
  if (tabs.empty()) return std::nullopt;
  std::string out(text);
  // One byte replaces one byte, so the offsets still to be patched remain right.
  for (const std::size_t at : tabs) out[at] = ' ';
  return out;
}

// Matches, cells and protected ranges are all taken in ascending order, so the two cursors below
// move forward and no list is read again from its start for each match.
std::optional<std::string> normalize_table_email_autolinks(std::string_view text,
                                                           cm::Options options) {
  if (text.find("\\|") == std::string_view::npos || text.find('@') == std::string_view::npos ||
      text.find('<') == std::string_view::npos) {
    return std::nullopt;
  }
  struct Protected {
    std::size_t start;
    std::size_t end;
    // True while each range merged into this one was a code span; a single HTML, link or image
    // range clears it.
    bool code_only;
  };
  std::vector<std::pair<std::size_t, std::size_t>> cells;
  std::vector<Protected> protect;
  {
    cm::Parser parser(text, options);
    // Ranges that overlap or touch are merged, which keeps the list ascending and disjoint. A link
    // at 3 to 9 holding code at 5 to 7 stays one range, 3 to 9, with code_only false.
    const auto add = [&](std::size_t start, std::size_t end, bool code) {
      if (!protect.empty() && start <= protect.back().end) {
        protect.back().end = std::max(protect.back().end, end);
        protect.back().code_only = protect.back().code_only && code;
      } else {
        protect.push_back({start, end, code});
      }
    };
    while (const cm::Event* e = parser.next()) {
      if (e->kind == cm::EventKind::kStart && e->tag == cm::Tag::kTableCell) {
        cells.emplace_back(e->start, e->end);
      } else if (e->kind == cm::EventKind::kHtml || e->kind == cm::EventKind::kInlineHtml) {
        add(e->start, e->end, false);
      } else if (e->kind == cm::EventKind::kCode) {
        add(e->start, e->end, true);
      } else if (e->kind == cm::EventKind::kStart &&
                 (e->tag == cm::Tag::kLink || e->tag == cm::Tag::kImage)) {
        add(e->start, e->end, false);
      }
    }
  }
  if (cells.empty()) return std::nullopt;
  std::string out;
  std::size_t copied = 0;
  std::size_t cell = 0, guard = 0;
  bool any = false;
  for (std::size_t from = 0; from < text.size();) {
    const auto match = email_pattern().search(text, from);
    if (!match) break;
    const std::size_t ms = match->start(), me = match->end();
    // The search resumes after the match even when it is then skipped, so two rewrites cannot
    // overlap.
    from = me;
    const std::string_view local = match->text(text, 1);
    if (local.find("\\|") == std::string_view::npos) continue;
    while (cell < cells.size() && cells[cell].second <= ms) ++cell;
    // The address must lie wholly inside one cell; one that crosses a cell's edge, or stands
    // outside tables, is left as written.
    if (cell == cells.size() || cells[cell].first > ms || cells[cell].second < me) continue;
    while (guard < protect.size() && protect[guard].end <= ms) ++guard;
    bool shielded = false;
    for (std::size_t k = guard; k < protect.size() && protect[k].start < me; ++k) {
      // A backtick is legal in the local part, so a code span lying wholly inside the address does
      // not block the rewrite. A range that sticks out on either side, or holds a link or HTML,
      // does.
      if (protect[k].start < ms || protect[k].end > me || !protect[k].code_only) {
        shielded = true;
        break;
      }
    }
    if (shielded) continue;
    // An odd number of backslashes before the "<" escapes it, so the text is no autolink; an even
    // number is escaped backslashes and leaves the "<" working.
    std::size_t backslashes = 0;
    while (backslashes < ms && text[ms - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 != 0) continue;
    // The address with its pipes unescaped, as a link text that reads back and a destination.
    std::string address;
    for (std::size_t i = 0; i < local.size(); ++i) {
      if (local[i] == '\\' && i + 1 < local.size() && local[i + 1] == '|') continue;
      address.push_back(local[i]);
    }
    address.push_back('@');
    address.append(match->text(text, 2));
    std::string label;
    for (const char c : address) {
      if (parse::is_ascii_punctuation(c)) label.push_back('\\');
      label.push_back(c);
    }
    std::string destination;
    for (const char c : markdown_destination(address, true)) {
      // A bare "&" could begin a character reference such as "&amp;" and change the address when
      // read back.
      if (c == '&') {
        destination += "%26";
      } else {
        destination.push_back(c);
      }
    }
    if (!any) out.reserve(text.size() + 64);
    any = true;
    out.append(text.substr(copied, ms - copied));
    out += '[';
    out += label;
    out += "](";
    out += destination;
    out += ')';
    copied = me;
  }
  if (!any) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

namespace {

// The scan of one text for inline links whose destination the parser refuses.
class NativeScan {
 public:
  NativeScan(std::string_view text, cm::Options options) : text_(text), options_(options) {}
  // Call once per object: it moves the prepared text and the map out and does not reset the scan
  // state.
  NativeDestinations run();

 private:
  struct Open {
    std::size_t offset;
    // Stays false on the stack; run fills it from the watermark in the copy it takes when popping.
    bool inactive;
  };
  // The destination's span is kept beside the key so that run can copy the original bytes back if
  // the second parse rejects the rewrite.
  struct Rewrite {
    std::size_t key;
    std::size_t start;
    std::size_t end;
  };
  struct Destination {
    std::size_t start = 0;  // the whole destination ("<" to ">" for an angle one)
    std::size_t end = 0;
    bool angle = false;
    // Set by inline_form when the destination has one of the two shapes the parser refuses; the
    // other links pass through untouched.
    bool native = false;
  };

  void collect(cm::Parser& parser);
  bool blank_line_at(std::size_t at) const;
  // The byte after the ")" of the inline form whose "(" is at `paren`, or kNone.
  std::size_t inline_form(std::size_t paren, Destination& destination) const;
  std::size_t reference_form(std::size_t close, const Open& open, bool image);
  std::optional<std::string> native_destination(const Destination& d, std::size_t bracket) const;
  std::size_t html_end(std::size_t at);
  // A link cannot contain a link, so a finished one disables the brackets still open around it.
  // Raising the watermark does this in one step; brackets pushed later sit above it and are
  // active.
  void deactivate_all() { watermark_ = stack_.size(); }
  bool inactive(std::size_t index) const { return index < watermark_ || stack_[index].inactive; }

  std::string_view text_;
  cm::Options options_;
  std::vector<std::pair<std::size_t, std::size_t>> opaque_;
  // Points into the first parser of run, so it is valid just while run is executing.
  const cm::ReferenceDefinitions* definitions_ = nullptr;
  std::vector<Open> stack_;
  std::size_t watermark_ = 0;  // every bracket below this height is inactive
  std::size_t next_gt_ = 0;    // the next ">" at or after the last search, or kNone
  std::size_t next_lf_ = 0;
  // Needed because the initial 0 in the two fields above would otherwise pass for a found offset.
  bool searched_ = false;
  // Empty until the first rewrite, then a full copy of the text with the same offsets.
  std::string prepared_;
  std::vector<Rewrite> rewrites_;
  std::unordered_map<std::size_t, std::string> map_;
};

void NativeScan::collect(cm::Parser& parser) {
  std::size_t block_start = kNone;
  while (const cm::Event* e = parser.next()) {
    if (e->kind == cm::EventKind::kStart &&
        (e->tag == cm::Tag::kCodeBlock || e->tag == cm::Tag::kHtmlBlock)) {
      block_start = e->start;
    } else if (e->kind == cm::EventKind::kEnd &&
               (e->tag == cm::Tag::kCodeBlock || e->tag == cm::Tag::kHtmlBlock)) {
      // A block is recorded at its end event, from the remembered start to the end's offset.
      if (block_start != kNone) opaque_.emplace_back(block_start, e->end);
      block_start = kNone;
    } else if (e->kind == cm::EventKind::kCode || e->kind == cm::EventKind::kHtml ||
               e->kind == cm::EventKind::kInlineHtml) {
      opaque_.emplace_back(e->start, e->end);
    }
  }
  // Blocks are appended after the HTML events inside them, so the list is not yet in start order,
  // which the cursor in run relies on.
  std::stable_sort(opaque_.begin(), opaque_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

bool NativeScan::blank_line_at(std::size_t at) const {
  while (at < text_.size() && native_space_or_tab(text_[at])) ++at;
  return at < text_.size() && text_[at] == '\n';
}

// Where a "<" that may open raw HTML is stepped to: after the next ">" on its line, else past
// itself. The next ">" and line feed are remembered, so a line of unclosed tags is read once.
std::size_t NativeScan::html_end(std::size_t at) {
  // The search is repeated when the remembered hit lies behind `at`. A kNone is final, since the
  // scan moves forward and nothing further on can appear.
  if (!searched_ || (next_gt_ != kNone && next_gt_ < at)) {
    const std::size_t found = text_.find('>', at);
    next_gt_ = found == std::string_view::npos ? kNone : found;
  }
  if (!searched_ || (next_lf_ != kNone && next_lf_ < at)) {
    const std::size_t found = text_.find('\n', at);
    next_lf_ = found == std::string_view::npos ? kNone : found;
  }
  searched_ = true;
  if (next_gt_ != kNone && (next_lf_ == kNone || next_gt_ < next_lf_)) return next_gt_ + 1;
  return at + 1;
}

// On kNone `d` may be half filled, so callers must test the result before reading it.
std::size_t NativeScan::inline_form(std::size_t paren, Destination& d) const {
  const std::string_view t = text_;
  const std::size_t n = t.size();
  const auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  std::size_t i = paren + 1;
  while (i < n && is_blank(t[i])) ++i;
  if (i >= n) return kNone;
  d.start = i;
  if (t[i] == '<') {
    d.angle = true;
    ++i;
    while (true) {
      if (i >= n) return kNone;
      const char c = t[i];
      if (c == '\n' || c == '<') return kNone;
      // The escaped byte is skipped with its backslash, so an escaped ">" does not close the
      // destination. The step may pass the end of the text, which the check at the loop's head
      // catches.
      if (c == '\\') {
        if (i + 1 < n && t[i + 1] == '\n') d.native = true;
        i += 2;
        continue;
      }
      if (c == '>') {
        // After a backslash line end, a ">" two bytes after a backslash is the quote marker of
        // the continuation line, unless a title or the ")" follows it.
        if (d.native && i >= 2 && t[i - 2] == '\\') {
          // With "<a\", a line feed and "> b>)", the first ">" is followed by "b" and is stepped
          // over; the second has no backslash two bytes before it and closes.
          std::size_t k = i + 1;
          while (k < n && native_space_or_tab(t[k])) ++k;
          if (!(k < n && (t[k] == '"' || t[k] == '\'' || t[k] == ')'))) {
            ++i;
            continue;
          }
        }
        ++i;
        break;
      }
      ++i;
    }
    d.end = i;
  } else {
    std::size_t depth = 0;
    while (true) {
      if (i >= n) return kNone;
      // Unsigned, because UTF-8 bytes from 0x80 up could be negative as plain char and would end
      // the destination.
      const auto c = static_cast<unsigned char>(t[i]);
      if (c < 0x21 || c == 0x7F) {
        // In "(a(b )" the space ends the destination "a(b" at depth 1, so it is native; the ")"
        // after the space then closes the form.
        d.native = depth > 0;
        break;
      }
      if (c == '(') {
        if (++depth > 32) return kNone;
      } else if (c == ')') {
        // At depth 0 this ")" closes the whole form; it is left for the final check below.
        if (depth == 0) break;
        --depth;
      } else if (c == '\\' && i + 1 < n && parse::is_ascii_punctuation(t[i + 1])) {
        ++i;
      }
      ++i;
    }
    d.end = i;
  }
  while (i < n && is_blank(t[i])) ++i;
  if (i < n && (t[i] == '"' || t[i] == '\'' || t[i] == '(')) {
    const char close = t[i] == '(' ? ')' : t[i];
    const bool parens = t[i] == '(';
    ++i;
    while (true) {
      if (i >= n) return kNone;
      if (t[i] == '\\') {
        i += 2;
        continue;
      }
      if (t[i] == close) break;
      // A title in parentheses cannot hold an unescaped "(".
      if (parens && t[i] == '(') return kNone;
      ++i;
    }
    ++i;
    while (i < n && is_blank(t[i])) ++i;
  }
  if (i >= n || t[i] != ')') return kNone;
  return i + 1;
}

// The raw form is decoded by the parser itself, by wrapping it in angle brackets where open
// parentheses are harmless. It yields nothing when the probe is no link either, as with "a(<b",
// and run then leaves the source bytes alone. The angle form is copied by hand, without the
// container markers that open its continuation lines.
std::optional<std::string> NativeScan::native_destination(const Destination& d,
                                                          std::size_t bracket) const {
  const std::string_view t = text_;
  if (!d.angle) {
    std::string probe = "[x](<";
    probe.append(t.substr(d.start, d.end - d.start));
    probe += ">)";
    cm::Parser parser(probe, cm::Options::none());
    while (const cm::Event* e = parser.next()) {
      if (e->kind == cm::EventKind::kStart && e->tag == cm::Tag::kLink) {
        return std::string(e->destination);
      }
    }
    return std::nullopt;
  }
  // Container markers on the line of the "[".
  const std::size_t line_start = bracket == 0 ? 0 : [&] {
    // Searching from bracket - 1 is why an offset of 0 is handled apart: it would wrap around.
    const std::size_t feed = t.rfind('\n', bracket - 1);
    return feed == std::string_view::npos ? std::size_t{0} : feed + 1;
  }();
  std::size_t quotes = 0, lists = 0;
  for (std::size_t i = line_start; i < bracket;) {
    while (i < bracket && native_space_or_tab(t[i])) ++i;
    if (i >= bracket) break;
    const char c = t[i];
    if (c == '>' && (i + 1 >= t.size() || native_space_or_tab(t[i + 1]))) {
      ++quotes;
      ++i;
    } else if ((c == '*' || c == '+' || c == '-') && i + 1 < t.size() &&
               native_space_or_tab(t[i + 1])) {
      ++lists;
      ++i;
    } else {
      // Letters count as well as digits, so "1.", "a)" and "iv." are list markers. For "> 1. ["
      // this gives one quote and one list.
      std::size_t j = i;
      while (j < bracket && (parse::is_ascii_letter(t[j]) || parse::is_ascii_digit(t[j]))) ++j;
      if (j > i && j + 1 < t.size() && (t[j] == '.' || t[j] == ')') &&
          native_space_or_tab(t[j + 1])) {
        ++lists;
        i = j + 1;
      } else {
        break;
      }
    }
  }
  std::string out;
  const std::size_t inner_end = d.end - 1;  // the ">"
  for (std::size_t i = d.start + 1; i < inner_end;) {
    if (t[i] == '\\' && i + 1 < inner_end && t[i + 1] == '\n') {
      // The backslash and line feed stay part of the destination; what follows them is the new
      // line's container prefix, which is dropped.
      out += "\\\n";
      i += 2;
      if (i < inner_end && t[i] == '>') {
        ++i;
        // Under two or more quotes one blank after the marker is dropped, otherwise all of them:
        // "a\", a line feed and "> b" under one quote gives "b" on the second line.
        std::size_t allowed = quotes >= 2 ? 1 : kNone;
        while (allowed > 0 && i < inner_end && native_space_or_tab(t[i])) {
          ++i;
          if (allowed != kNone) --allowed;
        }
      } else if (lists > 0 || quotes == 0) {
        // Two or more list levels drop at most two blanks of indentation, otherwise all go. Inside
        // a quote without a list, a line lacking its ">" skips this branch and keeps its
        // indentation.
        std::size_t allowed = lists >= 2 ? 2 : kNone;
        while (allowed > 0 && i < inner_end && native_space_or_tab(t[i])) {
          ++i;
          if (allowed != kNone) --allowed;
        }
      }
      continue;
    }
    out.push_back(t[i]);
    ++i;
  }
  return out;
}

// Returns where the scan goes on. Its effect on other brackets is to disable the outer ones when
// this pair is a defined reference link.
std::size_t NativeScan::reference_form(std::size_t close, const Open& open, bool image) {
  const std::string_view t = text_;
  if (image || open.inactive) return close + 1;
  std::string_view label;
  std::size_t after = close + 1;
  bool full = false;
  if (close + 1 < t.size() && t[close + 1] == '[') {
    const std::size_t label_end = t.find(']', close + 2);
    if (label_end != std::string_view::npos && label_end > close + 2) {
      label = t.substr(close + 2, label_end - close - 2);
      full = true;
      after = label_end + 1;
    }
  }
  // Covers "[text]" and "[text][]", where the text is the label. The size test below is in bytes,
  // four for each of the 999 characters, so it cannot turn away a label of legal length.
  if (!full) label = t.substr(open.offset + 1, close - open.offset - 1);
  // A label longer than 999 characters matches no definition.
  const bool defined = !definitions_->all().empty() && label.size() <= 4 * 999 &&
                       definitions_->find(label) != nullptr;
  if (defined) {
    deactivate_all();
    if (full) return after;
  }
  // An undefined second bracket pair is scanned in its own right, since it may begin an inline
  // link.
  return close + 1;
}

NativeDestinations NativeScan::run() {
  // Must live until the scan ends, because definitions_ refers into it.
  cm::Parser first(text_, options_);
  collect(first);
  definitions_ = &first.reference_definitions();
  const std::string_view t = text_;
  const std::size_t n = t.size();
  std::size_t opaque = 0;
  std::size_t i = 0;
  while (i < n) {
    while (opaque < opaque_.size() && opaque_[opaque].first <= i) {
      // A range nested in one already skipped ends at or before `i` and is just passed over.
      if (opaque_[opaque].second > i) i = opaque_[opaque].second;
      ++opaque;
    }
    if (i >= n) break;
    const char c = t[i];
    if (c == '\n') {
      ++i;
      if (blank_line_at(i)) {
        // Brackets do not pair across a blank line. The watermark is reset with the stack, or the
        // next brackets would start out inactive.
        stack_.clear();
        watermark_ = 0;
      }
      continue;
    }
    if (c == '\\' && i + 1 < n) {
      i += 2;
      continue;
    }
    if (c == '[') {
      stack_.push_back({i, false});
      ++i;
      continue;
    }
    if (c == '<' && i + 1 < n &&
        (parse::is_ascii_letter(t[i + 1]) || t[i + 1] == '!' || t[i + 1] == '/' ||
         t[i + 1] == '?')) {
      // Brackets inside a tag, for example in an attribute value, must not enter the stack.
      i = html_end(i);
      continue;
    }
    if (c != ']' || stack_.empty()) {
      ++i;
      continue;
    }
    // The state is read before the pop, while the index still names this bracket.
    const Open open{stack_.back().offset, inactive(stack_.size() - 1)};
    stack_.pop_back();
    // Without the clamp, a bracket pushed into the freed slot would count as inactive: with
    // watermark 2 and one bracket left, it drops to 1.
    watermark_ = std::min(watermark_, stack_.size());
    std::size_t backslashes = 0;
    if (open.offset > 0 && t[open.offset - 1] == '!') {
      while (backslashes + 1 < open.offset && t[open.offset - 2 - backslashes] == '\\') {
        ++backslashes;
      }
    }
    // With an odd number of backslashes the "!" is literal text and the bracket opens a plain
    // link.
    const bool image = open.offset > 0 && t[open.offset - 1] == '!' && backslashes % 2 == 0;
    Destination d;
    const std::size_t end = i + 1 < n && t[i + 1] == '(' ? inline_form(i + 1, d) : kNone;
    if (end == kNone) {
      i = reference_form(i, open, image);
      continue;
    }
    // An inactive bracket makes no link, so its destination gets no filler, but the form is still
    // skipped as a unit.
    if (d.native && open.inactive && !image) {
      i = end;
      continue;
    }
    if (d.native) {
      // The same offset the parser gives as the start of the link or image, which the check below
      // compares.
      const std::size_t key = image ? open.offset - 1 : open.offset;
      if (auto destination = native_destination(d, open.offset)) {
        if (prepared_.empty()) prepared_.assign(t);
        // The filler covers the angle brackets and line feeds too, byte for byte: "a(b" becomes
        // "uuu" and later offsets hold.
        std::fill(prepared_.begin() + static_cast<std::ptrdiff_t>(d.start),
                  prepared_.begin() + static_cast<std::ptrdiff_t>(d.end), 'u');
        map_[key] = std::move(*destination);
        rewrites_.push_back({key, d.start, d.end});
      }
    }
    // Applies to ordinary inline links as well as rewritten ones. An image may stand inside a
    // link's text, so it leaves the outer brackets active.
    if (!image && !open.inactive) deactivate_all();
    i = end;
  }
  if (rewrites_.empty()) return {};
  // Keep only the rewrites that the parser now reads as inline links at their key.
  std::vector<std::size_t> starts;
  {
    cm::Parser check(prepared_, options_);
    while (const cm::Event* e = check.next()) {
      if (e->kind == cm::EventKind::kStart &&
          (e->tag == cm::Tag::kLink || e->tag == cm::Tag::kImage) &&
          e->link_type == cm::LinkType::kInline) {
        starts.push_back(e->start);
      }
    }
  }
  std::sort(starts.begin(), starts.end());
  bool kept = false;
  for (const Rewrite& r : rewrites_) {
    if (std::binary_search(starts.begin(), starts.end(), r.key)) {
      kept = true;
      continue;
    }
    // The parser did not take this as an inline link, so its original bytes return and its map
    // entry goes.
    std::copy(t.begin() + static_cast<std::ptrdiff_t>(r.start),
              t.begin() + static_cast<std::ptrdiff_t>(r.end),
              prepared_.begin() + static_cast<std::ptrdiff_t>(r.start));
    map_.erase(r.key);
  }
  // With no rewrite kept, the copy equals the source again and is discarded.
  if (!kept) return {};
  if (!unicode::is_well_formed_utf8(prepared_)) panic("replacement keeps UTF-8");
  return {std::move(prepared_), std::move(map_)};
}

}  // namespace

NativeDestinations prepare_native_destinations(std::string_view text, cm::Options options) {
  // Each form the scan can rewrite has "](" in it, so a text without that pair needs no parse.
  if (text.find("](") == std::string_view::npos) return {};
  return NativeScan(text, options).run();
}

}  // namespace tovel::import::markdown
