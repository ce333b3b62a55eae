// The engine's CommonMark pull parser with the GFM extensions, for the Markdown import, the
// carrier code and the Markdown assessment.
//
// A `Parser` reads a whole text and hands out its events one at a time: starts and ends of
// blocks and inline containers, and leaves (text, code, HTML lines, breaks, rules, task-list
// markers, footnote references, math). Every event carries a UTF-8 byte range into the parsed
// text. The reading is CommonMark 0.31 with the extensions the `Options` switch on, and its
// details (where text events split, which range each event covers, which link type a link
// gets) are those the importers were written against:
//
// - A start event's range covers the whole element; its end event carries the same range.
// - Text events are not merged: a text event is a verbatim slice of the source, split at
//   escapes ("a\*b" gives "a" and "*b"), entities (one event each, payload decoded), "\|" in
//   table cells, and at unmatched delimiters (one event per unmatched "*", "_" or "~").
//   Payloads that are not slices (decoded entities, the indentation before an HTML block's
//   first line or inside a code block's partially used tab) have their own text; the
//   indentation events have an empty range at the content's start.
// - Soft and hard breaks cover the line end (and the spaces or backslash before a hard
//   break); a carriage return before a line feed belongs to the break. In code blocks and
//   HTML blocks a CR LF is written as "\n": an HTML block gives one event per line, the line
//   without its line end and then "\n" as a second event when the line ended in CR LF.
// - List ranges and item ranges start at the start of the item's line (after the
//   enclosing containers' markers); items and lists keep the blank lines that end them.
// - A collapsed reference "[e][]" has the start range "[e]", and the broken-link callback
//   always receives the range that the link's start event then carries.
// - Task-list markers come only when "[ ]", "[x]" or "[X]" is followed by a space, a tab or a
//   line end: directly inside a tight item, inside the first paragraph of a loose one.
//
// Deliberate differences from that reading, each a plain fault of it, are listed here and
// tested (tests/python/test_commonmark.py):
// - A lone carriage return ends a line everywhere (the reference reads one inside a code or
//   HTML block as part of the line).
// - Inline "<![CDATA[...]]>" may hold "]" (the reference reads none of it as HTML then).
// - An HTML block opened by <pre>, <script>, <style> or <textarea> ends at a line holding any
//   of their four end tags, as CommonMark says (the reference waits for the opener's own).
// - A tab before ">" is four columns of indentation, too many for a block quote marker (the
//   reference takes it as a marker when a block quote is open).
// - A list item after a tab that its container used in part starts on its own line (the
//   reference's range starts on the line end before it).
// - In an ATX heading whose trailing white space holds a tab, a "]" right before that white
//   space still closes a link ("# [a]\t" with "a" defined is a link; the reference reads
//   "]\t" as one text and leaves the brackets as text).
// - A wiki image "![[...]]" whose first "]" closes a reference that the broken-link callback
//   resolved is no image: the link stays, with the text around it (the reference makes the
//   image of what follows that "]" and drops the rest, the reference too before a "|").
// - An escaped "\[" right after a closing "]" opens no link label: "[a]\[b]" is the shortcut
//   link "[a]" and the text "[b]" (the reference reads a full reference "[a][b]", or plain
//   text, and so also loses a footnote reference "[^n]" before it).
// - A metadata block inside a block quote is read as the reference reads it (opened only when
//   a closing line lies outside the quote, cut off where the quote ends), but where a line
//   blank in the quote's container ends the quote, the quotes' ranges can differ from its.
// - A closing code fence may be followed by tabs as by spaces, as CommonMark says (the
//   reference reads "```" and a tab as code and goes on).
// - Every cell of a table's delimiter row is hyphens with at most a colon at either end: "a||"
//   over "-|:" is a paragraph, and so is "a|b" over "- -|-" or "-:-|-" (the reference takes a
//   later cell of colons alone, or a cell with colons or spaces between its hyphens, as a
//   delimiter).
// - Inline HTML that goes on over a container's line holds that line's content only (the
//   reference copies the line's block quote marker, or the indentation the container took,
//   a tab used in part included).
// - A backslash line end at the end of a link's text is a hard break after a delimiter run
//   too ("[_\<LF>]()"; the reference makes a text "\" of it that covers the line end).
// - With heading attributes, an attribute block must end a setext heading as it must end an
//   ATX one: "a {#i}\" over "=" is a heading of that text (the reference takes the block
//   before the final backslash and keeps the backslash as text after it).
// - A wiki image "![[a]]" stays one, and the "](u)" after it is text (the reference closes
//   an inline image over the whole "![[a]]](u)" that holds nothing: "a" is lost; before a
//   reference, "![[a]]][v]", an image of the reference around the wiki image's target).
// - A wiki link whose target starts with a footnote reference keeps its target as written:
//   "[[^n][]]" links to "^n][" (the reference drops the footnote reference from it).
// - A link in a wiki image that the "|" cuts, its text or its end before the "|", makes no
//   wiki image ("![[a[b](u|v)]]" is the link "b" between texts), and an autolink that it
//   cuts stays whole in the text of a wiki image or link (the reference keeps either with a
//   range that starts after the "|", after the link's own text or inside it).
//
// Invariants:
// - Every input is accepted; nothing throws apart from allocation. Starts and ends balance,
//   ranges lie inside the text, and an element's range lies inside its parent's.
// - No native recursion: containers nest without limit (10^5 block quotes run on a small
//   stack), and every stage is linear in the text's length.
// - Payload views stay valid as long as the `Parser` lives (they point into the text or into
//   the parser's own storage).
// - Events are made a few hundred at a time as `next` is called: a long paragraph or table
//   is never held as a whole list of events (its inline pieces are, at about 36 bytes each).
// - A thread keeps the buffers of its last parse (blocks, lines, the event queue, the inline
//   pass's stacks; each only up to 128 KiB) for its next one: a parse started while another
//   runs on the thread (from its broken-link callback) takes none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::commonmark {

