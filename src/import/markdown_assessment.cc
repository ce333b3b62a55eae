/*
 * Assesses how Markdown carries over to Tovel: it gathers diagnostics for the constructs met and
 * tells whether both texts yield the same HTML outline and ordered-list delimiters. `assess`
 * normalises the line ends and hands the text to a one-use `Assessor`, whose `run` prepares and
 * parses it, walks the events into a rewritten stream, looks for definition lines nothing accounts
 * for, links e-mail addresses and then compares the outlines. These steps share `complete_`: once
 * a check clears it, it stays false and the result carries no diagnostics. Event offsets are
 * mapped back before they index the normalised text.
 */
#include "import/markdown_assessment.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "base/chars.h"
#include "base/panic.h"
#include "commonmark/html_writer.h"
#include "commonmark/parser.h"
#include "import/html_outline.h"
#include "import/markdown_gfm_autolinks.h"
#include "import/markdown_links.h"
#include "import/markdown_strike.h"
#include "model/ast.h"
#include "model/options.h"
#include "parse/driver.h"
#include "render/html/pass.h"

namespace tovel::import {

namespace {

using commonmark::Event;
using commonmark::EventKind;
using commonmark::LinkType;
using commonmark::Tag;

// Measured on the raw input, before line ends are normalised; exactly this many bytes is still
// accepted.
constexpr std::size_t kMaxMarkdownBytes = 1'000'000;
// Each HTML event within this count costs a search of the whole Tovel text, so the cap also bounds
// that work.
constexpr std::size_t kMaxHtmlEvents = 128;
constexpr std::string_view kMarkerStem = "tovel-migration-list-delimiter-";
// Both box strings must match the bytes `write_html` emits for a task marker; if they differ,
// `erase_line_feed_after` finds nothing and leaves the line feeds in place without any sign.
constexpr std::string_view kCheckedBox = "<input disabled=\"\" type=\"checkbox\" checked=\"\"/>";
constexpr std::string_view kUncheckedBox = "<input disabled=\"\" type=\"checkbox\"/>";

// The bare-link preparation, the single-tilde strikethrough preparation and the e-mail scan
// are the Markdown import's own, so both read the same event stream.
std::vector<BareLink> scan_email_links(std::string_view text) {
  return scan_links(text, LinkScanKind::EmailAddresses, MarkdownAware::No);
}

constexpr std::size_t kInsertedLength = 7;  // "<!---->"

using parse::is_ascii_digit;
using parse::is_ascii_letter;
using parse::is_ascii_punctuation;

bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The next match at or after `from` of the rewrite pattern
//   &(?:#[xX][\da-fA-F]+|#\d+|[A-Za-z][A-Za-z\d]+);|\\[!"#$%&'()*+,\-./:;<=>?@\[\]\\^_`{|}~]
// with ASCII classes, as (start, length). Written out by hand: every alternative is a run of
// one class ended by one byte, so a scan from each "&" stops at the next "&" and the whole
// search is linear, whatever the bytes (UTF-8 or not).
std::optional<std::pair<std::size_t, std::size_t>> next_rewrite(std::string_view s,
                                                                std::size_t from) {
  // A failed candidate moves on by one byte only, so an "&" met while reading another candidate is
  // still tried. In "&a&lt;" the first "&" fails at the second one, which then matches at offset 2
  // with length 4.
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] == '\\') {
      // The pair is consumed together, so in two backslashes followed by "*" the first escapes the
      // second and a caller resuming after the match sees a bare "*".
      if (i + 1 < s.size() && is_ascii_punctuation(s[i + 1])) return std::pair{i, 2};
      continue;
    }
    if (s[i] != '&') continue;
    std::size_t at = i + 1;
    if (at < s.size() && s[at] == '#') {
      ++at;
      // Holds the class of the digits that may follow: decimal by default, hexadecimal once an "x"
      // or "X" has been read.
      bool (*digit_class)(char) = is_ascii_digit;
      if (at < s.size() && (s[at] == 'x' || s[at] == 'X')) {
        ++at;
        digit_class = is_ascii_hex_digit;
      }
      const std::size_t digits = at;
      while (at < s.size() && digit_class(s[at])) ++at;
      // At least one digit is required, so "&#;" is no match. The length counts both ends: for
      // "&#35;" at 0, `at` stands on the semicolon at 4 and the length is 5.
      if (at > digits && at < s.size() && s[at] == ';') return std::pair{i, at + 1 - i};
    } else if (at < s.size() && is_ascii_letter(s[at])) {
      const std::size_t first = at++;
      while (at < s.size() && (is_ascii_letter(s[at]) || is_ascii_digit(s[at]))) ++at;
      // A name needs a letter and at least one more letter or digit, so "&lt;" matches and "&a;"
      // does not.
      if (at - first >= 2 && at < s.size() && s[at] == ';') return std::pair{i, at + 1 - i};
    }
  }
  return std::nullopt;
}

