// Internal pieces of the CommonMark parser shared by its block pass, inline pass and event
// producer. Nothing here is part of the interface of `parser.h`.
//
// The block pass turns the text into a tree of `Block`s kept in one vector (an arena with
// index links). A leaf that holds inline content or code keeps its lines as `Segment`s in a
// second vector: the part of each source line that belongs to the leaf, after the markers and
// indentation of its containers. The event producer walks the tree with an explicit stack and
// runs the inline pass over each leaf's segments when it reaches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commonmark/parser.h"

namespace tovel::commonmark::detail {

// ASCII classes of the syntax.
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alnum(char c) { return is_ascii_digit(c) || is_ascii_letter(c); }
constexpr char ascii_lowered(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
constexpr bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

inline constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

enum class BlockKind : std::uint8_t {
  kDocument,
  kBlockQuote,
  kList,
  kItem,
  kFootnoteDefinition,
  kDefinitionList,
  kDefinitionTitle,
  kDefinitionDetails,
  kParagraph,
  kHeading,
  kIndentedCode,
  kFencedCode,
  kHtmlBlock,
  kRule,
  kTable,
  kMetadata,
  kRemoved,  // a paragraph that held only link reference definitions
};

// The part of one source line that belongs to a leaf. `start`..`end` is the content without
// the line end; `next` is the offset after the line end (CR LF, LF or CR). `virtual_spaces`
// counts the columns of a tab that the containers used only in part, which the leaf sees as
// spaces before `start`.
struct Segment {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t next = 0;
  std::uint32_t virtual_spaces = 0;
  // Paragraph lines: a lazy continuation line shaped like a setext underline. A link
  // reference definition never reaches into it (its destination or title stays unread).
  bool lazy_underline = false;
  // Paragraph lines read lazily: the bytes of white space that an item or footnote
  // definition the line did not reach still took. A code span or math whose closer starts
  // the line's content keeps none of them; other content keeps them.
  std::uint8_t lazy_skip = 0;
  // Paragraph lines: where the line starts after its containers, before the white space
  // that `start` skips (raw inline HTML keeps that white space).
  std::size_t raw_start = 0;
};

struct Block {
  // Ordered by size so that no padding falls between the fields.
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t content_end = 0;  // lists: the end of the last item (the range may go on)
  std::uint64_t number = 0;     // ordered lists and items
  std::size_t task_start = 0;   // items with a task marker: its range
  // Fenced code: the info string; footnotes: the label. Paragraphs that held only link
  // reference definitions: `info_start` is where a list they trail stops (the start of the
  // last definition's line, or of the table head that was left of the paragraph).
  std::size_t info_start = 0;
  std::size_t info_end = 0;
  // Headings with an attribute block: the id, and the ranges in `Tree::classes` and
  // `Tree::attributes`.
  std::size_t id_start = 0;
  std::size_t id_end = 0;
  std::uint32_t parent = kNone;
  std::uint32_t first_child = kNone;
  std::uint32_t last_child = kNone;
  std::uint32_t next_sibling = kNone;
  std::uint32_t prev_sibling = kNone;
  std::uint32_t seg_first = 0;
  std::uint32_t seg_count = 0;
  std::uint32_t fence_length = 0;
  std::uint32_t fence_indent = 0;
  std::uint32_t content_indent = 0;  // items: columns of the marker and its padding
  std::uint32_t table_first = 0;     // tables: alignments in `Tree::alignments`
  std::uint32_t table_columns = 0;
  std::uint32_t html_indent = 0;  // HTML blocks: columns of indentation before the first line
  std::uint32_t class_first = 0;
  std::uint32_t class_count = 0;
  std::uint32_t attribute_first = 0;
  std::uint32_t attribute_count = 0;
  BlockKind kind = BlockKind::kDocument;
  bool last_line_blank = false;
  bool ends_blank = false;  // closed lists, items, quotes: the last descendants end blank
  bool tight = true;        // lists
  bool sealed = false;      // definition lists that no later definition may join
  // Definition lists: a blank line and a paragraph of link reference definitions alone lie
  // between a term and its definition (which makes a list item holding it loose).
  bool blank_inside = false;
  bool ordered = false;     // lists and items
  bool task = false;        // items: a task-list marker opens the content
  bool task_checked = false;
  char marker = 0;              // list bullet or delimiter; fence character
  std::uint8_t level = 0;       // headings
  bool setext = false;          // headings
  bool atx_closed = false;      // headings with a closing run of "#"
  bool no_definitions = false;  // paragraphs after a task-list marker
  std::uint8_t html_type = 0;   // HTML blocks: 1 to 7
  bool has_id = false;
};

struct Tree {
  std::vector<Block> blocks;
  std::vector<Segment> segments;
  std::vector<Alignment> alignments;
  // Heading attributes: the classes and key/value pairs of every heading, in order.
  std::vector<std::string_view> classes;
  std::vector<HeadingAttribute> attributes;
};

// Storage for payloads that are not slices of the text: strings whose characters never move
// once stored, so views into them stay valid while the parser lives.
class StringArena {
 public:
  std::string_view store(std::string_view text);
  std::string_view store(std::string&& text);

 private:
  std::deque<std::string> strings_;
};

// A footnote label as its events carry it: trimmed, each run of white space one space (the
// case is kept). A view into `raw` when nothing needs rewriting, else stored in `arena`.
std::string_view footnote_label(std::string_view raw, StringArena& arena);

// Scanners shared by the passes. Each takes the text and a start offset and answers the end
// of what it recognised, or nothing.
std::optional<std::size_t> scan_html_tag(std::string_view text, std::size_t pos);
std::optional<std::size_t> scan_autolink_uri(std::string_view text, std::size_t pos);
std::optional<std::size_t> scan_autolink_email(std::string_view text, std::size_t pos);
// A character reference "&name;", "&#123;" or "&#x1F;" at `pos`: its end and its text.
struct EntityMatch {
  std::size_t end = 0;
  std::string_view named;   // the replacement of a named reference
  char32_t code_point = 0;  // of a numeric one
};
std::optional<EntityMatch> scan_entity(std::string_view text, std::size_t pos);
// Appends the replacement of an entity match.
void append_entity(std::string& out, const EntityMatch& match);
// Appends `text` with backslash escapes and character references resolved.
void append_unescaped(std::string& out, std::string_view text);

// HTML block starts: the kind (1 to 7) of an HTML block that a line starting at `pos`
// opens, or 0. Kind 7 is reported only when `can_interrupt_paragraph` is false.
int html_block_start(std::string_view text, std::size_t pos, std::size_t line_end,
                     bool can_interrupt_paragraph);
// Whether the line `pos`..`line_end` ends an HTML block of the kind.
bool html_block_ends(std::string_view text, std::size_t pos, std::size_t line_end, int kind);

// A link reference definition read from the start of a paragraph's logical text.
struct ParsedDefinition {
  std::size_t end = 0;          // logical offset after the definition (its line end)
  std::size_t label_start = 0;  // the label inside the brackets
  std::size_t label_end = 0;
  std::size_t span_end = 0;  // logical end of the destination or title
  std::string destination;
  std::optional<std::string> title;
  // Where the destination's and the title's texts stand, when unescaping left them as written
  // (both ends 0 otherwise): the table can then point into the source instead of a copy.
  std::size_t destination_start = 0;
  std::size_t destination_end = 0;
  std::size_t title_start = 0;
  std::size_t title_end = 0;
};
std::optional<ParsedDefinition> parse_definition(std::string_view text, std::size_t pos);

// Link destination and title scanning used by inline links and definitions.
struct Destination {
  std::size_t end = 0;
  std::size_t text_start = 0;
  std::size_t text_end = 0;
};
std::optional<Destination> scan_link_destination(std::string_view text, std::size_t pos);
struct Title {
  std::size_t end = 0;
  std::size_t text_start = 0;
  std::size_t text_end = 0;
};
std::optional<Title> scan_link_title(std::string_view text, std::size_t pos);
// The end of a link label "[...]" starting at `pos` (at the "["), or nothing.
std::optional<std::size_t> scan_link_label(std::string_view text, std::size_t pos);

// Unicode classes of the flanking rules.
bool is_unicode_whitespace_before(std::string_view text, std::size_t pos);
bool is_unicode_whitespace_at(std::string_view text, std::size_t pos);
bool is_punctuation_before(std::string_view text, std::size_t pos);
bool is_punctuation_at(std::string_view text, std::size_t pos);

// A blank event appended to `events`, copied from `blank` (a default event). The copy is a few
// vector moves; a fresh event zeroed in place compiles to a string store whose start-up cost
// is paid once per event, and events are made once per few source bytes. `blank` must be an
// object the compiler cannot fold to a constant (a member), or it turns the copy back into
// that store.
inline Event& append_event(std::vector<Event>& events, const Event& blank) {
  return events.emplace_back(blank);
}

// The block pass.
void parse_blocks(std::string_view text, Options options, Tree& tree,
                  std::vector<ReferenceDefinition>& definitions,
                  std::vector<std::string>& definition_keys, LabelIndex& definition_index,
                  StringArena& arena);

}  // namespace tovel::commonmark::detail