// The extensions, one bit each; the values equal those of the reference reader's option
// flags, so a test can hand one number to both. `none()` is plain CommonMark.
enum class Option : std::uint32_t {
  kTables = 1u << 1,
  kFootnotes = 1u << 2,
  kStrikethrough = 1u << 3,
  kTaskLists = 1u << 4,
  kSmartPunctuation = 1u << 5,
  kHeadingAttributes = 1u << 6,
  kYamlMetadataBlocks = 1u << 7,
  kPlusesMetadataBlocks = 1u << 8,
  kMath = 1u << 10,
  kDefinitionLists = 1u << 12,
  kSuperscript = 1u << 13,
  kSubscript = 1u << 14,
  kWikiLinks = 1u << 15,
  // Metadata blocks ("---" or "+++") are read only on the text's first line; with this bit
  // clear they are read wherever a block may start, as the reference reads them.
  kMetadataOnlyAtStart = 1u << 20,
};

class Options {
 public:
  constexpr Options() = default;
  constexpr Options(Option one) : bits_(static_cast<std::uint32_t>(one)) {}
  static constexpr Options from_bits(std::uint32_t bits) {
    Options o;
    o.bits_ = bits & kKnownBits;
    return o;
  }
  static constexpr Options none() { return {}; }
  constexpr bool has(Option one) const { return (bits_ & static_cast<std::uint32_t>(one)) != 0; }
  constexpr Options operator|(Options other) const { return from_bits(bits_ | other.bits_); }
  constexpr std::uint32_t bits() const { return bits_; }

  static constexpr std::uint32_t kKnownBits =
      (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7) |
      (1u << 8) | (1u << 10) | (1u << 12) | (1u << 13) | (1u << 14) | (1u << 15) | (1u << 20);

 private:
  std::uint32_t bits_ = 0;
};
constexpr Options operator|(Option a, Option b) { return Options(a) | Options(b); }

enum class EventKind : std::uint8_t {
  kStart,
  kEnd,
  kText,
  kCode,
  kInlineMath,
  kDisplayMath,
  kHtml,
  kInlineHtml,
  kFootnoteReference,
  kSoftBreak,
  kHardBreak,
  kRule,
  kTaskListMarker,
};

// What a start or end event opens or closes.
enum class Tag : std::uint8_t {
  kParagraph,
  kHeading,
  kBlockQuote,
  kCodeBlock,
  kHtmlBlock,
  kList,
  kItem,
  kFootnoteDefinition,
  kTable,
  kTableHead,
  kTableRow,
  kTableCell,
  kEmphasis,
  kStrong,
  kStrikethrough,
  kSuperscript,
  kSubscript,
  kLink,
  kImage,
  kMetadataBlock,
  kDefinitionList,
  kDefinitionListTitle,
  kDefinitionListDefinition,
};