// CR LF and lone CR as line feeds, and a final line feed.
std::string normalise_line_ends(std::string_view markdown) {
  // "a", CR LF, "b", CR, "c" becomes three lines that each end in a line feed. Line numbers are
  // the same as in the source, though byte offsets may shrink. Empty input stays empty and gets no
  // line feed.
  std::string text;
  text.reserve(markdown.size() + 1);
  for (std::size_t i = 0; i < markdown.size(); ++i) {
    if (markdown[i] == '\r') {
      text += '\n';
      if (i + 1 < markdown.size() && markdown[i + 1] == '\n') ++i;
    } else {
      text += markdown[i];
    }
  }
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

// Lines count from 1, and an offset equal to a line start belongs to that line. With starts 0 and
// 4, offset 3 gives 1 and offset 4 gives 2. The starts must be ascending.
std::size_t line_number_of(std::span<const std::size_t> line_starts, std::size_t offset) {
  return static_cast<std::size_t>(std::upper_bound(line_starts.begin(), line_starts.end(), offset) -
                                  line_starts.begin());
}

// Every occurrence of `needle` in `haystack`, found with a linear search (glibc's memmem uses
// the two-way algorithm), so a long HTML line against a long Tovel source stays linear.
bool contains_linear(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  if (haystack.size() < needle.size()) return false;
  return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

// The list-delimiter marker: the stem and the smallest number that follows the stem in
// neither text, so the marker occurs in neither.
std::string delimiter_marker(std::string_view markdown, std::string_view tovel) {
  // Numbers too large for 64 bits are left out, which is harmless: the number chosen is at most
  // the count of those collected, so it can't equal one of them.
  std::vector<std::uint64_t> taken;
  for (const std::string_view text : {markdown, tovel}) {
    for (std::size_t at = text.find(kMarkerStem); at != std::string_view::npos;
         at = text.find(kMarkerStem, at + 1)) {
      const std::size_t digits = at + kMarkerStem.size();
      std::size_t end = digits;
      while (end < text.size() && is_ascii_digit(text[end])) ++end;
      std::uint64_t value = 0;
      const auto [ptr, error] = std::from_chars(text.data() + digits, text.data() + end, value);
      if (end > digits && error == std::errc() && ptr == text.data() + end) taken.push_back(value);
    }
  }
  std::sort(taken.begin(), taken.end());
  // Finds the first gap in the sorted numbers: 0, 1, 3 gives 2, and 1, 2 gives 0. Duplicates are
  // below `free` by then and match neither branch. The closing ":)" of the marker keeps number 1
  // distinct from a text that has 12.
  std::uint64_t free = 0;
  for (const std::uint64_t value : taken) {
    if (value == free)
      ++free;
    else if (value > free)
      break;
  }
  return std::string(kMarkerStem) + std::to_string(free) + ":)";
}

bool is_reference_link(LinkType type) {
  switch (type) {
    case LinkType::kReference:
    case LinkType::kReferenceUnknown:
    case LinkType::kCollapsed:
    case LinkType::kCollapsedUnknown:
    case LinkType::kShortcut:
    case LinkType::kShortcutUnknown:
      return true;
    default:
      return false;
  }
}

// The delimiters of the Tovel document's ordered lists, in document order: the top level and
// what block quotes, divs, sections and list items hold, walked with an explicit stack.
std::vector<char32_t> tovel_delimiters(const ast::Document& document) {
  std::vector<char32_t> delimiters;
  std::vector<const ast::BlockNode*> stack;
  const auto push_all = [&stack](const ast::BlockList& blocks) {
    // Pushed last to first, so that the stack pops the blocks in document order, and a block's
    // children come before its later siblings.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) stack.push_back(&*it);
  };
  push_all(document.children);
  while (!stack.empty()) {
    const ast::BlockNode& block = *stack.back();
    stack.pop_back();
    if (const auto* list = std::get_if<ast::List>(&block)) {
      // A list without a stored delimiter counts as ".", the same value `start_event` falls back
      // to, so the two sequences can be compared element by element.
      if (list->ordered) delimiters.push_back(list->delim.value_or(U'.'));
      for (auto item = list->items.rbegin(); item != list->items.rend(); ++item) {
        push_all(item->children);
      }
    } else if (const auto* quote = std::get_if<ast::BlockQuote>(&block)) {
      push_all(quote->children);
    } else if (const auto* div = std::get_if<ast::Div>(&block)) {
      push_all(div->children);
    } else if (const auto* section = std::get_if<ast::Section>(&block)) {
      push_all(section->children);
    }
  }
  return delimiters;
}

// The options of the assessment's Tovel reading: the author's punctuation kept, which changes
// no block and so no list delimiter.
Options engine_options() {
  Options options;
  options.typography = Typography::AsTyped;
  return options;
}

// The engine's HTML of the Tovel document, prepared as for an HTML target with the author's
// punctuation kept. No extension and no profile take part, so the preparation is the parse.
std::string engine_html_of(ast::Document document) {
  // The renderer consumes the tree, hence the by-value parameter; a caller that still needs the
  // document must read it before moving it in here.
  auto html = render::html::render_html_owned_with_options(std::move(document), engine_options());
  if (!html) {
    panic("the parse cap sits below the render ceiling, so a parsed tree never reaches it");
  }
  return std::move(*html);
}

// Drops the one line feed that directly follows each `input`, so with "X" as input "aX", line
// feed, "b" becomes "aXb". The result is built in a second string, which keeps the pass linear
// where erasing in place would shift the tail each time.
void erase_line_feed_after(std::string& html, std::string_view input) {
  std::string needle(input);
  needle += '\n';
  std::string out;
  out.reserve(html.size());
  std::size_t from = 0;
  for (std::size_t at = html.find(needle); at != std::string::npos; at = html.find(needle, from)) {
    out.append(html, from, at - from);
    out += input;
    from = at + needle.size();
  }
  out.append(html, from, std::string::npos);
  html = std::move(out);
}

// A half-open byte range: `end` is the first byte after it, and `start == end` covers nothing.
struct CoveredRange {
  std::size_t start;
  std::size_t end;
};

// The state of one assessment.
class Assessor {
 public:
  // `line_starts_` begins with 0 and gains the position after each line feed. As a non-empty
  // normalised text ends in a line feed, the last entry then equals the text size and starts no
  // real line. `tovel_` is a view, so the Tovel text must outlive the assessor.
  Assessor(std::string text, std::string_view tovel) : text_(std::move(text)), tovel_(tovel) {
    line_starts_.push_back(0);
    for (std::size_t i = 0; i < text_.size(); ++i) {
      if (text_[i] == '\n') line_starts_.push_back(i + 1);
    }
  }

  // Call it once per object: it moves the collected diagnostics out, and the counters, cursor and
  // streams are not reset.
  MarkdownAssessment run();

 private:
  struct Record {
    // Kept beside the diagnostic so that sorting is numeric; by the path text, "line:10" would
    // come before "line:9".
    std::size_t line;
    MigrationDiagnostic diagnostic;
  };

  void record(std::string_view name, std::size_t offset, MigrationFidelity fidelity) {
    records_.push_back(Record{line_number_of(line_starts_, offset),
                              diagnostic(name, line_starts_, offset, fidelity)});
  }

  std::size_t map(std::size_t offset) const {
    // Each "<!---->" inserted wholly before the offset shifts it by its length.
    const auto count = std::upper_bound(inserted_.begin(), inserted_.end(), offset,
                                        [](std::size_t value, std::size_t position) {
                                          return value < position + kInsertedLength;
                                        }) -
                       inserted_.begin();
    // With breaks inserted at 10 and 30, offset 17 gives 10, since the first break ends exactly
    // there, and offset 40 gives 26. Offset 12 lies inside a break and stays 12. `inserted_` holds
    // ascending positions in the parsed text, not in the source.
    return offset - static_cast<std::size_t>(count) * kInsertedLength;
  }

  // Events hold views, so text made here must live as long as the stream. Stored strings must not
  // move either: a short string may keep its bytes inside the object, and a growing vector would
  // leave views to it dangling.
  std::string_view own(std::string text) { return owned_.emplace_back(std::move(text)); }

  // The two vectors run in parallel, so whoever adds an event must add its offset too.
  void append(Event event, std::size_t offset) {
    events_.push_back(event);
    offsets_.push_back(offset);
  }
  void append_text(std::string_view text, std::size_t offset) {
    Event event;
    event.kind = EventKind::kText;
    event.text = text;
    event.start = offset;
    event.end = offset;
    append(event, offset);
  }
  // A link start of the URL autolink kind, the text and the link end.
  void append_bare_link(std::vector<Event>& events, std::vector<std::size_t>& offsets,
                        std::string_view link_text, std::string_view prefix, std::size_t offset);

  void walk(commonmark::Parser& parser);
  void walk_event(const Event& event);
  bool start_event(const Event& event);
  void end_event(const Event& event);
  bool take_bare_links(const Event& event);
  void task_marker(const Event& event);
  void raw_html(const Event& event);
  void escapes_in_text(const Event& event);
  void check_uncovered_definition_lines();
  void email_links();

  std::string text_;  // normalised Markdown
  std::string_view tovel_;
  std::vector<std::size_t> line_starts_;
  // Empty when the bare-link preparation returned nothing; the source text is then parsed directly
  // and `take_bare_links` does nothing.
  std::optional<PreparedUrls> urls_;
  std::vector<std::size_t> inserted_;
  markdown_strike::PreparedStrikes strikes_;
  std::vector<std::uint32_t> backslashes_before_;  // run of backslashes ending before each byte
  std::string marker_;
  bool complete_ = true;

  std::size_t code_depth_ = 0;
  // Counts links and images alike. While it is above zero, bare URLs in the text are left alone,
  // so no link is put inside another.
  std::size_t link_depth_ = 0;
  std::size_t row_start_ = 0;  // where the table row being walked begins
  bool in_html_block_ = false;
  // Whether the last non-empty text of the open code block stopped without a line feed.
  bool unterminated_code_ = false;
  std::vector<bool> lists_;  // per open list: ordered
  std::vector<char32_t> delimiters_;
  std::size_t html_events_ = 0;
  // Moves forward only, which relies on the links being in source order and on events arriving in
  // that order too.
  std::size_t next_link_ = 0;  // the bare-link cursor
  std::vector<CoveredRange> covered_;
  std::vector<CoveredRange> definitions_;

  std::vector<Event> events_;  // the rewritten stream
  std::vector<std::size_t> offsets_;
  std::deque<std::string> owned_;  // texts of events made here (a deque keeps them in place)
  std::vector<Record> records_;
};

MarkdownAssessment Assessor::run() {
  // Preparation: bare links, then single tildes.
  const commonmark::Options options = commonmark::Option::kTables | commonmark::Option::kFootnotes |
                                      commonmark::Option::kStrikethrough |
                                      commonmark::Option::kTaskLists |
                                      commonmark::Option::kYamlMetadataBlocks;
  urls_ = prepare_urls(text_, options);
  // `prepared` may view `urls_->text` and the parser reads on from there, so `urls_` and
  // `strikes_` must not change until the events are written out. Offsets found in the prepared
  // text also index `text_`, so both must agree byte for byte in position.
  if (urls_) complete_ = urls_->placed;
  const std::string_view prepared = urls_ ? std::string_view(urls_->text) : std::string_view(text_);
  strikes_ = markdown_strike::prepare(prepared, options);
  // Must be set before the first call of `map`, which the definition records below already make.
  inserted_ = strikes_.comment_starts;
  const std::string_view parsed = strikes_.text(prepared);

  // Backslash runs once, so that a text event after a long run of escapes costs nothing.
  backslashes_before_.assign(prepared.size() + 1, 0);
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    // Entry i is the length of the backslash run that ends just before byte i. For "a" and two
    // backslashes followed by "*", entries 0 to 4 are 0, 0, 1, 2, 0.
    backslashes_before_[i + 1] = prepared[i] == '\\' ? backslashes_before_[i] + 1 : 0;
  }

  commonmark::Parser parser(parsed, options, [this](const commonmark::BrokenLink& link) {
    return strikes_.reference(link);
  });

  const auto& definitions = parser.reference_definitions().all();
  definitions_.reserve(definitions.size());
  records_.reserve(definitions.size());
  for (const commonmark::ReferenceDefinition& definition : definitions) {
    const CoveredRange range{map(definition.start), map(definition.end)};
    definitions_.push_back(range);
    record("reference-definition", range.start, MigrationFidelity::kNormalized);
  }

  // Chosen before the walk, which writes the marker into a comment after the start of each list
  // delimited by ")".
  marker_ = delimiter_marker(text_, tovel_);
  walk(parser);
  check_uncovered_definition_lines();
  email_links();

  if (complete_) {
    std::string markdown_html;
    commonmark::write_html(events_, markdown_html);
    erase_line_feed_after(markdown_html, kCheckedBox);
    erase_line_feed_after(markdown_html, kUncheckedBox);
    // One reading of the Tovel text gives both its list delimiters and its HTML.
    ast::Document document = parse::parse_with_options(tovel_, engine_options());
    // The delimiters are read first because rendering consumes the document. Both sequences must
    // agree in length and order, so an ordered list more or fewer on either side fails here
    // without any HTML being made.
    if (tovel_delimiters(document) != delimiters_) {
      complete_ = false;
    } else {
      // The marker is passed for the Markdown side alone, as only that HTML holds the comments
      // `walk_event` added.
      complete_ = shape(markdown_html, marker_) ==
                  shape(engine_html_of(std::move(document)), std::nullopt);
    }
  }

  MarkdownAssessment result;
  result.complete = complete_;
  // The records made so far are dropped: an incomplete assessment reports nothing rather than part
  // of the list.
  if (!complete_) return result;
  // The walk makes records in line order but for reference definitions and e-mail links, so
  // the sort usually finds nothing to do.
  const auto by_line = [](const Record& a, const Record& b) { return a.line < b.line; };
  if (!std::is_sorted(records_.begin(), records_.end(), by_line)) {
    // A stable sort keeps records of one line in the order they were made, so a definition's
    // record stays ahead of others on its line.
    std::stable_sort(records_.begin(), records_.end(), by_line);
  }
  result.diagnostics.reserve(records_.size());
  for (Record& record : records_) result.diagnostics.push_back(std::move(record.diagnostic));
  return result;
}

void Assessor::walk(commonmark::Parser& parser) {
  while (const Event* event = parser.next()) {
    // A break the strikethrough preparation inserted is no part of the source.
    if (event->kind == EventKind::kInlineHtml && event->text == "<!---->" &&
        std::binary_search(inserted_.begin(), inserted_.end(), event->start)) {
      continue;
    }
    Event mapped = *event;
    mapped.start = map(event->start);
    mapped.end = map(event->end);
    walk_event(mapped);
  }
}

// The record of a start event, and the state it opens; whether it opens an ordered list
// delimited by ")".
bool Assessor::start_event(const Event& event) {
  using F = MigrationFidelity;
  bool ordered_with_parenthesis = false;
  switch (event.tag) {
    case Tag::kParagraph:
      record("paragraph", event.start, F::kPreserved);
      break;
    case Tag::kHeading: {
      const std::string_view source =
          std::string_view(text_).substr(event.start, event.end - event.start);
      // The slice is the heading's own source. "## T" passes as an ATX heading; a title underlined
      // with "=" has no leading "#" and is recorded as normalised.
      if (is_atx_heading(source))
        record("atx-heading", event.start, F::kPreserved);
      else
        record("setext-heading", event.start, F::kNormalized);
      break;
    }
    case Tag::kBlockQuote:
      record("block-quote", event.start, F::kPreserved);
      break;
    case Tag::kCodeBlock:
      ++code_depth_;
      unterminated_code_ = false;
      if (event.code_block_kind == commonmark::CodeBlockKind::kIndented) {
        record("indented-code", event.start, F::kNormalized);
      } else {
        record("fenced-code", event.start, F::kPreserved);
      }
      break;
    case Tag::kHtmlBlock:
      in_html_block_ = true;
      record("raw-html", event.start, F::kDegraded);
      break;
    case Tag::kList:
      // The innermost open list is at the back, which is where `task_marker` looks to tell ordered
      // items from bullets.
      lists_.push_back(event.has_number);
      if (event.has_number) {
        // The delimiter is the first byte after the number.
        std::size_t at = event.start;
        while (at < event.end && (text_[at] == ' ' || text_[at] == '\t')) ++at;
        while (at < event.end && is_ascii_digit(text_[at])) ++at;
        const char32_t delimiter =
            at < event.end ? static_cast<unsigned char>(text_[at]) : U'.';
        delimiters_.push_back(delimiter);
        // For "3) x" the scan passes the digit and stops on ")", so the caller adds the marker
        // comment; for "3. x" it stops on "." and the result stays false.
        ordered_with_parenthesis = delimiter == U')';
        record("ordered-list", event.start, F::kPreserved);
      } else {
        record("bullet-list", event.start, F::kPreserved);
      }
      break;
    case Tag::kItem:
      record("list-item", event.start, F::kPreserved);
      break;
    case Tag::kTable:
      record("table", event.start, F::kPreserved);
      break;
    case Tag::kTableHead:
    case Tag::kTableRow:
      row_start_ = event.start;
      record("table-row", event.start, F::kPreserved);
      break;
    case Tag::kTableCell: {
      // A cell the parser adds to a short row has an empty range at the row's end, which
      // is the start of the next line (past the last line after the final line feed): it
      // is recorded on its row's line.
      const bool added = event.start == event.end && event.start > row_start_ &&
                         text_[event.start - 1] == '\n';
      // The test above reads the byte before the cell safely: a start beyond `row_start_` is at
      // least 1.
      record("table-cell", added ? row_start_ : event.start, F::kPreserved);
      break;
    }
    case Tag::kEmphasis:
      record("emphasis", event.start, F::kPreserved);
      break;
    case Tag::kStrong:
      record("strong", event.start, F::kPreserved);
      break;
    case Tag::kStrikethrough:
      record("strikethrough", event.start, F::kPreserved);
      break;
    case Tag::kLink:
      ++link_depth_;
      if (is_reference_link(event.link_type)) {
        record("reference-link", event.start, F::kNormalized);
      } else if (event.link_type == LinkType::kAutolink ||
                 event.link_type == LinkType::kEmail) {
        record("autolink", event.start, F::kNormalized);
      } else {
        record("link", event.start, F::kPreserved);
      }
      break;
    case Tag::kImage:
      ++link_depth_;
      if (is_reference_link(event.link_type)) {
        record("reference-link", event.start, F::kNormalized);
      } else {
        record("image", event.start, F::kPreserved);
      }
      break;
    case Tag::kFootnoteDefinition:
    case Tag::kDefinitionList:
    case Tag::kDefinitionListTitle:
    case Tag::kDefinitionListDefinition:
    case Tag::kSuperscript:
    case Tag::kSubscript:
    case Tag::kMetadataBlock:
      // Footnotes and metadata blocks are switched on in the parser options, so they are
      // recognised here and make the assessment incomplete instead of passing as ordinary text.
      complete_ = false;
      break;
  }
  return ordered_with_parenthesis;
}

// The state an end event closes.
void Assessor::end_event(const Event& event) {
  switch (event.tag) {
    case Tag::kCodeBlock:
      // A code block's text that stops short of a line end is written without one.
      if (unterminated_code_) append_text("\n", event.start);
      // The line feed above is added before the caller appends the end event, so it still falls
      // inside the code block. An empty block gets none, since the flag is cleared at its start.
      if (code_depth_ > 0) --code_depth_;
      unterminated_code_ = false;
      break;
    case Tag::kHtmlBlock:
      in_html_block_ = false;
      break;
    case Tag::kList:
      if (!lists_.empty()) lists_.pop_back();
      break;
    case Tag::kLink:
    case Tag::kImage:
      if (link_depth_ > 0) --link_depth_;
      break;
    default:
      break;
  }
}

void Assessor::walk_event(const Event& event) {
  const bool is_start = event.kind == EventKind::kStart;
  const bool is_end = event.kind == EventKind::kEnd;
  // Coverage: leaves and the starts of the blocks and links whose range is their source.
  if (!is_start && !is_end) {
    // Done before any early return below, so text replaced by bare links and task markers still
    // counts as covered.
    covered_.push_back(CoveredRange{event.start, event.end});
  } else if (is_start) {
    switch (event.tag) {
      case Tag::kParagraph:
      case Tag::kHeading:
      case Tag::kCodeBlock:
      case Tag::kHtmlBlock:
      case Tag::kTable:
      case Tag::kLink:
      case Tag::kImage:
        covered_.push_back(CoveredRange{event.start, event.end});
        break;
      default:
        break;
    }
  }

  // An escaped character can begin a text event of its own, with the backslash left outside its
  // range. An odd run before it means the last backslash escapes it; an even run is made of
  // escaped backslashes. For "a" and a backslash before "*", the text at 2 has a run of 1 and the
  // record goes to offset 1.
  if (event.kind == EventKind::kText && code_depth_ == 0 && event.start != 0 &&
      event.start < backslashes_before_.size() && backslashes_before_[event.start] % 2 == 1 &&
      !event.text.empty() && event.start < text_.size() &&
      is_ascii_punctuation(text_[event.start])) {
    record("escape", event.start - 1, MigrationFidelity::kNormalized);
  }
  // When links were taken, the text is already in the stream in pieces, and appending the event as
  // well would double it.
  if (event.kind == EventKind::kText && take_bare_links(event)) return;
  if (event.kind == EventKind::kTaskListMarker) {
    task_marker(event);
    return;
  }

  using F = MigrationFidelity;
  bool ordered_with_parenthesis = false;
  switch (event.kind) {
    case EventKind::kStart:
      ordered_with_parenthesis = start_event(event);
      break;
    case EventKind::kEnd:
      end_event(event);
      break;
    case EventKind::kText:
      if (code_depth_ > 0) {
        // Code can arrive as several texts, so each non-empty one overrides the last and the final
        // one decides.
        if (!event.text.empty()) unterminated_code_ = !event.text.ends_with('\n');
      } else {
        escapes_in_text(event);
      }
      break;
    case EventKind::kCode:
      record("code-span", event.start, F::kPreserved);
      break;
    case EventKind::kSoftBreak:
      record("soft-break", event.start, F::kPreserved);
      break;
    case EventKind::kHardBreak:
      record("hard-break", event.start, F::kNormalized);
      break;
    case EventKind::kRule:
      record("thematic-break", event.start, F::kPreserved);
      break;
    case EventKind::kInlineMath:
    case EventKind::kDisplayMath:
    case EventKind::kFootnoteReference:
      complete_ = false;
      break;
    case EventKind::kHtml:
    case EventKind::kInlineHtml:
      raw_html(event);
      break;
    case EventKind::kTaskListMarker:
      break;  // taken above
  }

  // Comes after `start_event` and `end_event`, since the latter may have to add a line feed ahead
  // of the event itself.
  append(event, event.start);
  if (ordered_with_parenthesis) {
    // The CommonMark writer does not spell ")" delimiters; this comment makes the outline of
    // its list carry the delimiter the engine writes.
    Event comment;
    comment.kind = EventKind::kHtml;
    comment.text = own("<!--" + marker_ + "-->");
    comment.start = event.start;
    comment.end = event.start;
    append(comment, event.start);
  }
}

void Assessor::escapes_in_text(const Event& event) {
  const std::string_view slice =
      std::string_view(text_).substr(event.start, event.end - event.start);
  // Equal bytes mean nothing was decoded, so a text such as "a_b" costs one comparison and makes
  // no record.
  if (slice == event.text) return;
  for (auto match = next_rewrite(slice, 0); match;
       match = next_rewrite(slice, match->first + match->second)) {
    // For the source "a &amp; b" the match is at 2 with length 5: an "entity" is recorded at the
    // event's start plus 2, and the search resumes at 7.
    record(slice[match->first] == '&' ? "entity" : "escape", event.start + match->first,
           MigrationFidelity::kNormalized);
  }
}

bool Assessor::take_bare_links(const Event& event) {
  // The cursor does not move inside links and code; links passed over there are skipped by the
  // next text that starts at or after their end.
  if (!urls_ || link_depth_ > 0 || code_depth_ > 0) return false;
  const std::vector<BareLink>& links = urls_->links;
  while (next_link_ < links.size() && links[next_link_].end <= event.start) ++next_link_;
  // A link must lie wholly between `position` and the end of this event. One that reaches beyond
  // the event is not taken.
  const auto inside = [&](std::size_t position) {
    return next_link_ < links.size() && links[next_link_].start >= position &&
           links[next_link_].end <= event.end;
  };
  if (!inside(event.start)) return false;
  std::size_t position = event.start;
  while (inside(position)) {
    const BareLink& link = links[next_link_];
    if (link.start > position) {
      // The pieces are cut from `text_`, not from `event.text`, which comes from the prepared
      // copy. For an event 0 to 20 with a link at 4 to 15 they are 0 to 4, the link, and 15 to 20.
      append_text(own(text_.substr(position, link.start - position)), position);
    }
    std::string link_text = text_.substr(link.start, link.end - link.start);
    if (link.in_table_cell) {
      std::string unescaped;
      for (std::size_t i = 0; i < link_text.size(); ++i) {
        // In a table cell a pipe is written with a backslash before it, which is not part of the
        // URL. Only a backslash directly before "|" goes; others stay.
        if (link_text[i] == '\\' && i + 1 < link_text.size() && link_text[i + 1] == '|') continue;
        unescaped += link_text[i];
      }
      link_text = std::move(unescaped);
    }
    append_bare_link(events_, offsets_, own(std::move(link_text)), link.prefix, link.start);
    record("bare-autolink", link.start, MigrationFidelity::kNormalized);
    position = link.end;
    ++next_link_;
  }
  if (position < event.end)
    append_text(own(text_.substr(position, event.end - position)), position);
  return true;
}

// The target vectors are parameters because `take_bare_links` extends the member stream while
// `email_links` builds a new one. `link_text` must already be held by `own`. No record is made and
// `link_depth_` is untouched; both callers record the link themselves.
void Assessor::append_bare_link(std::vector<Event>& events, std::vector<std::size_t>& offsets,
                                std::string_view link_text, std::string_view prefix,
                                std::size_t offset) {
  Event start;
  start.kind = EventKind::kStart;
  start.tag = Tag::kLink;
  start.link_type = LinkType::kAutolink;
  start.destination =
      own(markdown_destination(std::string(prefix) + std::string(link_text), false));
  start.start = offset;
  start.end = offset;
  Event text;
  text.kind = EventKind::kText;
  text.text = link_text;
  text.start = offset;
  text.end = offset;
  // Copied from the start event, so both ends carry the same tag, link type and destination.
  Event end = start;
  end.kind = EventKind::kEnd;
  for (const Event& e : {start, text, end}) {
    events.push_back(e);
    offsets.push_back(offset);
  }
}

void Assessor::task_marker(const Event& event) {
  const bool reaches = tasklist_extension_reaches(text_, event.start, event.end);
  const bool ordered = !lists_.empty() && lists_.back();
  // Three outcomes: a bullet item in the extension's reach keeps its box; an ordered one gets a
  // dropped record and its marker as text; a marker out of reach becomes text without a record.
  if (reaches && !ordered) {
    record("bullet-task", event.start, MigrationFidelity::kPreserved);
    append(event, event.start);
    append_text(" ", event.end);
    return;
  }
  if (reaches) record("ordered-task", event.start, MigrationFidelity::kDropped);
  // The marker as the text it was written as, with what followed it on its line.
  append_text(own(text_.substr(event.start, event.end - event.start)), event.start);
  // Puts back the blanks after the marker as text. If the line ends right after it, a soft break
  // stands in for the line feed, so the marker doesn't run into the next line's words.
  std::size_t after = event.end;
  while (after < text_.size() && (text_[after] == ' ' || text_[after] == '\t')) ++after;
  if (after > event.end) {
    append_text(own(text_.substr(event.end, after - event.end)), event.end);
  } else if (event.end < text_.size() && text_[event.end] == '\n') {
    Event soft;
    soft.kind = EventKind::kSoftBreak;
    soft.start = event.end;
    soft.end = event.end;
    append(soft, event.end);
  }
}

void Assessor::raw_html(const Event& event) {
  // The 129th HTML event makes the assessment incomplete, and from there on the searches below are
  // skipped.
  if (++html_events_ > kMaxHtmlEvents) {
    complete_ = false;
  } else {
    // The raw HTML must occur in the Tovel text byte for byte, case included; the lower-cased copy
    // serves the tag check alone.
    if (!contains_linear(tovel_, event.text)) complete_ = false;
    std::string lowered(event.text);
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    static constexpr std::array<std::string_view, 15> kStructural = {
        "<section", "</section", "<h1",  "<h2",  "<h3",  "<h4",  "<h5",   "<h6",
        "</h1",     "</h2",      "</h3", "</h4", "</h5", "</h6", "<input"};
    // The entries are tag beginnings, so "<h1" also finds a heading with attributes, and "<H1>" is
    // found through the lower-cased copy.
    for (const std::string_view needle : kStructural) {
      if (lowered.find(needle) != std::string::npos) complete_ = false;
    }
  }
  // HTML inside a block was already recorded once at the block's start, so a block delivered as
  // several events still yields a single record.
  if (!in_html_block_) record("raw-html", event.start, MigrationFidelity::kDegraded);
}

void Assessor::check_uncovered_definition_lines() {
  // One difference array over the lines: +1 where a covered run of lines starts, -1 after it.
  std::vector<std::int64_t> difference(line_starts_.size() + 1, 0);
  const auto cover = [&](const CoveredRange& range) {
    const std::size_t first = line_number_of(line_starts_, range.start) - 1;
    const std::size_t last = static_cast<std::size_t>(
        std::lower_bound(line_starts_.begin(), line_starts_.end(), range.end) -
        line_starts_.begin());
    if (first < last) {
      ++difference[first];
      --difference[last];
    }
  };
  for (const CoveredRange& range : covered_) cover(range);
  for (const CoveredRange& range : definitions_) cover(range);
  std::int64_t depth = 0;
  for (std::size_t line = 0; line < line_starts_.size(); ++line) {
    depth += difference[line];
    const std::size_t start = line_starts_[line];
    // The running sum is the number of ranges touching the line. The second test skips the entry
    // after the final line feed, which has no text.
    if (depth > 0 || start >= text_.size()) continue;
    const std::size_t feed = text_.find('\n', start);
    const std::size_t end = feed == std::string::npos ? text_.size() : feed + 1;
    // A line holding "]:" that no event or definition touches would otherwise vanish from the
    // report unnoticed. One such line settles the result, so the search ends.
    if (std::string_view(text_).substr(start, end - start).find("]:") != std::string_view::npos) {
      complete_ = false;
      return;
    }
  }
}

void Assessor::email_links() {
  std::vector<Event> events;
  std::vector<std::size_t> offsets;
  events.reserve(events_.size());
  offsets.reserve(offsets_.size());
  std::size_t depth = 0;
  const auto opens = [](Tag tag) {
    return tag == Tag::kCodeBlock || tag == Tag::kLink || tag == Tag::kImage ||
           tag == Tag::kMetadataBlock;
  };
  for (std::size_t i = 0; i < events_.size();) {
    const Event& event = events_[i];
    // The depth rises before the start event is copied and falls before the end event is, so just
    // the texts between them are shielded. Links made by `take_bare_links` are link events too,
    // which is why this pass runs after the walk and doesn't scan their text again.
    if (event.kind == EventKind::kStart && opens(event.tag)) ++depth;
    if (event.kind == EventKind::kEnd && opens(event.tag) && depth > 0) --depth;
    if (depth > 0 || event.kind != EventKind::kText) {
      events.push_back(event);
      offsets.push_back(offsets_[i]);
      ++i;
      continue;
    }
    // A run of adjacent texts, read as one text.
    std::size_t end = i;
    std::string joined;
    while (end < events_.size() && events_[end].kind == EventKind::kText) {
      // Joining lets an address that the parser split over several texts be found whole. A soft
      // break or any other event ends the run.
      joined += events_[end].text;
      ++end;
    }
    const std::vector<BareLink> addresses = scan_email_links(joined);
    // Without an address the original events are copied as they were, still split, and keep their
    // own offsets.
    if (addresses.empty()) {
      for (; i < end; ++i) {
        events.push_back(events_[i]);
        offsets.push_back(offsets_[i]);
      }
      continue;
    }
    // Offsets below count bytes of the joined text from the run's first event.
    const std::size_t base = offsets_[i];
    std::size_t position = 0;
    for (const BareLink& address : addresses) {
      if (address.start > position) {
        Event before;
        before.kind = EventKind::kText;
        before.text = own(joined.substr(position, address.start - position));
        events.push_back(before);
        offsets.push_back(base + position);
      }
      append_bare_link(events, offsets,
                       own(joined.substr(address.start, address.end - address.start)),
                       address.prefix, base + address.start);
      record("bare-autolink", base + address.start, MigrationFidelity::kNormalized);
      position = address.end;
    }
    if (position < joined.size()) {
      Event rest;
      rest.kind = EventKind::kText;
      rest.text = own(joined.substr(position));
      events.push_back(rest);
      offsets.push_back(base + position);
    }
    // `end` is at least one past `i`, because the event at `i` is itself a text, so the loop
    // advances on this path too.
    i = end;
  }
  events_ = std::move(events);
  offsets_ = std::move(offsets);
}

}  // namespace

MigrationDiagnostic diagnostic(std::string_view name, std::span<const std::size_t> line_starts,
                               std::size_t offset, MigrationFidelity fidelity) {
  MigrationDiagnostic record;
  // Two names have codes of their own; the others become "markdown-" and the name, as in
  // "markdown-table".
  if (name == "raw-html") {
    record.code = "raw-preserved";
  } else if (name == "ordered-task") {
    record.code = "structure-unspellable";
  } else {
    record.code = "markdown-" + std::string(name);
  }
  if (name == "ordered-task") {
    record.message =
        "An ordered task item is not spellable as a Tovel task item; the checkbox marker was "
        "kept as text";
  } else {
    record.message = "Assessed Markdown " + std::string(name) + ".";
  }
  record.path = "line:" + std::to_string(line_number_of(line_starts, offset));
  // Only a dropped construct is a warning. Degraded raw HTML is still reported as information,
  // with the loss shown in `fidelity`.
  record.severity = fidelity == MigrationFidelity::kDropped ? MigrationSeverity::kWarning
                                                            : MigrationSeverity::kInfo;
  record.confidence = MigrationConfidence::kExact;
  record.fidelity = fidelity;
  return record;
}

bool is_atx_heading(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  // Removes the CR of a CR LF pair only; a line that ends the text without a line feed keeps its
  // bytes.
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  std::size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  const std::size_t hashes = at;
  while (at < line.size() && line[at] == '#') ++at;
  const std::size_t count = at - hashes;
  // One to six "#" must be followed by a blank or the line's end: "#" and "## T" pass, while
  // "#tag" and seven "#" fail.
  if (count < 1 || count > 6) return false;
  return at == line.size() || line[at] == ' ' || line[at] == '\t';
}

MarkdownAssessment assess(std::string_view markdown, std::string_view tovel) {
  // Oversized input or a zero byte gives an incomplete result with no diagnostics, before any
  // copying or parsing.
  if (markdown.size() > kMaxMarkdownBytes || markdown.find('\0') != std::string_view::npos) {
    return MarkdownAssessment{{}, false};
  }
  Assessor assessor(normalise_line_ends(markdown), tovel);
  return assessor.run();
}

}  // namespace tovel::import