// How a link or image was written. The "unknown" forms are references that no definition
// resolved and the broken-link callback answered.
enum class LinkType : std::uint8_t {
  kInline,
  kReference,
  kReferenceUnknown,
  kCollapsed,
  kCollapsedUnknown,
  kShortcut,
  kShortcutUnknown,
  kAutolink,
  kEmail,
  kWikiLink,
};

enum class Alignment : std::uint8_t { kNone, kLeft, kCenter, kRight };

enum class CodeBlockKind : std::uint8_t { kIndented, kFenced };

enum class MetadataKind : std::uint8_t { kYaml, kPluses };

// One attribute of a heading's "{...}" block: a key with an optional value.
struct HeadingAttribute {
  std::string_view key;
  std::optional<std::string_view> value;
};

// A borrowed run of `T`s, as `std::span<const T>` reads but trivially constructible, so that
// it may share storage with other fields of an event (see `Event`).
template <class T>
struct ItemRun {
  ItemRun() = default;
  constexpr ItemRun(std::span<const T> items) : first(items.data()), count(items.size()) {}
  constexpr operator std::span<const T>() const { return {first, count}; }

  constexpr const T* data() const { return first; }
  constexpr std::size_t size() const { return count; }
  constexpr bool empty() const { return count == 0; }
  constexpr const T* begin() const { return first; }
  constexpr const T* end() const { return first + count; }
  constexpr const T& operator[](std::size_t i) const { return first[i]; }
  constexpr const T& front() const { return first[0]; }

  const T* first;
  std::size_t count;
};

// One event. Which fields mean something depends on `kind` and `tag`:
// - kText, kCode, kInlineMath, kDisplayMath, kHtml, kInlineHtml: `text`.
// - kFootnoteReference: `text` is the label.
// - kTaskListMarker: `checked`.
// - start/end of kHeading: `level` (1-6); on the start with heading attributes on, `id`
//   (`has_id`), `classes` and `attributes`.
// - start of kCodeBlock: `code_block_kind`, and `text` the info string of a fenced block.
// - start of kList: `has_number` and `number` (the start number of an ordered list); the end
//   event tells `has_number` too.
// - start of kFootnoteDefinition: `text` is the label.
// - start of kTable: `alignments`, one per column.
// - start of kLink, kImage: `link_type`, `destination`, `title`, `id` (the reference label
//   with its white space runs as single spaces, empty for inline links and autolinks), and
//   for wiki links `has_pothole`. A title that is absent and one that is written empty both
//   read as an empty `title` (the definitions table tells them apart).
// - start/end of kMetadataBlock: `metadata_kind`.
struct Event {
  // The one-byte fields first, then the offsets, then the views: no padding between them.
  EventKind kind = EventKind::kText;
  Tag tag = Tag::kParagraph;
  LinkType link_type = LinkType::kInline;  // links and images
  bool has_pothole = false;                // wiki links written "[[target|text]]"
  bool has_number = false;                 // lists
  std::uint8_t level = 0;                  // headings
  bool has_id = false;                     // headings
  // Code blocks, metadata blocks and task-list markers.
  CodeBlockKind code_block_kind = CodeBlockKind::kIndented;
  MetadataKind metadata_kind = MetadataKind::kYaml;
  bool checked = false;
  std::size_t start = 0;
  std::size_t end = 0;
  std::string_view text;
  std::string_view id;  // links, images and headings
  // The payloads that no two tags share overlap: an event is copied several times on its way
  // out (into the queue, to its end event, to the caller), and most events are text whose
  // copy is then 96 bytes rather than 152. A field means something only for the tags named
  // above it (reading it on another tag gives garbage), and on a blank event every one of
  // them reads as empty or zero.
  union {
    std::string_view destination{};     // links and images
    ItemRun<std::string_view> classes;  // headings
    ItemRun<Alignment> alignments;      // tables
    std::uint64_t number;               // lists
  };
  union {
    std::string_view title{};              // links and images
    ItemRun<HeadingAttribute> attributes;  // headings
  };
};
static_assert(sizeof(Event) == 96);

// What the broken-link callback is told about a reference that no definition resolves.
struct BrokenLink {
  std::size_t start = 0;
  std::size_t end = 0;
  LinkType link_type = LinkType::kShortcut;  // kReference, kCollapsed or kShortcut
  std::string_view reference;                // the label as written
};

// The callback's answer: a destination and a title for the link.
struct LinkAnswer {
  std::string destination;
  std::string title;
};

using BrokenLinkCallback = std::function<std::optional<LinkAnswer>(const BrokenLink&)>;

// One link reference definition "[label]: destination 'title'" that the parser collected.
struct ReferenceDefinition {
  std::string_view label;                 // as written
  std::string_view destination;           // unescaped
  std::optional<std::string_view> title;  // absent when none was written, else unescaped
  std::size_t start = 0;                  // the definition's source range
  std::size_t end = 0;
};

// Positions in a list of normalised labels, found by their label in constant time: every
// definition asks whether its label came before, and every reference looks its label up, so
// neither may cost a pass over the labels or a sort of them. The list must outlive the index
// and may grow; an entry is added once its label is in the list.
//
// Open addressing over one flat array (no allocation per entry, one probe sequence per
// question): each slot holds 32 bits of the label's hash and its position plus one, 0 when
// free; the table doubles when half full.
class LabelIndex {
 public:
  explicit LabelIndex(const std::vector<std::string>& keys) : keys_(&keys) {}
  LabelIndex(const LabelIndex&) = delete;
  LabelIndex& operator=(const LabelIndex&) = delete;

  static std::uint32_t hash_of(std::string_view key) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(key));
  }
  // The position of `key` in the list, when an entry holds it; `hash` is its `hash_of`.
  std::optional<std::uint32_t> find(std::string_view key) const { return find(key, hash_of(key)); }
  std::optional<std::uint32_t> find(std::string_view key, std::uint32_t hash) const;
  // Adds position `i` of the list, whose label no entry holds yet.
  void add(std::uint32_t i) { add(i, hash_of((*keys_)[i])); }
  void add(std::uint32_t i, std::uint32_t hash);
  // Room for `entries` entries in all without growing again.
  void reserve(std::size_t entries);
  // Asks for the memory where a label of this hash is looked up, ahead of the lookup.
  void prefetch(std::uint32_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }

 private:
  void grow() { rehash(slots_.empty() ? 64 : 2 * slots_.size()); }
  void rehash(std::size_t slots);

  const std::vector<std::string>* keys_;
  std::vector<std::uint64_t> slots_;
  std::size_t used_ = 0;
};

// The collected definitions, first definition of a label first (later ones of the same
// label are not collected).
class ReferenceDefinitions {
 public:
  ReferenceDefinitions() = default;
  // The index points into this object's own labels.
  ReferenceDefinitions(const ReferenceDefinitions&) = delete;
  ReferenceDefinitions& operator=(const ReferenceDefinitions&) = delete;

  // The definition whose label matches `label` by the parser's own label matching
  // (Unicode case folding, runs of white space as one space, ends trimmed).
  const ReferenceDefinition* find(std::string_view label) const;
  std::span<const ReferenceDefinition> all() const { return definitions_; }

 private:
  friend class ParserImpl;
  std::vector<ReferenceDefinition> definitions_;
  std::vector<std::string> keys_;  // normalised labels, parallel to `definitions_`
  LabelIndex index_{keys_};        // positions in `keys_` by label
};

// The normalised form of a link label that two labels share exactly when they match.
std::string normalize_label(std::string_view label);

class ParserImpl;

// A pull parser over one text. The text must outlive the parser.
//
//   Parser parser(text, Option::kTables | Option::kFootnotes);
//   while (const Event* event = parser.next()) { ... }
class Parser {
 public:
  Parser(std::string_view text, Options options, BrokenLinkCallback broken_link = {});
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  Parser(Parser&&) noexcept;
  Parser& operator=(Parser&&) noexcept;

  // The next event, or null after the last one. The pointer is valid until the next call.
  const Event* next();

  // The next events at once: the one `next` would give and those made with it, at least one
  // and empty only after the last. The span is valid until the next call of either. A reader
  // that goes through every event (the HTML writer) saves a call per event.
  std::span<const Event> next_run();

  // The reference definitions of the whole text (collected before the first event).
  const ReferenceDefinitions& reference_definitions() const;

 private:
  std::unique_ptr<ParserImpl> impl_;
};

// All events of a text, for callers that want the whole stream.
std::vector<Event> parse_all(Parser& parser);

}  // namespace tovel::commonmark
